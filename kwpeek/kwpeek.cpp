// SPDX-License-Identifier: MIT
// kwpeek: lists the identification keyword strings ($Id: ... $ and the
// like) that files carry, seeing through executables compressed by the
// LZEXE packer. This module holds the driver, from the command line to the
// exit, and the scanner that finds the strings in a byte stream.
#include <cstddef>
#include <cstdint>

#include "cmdline.h"
#include "format.h"
#include "host.h"
#include "kwpeek.h"
#include "memory.h"
#include "pairs.h"
#include "run.h"
#include "stream.h"
#include "tempname.h"
#include "tovbase.h"
#include "unpack.h"

extern const char kwpeek_id[] = "$Header: kwpeek/kwpeek.cpp 1.4 2026/12/20 22:45:00 kwpeek Exp $";

namespace {

// Bytes of a candidate between its dollar signs, at the most.
constexpr std::size_t candidate_limit = 173;

// The name as the user wrote it, perhaps with ".exe" appended. Its lowered
// form is what the listing and the messages show; the host's name of it is
// what is opened.
char working_path[path_buffer_size];
char shown_path[path_buffer_size];
char host_path[path_buffer_size];
// The temporary name of the file's turn, where the host's temporary files
// have one: in the current directory, or in the system's folder for
// temporary files once the unpacking moved it there.
char temporary_name[path_buffer_size];

const char help_text[] =
    "kwpeek lists the identification keyword strings (Id, Header,\n"
    "Revision and the like) that files carry, and looks inside DOS\n"
    "executables compressed by the LZEXE packer (formats 0.90 and 0.91).\n"
    "\n"
    "Usage: kwpeek [-q | -?] filename [ filename ... ]\n"
    "    -q = 'quiet' operation\n"
    "    -? = this help display\n"
    "    multiple filenames and 'wildcards' accepted\n";

}  // namespace

int collect_candidate(byte_stream* input) {
    char store[candidate_limit + 2];
    std::size_t held = 0;
    for (;;) {
        int c = stream_getc(input);
        if (c == '$') {
            store[held] = '$';
            store[held + 1] = '\0';
            if (lookup_keyword(store) != 0) {
                stream_printf(std_output(), " $%s\n", store);
                return 1;
            }
            stream_ungetc(c, input);
            return 0;
        }
        if (c == -1 || c == '\n') return 0;
        store[held++] = static_cast<char>(c);
        if (held == candidate_limit + 1) return 0;
    }
}

