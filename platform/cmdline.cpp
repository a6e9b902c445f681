// SPDX-License-Identifier: MIT
// Command line splitting and wildcard expansion, above the host's command
// line and the directory search.
#include "cmdline.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "dirsearch.h"
#include "host.h"
#include "wildcard.h"

namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

char* put_backslashes(char* out, std::size_t count) {
    for (; count > 0; --count) *out++ = '\\';
    return out;
}

// Copies the argument that starts at tail into *text, moves *text behind
// its terminating zero and returns where the tail goes on.
const char* split_one(const char* tail, char** text, bool* quoted) {
    char* out = *text;
    bool inside = false;
    while (*tail != '\0' && (inside || !is_blank(*tail))) {
        std::size_t run = 0;
        while (tail[run] == '\\') ++run;
        if (tail[run] == '"') {
            out = put_backslashes(out, run / 2);
            tail += run + 1;
            if (run % 2 == 1) {
                *out++ = '"';
            } else {
                inside = !inside;
                *quoted = true;
            }
        } else if (run > 0) {
            out = put_backslashes(out, run);
            tail += run;
        } else {
            *out++ = *tail++;
        }
    }
    *out++ = '\0';
    *text = out;
    return tail;
}

// The list under construction lies in one block, which grows as a whole:
// the texts one after another from its start, and downwards from its end
// the offset of each text, the first argument's topmost. In a small heap one
// block can use nearly all of it, where two growing ones would leave gaps.
struct list_builder {
    char* block = nullptr;
    std::size_t size = 0;       // bytes of the block, a multiple of slot
    std::size_t text_used = 0;  // bytes of texts at its start
    std::size_t count = 0;      // offsets at its end
    std::size_t first_from_pattern = SIZE_MAX;
};

// An offset's place; the finished list puts a pointer in each.
constexpr std::size_t slot = sizeof(std::size_t);
static_assert(sizeof(char*) == slot && alignof(char*) == alignof(std::size_t),
              "a pointer takes an offset's place");

std::size_t* offset_place(const list_builder* b, std::size_t i) {
    return reinterpret_cast<std::size_t*>(b->block + b->size) - 1 - i;
}

std::size_t text_offset(const list_builder* b, std::size_t i) {
    return *offset_place(b, i);
}

std::size_t round_up(std::size_t n) {
    return (n + slot - 1) / slot * slot;
}

// Makes room for more bytes in the block: twice its size, or when that much
// memory is not to be had (a DOS data segment holds little) an eighth more,
// or just enough. The offsets move to the new end. On failure the block
// stays as it was.
bool make_room(list_builder* b, std::size_t more) {
    const std::size_t held = b->text_used + b->count * slot;
    if (more <= b->size - held) return true;
    if (more > SIZE_MAX / 2 - held) return false;
    const std::size_t least = round_up(held + more < 64 ? 64 : held + more);
    const std::size_t sizes[] = {b->size <= SIZE_MAX / 4 ? 2 * b->size : 0,
                                 round_up(b->size + b->size / 8), least};
    for (std::size_t size : sizes) {
        if (size < least) continue;
        void* grown = std::realloc(b->block, size);
        if (grown == nullptr) continue;
        char* block = static_cast<char*>(grown);
        const std::size_t offsets = b->count * slot;
        std::memmove(block + size - offsets, block + b->size - offsets, offsets);
        b->block = block;
        b->size = size;
        return true;
    }
    return false;
}

// Each text is stored behind a mark of mark_size bytes: where the entry's
// name begins in it, or as_written. A host whose entry names never hold a
// separator opens an entry by the name it is given, so it keeps no marks.
constexpr std::size_t mark_size = entry_names_hold_separators ? sizeof(std::uint16_t) : 0;
constexpr std::uint16_t as_written = 0xFFFF;

// Appends one argument: the first prefix_length bytes of prefix, then name,
// behind its mark. A leading path too long to mark is longer than any path
// a host can open, so such a name is marked as written.
bool add_text(list_builder* b, const char* prefix, std::size_t prefix_length, const char* name,
              bool entry) {
    const std::size_t name_length = std::strlen(name);
    if (b->count >= static_cast<std::size_t>(INT_MAX) || prefix_length >= SIZE_MAX / 4 ||
        name_length >= SIZE_MAX / 4 - prefix_length)
        return false;
    const std::size_t length = mark_size + prefix_length + name_length + 1;
    if (!make_room(b, length + slot)) return false;
    const std::uint16_t mark = entry && prefix_length < as_written
                                   ? static_cast<std::uint16_t>(prefix_length)
                                   : as_written;
    char* out = b->block + b->text_used;
    std::memcpy(out, &mark, mark_size);
    std::memcpy(out + mark_size, prefix, prefix_length);
    std::memcpy(out + mark_size + prefix_length, name, name_length + 1);
    *offset_place(b, b->count++) = b->text_used + mark_size;
    b->text_used += length;
    return true;
}

