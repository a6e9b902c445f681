// SPDX-License-Identifier: MIT
// Handle-level file access on DOS. A name that DOS takes for a device (CON,
// AUX.TXT and the like) is refused before it is ever opened for writing,
// and so is a read-only file. DOS runs one program at a time, so the file
// just measured is still the one under its name when it is closed and
// deleted; its length is checked once more all the same. The file is
// deleted by its name in one call and never goes under another, so nothing
// that ends the program meanwhile can leave it hidden.
#include "host.h"

#include <cstdint>

#include "int21.h"

namespace {

bool is_file(int handle) {
    std::uint16_t info = 0;
    return device_information(handle, &info) && (info & is_device) == 0;
}

// True when name is an ordinary file that can be written: not a directory,
// a volume label or read-only, and not a device.
bool is_updatable_file(const char* name) {
    const std::uint16_t refused = read_only_attribute | volume_attribute | directory_attribute;
    std::uint16_t attributes = 0;
    if (!dos_attributes(name, &attributes) || (attributes & refused) != 0) return false;
    const int probe = dos_open(name, 0);
    if (probe < 0) return false;
    const bool file = is_file(probe);
    handle_close_kept(probe);
    return file;
}

// Moves the handle (42h) to the end and back to the start; the length.
std::int32_t length_of(int handle) {
    dos_registers end{0x4202, static_cast<std::uint16_t>(handle), 0, 0};
    if (!int21(&end)) return -1;
    dos_registers start{0x4200, static_cast<std::uint16_t>(handle), 0, 0};
    if (!int21(&start)) return -1;
    return length_in_32_bits(static_cast<std::uint32_t>(end.dx) << 16 | end.ax);
}

}  // namespace

// Opening a file for reading changes nothing on DOS, nor can any other
// program see it.
std::int32_t entry_length(const char* name) {
    const int handle = dos_open(name, 0);
    if (handle < 0) return -1;
    const std::int32_t length = is_file(handle) ? length_of(handle) : -1;
    handle_close_kept(handle);
    return length;
}

int handle_open_update(const char* name) {
    if (!is_updatable_file(name)) return -1;
    const int handle = dos_open(name, 2);  // read and write, compatibility
    if (handle >= 0 && !is_file(handle)) {
        handle_close_kept(handle);
        return -1;
    }
    return handle;
}

std::int32_t handle_length(int handle) {
    return length_of(handle);
}

int handle_close_kept(int handle) {
    return dos_close(handle);
}

int handle_close_remove_empty(int handle, const char* name) {
    const bool empty = length_of(handle) == 0;
    handle_close_kept(handle);
    return empty ? dos_delete(name) : -1;
}