namespace {

enum class verdict { listed, failed, undecided };

// The bytes that begin a keyword name: a candidate that begins with any
// other byte can never be a keyword string; the bytes that come second in
// one (a name's second letter, or the colon after a name of one); the
// length of the longest name; and by a name's first letter, the lengths
// of the names that begin with it, so where their colons must be (two
// places, the same one twice for a letter of one name; any place will do
// for a letter of three names or more, any_place true).
bool opens_name[256];
bool second_in_name[256];
pair_followers name_starts;
std::size_t longest_name;
std::uint8_t colon_places[256][2];
bool any_place[256];
bool opens_name_ready;

void learn_colon_place(std::uint8_t letter, std::size_t length) {
    std::uint8_t* places = colon_places[letter];
    const auto place = static_cast<std::uint8_t>(length);
    if (places[0] == 0) {
        places[0] = places[1] = place;
    } else if (places[0] == places[1]) {
        places[1] = place;
    } else if (place != places[0] && place != places[1]) {
        any_place[letter] = true;
    }
}

void learn_name_starts() {
    for (const keyword_entry* k = keyword_table; k->name != nullptr; ++k) {
        const auto letter = static_cast<std::uint8_t>(k->name[0]);
        opens_name[letter] = true;
        second_in_name[static_cast<std::uint8_t>(k->name[1] != '\0' ? k->name[1] : ':')] = true;
        std::size_t length = 0;
        while (k->name[length] != '\0') ++length;
        if (length > longest_name) longest_name = length;
        learn_colon_place(letter, length);
    }
    name_starts = followers_of(opens_name, second_in_name);
    opens_name_ready = true;
}

// Whether text, which holds more than longest_name bytes and begins with a
// byte that opens a name, has a colon where a name with that first letter
// would end: most candidates of text dense in dollar signs fail here.
bool colon_in_place(const std::uint8_t* text) {
    const std::uint8_t* places = colon_places[text[0]];
    return (text[places[0]] == ':') | (text[places[1]] == ':') | any_place[text[0]];
}

// Whether text, which holds more than longest_name bytes, begins with a
// keyword name and a colon: the lookup of its first longest_name + 1 bytes,
// which hold any name and its colon.
bool names_keyword(const std::uint8_t* text) {
    char head[candidate_limit + 2];
    mem_copy(head, text, longest_name + 1);
    head[longest_name + 1] = '\0';
    return lookup_keyword(head) != 0;
}

// Prints the keyword line whose text, " $" and the candidate with its
// closing dollar sign, is line[0, length), line[length] zero: as " $%s\n"
// would, cut at a zero byte, in one write (the formatter's work, byte by
// byte, costs a 16-bit build more than the scan of the line).
void put_keyword_line(char* line, std::size_t length) {
    const std::uint8_t* zero =
        mem_find_byte(reinterpret_cast<const std::uint8_t*>(line), 0, length);
    const std::size_t shown =
        zero == nullptr ? length
                        : static_cast<std::size_t>(zero - reinterpret_cast<std::uint8_t*>(line));
    line[shown] = '\n';
    stream_write(line, shown + 1, std_output());
    if (stream_is_console(std_output())) stream_flush(std_output());
}

// Decides the candidate whose bytes after the opening dollar sign are
// text[0, size), size > 0, text[0] a byte that opens a name and text[1], if
// size > 1, one that comes second in one, as collect_candidate would,
// printing its keyword line when it is a keyword string; then *used is what
// the string takes, its closing dollar sign included. Undecided when the
// candidate may go on past size.
verdict judge_candidate(const std::uint8_t* text, std::size_t size, std::size_t* used) {
    const bool named = size > longest_name;
    if (named && (!colon_in_place(text) || !names_keyword(text))) return verdict::failed;
    const std::size_t reach = size < candidate_limit + 1 ? size : candidate_limit + 1;
    // The closing dollar sign, then a line feed before it, by the byte
    // search (a string instruction on DOS).
    const std::uint8_t* close = mem_find_byte(text, '$', reach);
    const std::size_t span = close == nullptr ? reach : static_cast<std::size_t>(close - text);
    if (mem_find_byte(text, '\n', span) != nullptr) return verdict::failed;
    if (close == nullptr)
        return reach == candidate_limit + 1 ? verdict::failed : verdict::undecided;
    char line[candidate_limit + 4];
    line[0] = ' ';
    line[1] = '$';
    mem_copy(line + 2, text, span + 1);
    line[span + 3] = '\0';
    // A name and its colon that names_keyword found stand before the
    // closing dollar sign: the lookup would find them again.
    if (!named && lookup_keyword(line + 2) == 0) return verdict::failed;
    put_keyword_line(line, span + 3);
    *used = span + 1;
    return verdict::listed;
}

void count_one(std::int16_t* count) {
    if (*count < INT16_MAX) ++*count;
}

// Scans the buffered bytes data[0, size) and returns how many it took: all
// of them, or those before an opening dollar sign whose candidate may reach
// past them. Only a dollar sign followed by a byte that opens a name, and
// that by one that comes second in one, is looked at: any other candidate
// fails at once. A candidate that fails never holds an opening dollar sign of
// its own (one that ends it is pushed back), so the next candidate always
// opens at the next dollar sign after this one: the candidates of one run
// of the pair search are judged in turn, without searching again, those
// inside a keyword string listed before them passed over.
std::size_t scan_view(const std::uint8_t* data, std::size_t size, std::int16_t* count) {
    std::size_t at = 0;    // the first byte not taken by a keyword string
    std::size_t from = 0;  // where the next search starts
    while (from < size) {
        const pair_run run = mem_find_pairs(data + from, size - from, '$', name_starts);
        if (run.at == nullptr) break;
        const auto base = static_cast<std::size_t>(run.at - data);
        from = base + (run.bits == 1 ? 1 : 64);
        for (pair_bits bits = run.bits; bits != 0; bits &= bits - 1) {
            const std::size_t open = base + lowest_place(bits);
            if (open < at) continue;
            std::size_t used = 0;
            switch (judge_candidate(data + open + 1, size - open - 1, &used)) {
                case verdict::undecided:
                    return open;
                case verdict::listed:
                    count_one(count);
                    at = open + 1 + used;
                    break;
                case verdict::failed:
                    break;
            }
        }
        if (from < at) from = at;
    }
    return at < size && data[size - 1] == '$' ? size - 1 : size;
}

}  // namespace

// Searches the stream's buffer where it offers a view; a candidate across
// the buffer's end, and a stream without a view, go byte by byte.
std::int16_t scan_for_keywords(byte_stream* input) {
    if (!opens_name_ready) learn_name_starts();
    std::int16_t count = 0;
    for (;;) {
        const std::uint8_t* data = nullptr;
        const std::size_t size = stream_peek(input, &data);
        if (size == 0) {
            const int c = stream_getc(input);
            if (c == -1) return count;
            if (c == '$' && collect_candidate(input) != 0) count_one(&count);
            continue;
        }
        const std::size_t taken = scan_view(data, size, &count);
        stream_skip(input, taken);
        if (taken < size) {
            stream_getc(input);  // the opening dollar sign
            if (collect_candidate(input) != 0) count_one(&count);
        }
    }
}