bool add_as_written(list_builder* b, const char* text) {
    return add_text(b, text, std::strlen(text), "", false);
}

// Length of the leading path: up to and including the last '\', '/' or ':'
// before the first wildcard character.
std::size_t leading_path_length(const char* pattern) {
    std::size_t length = std::strcspn(pattern, "*?");
    while (length > 0 && std::strchr("\\/:", pattern[length - 1]) == nullptr) --length;
    return length;
}

bool text_before(const list_builder* b, std::size_t x, std::size_t y) {
    return std::strcmp(b->block + text_offset(b, x), b->block + text_offset(b, y)) < 0;
}

void swap_starts(list_builder* b, std::size_t x, std::size_t y) {
    const std::size_t held = text_offset(b, x);
    *offset_place(b, x) = text_offset(b, y);
    *offset_place(b, y) = held;
}

// Moves the element at index at down the heap of the n elements from first
// on until neither child is greater.
void sift_down(list_builder* b, std::size_t first, std::size_t at, std::size_t n) {
    for (;;) {
        std::size_t child = 2 * at + 1;
        if (child >= n) return;
        if (child + 1 < n && text_before(b, first + child, first + child + 1)) ++child;
        if (!text_before(b, first + at, first + child)) return;
        swap_starts(b, first + at, first + child);
        at = child;
    }
}

// Sorts the arguments from index first on by their bytes, unsigned: a heap
// sort, in place and in n log n steps however many names a pattern has.
void sort_from(list_builder* b, std::size_t first) {
    const std::size_t n = b->count - first;
    for (std::size_t at = n / 2; at > 0; --at) sift_down(b, first, at - 1, n);
    for (std::size_t end = n; end > 1; --end) {
        swap_starts(b, first, first + end - 1);
        sift_down(b, first, 0, end - 1);
    }
}

bool add_pattern(list_builder* b, const char* pattern) {
    const std::size_t prefix = leading_path_length(pattern);
    if (prefix > 0 && pattern[prefix - 1] == ':' && prefix != 2) return add_as_written(b, pattern);
    const std::size_t first = b->count;
    dir_search rec;
    bool found = dir_first(&rec, pattern, search_subdirectories);
    while (found) {
        if (!add_text(b, pattern, prefix, rec.name, true)) {
            dir_end(&rec);
            return false;
        }
        found = dir_next(&rec);
    }
    if (b->count == first) return add_as_written(b, pattern);
    if (b->first_from_pattern == SIZE_MAX) b->first_from_pattern = first;
    sort_from(b, first);
    return true;
}

// Where an entry's own name may hold a '\', a name that DOS can't have,
// one holding '?', '*' or '\', is the entry of exactly that name when there
// is one: no pattern and no separator, so that a name a program such as
// find(1) hands over is always that file. What DOS can name takes the DOS
// rules, so every host gives the same bytes on the names they share.
bool names_entry_as_typed(const char* text) {
    return entry_names_hold_separators && std::strpbrk(text, "?*\\") != nullptr && fs_exists(text);
}

// The entry named as typed is a file name, never an option, as a name the
// directory gave is.
bool add_entry_as_typed(list_builder* b, const char* text) {
    if (!add_text(b, "", 0, text, true)) return false;
    if (b->first_from_pattern == SIZE_MAX) b->first_from_pattern = b->count - 1;
    return true;
}

bool add_argument(list_builder* b, const char* text, bool quoted) {
    if (names_entry_as_typed(text)) return add_entry_as_typed(b, text);
    if (!quoted && has_wildcard(text)) return add_pattern(b, text);
    return add_as_written(b, text);
}

