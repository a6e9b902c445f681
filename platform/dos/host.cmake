# SPDX-License-Identifier: MIT
# The DOS build's own parts, included by the top-level CMakeLists: the
# start-up code, runtime functions and heap linked into each program, and
# the finished executables KWPEEK.EXE and ZEROSWEE.EXE (8.3 names) beside
# the ELF files.
# The decoder's copies of its matches by the string instruction.
target_compile_definitions(platform PUBLIC KWPEEK_HOST_COPY_BACK="dos/copy_back.h")
add_library(dos_runtime OBJECT platform/dos/start.cpp platform/dos/runtime.cpp
  platform/dos/heap.cpp)
target_include_directories(dos_runtime PRIVATE platform platform/dos)
target_compile_options(dos_runtime PRIVATE -fno-exceptions -fno-rtti)
# Copying loops must not be turned into calls of the functions they are.
set_source_files_properties(platform/dos/runtime.cpp PROPERTIES
  COMPILE_OPTIONS -fno-tree-loop-distribute-patterns)

find_program(KWPEEK_OBJCOPY NAMES objcopy REQUIRED)
# dos_executable(TARGET): links TARGET with the start-up code, runtime and
# heap, and makes of it the DOS executable of its name cut to 8 letters,
# upper case, in the build's top folder.
function(dos_executable program)
  string(TOUPPER ${program} dos_name)
  string(SUBSTRING ${dos_name} 0 8 dos_name)
  target_link_libraries(${program} PRIVATE dos_runtime)
  set_target_properties(${program} PROPERTIES LINK_DEPENDS
    ${PROJECT_SOURCE_DIR}/platform/dos/exe.ld)
  add_custom_command(TARGET ${program} POST_BUILD
    COMMAND ${KWPEEK_OBJCOPY} -O binary $<TARGET_FILE:${program}>
            ${PROJECT_BINARY_DIR}/${dos_name}.EXE
    VERBATIM)
endfunction()
dos_executable(kwpeek)
dos_executable(zerosweep)
