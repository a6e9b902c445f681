// Command line splitting and wildcard expansion, above the per-system
// directory search.
#include "cmdline.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "dirsearch.h"
#include "wildcard.h"

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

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

// The list under construction. The texts lie one after another in pool and
// each argument is kept as an offset into it, so growing the pool moves
// nothing that is still to be found.
struct list_builder {
    char* pool = nullptr;
    std::size_t pool_used = 0;
    std::size_t pool_size = 0;
    std::size_t* starts = nullptr;
    std::size_t count = 0;
    std::size_t starts_size = 0;
    std::size_t first_from_pattern = SIZE_MAX;
};

// Makes room for needed elements in *block, at least doubling its capacity.
// On failure the block stays as it was.
template <typename T>
bool reserve(T** block, std::size_t* capacity, std::size_t needed) {
    if (needed <= *capacity) return true;
    std::size_t size = needed < 16 ? 16 : needed;
    if (*capacity <= SIZE_MAX / 2 && size < *capacity * 2) size = *capacity * 2;
    if (size > SIZE_MAX / sizeof(T)) return false;
    void* grown = std::realloc(*block, size * sizeof(T));
    if (grown == nullptr) return false;
    *block = static_cast<T*>(grown);
    *capacity = size;
    return true;
}

// Appends one argument: the first prefix_length bytes of prefix, then name.
bool add_text(list_builder* b, const char* prefix, std::size_t prefix_length,
              const char* name) {
    const std::size_t name_length = std::strlen(name);
    const std::size_t length = prefix_length + name_length + 1;
    if (b->count >= static_cast<std::size_t>(INT_MAX) ||
        length > SIZE_MAX - b->pool_used ||
        !reserve(&b->pool, &b->pool_size, b->pool_used + length) ||
        !reserve(&b->starts, &b->starts_size, b->count + 1))
        return false;
    char* out = b->pool + b->pool_used;
    std::memcpy(out, prefix, prefix_length);
    std::memcpy(out + prefix_length, name, name_length + 1);
    b->starts[b->count++] = b->pool_used;
    b->pool_used += length;
    return true;
}

bool add_as_written(list_builder* b, const char* text) {
    return add_text(b, text, std::strlen(text), "");
}

// Length of the leading path: up to and including the last '\', '/' or ':'
// before the first wildcard character.
std::size_t leading_path_length(const char* pattern) {
    std::size_t length = std::strcspn(pattern, "*?");
    while (length > 0 && std::strchr("\\/:", pattern[length - 1]) == nullptr)
        --length;
    return length;
}

bool text_before(const list_builder* b, std::size_t x, std::size_t y) {
    return std::strcmp(b->pool + b->starts[x], b->pool + b->starts[y]) < 0;
}

void swap_starts(list_builder* b, std::size_t x, std::size_t y) {
    const std::size_t held = b->starts[x];
    b->starts[x] = b->starts[y];
    b->starts[y] = held;
}

// Moves the element at index at down the heap of the n elements from first
// on until neither child is greater.
void sift_down(list_builder* b, std::size_t first, std::size_t at,
               std::size_t n) {
    for (;;) {
        std::size_t child = 2 * at + 1;
        if (child >= n) return;
        if (child + 1 < n && text_before(b, first + child, first + child + 1))
            ++child;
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
    if (prefix > 0 && pattern[prefix - 1] == ':' && prefix != 2)
        return add_as_written(b, pattern);
    const std::size_t first = b->count;
    dir_search rec;
    bool found = dir_first(&rec, pattern, search_subdirectories);
    while (found) {
        if (!add_text(b, pattern, prefix, rec.name)) {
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

bool add_argument(list_builder* b, const char* text, bool quoted) {
    if (!quoted && has_wildcard(text)) return add_pattern(b, text);
    return add_as_written(b, text);
}

// Hands the list over when ok, and releases the builder. The texts stay
// where the pool holds them, so that only the pointers need new memory.
bool finish(list_builder* b, bool ok, argument_list* out) {
    const std::size_t pointers = b->count + 1;
    char** text = nullptr;
    if (ok && pointers <= SIZE_MAX / sizeof(char*))
        text = static_cast<char**>(std::malloc(pointers * sizeof(char*)));
    if (text == nullptr) {
        std::free(b->pool);
        std::free(b->starts);
        return false;
    }
    // What the pool holds beyond its texts goes back, for the tool's buffers.
    if (b->pool_used > 0) {
        if (void* fitted = std::realloc(b->pool, b->pool_used))
            b->pool = static_cast<char*>(fitted);
    }
    for (std::size_t i = 0; i < b->count; ++i) text[i] = b->pool + b->starts[i];
    text[b->count] = nullptr;
    out->count = static_cast<int>(b->count);
    out->text = text;
    out->first_from_pattern = static_cast<int>(
        b->first_from_pattern < b->count ? b->first_from_pattern : b->count);
    out->storage = b->pool;
    std::free(b->starts);
    return true;
}

}  // namespace

int split_command_line(const char* tail, char* text, split_argument* args,
                       int max_args) {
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
    for (int i = 0; ok && i < argc; ++i)
        ok = add_argument(&b, args[i].text, args[i].quoted);
    return finish(&b, ok, out);
}

void release_arguments(argument_list* list) {
    std::free(list->text);
    std::free(list->storage);
    list->count = 0;
    list->text = nullptr;
    list->first_from_pattern = 0;
    list->storage = nullptr;
}