// Hands the list over when ok, and releases the builder otherwise. The
// offsets move down behind the texts, the block is cut to texts, offsets
// and a terminating slot (the room above goes back, for the tool's
// buffers), and then each offset is turned into its text's pointer, in the
// order of the arguments: the offsets lie the other way round, so the two
// ends are turned together, pair by pair, towards the middle.
bool finish(list_builder* b, bool ok, argument_list* out) {
    const std::size_t pointers_at = round_up(b->text_used);
    const std::size_t final_size = pointers_at + (b->count + 1) * slot;
    if (ok) ok = make_room(b, pointers_at - b->text_used + slot);
    if (ok) {
        const std::size_t offsets = b->count * slot;
        std::memmove(b->block + pointers_at, b->block + b->size - offsets, offsets);
        if (void* fitted = std::realloc(b->block, final_size))
            b->block = static_cast<char*>(fitted);
    }
    if (!ok) {
        std::free(b->block);
        return false;
    }
    char* const place = b->block + pointers_at;
    const std::size_t n = b->count;
    for (std::size_t low = 0; 2 * low < n; ++low) {
        const std::size_t high = n - 1 - low;
        std::size_t low_offset;  // at place's slot high, the list reversed
        std::size_t high_offset;
        std::memcpy(&low_offset, place + high * slot, slot);
        std::memcpy(&high_offset, place + low * slot, slot);
        new (place + low * slot) char*(b->block + low_offset);
        new (place + high * slot) char*(b->block + high_offset);
    }
    new (place + n * slot) char*(nullptr);
    out->count = static_cast<int>(n);
    out->text = std::launder(reinterpret_cast<char**>(place));
    out->first_from_pattern =
        static_cast<int>(b->first_from_pattern < n ? b->first_from_pattern : n);
    out->storage = b->block;
    return true;
}

// The arguments split on the stack, where a DOS heap may have too little
// room to spare: those of a DOS tail, at most 127 characters, or as many
// from a vector. More are split in a block of their own.
constexpr std::size_t short_tail = 127;
constexpr std::size_t few_arguments = short_tail / 2 + 1;

}  // namespace

int split_command_line(const char* tail, char* text, split_argument* args, int max_args) {
    int count = 0;
    for (;;) {
        while (is_blank(*tail)) ++tail;
        if (*tail == '\0') return count;
        if (count == max_args) return -1;
        args[count].text = text;
        args[count].quoted = false;
        tail = split_one(tail, &text, &args[count].quoted);
        ++count;
    }
}

bool expand_arguments(int argc, const split_argument* args, argument_list* out) {
    list_builder b;
    bool ok = true;
    for (int i = 0; ok && i < argc; ++i) ok = add_argument(&b, args[i].text, args[i].quoted);
    return finish(&b, ok, out);
}

long entry_name_offset(const argument_list& list, int index) {
    if (mark_size == 0) return -1;
    std::uint16_t mark;
    std::memcpy(&mark, list.text[index] - mark_size, mark_size);
    return mark == as_written ? -1 : static_cast<long>(mark);
}

void release_arguments(argument_list* list) {
    std::free(list->storage);
    list->count = 0;
    list->text = nullptr;
    list->first_from_pattern = 0;
    list->storage = nullptr;
}

bool build_arguments(int argc, char** argv, argument_list* out) {
    command_line line;
    if (!host_command_line(argc, argv, &line)) return false;
    // Every argument of a tail but a quoted empty one takes a byte and a
    // separator: there are at most half as many as bytes, and one more.
    const std::size_t length = line.tail != nullptr ? std::strlen(line.tail) : 0;
    const std::size_t most =
        line.tail != nullptr ? length / 2 + 1 : static_cast<std::size_t>(line.count);
    if (most > static_cast<std::size_t>(INT_MAX) ||
        most > (SIZE_MAX - length) / (sizeof(split_argument) + 1))
        return false;
    split_argument few_args[few_arguments];
    char few_text[short_tail + few_arguments];
    split_argument* args = few_args;
    char* text = few_text;
    void* block = nullptr;
    if (most > few_arguments || length > short_tail) {
        block = std::malloc(most * sizeof(split_argument) + length + most);
        if (block == nullptr) return false;
        args = static_cast<split_argument*>(block);
        text = static_cast<char*>(block) + most * sizeof(split_argument);
    }
    int count = line.count;
    for (int i = 0; i < count; ++i) args[i] = {line.vector[i], false};
    if (line.tail != nullptr)
        count = split_command_line(line.tail, text, args, static_cast<int>(most));
    const bool ok = count >= 0 && expand_arguments(count, args, out);
    std::free(block);
    return ok;
}
