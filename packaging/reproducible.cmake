# SPDX-License-Identifier: MIT
# Makes the programs that go into the packages the same bytes whoever builds
# them, wherever: included by the package build and by the Windows builds,
# whose programs the zips hold as they are. The debug information names the
# folders of the sources and of the build "." (the build's own mapped last,
# so that it wins where it lies inside the sources): the Windows programs
# keep it, and the build ids of the Debian package's programs hash it before
# they are stripped. A Windows program's header bears no time stamp.
foreach(target platform kwpeek_modules kwpeek zerosweep)
  target_compile_options(${target} PRIVATE
    -ffile-prefix-map=${CMAKE_SOURCE_DIR}=. -ffile-prefix-map=${CMAKE_BINARY_DIR}=.)
endforeach()
if(WIN32)
  foreach(program kwpeek zerosweep)
    target_link_options(${program} PRIVATE -Wl,--no-insert-timestamp)
  endforeach()
endif()
