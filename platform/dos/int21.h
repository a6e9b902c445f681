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
