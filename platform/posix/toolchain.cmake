# SPDX-License-Identifier: MIT
# Builds the POSIX programs for another processor, KWPEEK_POSIX_ARCH (s390x,
# aarch64, or any other that Debian has a cross compiler for), with
# Debian's g++-ARCH-linux-gnu and the libraries beside it.
# Use: cmake -DCMAKE_TOOLCHAIN_FILE=platform/posix/toolchain.cmake
#      -DKWPEEK_POSIX_ARCH=s390x
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KWPEEK_POSIX_ARCH)
if(NOT KWPEEK_POSIX_ARCH)
  message(FATAL_ERROR "KWPEEK_POSIX_ARCH: the processor to build for is needed")
endif()
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${KWPEEK_POSIX_ARCH})
set(CMAKE_CXX_COMPILER ${KWPEEK_POSIX_ARCH}-linux-gnu-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${KWPEEK_POSIX_ARCH}-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

set(BUILD_TESTING OFF)
