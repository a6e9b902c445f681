// SPDX-License-Identifier: MIT
// Handle-level file access on POSIX. The read-only mark is the owner's
// write permission bit, and only regular files are ever opened, so a device,
// a FIFO or the target of a link is never acted on.
//
// An empty file is deleted under a write lease, which the kernel grants only
// while no other process has the file open, and which makes any later open
// by another process wait until it is let go. Under it the length is checked
// again on the handle, then whatever the name holds is moved aside, in one
// step that never replaces an entry, to a fresh hidden name of the same
// directory; only when that is the very file measured is it deleted, by the
// name that nothing else uses. Where no lease can be had, the move aside
// still makes sure of the identity; whether another process has the file
// open then goes unseen. Where the system refuses the rename that never
// replaces, a plain rename to a fresh name found absent moves it aside and
// a link brings a wrong catch back. While the file is under the hidden name
// every signal that can be held is held, so none leaves it there.
#include "host.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "fresh_name.h"

namespace {

bool is_updatable_file(const struct stat& st) {
    return S_ISREG(st.st_mode) && (st.st_mode & S_IWUSR) != 0;
}

bool clear_nonblocking(int fd) {
    int flags = fcntl(fd, F_GETFL);
    return flags != -1 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != -1;
}

enum class lease { held, refused, unavailable };

#if KWPEEK_HAVE_LEASES
// Takes a write lease on the handle. Refused when another process has the
// file open (or anything else goes wrong); unavailable where leases can't be
// had: a file of another owner without the capability, a file system
// without leases.
lease take_write_lease(int fd) {
    // A break of the lease is announced by SIGIO, whose default action would
    // end the process; the break is seen through F_GETLEASE instead.
    signal(SIGIO, SIG_IGN);
    if (fcntl(fd, F_SETLEASE, F_WRLCK) == 0) return lease::held;
    return errno == EACCES || errno == EINVAL ? lease::unavailable : lease::refused;
}

// True while no other process has asked to open the file since the lease
// was taken: a pending break shows as the type the lease is to be broken to.
bool lease_unbroken(int fd) {
    return fcntl(fd, F_GETLEASE) == F_WRLCK;
}

void release_lease(int fd) {
    fcntl(fd, F_SETLEASE, F_UNLCK);
}
#else
// A system without leases: the move aside alone makes sure of the identity.
lease take_write_lease(int) {
    return lease::unavailable;
}
bool lease_unbroken(int) {
    return true;
}
void release_lease(int) {}
#endif

bool empty_file(int fd, struct stat* st) {
    return fstat(fd, st) == 0 && S_ISREG(st->st_mode) && st->st_size == 0;
}

// The hidden names that files are moved aside to: this stem in the file's
// directory, then random letters.
constexpr char aside_stem[] = ".deleting.";
constexpr std::size_t aside_letters = 8;

bool absent(const char* name) {
    struct stat st;
    return lstat(name, &st) != 0 && errno == ENOENT;
}

// Renames from to to in one step that never replaces an entry: 0, or -1
// with errno, EEXIST when to exists. EINVAL or ENOSYS when the system or
// the file system can't rename so (NFS, many FUSE file systems, old
// kernels).
int rename_exclusive(const char* from, const char* to) {
#if KWPEEK_HAVE_RENAMEAT2 && defined(RENAME_NOREPLACE)
    return renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
#elif KWPEEK_HAVE_RENAMEAT2
    return renameat2(AT_FDCWD, from, AT_FDCWD, to, AT_RENAME_NOREPLACE);
#elif KWPEEK_HAVE_RENAMEATX_NP
    return renameatx_np(AT_FDCWD, from, AT_FDCWD, to, RENAME_EXCL);
#else
    (void)from;
    (void)to;
    errno = ENOSYS;
    return -1;
#endif
}

bool refused_as_unsupported() {
    return errno == EINVAL || errno == ENOSYS;
}

// Moves from to to, a fresh random name, never replacing an entry: 0, or -1
// with errno. Where the exclusive rename is refused, a plain rename to the
// name just found absent stands in: a fresh random name does not appear in
// between.
int rename_to_fresh(const char* from, const char* to) {
    if (rename_exclusive(from, to) == 0) return 0;
    if (!refused_as_unsupported()) return -1;
    if (!absent(to)) {
        errno = EEXIST;
        return -1;
    }
    return rename(from, to);
}

// Moves whatever name holds to a fresh hidden name in its directory, which
// it writes to aside; never replaces an entry. False when nothing was
// moved, also when the hidden name does not fit.
bool move_aside(const char* name, char* aside, std::size_t size) {
    const char* slash = std::strrchr(name, '/');
    std::size_t directory = slash != nullptr ? static_cast<std::size_t>(slash + 1 - name) : 0;
    if (directory + sizeof aside_stem + aside_letters > size) return false;
    std::memcpy(aside, name, directory);
    std::memcpy(aside + directory, aside_stem, sizeof aside_stem - 1);
    char* letters = aside + directory + sizeof aside_stem - 1;
    letters[aside_letters] = '\0';
    return try_fresh_names(letters, aside_letters, [name, aside] {
        if (rename_to_fresh(name, aside) == 0) return name_try::done;
        return errno == EEXIST ? name_try::taken : name_try::failed;
    });
}

// Puts a wrong catch back under name, unless the name was taken again
// meanwhile: then it keeps the hidden name rather than replace the
// newcomer. Where the exclusive rename is refused, a link, which never
// replaces an entry, and the hidden name's removal do the same; where no
// link can be made either (no links on the file system, another user's
// file), a plain rename while the name is absent.
void move_back(const char* aside, const char* name) {
    if (rename_exclusive(aside, name) == 0 || !refused_as_unsupported()) return;
    if (link(aside, name) == 0) {
        unlink(aside);
        return;
    }
    if (errno != EEXIST && absent(name)) rename(aside, name);
}

// Deletes the file moved to aside when it is the very file of the handle,
// still empty and, under a lease, wanted by no other process meanwhile.
bool remove_moved(int fd, const struct stat& measured, const char* aside, bool leased) {
    struct stat moved;
    struct stat now;
    return lstat(aside, &moved) == 0 && moved.st_dev == measured.st_dev &&
           moved.st_ino == measured.st_ino && empty_file(fd, &now) &&
           (!leased || lease_unbroken(fd)) && unlink(aside) == 0;
}

// Moves the file found empty under name aside, then deletes it or moves it
// back, in the steps the head of this file gives. False when it stays.
bool remove_aside(int fd, const struct stat& measured, const char* name, bool leased) {
    char aside[path_buffer_size];
    if (!move_aside(name, aside, sizeof aside)) return false;
    if (remove_moved(fd, measured, aside, leased)) return true;
    move_back(aside, name);
    return false;
}

// Holds off every signal that can be held (all but KILL and STOP); returns
// the mask to put back. The faults among them can't arise from the system
// calls made meanwhile, and one that did would end the process as ever.
sigset_t hold_signals() {
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &before);
    return before;
}

