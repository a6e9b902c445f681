# SPDX-License-Identifier: MIT
# The Windows build's own part, included by the top-level CMakeLists: the
# host's files beyond the three, the handle table and the console, and the
# system library of the random temporary names.
target_sources(platform PRIVATE platform/win32/handles.cpp platform/win32/console.cpp)
target_link_libraries(platform PUBLIC bcrypt)
# The programs go into the release's zips as they are built.
include(packaging/reproducible.cmake)

