// SPDX-License-Identifier: MIT
// The DOS function call (int 21h) for the host's part: registers in, the
// carry flag out. Offsets are into the data segment, DS = ES = SS.
#pragma once

#include <cstdint>

struct dos_registers {
    std::uint16_t ax, bx, cx, dx;
};

// Calls DOS with the registers and leaves its results in them. Returns true
// when DOS reports success (carry clear).
inline bool int21(dos_registers* r) {
    bool carry;
    asm volatile("int $0x21"
                 : "+a"(r->ax), "+b"(r->bx), "+c"(r->cx), "+d"(r->dx), "=@ccc"(carry)
                 :
                 : "memory");
    return !carry;
}

// The data-segment offset of an object, for DX and the like. Every object
// of the program lies below 64 KiB.
inline std::uint16_t offset_of(const void* p) {
    return static_cast<std::uint16_t>(reinterpret_cast<std::uintptr_t>(p));
}

// Opens the existing file of that DOS name (3Dh) in the compatibility
// sharing mode with the access given (0 reading, 2 reading and writing);
// returns the handle, or -1. DOS takes the lowest free handle.
inline int dos_open(const char* name, std::uint16_t access) {
    dos_registers r{static_cast<std::uint16_t>(0x3D00 | access), 0, 0, offset_of(name)};
    return int21(&r) ? r.ax : -1;
}

// Closes the handle (3Eh); returns 0 or -1.
inline int dos_close(int handle) {
    dos_registers r{0x3E00, static_cast<std::uint16_t>(handle), 0, 0};
    return int21(&r) ? 0 : -1;
}

// Deletes the file of that DOS name (41h); returns 0 or -1.
inline int dos_delete(const char* name) {
    dos_registers r{0x4100, 0, 0, offset_of(name)};
    return int21(&r) ? 0 : -1;
}

// The attributes of the entry of that DOS name (43h), file or directory,
// or nothing (false) when there is none.
inline bool dos_attributes(const char* name, std::uint16_t* attributes) {
    dos_registers r{0x4300, 0, 0, offset_of(name)};
    if (!int21(&r)) return false;
    *attributes = r.cx;
    return true;
}

// The device information word of a handle (IOCTL 4400h), or nothing (false).
inline bool device_information(int handle, std::uint16_t* info) {
    dos_registers r{0x4400, static_cast<std::uint16_t>(handle), 0, 0};
    if (!int21(&r)) return false;
    *info = r.dx;
    return true;
}

constexpr std::uint16_t is_device = 0x80;        // in the information word
constexpr std::uint16_t console_devices = 0x03;  // console input or output

// Attribute bits of directory entries.
constexpr std::uint16_t read_only_attribute = 0x01;
constexpr std::uint16_t hidden_attribute = 0x02;
constexpr std::uint16_t system_attribute = 0x04;
constexpr std::uint16_t volume_attribute = 0x08;
constexpr std::uint16_t directory_attribute = 0x10;
