// SPDX-License-Identifier: MIT
// Makes this process's system refuse the exclusive rename (renameat2) with
// an error of the caller's choice, as NFS, many FUSE file systems (EINVAL)
// and kernels before 3.15 (ENOSYS) refuse it, so that the fallback that
// stands in for it can be tested here. A seccomp filter: it holds for the
// rest of the process and its children, and can't be lifted.
#pragma once

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include <cstddef>

// Installs the filter; false (nothing changed) where it can't be had: on a
// processor whose system call numbers it doesn't know, or when the system
// refuses seccomp.
inline bool refuse_exclusive_rename(unsigned error) {
#if defined(__x86_64__) && defined(SYS_renameat2)
    constexpr unsigned arch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__) && defined(SYS_renameat2)
    constexpr unsigned arch = AUDIT_ARCH_AARCH64;
#else
    constexpr unsigned arch = 0;
#endif
    if (arch == 0) return false;
    sock_filter program[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, arch, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_renameat2, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (error & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog filter = {static_cast<unsigned short>(sizeof program / sizeof program[0]), program};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
}
