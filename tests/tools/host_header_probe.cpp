// SPDX-License-Identifier: MIT
// A file built as a tool's file is, including the header of the host that
// HOST_HEADER names: it must not build, for the host's folder is not on its
// include path. The portable headers before it build: what fails is the
// host's header alone.
#include "cmdline.h"
#include "dirsearch.h"
#include "host.h"
#include "stream.h"
#include "tempname.h"

#include HOST_HEADER
