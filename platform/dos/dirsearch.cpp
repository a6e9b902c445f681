// SPDX-License-Identifier: MIT
// The directory listing on DOS: find first and find next (4Eh, 4Fh) over
// every entry of the directory ("*.*"), in the directory's own order, with
// the attribute mask of the caller, so that the portable wildcard rules
// select the same names as on every host. An entry whose name DOS takes
// for a device (AUX.TXT, NUL) is of the other kind: opening it reaches the
// device, never the file. DOS keeps one search at a time: its state is the
// disk transfer area below, set (1Ah) before each step.
#include "host.h"

#include <cstddef>
#include <cstdint>

#include "int21.h"

namespace {

// The disk transfer area of a search: DOS's own 21 bytes, then the entry's
// attributes, time, date, size and zero-terminated name.
struct transfer_area {
    std::uint8_t reserved[21];
    std::uint8_t attributes;
    std::uint16_t time;
    std::uint16_t date;
    std::uint16_t size_low;
    std::uint16_t size_high;
    char name[13];
};
static_assert(offsetof(transfer_area, name) == 30, "DOS lays the area out so");

transfer_area area;

void set_transfer_area() {
    dos_registers r{0x1A00, 0, 0, offset_of(&area)};
    int21(&r);
}

// Copies the directory part and text behind it to out, which has room for
// both.
void append_to_directory(const host_listing& listing, const char* text, char* out) {
    std::size_t n = 0;
    for (; listing.directory[n] != '\0'; ++n) out[n] = listing.directory[n];
    for (std::size_t i = 0; text[i] != '\0'; ++i) out[n++] = text[i];
    out[n] = '\0';
}

// True when DOS opens the entry just listed, whose name the transfer area
// holds, as a device.
bool names_device(const dir_search* rec) {
    char path[sizeof rec->listing.directory + sizeof area.name];
    append_to_directory(rec->listing, area.name, path);
    const int handle = dos_open(path, 0);
    if (handle < 0) return false;
    std::uint16_t info = 0;
    const bool device = device_information(handle, &info) && (info & is_device) != 0;
    dos_close(handle);
    return device;
}

// Takes the entry in the transfer area as the one listed, or ends the
// listing when DOS found none.
bool take_entry(dir_search* rec, bool found) {
    if (!found) {
        rec->listing.open = false;
        return false;
    }
    std::size_t i = 0;
    for (; area.name[i] != '\0'; ++i) rec->name[i] = area.name[i];
    rec->name[i] = '\0';
    const std::uint16_t never = hidden_attribute | system_attribute | volume_attribute;
    rec->hidden = area.name[0] == '.' || (area.attributes & never) != 0;
    return true;
}

}  // namespace

// The search name is the directory part, '/' turned into '\', and "*.*".
bool list_first(dir_search* rec, const char* path, std::size_t length) {
    static const char every_name[] = "*.*";
    char* directory = rec->listing.directory;
    // The search name is a path like any other: it fits the same buffer.
    if (length + sizeof every_name > sizeof rec->listing.directory) return false;
    for (std::size_t i = 0; i < length; ++i) directory[i] = path[i] == '/' ? '\\' : path[i];
    directory[length] = '\0';
    char everything[sizeof rec->listing.directory];
    append_to_directory(rec->listing, every_name, everything);
    set_transfer_area();
    // Hidden and system entries are never asked for.
    dos_registers r{0x4E00, 0, static_cast<std::uint16_t>(rec->attributes & search_subdirectories),
                    offset_of(everything)};
    rec->listing.open = true;
    return take_entry(rec, int21(&r));
}

bool list_next(dir_search* rec) {
    if (!rec->listing.open) return false;
    set_transfer_area();
    dos_registers r{0x4F00, 0, 0, 0};
    return take_entry(rec, int21(&r));
}

void list_end(dir_search* rec) {
    rec->listing.open = false;
}

entry_kind listed_kind(const dir_search* rec, bool) {
    if ((area.attributes & directory_attribute) != 0) return entry_kind::directory;
    return names_device(rec) ? entry_kind::other : entry_kind::ordinary;
}

// A DOS entry's name holds no separator: the whole name is a DOS name.
bool resolve_entry_name(const char* name, std::size_t, char* out, std::size_t size) {
    std::size_t i = 0;
    for (; name[i] != '\0'; ++i) {
        if (i + 1 >= size) return false;
        out[i] = name[i];
    }
    out[i] = '\0';
    return true;
}
