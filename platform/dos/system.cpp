// SPDX-License-Identifier: MIT
// The system services on DOS, over int 21h: handles, names, the existence
// test, deletion, the folder for temporary files from the environment,
// random bytes from the clock, the command tail, memory, the interrupt
// (Ctrl-C, Ctrl-Break), critical errors and exit. DOS compares names
// ignoring case itself, and takes '\' and '/' alike once '/' is turned
// into '\'.
#include "host.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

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

// The largest transfer that one call asks DOS for.
constexpr std::size_t largest_transfer = 0xFFF0;

std::uint16_t transfer_size(std::size_t size) {
    return static_cast<std::uint16_t>(size < largest_transfer ? size : largest_transfer);
}

}  // namespace

int os_open_read(const char* path, std::int64_t* length) {
    *length = -1;
    char name[path_buffer_size];
    // A directory can't be opened as a file: DOS refuses it.
    return dos_name(path, name, sizeof name) ? dos_open(name, 0) : -1;
}

int os_create_new(const char* path) {
    char name[path_buffer_size];
    if (!dos_name(path, name, sizeof name)) return -1;
    // Create-new (DOS 3.0) fails when any entry has the name.
    dos_registers r{0x5B00, 0, 0, offset_of(name)};
    return int21(&r) ? r.ax : -1;
}

int os_create_nameless(const char*) {
    return -1;
}

int os_create_temporary(const char* path) {
    return os_create_new(path);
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

long os_read_at(int handle, std::uint32_t position, void* data, std::size_t size) {
    return os_seek(handle, position) == 0 ? os_read(handle, data, size) : -1;
}

long os_write_at(int handle, std::uint32_t position, const void* data, std::size_t size) {
    return os_seek(handle, position) == 0 ? os_write(handle, data, size) : -1;
}

int os_close(int handle) {
    return dos_close(handle);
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
bool os_same_file(int, int) {
    return true;
}

bool resolve_name(const char* name, char* out, std::size_t size) {
    return dos_name(name, out, size);
}

bool fs_exists(const char* name) {
    char dos[path_buffer_size];
    std::uint16_t attributes = 0;
    return dos_name(name, dos, sizeof dos) && dos_attributes(dos, &attributes);
}

int fs_remove(const char* name) {
    char dos[path_buffer_size];
    return dos_name(name, dos, sizeof dos) ? dos_delete(dos) : -1;
}

namespace {

// The byte at segment:offset, outside the data segment.
std::uint8_t far_byte(std::uint16_t segment, std::uint16_t offset) {
    std::uint8_t value;
    asm volatile(
        "pushw %%fs\n\t"
        "movw %w1, %%fs\n\t"
        "movb %%fs:(%k2), %b0\n\t"
        "popw %%fs"
        : "=q"(value)
        : "r"(segment), "r"(std::uint32_t{offset})
        : "memory");
    return value;
}

// The environment's bytes at the most: DOS keeps it below 32 KiB.
constexpr std::uint16_t environment_limit = 0x8000;

// Whether the environment's text at at is the variable name's: name, then
// '='.
bool names_variable(std::uint16_t environment, std::uint16_t at, const char* name) {
    for (; *name != '\0'; ++name, ++at)
        if (far_byte(environment, at) != static_cast<std::uint8_t>(*name)) return false;
    return far_byte(environment, at) == '=';
}

// Copies the value of the environment variable name (as SET stores it, in
// upper case) to out; false when it is not set, is empty or does not fit
// into size bytes. The environment is the block of "NAME=value" texts,
// each ending in a zero, up to an empty one, whose segment the program
// segment prefix holds at 2Ch.
bool environment_value(const char* name, char* out, std::size_t size) {
    dos_registers r{0x6200, 0, 0, 0};  // get the program segment prefix (62h)
    int21(&r);
    const auto environment =
        static_cast<std::uint16_t>(far_byte(r.bx, 0x2C) | far_byte(r.bx, 0x2D) << 8);
    std::uint16_t at = 0;
    while (at < environment_limit && far_byte(environment, at) != 0) {
        if (names_variable(environment, at, name)) {
            at = static_cast<std::uint16_t>(at + std::strlen(name) + 1);
            for (std::size_t length = 0; length < size; ++length, ++at) {
                out[length] = static_cast<char>(far_byte(environment, at));
                if (out[length] == '\0') return length > 0;
            }
            return false;
        }
        while (at < environment_limit && far_byte(environment, at) != 0) ++at;
        ++at;
    }
    return false;
}

}  // namespace

bool temporary_folder(char* out, std::size_t size) {
    return environment_value("TEMP", out, size) || environment_value("TMP", out, size);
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

namespace {

// Points the interrupt vector number (function 25h) at a handler in the code
// segment. DOS saves vectors 22h to 24h in the program segment prefix when
// it starts the program and puts them back when it ends, whichever way it
// ends (function 4Ch, an abort by Ctrl-C or by a critical error).
void set_vector(std::uint8_t number, void (*handler)()) {
    const auto offset = static_cast<std::uint16_t>(reinterpret_cast<std::uintptr_t>(handler));
    asm volatile(
        "pushw %%ds\n\t"
        "pushw %%cs\n\t"
        "popw %%ds\n\t"
        "int $0x21\n\t"
        "popw %%ds"
        :
        : "a"(static_cast<std::uint16_t>(0x2500 | number)), "d"(offset)
        : "memory");
}

// Has a critical error (int 24h: a write-protected disk, an open drive door)
// fail the call that met it, so that the caller's fallback or message
// follows, instead of DOS's Abort, Retry, Fail prompt, whose Abort would end
// the program with its temporary file left on the disk. DOS before 3.0
// can't fail a call (function 30h gives the major version in AL): its own
// handler stays there.
void fail_critical_errors() {
    dos_registers r{0x3000, 0, 0, 0};
    int21(&r);
    if ((r.ax & 0xFF) >= 3) set_vector(0x24, &fail_critical_error);
}

}  // namespace

// Called by the start-up code (start.cpp).
void start_process() {
    fail_critical_errors();
    take_closed_standard_handles(
        [](int handle) {
            std::uint16_t info = 0;
            return !device_information(handle, &info);
        },
        // Open takes the lowest free handle, which is this one.
        [](int) { dos_open("NUL", 0); });
}

void ignore_interrupt() {
    // A handler that returns at once: DOS then goes on as if no key had been
    // pressed.
    set_vector(0x23, &ignore_break);
}

void host_exit(int status) {
    const auto code = static_cast<std::uint16_t>(0x4C00 | (status & 0xFF));
    asm volatile("int $0x21" : : "a"(code) : "memory");
    __builtin_unreachable();
}
