// Directory search on DOS: find first and find next (4Eh, 4Fh) over every
// entry of the directory ("*.*"), in the directory's own order, with the
// attribute mask of the caller; each name is then matched by the portable
// wildcard rules, so a pattern selects the same names as on every host.
// An entry whose name DOS takes for a device (AUX.TXT, NUL) is a system
// entry here: opening it reaches the device, never the file. DOS keeps one
// search at a time: its state is the disk transfer area below, set (1Ah)
// before each step.
#include "host.h"

#include <cstddef>
#include <cstdint>

#include "int21.h"
#include "wildcard.h"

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

bool is_separator(char c) { return c == '\\' || c == '/' || c == ':'; }

// Fills rec->directory with the DOS search name of the pattern's directory
// part and "*.*", and rec->pattern with the pattern's name part.
bool split_pattern(dir_search* rec, const char* pattern) {
    std::size_t name_part = 0;
    std::size_t length = 0;
    for (; pattern[length] != '\0'; ++length)
        if (is_separator(pattern[length])) name_part = length + 1;
    if (length - name_part >= sizeof rec->pattern ||
        name_part + 4 > sizeof rec->directory)
        return false;
    for (std::size_t i = 0; i < name_part; ++i)
        rec->directory[i] = pattern[i] == '/' ? '\\' : pattern[i];
    const char everything[] = "*.*";
    for (std::size_t i = 0; i < sizeof everything; ++i)
        rec->directory[name_part + i] = everything[i];
    for (std::size_t i = name_part; i <= length; ++i)
        rec->pattern[i - name_part] = pattern[i];
    return true;
}

// True when DOS opens the entry name of the directory searched as a device.
bool names_device(const dir_search* rec, const char* name) {
    char path[sizeof rec->directory + sizeof area.name];
    std::size_t n = 0;
    for (; rec->directory[n] != '\0'; ++n) path[n] = rec->directory[n];
    n -= 3;  // the "*.*" behind the directory part
    for (std::size_t i = 0; name[i] != '\0'; ++i) path[n++] = name[i];
    path[n] = '\0';
    dos_registers r{0x3D00, 0, 0, offset_of(path)};
    if (!int21(&r)) return false;
    const int handle = r.ax;
    std::uint16_t info = 0;
    const bool device = device_information(handle, &info) && (info & is_device) != 0;
    dos_registers close{0x3E00, static_cast<std::uint16_t>(handle), 0, 0};
    int21(&close);
    return device;
}

bool wanted(const dir_search* rec) {
    const char* name = area.name;
    if (name[0] == '.') return false;  // "." and ".."
    const std::uint16_t never =
        hidden_attribute | system_attribute | volume_attribute;
    if ((area.attributes & never) != 0) return false;
    if ((area.attributes & directory_attribute) != 0 &&
        (rec->attributes & search_subdirectories) == 0)
        return false;
    return wildcard_match(rec->pattern, name) &&
           ((area.attributes & directory_attribute) != 0 || !names_device(rec, name));
}

// Takes the entry in the transfer area when it is wanted; false otherwise.
bool take_entry(dir_search* rec) {
    if (!wanted(rec)) return false;
    std::size_t i = 0;
    for (; area.name[i] != '\0'; ++i) rec->name[i] = area.name[i];
    rec->name[i] = '\0';
    return true;
}

bool find_next() {
    set_transfer_area();
    dos_registers r{0x4F00, 0, 0, 0};
    return int21(&r);
}

// Takes the first wanted entry from the one DOS found on; ends the search
// when there is none.
bool step(dir_search* rec, bool found) {
    for (; found; found = find_next())
        if (take_entry(rec)) return true;
    rec->handle = nullptr;
    return false;
}

}  // namespace

bool dir_first(dir_search* rec, const char* pattern, unsigned attributes) {
    rec->handle = nullptr;
    rec->attributes = attributes;
    if (!split_pattern(rec, pattern)) return false;
    set_transfer_area();
    // Hidden and system entries are never asked for.
    dos_registers r{0x4E00, 0,
                    static_cast<std::uint16_t>(attributes & search_subdirectories),
                    offset_of(rec->directory)};
    rec->handle = &area;
    return step(rec, int21(&r));
}

bool dir_next(dir_search* rec) {
    if (rec->handle == nullptr) return false;
    return step(rec, find_next());
}

void dir_end(dir_search* rec) { rec->handle = nullptr; }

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
