# The packages of one release, built by `make dist` in a build of their own
# (KWPEEK_PACKAGE=ON): the Debian package through CPack, the DOS and Windows
# zips from the folders their builds wrote, and the checksums of all of
# them, collected in KWPEEK_DIST_DIR by the target `dist`. Every name and
# text that carries the version takes it from the project's version.
set(KWPEEK_DIST_DIR ${CMAKE_SOURCE_DIR}/dist CACHE PATH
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

# The package's documents: the copyright, and the package's changelog,
# dated at configuration (by SOURCE_DATE_EPOCH when it is set).
string(TIMESTAMP changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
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
  --windows-readme ${CMAKE_BINARY_DIR}/README-windows.txt)
foreach(arch WIN64 WIN32)
  if(KWPEEK_DIST_${arch})
    string(TOLOWER ${arch} flag)
    list(APPEND zips --${flag} ${KWPEEK_DIST_${arch}})
  endif()
endforeach()
add_custom_target(dist
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${CMAKE_BINARY_DIR}/cpack
  COMMAND ${CMAKE_CPACK_COMMAND} --config ${CMAKE_BINARY_DIR}/CPackConfig.cmake
          -B ${CMAKE_BINARY_DIR}/cpack
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/packaging/dist.py
          --version ${PROJECT_VERSION} --out ${KWPEEK_DIST_DIR}
          --deb-from ${CMAKE_BINARY_DIR}/cpack ${zips}
  VERBATIM)
add_dependencies(dist kwpeek zerosweep package_docs)
