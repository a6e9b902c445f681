# SPDX-License-Identifier: MIT
# Run by CPack once the package's files are staged: compresses the manual
# pages there, as Debian keeps them (gzip -9, no name or time stamp inside).
file(GLOB_RECURSE pages
  "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/share/man/man1/*.1")
foreach(page ${pages})
  execute_process(COMMAND ${CPACK_KWPEEK_GZIP} -9nf ${page}
    COMMAND_ERROR_IS_FATAL ANY)
endforeach()
