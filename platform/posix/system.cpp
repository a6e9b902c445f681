// SPDX-License-Identifier: MIT
// The system services on a POSIX host: handles, DOS-style names resolved
// case-insensitively, deletion, the folder for temporary files, random
// bytes, the argument vector, signals and exit.
// The temporary file has no name, or loses it as it is created, every
// signal held off meanwhile: no signal or crash can leave it behind, so
// none is caught for it.
#include "host.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#if KWPEEK_HAVE_GETENTROPY_SYS_RANDOM
#include <sys/random.h>
#endif

namespace {

bool entry_exists(const char* host_name) {
    struct stat st;
    return lstat(host_name, &st) == 0;
}

char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool same_ignoring_case(const char* a, const char* b, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return b[n] == '\0';
}

// Looks in directory (a host name, "" for the current one) for the entry
// whose name equals component[0, length) ignoring case; of several the
// smallest in byte order. Copies it to found and returns true.
bool find_ignoring_case(const char* directory, const char* component, std::size_t length,
                        char* found, std::size_t size) {
    DIR* dir = opendir(*directory != '\0' ? directory : ".");
    if (dir == nullptr) return false;
    bool any = false;
    while (dirent* e = readdir(dir)) {
        if (!same_ignoring_case(component, e->d_name, length)) continue;
        if (std::strlen(e->d_name) >= size) continue;
        if (!any || std::strcmp(e->d_name, found) < 0) std::strcpy(found, e->d_name);
        any = true;
    }
    closedir(dir);
    return any;
}

// Appends text[0, length) to out, which holds used bytes; false when full.
bool append(char* out, std::size_t size, std::size_t* used, const char* text, std::size_t length) {
    if (*used + length >= size) return false;
    std::memcpy(out + *used, text, length);
    *used += length;
    out[*used] = '\0';
    return true;
}

// Replaces each component of the host name in out that does not exist as
// written by its case-insensitive match, as long as one is found.
void match_components(char* out, std::size_t size) {
    char resolved[path_buffer_size];
    char found[256];
    std::size_t used = 0;
    resolved[0] = '\0';
    const char* p = out;
    if (*p == '/') {
        append(resolved, sizeof resolved, &used, "/", 1);
        ++p;
    }
    while (*p != '\0') {
        const char* slash = std::strchr(p, '/');
        std::size_t length = slash ? static_cast<std::size_t>(slash - p) : std::strlen(p);
        char directory[path_buffer_size];
        std::memcpy(directory, resolved, used + 1);
        std::size_t before = used;
        if (!append(resolved, sizeof resolved, &used, p, length)) return;
        if (length > 0 && !entry_exists(resolved)) {
            if (!find_ignoring_case(directory, p, length, found, sizeof found)) return;
            used = before;
            append(resolved, sizeof resolved, &used, found, std::strlen(found));
        }
        if (slash == nullptr) break;
        if (!append(resolved, sizeof resolved, &used, "/", 1)) return;
        p = slash + 1;
    }
    if (used < size) std::memcpy(out, resolved, used + 1);
}

// Copies name to out with each '\\' turned into '/'; false when it does not
// fit into size bytes.
bool host_spelling(const char* name, char* out, std::size_t size) {
    const std::size_t length = std::strlen(name);
    if (length >= size) return false;
    for (std::size_t i = 0; i <= length; ++i) out[i] = name[i] == '\\' ? '/' : name[i];
    return true;
}

}  // namespace

bool resolve_name(const char* name, char* out, std::size_t size) {
    if (!host_spelling(name, out, size)) return false;
    const std::size_t length = std::strlen(out);
    if (entry_exists(out)) return true;
    bool drive = ((out[0] | 0x20) >= 'a' && (out[0] | 0x20) <= 'z') && out[1] == ':';
    if (drive) std::memmove(out, out + 2, length - 1);
    if (*out != '\0') match_components(out, size);
    return true;
}

int os_open_read(const char* path) {
    int fd = open(path, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        close(fd);
        return -1;
    }
    // Opened without blocking so that a FIFO without a writer can't hold the
    // open; its reads, and those of any other special file, block as usual.
    if (!S_ISREG(st.st_mode)) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

int os_create_new(const char* path) {
    return open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
}

int os_create_nameless(const char* folder) {
#if KWPEEK_HAVE_O_TMPFILE
    return open(*folder != '\0' ? folder : ".", O_TMPFILE | O_EXCL | O_RDWR | O_CLOEXEC,
                S_IRUSR | S_IWUSR);
#else
    (void)folder;
    return -1;
#endif
}

int os_create_temporary(const char* path) {
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &before);
    const int fd = os_create_new(path);
    // Should another user have moved the file away meanwhile (a folder
    // without the sticky bit), the name is theirs: the handle still is
    // the file.
    if (fd >= 0) unlink(path);
    sigprocmask(SIG_SETMASK, &before, nullptr);
    return fd;
}

long os_read(int handle, void* data, std::size_t size) {
    for (;;) {
        ssize_t n = read(handle, data, size);
        if (n >= 0 || errno != EINTR) return static_cast<long>(n);
    }
}

long os_write(int handle, const void* data, std::size_t size) {
    for (;;) {
        ssize_t n = write(handle, data, size);
        if (n >= 0 || errno != EINTR) return static_cast<long>(n);
    }
}

int os_seek(int handle, std::uint32_t position) {
    return lseek(handle, static_cast<off_t>(position), SEEK_SET) < 0 ? -1 : 0;
}

int os_close(int handle) {
    return close(handle);
}

bool os_is_console(int handle) {
    return isatty(handle) == 1;
}

bool os_can_rewind(int handle) {
    struct stat st;
    return fstat(handle, &st) == 0 && (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode));
}

bool os_same_file(int handle, int other) {
    struct stat one;
    struct stat two;
    if (fstat(handle, &one) != 0 || fstat(other, &two) != 0) return true;
    return one.st_dev == two.st_dev && one.st_ino == two.st_ino;
}

bool fs_exists(const char* name) {
    return entry_exists(name);
}

int fs_remove(const char* name) {
    return unlink(name);
}

// TMPDIR as POSIX has it, an empty one taken for none.
bool temporary_folder(char* out, std::size_t size) {
    const char* folder = std::getenv("TMPDIR");
    if (folder == nullptr || *folder == '\0') folder = "/tmp";
    const std::size_t length = std::strlen(folder);
    if (length >= size) return false;
    std::memcpy(out, folder, length + 1);
    return true;
}

// getentropy where the system declares it, the random device elsewhere.
bool random_bytes(void* out, std::size_t size) {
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

bool host_command_line(int argc, char** argv, command_line* out) {
    *out = {nullptr, argc > 1 ? argc - 1 : 0, argv + 1};
    return true;
}

// Page-aligned: the kernel copies a file into a buffer that starts off a
// cache line about half again as slowly.
std::uint8_t* take_stream_buffer(std::size_t size) {
    void* buffer = nullptr;
    if (posix_memalign(&buffer, 4096, size) != 0) return nullptr;
    return static_cast<std::uint8_t*>(buffer);
}

void ignore_interrupt() {
    signal(SIGINT, SIG_IGN);
}

void host_exit(int status) {
    _exit(status);
}

// Runs as a constructor, before main.
[[gnu::constructor]] void start_process() {
    take_closed_standard_handles(
        [](int handle) { return fcntl(handle, F_GETFD) == -1 && errno == EBADF; },
        // open takes the lowest free number, which is this one.
        [](int) { open("/dev/null", O_RDONLY | O_NOCTTY); });
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
}
