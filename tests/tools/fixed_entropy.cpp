// SPDX-License-Identifier: MIT
// A library to preload (LD_PRELOAD) into a program whose randomness comes
// from getentropy, so that the names it makes from it are known beforehand:
// the first call fills the buffer with bytes 0, the second with bytes 1, and
// so on. When FIXED_ENTROPY_LOG names a file, each call appends a line with
// the number of bytes asked for to it, so that a test sees how often the
// program asked, and that the library was used at all.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

unsigned calls;

void log_call(std::size_t length) {
    const char* log = std::getenv("FIXED_ENTROPY_LOG");
    if (log == nullptr) return;
    const int fd = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    char line[24];
    const int size = std::snprintf(line, sizeof line, "%zu\n", length);
    const ssize_t written = write(fd, line, static_cast<std::size_t>(size));
    close(fd);
    (void)written;  // a line that failed shows missing in the log
}

}  // namespace

// Replaces the C library's: fills buffer with length bytes, all equal to the
// number of calls before this one (modulo 256); fails with EIO above 256
// bytes, as the C library's does.
extern "C" int getentropy(void* buffer, std::size_t length) {
    log_call(length);
    if (length > 256) {
        errno = EIO;
        return -1;
    }
    std::memset(buffer, static_cast<unsigned char>(calls++), length);
    return 0;
}
