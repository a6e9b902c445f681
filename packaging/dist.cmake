# SPDX-License-Identifier: MIT
# The packages of one release, built by `make dist` in a build of their own
# (KWPEEK_PACKAGE=ON): the Debian package through CPack, the DOS and Windows
# zips from the folders their builds wrote, and the checksums of all of
# them, collected in KWPEEK_DIST_DIR by the target `dist`. Every name and
# text that carries the version takes it from the project's version, and
# every time in them is the one moment chosen below.
set(KWPEEK_DIST_DIR ${CMAKE_BINARY_DIR}/dist CACHE PATH
  "Where the target dist writes the packages")
set(KWPEEK_DIST_DOS "" CACHE PATH
  "The DOS build's folder (KWPEEK.EXE, ZEROSWEE.EXE)")
set(KWPEEK_DIST_WIN64 "" CACHE PATH
  "The x86-64 Windows build's folder; empty leaves its zip out")
set(KWPEEK_DIST_WIN32 "" CACHE PATH
  "The i686 Windows build's folder; empty leaves its zip out")

if(NOT KWPEEK_DIST_DOS)
  message(FATAL_ERROR "KWPEEK_DIST_DOS: the DOS build's folder is needed")
endif()
find_package(Python3 REQUIRED COMPONENTS Interpreter)
find_program(KWPEEK_GZIP gzip REQUIRED)
set(maintainer
  "kwpeek maintainers <maintainers@users.noreply.c-seed-f22fe6b7.example>")

# Every time in the packages is one moment, so that two builds of one
# commit give the same bytes: SOURCE_DATE_EPOCH when the environment sets
# it, else the date of the last commit when the sources are the top of a
# git checkout, else 1980-01-01 00:00:00 UTC, the earliest a zip holds.
set(source_date 315532800)
set(source_date_from "no commit: the fixed date")
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(source_date "$ENV{SOURCE_DATE_EPOCH}")
  set(source_date_from SOURCE_DATE_EPOCH)
else()
  find_package(Git QUIET)
  if(Git_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --show-prefix
      WORKING_DIRECTORY ${CMAKE_SOURCE_DIR} RESULT_VARIABLE failed
      OUTPUT_VARIABLE prefix OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(NOT failed AND prefix STREQUAL "")
      execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%ct
        WORKING_DIRECTORY ${CMAKE_SOURCE_DIR} RESULT_VARIABLE failed
        OUTPUT_VARIABLE commit_date OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
      if(NOT failed AND NOT commit_date STREQUAL "")
        set(source_date ${commit_date})
        set(source_date_from "the last commit")
      endif()
    endif()
  endif()
endif()
if(NOT source_date MATCHES "^[0-9]+$")
  message(FATAL_ERROR "SOURCE_DATE_EPOCH: not a count of seconds: ${source_date}")
endif()
set(ENV{SOURCE_DATE_EPOCH} ${source_date})
string(TIMESTAMP changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
message(STATUS "The packages' time: ${changelog_date} (${source_date_from})")

include(packaging/reproducible.cmake)

# The package's documents: the copyright, and the package's changelog,
# dated by that moment.
configure_file(packaging/changelog.Debian.in changelog.Debian @ONLY)
add_custom_command(OUTPUT changelog.Debian.gz
  COMMAND ${KWPEEK_GZIP} -9nkf changelog.Debian
  DEPENDS ${CMAKE_BINARY_DIR}/changelog.Debian)
add_custom_target(package_docs ALL DEPENDS changelog.Debian.gz)
install(FILES packaging/copyright ${CMAKE_BINARY_DIR}/changelog.Debian.gz
  DESTINATION ${CMAKE_INSTALL_DOCDIR})
configure_file(packaging/README-dos.txt.in README-dos.txt @ONLY)
configure_file(packaging/README-windows.txt.in README-windows.txt @ONLY)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kwpeek)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
  WORLD_READ WORLD_EXECUTE)
set(CPACK_PACKAGE_CONTACT ${maintainer})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "list version-control keyword strings, also in packed DOS programs")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"kwpeek lists the identification keyword strings ($Id: ... $,
$Revision: ... $ and eight more) that any file carries, one header line
per file, and sees through DOS executables compressed by the LZEXE packer
by unpacking them into a temporary file first. zerosweep removes the
zero-length ordinary files of the current directory. Both keep the output,
messages and exit statuses of their DOS originals to the byte.")
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The manual pages go in compressed, as Debian has them, once installed.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/packaging/compress-man.cmake)
set(CPACK_KWPEEK_GZIP ${KWPEEK_GZIP})
include(CPack)

set(zips --dos ${KWPEEK_DIST_DOS}
  --dos-readme ${CMAKE_BINARY_DIR}/README-dos.txt
  --windows-readme ${CMAKE_BINARY_DIR}/README-windows.txt
  --licence ${CMAKE_SOURCE_DIR}/LICENSE)
foreach(arch WIN64 WIN32)
  if(KWPEEK_DIST_${arch})
    string(TOLOWER ${arch} flag)
    list(APPEND zips --${flag} ${KWPEEK_DIST_${arch}})
  endif()
endforeach()
# CPack makes the package at the packages' moment, and under the umask
# that Debian's packages are made with: the modes of the folders it stages
# and of the parts it writes go into the package.
add_custom_target(dist
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${CMAKE_BINARY_DIR}/cpack
  COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${source_date}
          sh -c "umask 022 && exec \"$@\"" cpack
          ${CMAKE_CPACK_COMMAND} --config ${CMAKE_BINARY_DIR}/CPackConfig.cmake
          -B ${CMAKE_BINARY_DIR}/cpack
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/packaging/dist.py
          --version ${PROJECT_VERSION} --date ${source_date}
          --out ${KWPEEK_DIST_DIR}
          --deb-from ${CMAKE_BINARY_DIR}/cpack ${zips}
  VERBATIM)
add_dependencies(dist kwpeek zerosweep package_docs)
