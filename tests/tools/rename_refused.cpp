// SPDX-License-Identifier: MIT
// rename_refused EINVAL|ENOSYS PROGRAM [ARG ...]: runs PROGRAM on a system
// that refuses the exclusive rename with that error (rename_refused.h).
// Exit status 77 when the refusal can't be set up here, 2 on a usage error;
// otherwise PROGRAM's.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "rename_refused.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: rename_refused EINVAL|ENOSYS PROGRAM [ARG ...]\n");
        return 2;
    }
    unsigned error = 0;
    if (std::strcmp(argv[1], "EINVAL") == 0) error = EINVAL;
    if (std::strcmp(argv[1], "ENOSYS") == 0) error = ENOSYS;
    if (error == 0) {
        std::fprintf(stderr, "rename_refused: unknown error %s\n", argv[1]);
        return 2;
    }
    if (!refuse_exclusive_rename(error)) {
        std::fprintf(stderr, "rename_refused: no seccomp filter can be set here\n");
        return 77;
    }
    execv(argv[2], argv + 2);
    std::fprintf(stderr, "rename_refused: %s: %s\n", argv[2], std::strerror(errno));
    return 2;
}
