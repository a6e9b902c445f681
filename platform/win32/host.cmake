# SPDX-License-Identifier: MIT
# The Windows build's own part, included by the top-level CMakeLists: the
# host's files beyond the three, the handle table and the console, and the
# system library of the random temporary names.
target_sources(platform PRIVATE platform/win32/handles.cpp platform/win32/console.cpp)
target_link_libraries(platform PUBLIC bcrypt)
# The programs go into the release's zips as they are built.
include(packaging/reproducible.cmake)

# The Windows suite's helper programs (tests/win/): a launcher that hands a
# tool a raw command line, a holder that keeps a file open meanwhile, and a
# swapper that renames files under a sweep, and a pseudo console that shows
# what a program wrote on its screen.
foreach(helper launch hold swap console)
  add_executable(win_${helper} tests/win/${helper}.cpp)
endforeach()
target_link_libraries(win_console PRIVATE shell32)
# The console read's retry after an interrupt, through a stand-in read.
add_executable(win_read_retry tests/win/read_retry.cpp)
target_link_libraries(win_read_retry PRIVATE platform)
# A test of this host's own console read: it includes the host's header.
target_include_directories(win_read_retry PRIVATE platform/win32)
