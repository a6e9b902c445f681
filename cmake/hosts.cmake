# SPDX-License-Identifier: MIT
# The other hosts' programs, built inside this build folder by builds of
# their own (external projects, each with its toolchain) that every build
# of this folder runs, and the suites that test them, ctest tests labelled
# host:
#   dos/              KWPEEK.EXE, ZEROSWEE.EXE, RUN.EXE        host.dos
#   win64/, win32/    the Windows programs, x86-64 and i686    host.win
#   package/, dist/   the packages of a release, made from     host.dist
#                     those builds, and the folder they go in
#   s390x/, aarch64/  the POSIX programs for these processors, host.s390x,
#                     run under qemu-user by the launchers of  host.aarch64
#                     s390x-emulated/, aarch64-emulated/       (also cross)
# Each needs the packages of its tools/needs groups, looked for when this
# folder is configured: a build that lacks them is left out, and its suite
# is skipped, naming them (tests/host-suite).
#
# The jobs: a suite runs KWPEEK_JOBS parallel cases at most (make passes
# its JOBS), fewer where its own setting says so, and tells ctest that
# number (PROCESSORS), so that `ctest -j N` keeps to N processes however it
# is started.
include(ExternalProject)

cmake_host_system_information(RESULT cores QUERY NUMBER_OF_LOGICAL_CORES)
set(KWPEEK_JOBS ${cores} CACHE STRING "The most parallel cases of a host suite")
set(KWPEEK_DOS_JOBS 2 CACHE STRING "The DOS suite's DOSBox sessions side by side")
set(KWPEEK_WIN_JOBS 6 CACHE STRING "The Windows suite's wine cases side by side")
option(KWPEEK_DIST_WINDOWS "Make the Windows zips among the packages" ON)

# Sets VAR to the packages of the tools/needs groups that this machine
# lacks, empty when it has them all.
function(kwpeek_missing var)
  execute_process(COMMAND ${PROJECT_SOURCE_DIR}/tools/needs ${ARGN}
    OUTPUT_VARIABLE missing OUTPUT_STRIP_TRAILING_WHITESPACE
    COMMAND_ERROR_IS_FATAL ANY)
  set(${var} "${missing}" PARENT_SCOPE)
endfunction()

# Sets VAR to JOBS, or KWPEEK_JOBS where that is fewer.
function(kwpeek_jobs var jobs)
  if(jobs GREATER KWPEEK_JOBS)
    set(jobs ${KWPEEK_JOBS})
  endif()
  set(${var} ${jobs} PARENT_SCOPE)
endfunction()

# The build host_NAME of these sources in NAME/, configured with the CMake
# arguments given.
function(kwpeek_host_build name)
  ExternalProject_Add(host_${name}
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${PROJECT_BINARY_DIR}/${name}
    PREFIX ${PROJECT_BINARY_DIR}/host-builds
    CMAKE_ARGS -DKWPEEK_WERROR=${KWPEEK_WERROR} ${ARGN}
    INSTALL_COMMAND ""
    BUILD_ALWAYS ON)
endfunction()

# The test host.SUITE, which tests/host-suite runs, skipped where MISSING
# names packages; PROCESSORS its parallel processes; the other arguments
# its environment, NAME=VALUE each, beside this build's programs.
function(kwpeek_host_suite suite missing processors)
  add_test(NAME host.${suite}
    COMMAND ${PROJECT_SOURCE_DIR}/tests/host-suite ${suite} "${missing}")
  set_tests_properties(host.${suite} PROPERTIES SKIP_RETURN_CODE 77 LABELS host
    TIMEOUT 3600 PROCESSORS ${processors}
    ENVIRONMENT "KWPEEK=$<TARGET_FILE:kwpeek>;ZEROSWEEP=$<TARGET_FILE:zerosweep>;SAMPLES_DIR=${KWPEEK_SAMPLES_DIR};${ARGN}")
endfunction()

# DOS: the host's g++ and ld.
kwpeek_missing(dos_missing dos)
if(NOT dos_missing)
  kwpeek_host_build(dos
    -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/platform/dos/toolchain.cmake
    -DCMAKE_BUILD_TYPE=MinSizeRel -DKWPEEK_TEST_TOOLS=ON)
endif()
kwpeek_jobs(dos_jobs ${KWPEEK_DOS_JOBS})
kwpeek_host_suite(dos "${dos_missing}" ${dos_jobs}
  DOS_BUILD=${PROJECT_BINARY_DIR}/dos DOS_JOBS=${dos_jobs})

# Windows: mingw-w64 for each processor; the fuzz replayers run under wine
# in the x86-64 build.
kwpeek_missing(win_missing win)
set(win_toolchain
  -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/platform/win32/toolchain.cmake
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKWPEEK_TEST_TOOLS=ON)
if(NOT win_missing)
  kwpeek_host_build(win64 ${win_toolchain} -DKWPEEK_REPLAYS=ON)
  kwpeek_host_build(win32 ${win_toolchain} -DKWPEEK_WIN_ARCH=i686)
endif()
kwpeek_jobs(win_jobs ${KWPEEK_WIN_JOBS})
kwpeek_host_suite(win "${win_missing}" ${win_jobs}
  WIN_BUILD=${PROJECT_BINARY_DIR}/win64 WIN32_BUILD=${PROJECT_BINARY_DIR}/win32
  WIN_JOBS=${win_jobs})

include(cmake/package.cmake)

include(cmake/cross.cmake)
