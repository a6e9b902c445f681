# The Windows build's own part, included by the top-level CMakeLists: the
# system library of the random temporary names.
target_link_libraries(platform PUBLIC bcrypt)
# The programs go into the release's zips as they are built.
include(packaging/reproducible.cmake)

# The Windows suite's helper programs (tests/win/): a launcher that hands a
# tool a raw command line, a holder that keeps a file open meanwhile, and a
# swapper that renames files under a sweep.
foreach(helper launch hold swap)
  add_executable(win_${helper} tests/win/${helper}.cpp)
endforeach()
