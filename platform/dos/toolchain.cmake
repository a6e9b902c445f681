# SPDX-License-Identifier: MIT
# Builds the tools as 16-bit real-mode DOS programs for a 386 or later with
# the host's g++ and ld: -m16 code, freestanding, the small headers under
# include/ instead of the C and C++ libraries, laid out by exe.ld.
# Use: cmake -DCMAKE_TOOLCHAIN_FILE=platform/dos/toolchain.cmake
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR i386)
set(CMAKE_CXX_COMPILER g++)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

set(KWPEEK_HOST dos)
set(BUILD_TESTING OFF)

execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=include
                OUTPUT_VARIABLE dos_compiler_include
                OUTPUT_STRIP_TRAILING_WHITESPACE)

# -march=i386: no cmov and the like; no tables for unwinding, no stack
# protector, no position independence; sections per function and object so
# the linker drops what is not used.
set(CMAKE_CXX_FLAGS_INIT
    "-m16 -march=i386 -ffreestanding -fno-exceptions -fno-rtti -fno-pic -fno-pie \
-fno-asynchronous-unwind-tables -fno-unwind-tables -fno-stack-protector \
-fcf-protection=none -fno-threadsafe-statics -mpreferred-stack-boundary=2 \
-ffunction-sections -fdata-sections \
-nostdinc -isystem ${CMAKE_CURRENT_LIST_DIR}/include -isystem ${dos_compiler_include}")
# Small code whatever the build type: the code segment holds 64 KiB.
foreach(config DEBUG RELEASE RELWITHDEBINFO MINSIZEREL)
  set(CMAKE_CXX_FLAGS_${config}_INIT "-Os")
endforeach()
set(CMAKE_EXE_LINKER_FLAGS_INIT
    "-m16 -nostdlib -static -no-pie -Wl,--build-id=none -Wl,--gc-sections -Wl,-T,${CMAKE_CURRENT_LIST_DIR}/exe.ld")