// Deletes the file of the handle, found empty under name. While it is under
// the hidden name the signals are held, so that one that ends the process
// takes effect only once the file is gone or back under its name: nothing
// would ever sweep the hidden name.
bool remove_measured(int fd, const char* name, bool leased) {
    struct stat measured;
    if (!empty_file(fd, &measured)) return false;
    const sigset_t before = hold_signals();
    const bool removed = remove_aside(fd, measured, name, leased);
    sigprocmask(SIG_SETMASK, &before, nullptr);
    return removed;
}

}  // namespace

std::int32_t entry_length(const char* name) {
    struct stat st;
    if (lstat(name, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return length_in_32_bits(st.st_size);
}

int handle_open_update(const char* name) {
    struct stat st;
    // Opening a device for writing can act on it, so look first; the check
    // on the opened handle below is the one that counts.
    if (lstat(name, &st) != 0 || !is_updatable_file(st)) return -1;
    // Non-blocking so that a file under a lease fails instead of waiting.
    int fd = open(name, O_RDWR | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    // Root may open a file without write permission: refuse it here.
    if (fstat(fd, &st) != 0 || !is_updatable_file(st) || !clear_nonblocking(fd)) {
        close(fd);
        return -1;
    }
    return fd;
}

std::int32_t handle_length(int handle) {
    struct stat st;
    if (fstat(handle, &st) != 0) return -1;
    return length_in_32_bits(st.st_size);
}

int handle_close_kept(int handle) {
    return close(handle);
}

int handle_close_remove_empty(int handle, const char* name) {
    lease taken = take_write_lease(handle);
    bool removed = taken != lease::refused && remove_measured(handle, name, taken == lease::held);
    if (taken == lease::held) release_lease(handle);
    close(handle);
    return removed ? 0 : -1;
}
