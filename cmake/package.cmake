# SPDX-License-Identifier: MIT
# The packages of a release, made in package/ (a Release build of the
# POSIX programs with Debian's compiler and linker flags, every hardening
# they offer, and no tests) from it and the DOS and Windows builds, into
# dist/ of this folder: the target dist, and the suite host.dist, which
# checks them and makes them once more elsewhere. Included by
# cmake/hosts.cmake, whose functions it uses.
kwpeek_missing(dist_missing dos win dist)
if(NOT dist_missing)
  foreach(flags CXXFLAGS CPPFLAGS LDFLAGS)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
      dpkg-buildflags --get ${flags} WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
      OUTPUT_VARIABLE dist_${flags} OUTPUT_STRIP_TRAILING_WHITESPACE
      COMMAND_ERROR_IS_FATAL ANY)
  endforeach()
  # Empty folders leave the Windows zips out, also of a package build
  # that had them before.
  set(dist_windows -DKWPEEK_DIST_WIN64= -DKWPEEK_DIST_WIN32=)
  set(dist_depends host_dos)
  if(KWPEEK_DIST_WINDOWS)
    set(dist_windows -DKWPEEK_DIST_WIN64=${PROJECT_BINARY_DIR}/win64
      -DKWPEEK_DIST_WIN32=${PROJECT_BINARY_DIR}/win32)
    list(APPEND dist_depends host_win64 host_win32)
  endif()
  kwpeek_host_build(package -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
    "-DCMAKE_CXX_FLAGS=${dist_CXXFLAGS} ${dist_CPPFLAGS}"
    "-DCMAKE_EXE_LINKER_FLAGS=${dist_LDFLAGS}"
    -DKWPEEK_PACKAGE=ON -DKWPEEK_DIST_DIR=${PROJECT_BINARY_DIR}/dist
    -DKWPEEK_DIST_DOS=${PROJECT_BINARY_DIR}/dos ${dist_windows})
  add_dependencies(host_package ${dist_depends})
  # The packages' time is the last commit's, read when the package build is
  # configured: it is configured again at every build, as a commit since
  # changes nothing else it knows.
  ExternalProject_Add_Step(host_package date
    COMMAND ${CMAKE_COMMAND} -S <SOURCE_DIR> -B <BINARY_DIR>
    DEPENDEES configure DEPENDERS build ALWAYS ON)
  # The packages, once the build's programs are made: their steps run one
  # after the other, and outside the jobs of the make that runs this one.
  ExternalProject_Add_Step(host_package packages
    COMMAND ${CMAKE_COMMAND} -E env --unset=MAKEFLAGS
            ${CMAKE_COMMAND} --build <BINARY_DIR> --target dist
    DEPENDEES build ALWAYS ON)
  add_custom_target(dist)
  add_dependencies(dist host_package)
else()
  add_custom_target(dist COMMAND ${CMAKE_COMMAND} -E echo
    "the packages need ${dist_missing}" COMMAND false VERBATIM)
endif()
if(KWPEEK_DIST_WINDOWS)
  set(dist_windows_flag 1)
else()
  set(dist_windows_flag 0)
endif()
kwpeek_host_suite(dist "${dist_missing}" ${KWPEEK_JOBS}
  DIST=${PROJECT_BINARY_DIR}/dist DIST_BUILD=${PROJECT_BINARY_DIR}/package
  DOS_BUILD=${PROJECT_BINARY_DIR}/dos WIN64_BUILD=${PROJECT_BINARY_DIR}/win64
  WIN32_BUILD=${PROJECT_BINARY_DIR}/win32 DIST_WINDOWS=${dist_windows_flag}
  JOBS=${KWPEEK_JOBS})
