# SPDX-License-Identifier: MIT
# The DOS build's own parts, included by the top-level CMakeLists: the
# start-up code, runtime functions and heap linked into each program, and
# the finished executables KWPEEK.EXE and ZEROSWEE.EXE (8.3 names) beside
# the ELF files, with the DOS suite's runner RUN.EXE.
# The decoder's copies of its matches by the string instruction.
target_compile_definitions(platform PUBLIC KWPEEK_HOST_COPY_BACK="dos/copy_back.h")
add_library(dos_runtime OBJECT platform/dos/start.cpp platform/dos/runtime.cpp
  platform/dos/heap.cpp)
target_include_directories(dos_runtime PRIVATE platform platform/dos)
target_compile_options(dos_runtime PRIVATE -fno-exceptions -fno-rtti)
# Copying loops must not be turned into calls of the functions they are.
set_source_files_properties(platform/dos/runtime.cpp PROPERTIES
  COMPILE_OPTIONS -fno-tree-loop-distribute-patterns)

# The DOS suite's runner (tests/dos/run.cpp).
add_executable(run tests/dos/run.cpp)
target_link_libraries(run PRIVATE platform)
# A tool of this host's own: it speaks to DOS through the host's calls.
target_include_directories(run PRIVATE platform/dos)

find_program(KWPEEK_OBJCOPY NAMES objcopy REQUIRED)
foreach(program kwpeek zerosweep run)
  string(TOUPPER ${program} dos_name)
  string(SUBSTRING ${dos_name} 0 8 dos_name)
  target_link_libraries(${program} PRIVATE dos_runtime)
  set_target_properties(${program} PROPERTIES LINK_DEPENDS
    ${CMAKE_SOURCE_DIR}/platform/dos/exe.ld)
  add_custom_command(TARGET ${program} POST_BUILD
    COMMAND ${KWPEEK_OBJCOPY} -O binary $<TARGET_FILE:${program}>
            ${CMAKE_BINARY_DIR}/${dos_name}.EXE
    VERBATIM)
endforeach()

# The decoder's loop compiled for speed: the code segment has room for it.
set_source_files_properties(kwpeek/decode.cpp PROPERTIES COMPILE_OPTIONS -O2)
