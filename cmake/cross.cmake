# SPDX-License-Identifier: MIT
# The POSIX programs for other processors, s390x (big-endian) and aarch64,
# each built with Debian's cross compiler in a folder of its name, with the
# end-to-end suite's own programs and its tests, which run there (the suite
# host.ARCH, labelled cross too) under qemu-user: the same tables and
# expected bytes as the main build's. The suite starts each program through
# a launcher of ARCH-emulated/, a static program of this build that runs
# it under the emulator; the programs that only start another one are this
# build's own. Included by cmake/hosts.cmake, whose functions it uses.
foreach(arch s390x aarch64)
  kwpeek_missing(missing ${arch})
  if(NOT missing)
    find_program(KWPEEK_QEMU_${arch} NAMES qemu-${arch}-static qemu-${arch} REQUIRED)
    set(launchers ${PROJECT_BINARY_DIR}/${arch}-emulated)
    kwpeek_host_build(${arch}
      -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/platform/posix/toolchain.cmake
      -DKWPEEK_POSIX_ARCH=${arch} -DCMAKE_BUILD_TYPE=RelWithDebInfo
      -DKWPEEK_EMULATED=${launchers} -DKWPEEK_SAMPLES_DIR=${KWPEEK_SAMPLES_DIR})
    foreach(program kwpeek zerosweep unpack_probe)
      add_executable(${arch}_${program} tests/tools/emulated.cpp)
      set_target_properties(${arch}_${program} PROPERTIES OUTPUT_NAME ${program}
        RUNTIME_OUTPUT_DIRECTORY ${launchers})
      target_compile_definitions(${arch}_${program} PRIVATE
        EMULATOR="${KWPEEK_QEMU_${arch}}" SYSROOT="/usr/${arch}-linux-gnu"
        GUEST="${PROJECT_BINARY_DIR}/${arch}/${program}")
      target_link_options(${arch}_${program} PRIVATE -static)
      add_dependencies(host_${arch} ${arch}_${program})
    endforeach()
    foreach(starter rename_refused tmpfile_refused)
      add_executable(${arch}_${starter} tests/tools/${starter}.cpp)
      set_target_properties(${arch}_${starter} PROPERTIES OUTPUT_NAME ${starter}
        RUNTIME_OUTPUT_DIRECTORY ${launchers})
      target_link_options(${arch}_${starter} PRIVATE -static)
      add_dependencies(host_${arch} ${arch}_${starter})
    endforeach()
  endif()
  kwpeek_host_suite(${arch} "${missing}" ${KWPEEK_JOBS}
    CROSS_BUILD=${PROJECT_BINARY_DIR}/${arch} JOBS=${KWPEEK_JOBS})
  set_property(TEST host.${arch} APPEND PROPERTY LABELS cross)
endforeach()
