# SPDX-License-Identifier: MIT
# The Windows build's own part, included by the top-level CMakeLists: the
# system library of the random temporary names.
target_link_libraries(platform PUBLIC bcrypt)
# The programs go into the release's zips as they are built.
include(packaging/reproducible.cmake)

