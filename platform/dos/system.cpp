// The system services on DOS, over int 21h: handles, names, the existence
// test, deletion, random bytes from the clock, the command tail, memory,
// the interrupt (Ctrl-C, Ctrl-Break) and exit. DOS compares names ignoring case
// itself, and takes '\' and '/' alike once '/' is turned into '\'.
#include "host.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "int21.h"
#include "start.h"

namespace {

// A name as DOS takes it: '/' turned into '\'. False when it doesn't fit.
bool dos_name(const char* name, char* out, std::size_t size) {
    std::size_t i = 0;
    for (; name[i] != '\0'; ++i) {
        if (i + 1 >= size) return false;
        out[i] = name[i] == '/' ? '\\' : name[i];
    }
    out[i] = '\0';
    return true;
}

// Opens an existing file (3Dh) in the compatibility sharing mode with the
// access given; returns the handle or -1.
int open_existing(const char* path, std::uint16_t access) {
    char name[path_buffer_size];
    if (!dos_name(path, name, sizeof name)) return -1;
    dos_registers r{static_cast<std::uint16_t>(0x3D00 | access), 0, 0,
                    offset_of(name)};
    return int21(&r) ? r.ax : -1;
}

// The largest transfer that one call asks DOS for.
constexpr std::size_t largest_transfer = 0xFFF0;

std::uint16_t transfer_size(std::size_t size) {
    return static_cast<std::uint16_t>(size < largest_transfer ? size : largest_transfer);
}

}  // namespace

int os_open_read(const char* path) {
    // A directory can't be opened as a file: DOS refuses it.
    return open_existing(path, 0);
}

int os_create_new(const char* path) {
    char name[path_buffer_size];
    if (!dos_name(path, name, sizeof name)) return -1;
    // Create-new (DOS 3.0) fails when any entry has the name.
    dos_registers r{0x5B00, 0, 0, offset_of(name)};
    return int21(&r) ? r.ax : -1;
}

long os_read(int handle, void* data, std::size_t size) {
    dos_registers r{0x3F00, static_cast<std::uint16_t>(handle), transfer_size(size),
                    offset_of(data)};
    return int21(&r) ? static_cast<long>(r.ax) : -1;
}

long os_write(int handle, const void* data, std::size_t size) {
    // A write of 0 bytes would cut the file at its position.
    if (size == 0) return 0;
    dos_registers r{0x4000, static_cast<std::uint16_t>(handle), transfer_size(size),
                    offset_of(data)};
    return int21(&r) ? static_cast<long>(r.ax) : -1;
}

int os_seek(int handle, std::uint32_t position) {
    dos_registers r{0x4200, static_cast<std::uint16_t>(handle),
                    static_cast<std::uint16_t>(position >> 16),
                    static_cast<std::uint16_t>(position)};
    return int21(&r) ? 0 : -1;
}

int os_close(int handle) {
    dos_registers r{0x3E00, static_cast<std::uint16_t>(handle), 0, 0};
    return int21(&r) ? 0 : -1;
}

bool os_is_console(int handle) {
    std::uint16_t info = 0;
    return device_information(handle, &info) && (info & is_device) != 0 &&
           (info & console_devices) != 0;
}

bool os_can_rewind(int handle) {
    std::uint16_t info = 0;
    return device_information(handle, &info) && (info & is_device) == 0;
}

// DOS tells no file from another by its handles.
bool os_same_file(int, int) { return true; }

int os_standard_handle(int which) { return which; }

bool resolve_name(const char* name, char* out, std::size_t size) {
    return dos_name(name, out, size);
}

bool fs_exists(const char* name) {
    char dos[path_buffer_size];
    if (!dos_name(name, dos, sizeof dos)) return false;
    // Get attributes (43h) finds files and directories alike.
    dos_registers r{0x4300, 0, 0, offset_of(dos)};
    return int21(&r);
}

int fs_remove(const char* name) {
    char dos[path_buffer_size];
    if (!dos_name(name, dos, sizeof dos)) return -1;
    dos_registers r{0x4100, 0, 0, offset_of(dos)};
    return int21(&r) ? 0 : -1;
}

// Stirred from the clock at each call: a clash of names costs only another
// try, as every such name is created new.
bool random_bytes(void* out, std::size_t size) {
    dos_registers clock{0x2C00, 0, 0, 0};
    int21(&clock);
    static std::uint32_t state;
    state += (static_cast<std::uint32_t>(clock.cx) << 16 | clock.dx) + 0x9E3779B9u;
    auto* bytes = static_cast<std::uint8_t*>(out);
    for (std::size_t i = 0; i < size; ++i) {
        state = state * 1103515245u + 12345u;
        bytes[i] = static_cast<std::uint8_t>(state >> 24);
    }
    return true;
}

// The tail's characters move down over its length byte, up to the carriage
// return, and end in a zero: a text in place, without a copy.
bool host_command_line(int, char**, command_line* out) {
    const std::size_t length = command_tail[0] < 127 ? command_tail[0] : 127;
    std::size_t n = 0;
    for (; n < length && command_tail[n + 1] != '\r'; ++n) command_tail[n] = command_tail[n + 1];
    command_tail[n] = '\0';
    *out = {reinterpret_cast<const char*>(command_tail), 0, nullptr};
    return true;
}

std::uint8_t* take_stream_buffer(std::size_t size) {
    return static_cast<std::uint8_t*>(std::malloc(size));
}

// Called by the start-up code (start.cpp). The placeholder is the NUL
// device, opened for reading only, so that a write to it still fails.
void start_process() {
    static const char null_device[] = "NUL";
    for (int handle = 0; handle < 3; ++handle) {
        std::uint16_t info = 0;
        // Open takes the lowest free handle, which is this one.
        if (!device_information(handle, &info)) open_existing(null_device, 0);
    }
}

void ignore_interrupt() {
    // Set vector (25h) 23h to a handler in the code segment that returns at
    // once: DOS then goes on as if no key had been pressed. DOS puts the
    // vector back when the program ends.
    const auto handler = static_cast<std::uint16_t>(
        reinterpret_cast<std::uintptr_t>(&ignore_break));
    asm volatile(
        "pushw %%ds\n\t"
        "pushw %%cs\n\t"
        "popw %%ds\n\t"
        "int $0x21\n\t"
        "popw %%ds"
        :
        : "a"(std::uint16_t{0x2523}), "d"(handler)
        : "memory");
}

void host_exit(int status) {
    const auto code = static_cast<std::uint16_t>(0x4C00 | (status & 0xFF));
    asm volatile("int $0x21" : : "a"(code) : "memory");
    __builtin_unreachable();
}
