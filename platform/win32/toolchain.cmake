# SPDX-License-Identifier: MIT
# Builds the tools as native Windows console programs with mingw-w64:
# x86-64 by default, i686 with -DKWPEEK_WIN_ARCH=i686. Linked statically, so
# each program is one file that needs nothing beside it. A test build runs
# its programs under wine (the fuzz replayers through ctest).
# Use: cmake -DCMAKE_TOOLCHAIN_FILE=platform/win32/toolchain.cmake
set(CMAKE_SYSTEM_NAME Windows)
if(NOT KWPEEK_WIN_ARCH)
  set(KWPEEK_WIN_ARCH x86_64)
endif()
set(CMAKE_SYSTEM_PROCESSOR ${KWPEEK_WIN_ARCH})
set(CMAKE_CXX_COMPILER ${KWPEEK_WIN_ARCH}-w64-mingw32-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${KWPEEK_WIN_ARCH}-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

set(KWPEEK_HOST win32)
set(BUILD_TESTING OFF)

# Windows 7 and later; the wide-character calls throughout.
set(CMAKE_CXX_FLAGS_INIT "-D_WIN32_WINNT=0x0601 -DUNICODE -D_UNICODE")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# Wine's 64-bit loader runs a program in its own process; the command
# "wine" is the 32-bit loader where wine32 is installed too, which starts a
# 64-bit program as a process of its own behind start.exe.
find_program(KWPEEK_WINE NAMES wine64 wine PATHS /usr/lib/wine)
if(KWPEEK_WINE AND KWPEEK_WIN_ARCH STREQUAL "x86_64")
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KWPEEK_WINE})
endif()