namespace {

char lower_case(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

void take_flag(char flag) {
    char test = lower_case(flag);
    if (test == 'q') {
        ++quiet_count;
    } else if (test == '?') {
        stream_printf(std_output(), "%s", help_text);
        finish_run(0);
    } else {
        stream_printf(std_output(), "unknown flag '%c', ignored\n", flag);
    }
}

// Takes the options; returns the index of the first file name. A name that
// a pattern expanded to is a file name, whatever it begins with.
int read_options(const argument_list& args) {
    int next = 0;
    for (; next < args.first_from_pattern && args.text[next][0] == '-'; ++next)
        for (const char* f = args.text[next] + 1; *f != '\0'; ++f) take_flag(*f);
    return next;
}

[[noreturn]] void scan_standard_input() {
    if (scan_for_keywords(std_input()) == 0 && quiet_count == 0)
        stream_printf(std_error(), "kwpeek warning: no id keywords in input\n");
    finish_run(0);
}

std::size_t text_length(const char* text) {
    std::size_t n = 0;
    while (text[n] != '\0') ++n;
    return n;
}

bool holds_dot(const char* text) {
    for (; *text != '\0'; ++text)
        if (*text == '.') return true;
    return false;
}

// Ends the run for a name that can't be opened, shown in lower case.
[[noreturn]] void report_not_found(const char* name) {
    stream_putc('\'', std_output());
    for (const char* p = name; *p != '\0'; ++p)
        stream_putc(static_cast<unsigned char>(lower_case(*p)), std_output());
    stream_printf(std_output(), "' :not found\n");
    finish_run(1);
}

// The host's name of a command-line name into host_path: an entry that a
// pattern expanded to (entry_at >= 0) as the directory holds it, any other
// name resolved by the DOS rules. False when it does not fit.
bool make_host_path(const char* name, long entry_at) {
    if (entry_at < 0) return resolve_name(name, host_path, sizeof host_path);
    return resolve_entry_name(name, static_cast<std::size_t>(entry_at), host_path,
                              sizeof host_path);
}

bool names_existing_entry(const char* name, long entry_at) {
    return make_host_path(name, entry_at) && fs_exists(host_path);
}

// Makes the working path from a command-line name, ".exe" appended when the
// name has no dot and that file exists, its lowered form, the shown path,
// and the host's name of it. An entry's name with ".exe" appended is no
// entry the directory gave: unless it exists as it stands, it is resolved
// by the DOS rules. A name too long for the path buffer can't be opened and
// ends the run like a missing file, named in the same lowered form.
void make_working_path(const char* name, long entry_at) {
    std::size_t length = text_length(name);
    if (length + 1 > path_buffer_size) report_not_found(name);
    for (std::size_t i = 0; i <= length; ++i) working_path[i] = name[i];
    bool resolved = false;  // host_path holds the working path's host name
    if (!holds_dot(name) && length + 5 <= path_buffer_size) {
        const char extension[] = ".exe";
        for (std::size_t i = 0; i < sizeof extension; ++i) working_path[length + i] = extension[i];
        resolved = names_existing_entry(working_path, entry_at) ||
                   (entry_at >= 0 && names_existing_entry(working_path, -1));
        if (!resolved) working_path[length] = '\0';
    }
    std::size_t i = 0;
    for (; working_path[i] != '\0'; ++i) shown_path[i] = lower_case(working_path[i]);
    shown_path[i] = '\0';
    if (!resolved && !make_host_path(working_path, entry_at)) report_not_found(working_path);
}

// One file's turn: temporary name, stream, header line, scan, tidy up.
void list_file(const char* name, long entry_at, bool more_follow) {
    make_working_path(name, entry_at);
    if (!nameless_temporary_files) {
        mem_copy(temporary_name, temporary_template, sizeof temporary_template);
        if (!make_temporary_name(temporary_name)) report_no_temporary();
    }
    byte_stream* plain = nullptr;
    byte_stream* input =
        unpack_to_temporary(temporary_name, sizeof temporary_name, host_path, shown_path, &plain);
    const bool packed = input != nullptr;
    if (!packed) input = plain;
    stream_printf(std_output(), "%s%s:\n", shown_path, packed ? " (packed)" : "");
    if (scan_for_keywords(input) == 0 && quiet_count == 0)
        stream_printf(std_error(), "kwpeek warning: no id keywords in %s\n", shown_path);
    if (more_follow) stream_printf(std_output(), "\n");
    stream_close(input);
    if (packed) remove_temporary_file(temporary_name);
}

}  // namespace

void run_kwpeek(int argc, char** argv) {
    argument_list args;
    if (!build_arguments(argc, argv, &args)) {
        stream_printf(std_error(), "kwpeek: not enough memory for the arguments\n");
        process_exit(255);
    }
    ignore_interrupt();
    stream_printf(std_output(), "kwpeek version: %u.%02u\n", KWPEEK_VERSION_MAJOR,
                  KWPEEK_VERSION_MINOR);
    quiet_count = 0;
    int first = read_options(args);
    if (first == args.count) scan_standard_input();
    input_buffer = take_stream_buffer(input_buffer_size);
    temporary_buffer = take_stream_buffer(large_temporary_buffer_size);
    for (int i = first; i < args.count; ++i)
        list_file(args.text[i], entry_name_offset(args, i), i + 1 < args.count);
    finish_run(0);
}
