// Handle-level file access on POSIX. The read-only mark is the owner's
// write permission bit, and only regular files are ever opened, so a device,
// a FIFO or the target of a link is never acted on.
#include "filehandle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>

namespace {

bool is_updatable_file(const struct stat& st) {
    return S_ISREG(st.st_mode) && (st.st_mode & S_IWUSR) != 0;
}

bool clear_nonblocking(int fd) {
    int flags = fcntl(fd, F_GETFL);
    return flags != -1 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != -1;
}

}  // namespace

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
    if (fstat(handle, &st) != 0 || st.st_size > INT32_MAX) return -1;
    return static_cast<std::int32_t>(st.st_size);
}

bool handle_identity(int handle, file_identity* id) {
    struct stat st;
    if (fstat(handle, &st) != 0) return false;
    id->device = st.st_dev;
    id->inode = st.st_ino;
    return true;
}

int handle_close(int handle) { return close(handle); }

int remove_if_empty_same(const char* name, const file_identity& id) {
    struct stat st;
    if (lstat(name, &st) != 0) return -1;
    bool same = S_ISREG(st.st_mode) && st.st_size == 0 &&
                st.st_dev == id.device && st.st_ino == id.inode;
    if (!same) return -1;
    return unlink(name) == 0 ? 0 : -1;
}
