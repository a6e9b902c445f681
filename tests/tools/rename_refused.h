// SPDX-License-Identifier: MIT
// Makes this process's system refuse what not every system or file system
// gives, so that the fallback that stands in for it can be tested here:
// the exclusive rename (renameat2), refused with an error of the caller's
// choice as NFS, many FUSE file systems (EINVAL) and kernels before 3.15
// (ENOSYS) refuse it, and the file without a name (O_TMPFILE), refused as
// a file system without it refuses it (EOPNOTSUPP). Seccomp filters: each
// holds for the rest of the process and its children, and can't be lifted.
#pragma once

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include <cerrno>
#include <cstddef>

// The audit code of this processor's system calls, 0 where the filters
// don't know its call numbers.
constexpr unsigned refusal_arch() {
#if defined(__x86_64__) && defined(SYS_renameat2)
    return AUDIT_ARCH_X86_64;
#elif defined(__aarch64__) && defined(SYS_renameat2)
    return AUDIT_ARCH_AARCH64;
#else
    return 0;
#endif
}

// Installs the filter of count instructions; false when the system
// refuses it.
inline bool install_refusal(sock_filter* program, std::size_t count) {
    sock_fprog filter = {static_cast<unsigned short>(count), program};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
}

// Installs the refusal of the exclusive rename; false (nothing changed)
// where it can't be had: on a processor whose system call numbers it
// doesn't know, or when the system refuses seccomp.
inline bool refuse_exclusive_rename(unsigned error) {
    if (refusal_arch() == 0) return false;
#ifdef SYS_renameat2
    sock_filter program[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, refusal_arch(), 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_renameat2, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (error & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    return install_refusal(program, sizeof program / sizeof program[0]);
#else
    (void)error;
    return false;
#endif
}

// Installs the refusal of every open with O_TMPFILE (open and openat);
// false (nothing changed) where it can't be had, as above, or where the
// system has no O_TMPFILE.
inline bool refuse_nameless_files() {
#if defined(O_TMPFILE) && defined(SYS_openat)
    if (refusal_arch() == 0) return false;
    constexpr unsigned nameless = O_TMPFILE & ~O_DIRECTORY;
#ifdef SYS_open
    constexpr unsigned open_call = SYS_open;
#else
    constexpr unsigned open_call = ~0u;
#endif
    // The flags are the low word of openat's third argument, open's second.
    sock_filter program[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, refusal_arch(), 0, 10),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[2])),
        BPF_STMT(BPF_ALU | BPF_AND | BPF_K, nameless),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, nameless, 4, 5),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, open_call, 0, 4),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[1])),
        BPF_STMT(BPF_ALU | BPF_AND | BPF_K, nameless),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, nameless, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EOPNOTSUPP & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    return install_refusal(program, sizeof program / sizeof program[0]);
#else
    return false;
#endif
}
