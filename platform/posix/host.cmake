# SPDX-License-Identifier: MIT
# The POSIX host's capabilities that not every system has, each found by a
# check and each with a fallback that keeps the same guarantees:
#   KWPEEK_HAVE_LEASES          Linux's file leases (F_SETLEASE)
#   KWPEEK_HAVE_RENAMEAT2       the rename that never replaces: renameat2
#                               with RENAME_NOREPLACE (glibc) or
#                               AT_RENAME_NOREPLACE (FreeBSD)
#   KWPEEK_HAVE_RENAMEATX_NP    the same as macOS spells it (RENAME_EXCL)
#   KWPEEK_HAVE_O_TMPFILE       a file made without a name (O_TMPFILE);
#                               else one unlinked as it is created
#   KWPEEK_HAVE_GETENTROPY      getentropy in <unistd.h>
#   KWPEEK_HAVE_GETENTROPY_SYS_RANDOM
#                               the same in <sys/random.h>; else /dev/urandom
#   KWPEEK_HAVE_D_TYPE          the entry's type in what readdir gives
#                               (d_type); else each entry is looked at
# KWPEEK_PORTABLE switches every one of them off. The findings go to the
# tests too: KWPEEK_CAPABILITIES lists the names, lower case, without the
# prefix.
include(CheckSymbolExists)

# The host's own files in strict POSIX mode: nothing beyond POSIX.1-2008 is
# declared to them. (The C++ library itself needs the GNU extensions of
# glibc, so the rest of the build keeps them.)
if(KWPEEK_PORTABLE)
  set_source_files_properties(platform/posix/system.cpp platform/posix/dirsearch.cpp
    platform/posix/filehandle.cpp TARGET_DIRECTORY platform PROPERTIES
    COMPILE_OPTIONS "-U_GNU_SOURCE;-D_POSIX_C_SOURCE=200809L")
endif()

set(posix_capabilities LEASES O_TMPFILE RENAMEAT2 RENAMEATX_NP GETENTROPY GETENTROPY_SYS_RANDOM
  D_TYPE)
if(NOT KWPEEK_PORTABLE)
  set(CMAKE_REQUIRED_DEFINITIONS -D_GNU_SOURCE)
  check_symbol_exists(F_SETLEASE fcntl.h KWPEEK_HAVE_LEASES)
  check_symbol_exists(O_TMPFILE fcntl.h KWPEEK_HAVE_O_TMPFILE)
  check_symbol_exists(RENAME_NOREPLACE "stdio.h;fcntl.h" posix_rename_noreplace)
  check_symbol_exists(AT_RENAME_NOREPLACE "stdio.h;fcntl.h" posix_at_rename_noreplace)
  check_symbol_exists(renameat2 "stdio.h;fcntl.h" posix_renameat2)
  if(posix_renameat2 AND (posix_rename_noreplace OR posix_at_rename_noreplace))
    set(KWPEEK_HAVE_RENAMEAT2 1)
  endif()
  check_symbol_exists(renameatx_np stdio.h KWPEEK_HAVE_RENAMEATX_NP)
  check_symbol_exists(DT_UNKNOWN dirent.h KWPEEK_HAVE_D_TYPE)
  check_symbol_exists(getentropy unistd.h KWPEEK_HAVE_GETENTROPY)
  if(NOT KWPEEK_HAVE_GETENTROPY)
    check_symbol_exists(getentropy sys/random.h KWPEEK_HAVE_GETENTROPY_SYS_RANDOM)
  endif()
  unset(CMAKE_REQUIRED_DEFINITIONS)
endif()

set(KWPEEK_CAPABILITIES "")
foreach(capability ${posix_capabilities})
  if(KWPEEK_HAVE_${capability})
    target_compile_definitions(platform PUBLIC KWPEEK_HAVE_${capability}=1)
    string(TOLOWER ${capability} name)
    list(APPEND KWPEEK_CAPABILITIES ${name})
  endif()
endforeach()
string(REPLACE ";" "," KWPEEK_CAPABILITIES "${KWPEEK_CAPABILITIES}")
message(STATUS "POSIX host capabilities: ${KWPEEK_CAPABILITIES}")
