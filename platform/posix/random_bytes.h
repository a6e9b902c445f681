// Random bytes from the system's entropy, for the POSIX host's fresh names:
// getentropy where the system declares it, the random device elsewhere.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>

#if KWPEEK_HAVE_GETENTROPY_SYS_RANDOM
#include <sys/random.h>
#endif

// Fills out with size bytes, size at most 256; false when no entropy is to
// be had.
inline bool random_bytes(void* out, std::size_t size) {
#if KWPEEK_HAVE_GETENTROPY || KWPEEK_HAVE_GETENTROPY_SYS_RANDOM
    return getentropy(out, size) == 0;
#else
    const int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return false;
    const ssize_t got = read(fd, out, size);
    close(fd);
    return got == static_cast<ssize_t>(size);
#endif
}
