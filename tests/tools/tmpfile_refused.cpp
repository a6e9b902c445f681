// SPDX-License-Identifier: MIT
// tmpfile_refused PROGRAM [ARG ...]: runs PROGRAM on a system whose file
// systems refuse the file without a name (O_TMPFILE) with EOPNOTSUPP
// (rename_refused.h), so that the file made under a name and unlinked at
// once stands in for it. Exit status 77 when the refusal can't be set up
// here, 2 on a usage error; otherwise PROGRAM's.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "rename_refused.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: tmpfile_refused PROGRAM [ARG ...]\n");
        return 2;
    }
    if (!refuse_nameless_files()) {
        std::fprintf(stderr, "tmpfile_refused: no seccomp filter can be set here\n");
        return 77;
    }
    execv(argv[1], argv + 1);
    std::fprintf(stderr, "tmpfile_refused: %s: %s\n", argv[1], std::strerror(errno));
    return 2;
}
