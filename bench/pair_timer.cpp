// SPDX-License-Identifier: MIT
// pair_timer [-n PASSES] FILE [FORM ...]: times the pair search over the
// first 64 MiB of FILE, read into memory once, in each named form
// (bytewise, sse2, avx2, avx512), by default every form this build and
// processor have. Each pass takes the buffer as kwpeek's scan takes a
// file: a piece of the input buffer's size at a time copied into that
// buffer, then searched there for a dollar sign and a keyword name's first
// two bytes, from one such pair to the next. The forms take turns, pass
// after pass (11 by default, after one not counted), so that the machine's
// load moves them alike. Prints one line a form: its name, the median,
// least and greatest time of a pass's searches in milliseconds, and the
// pairs found in a pass; then the same of the copies, all forms' passes
// together, on a line named copy. Exit status 0; 1 when two forms find
// different numbers of pairs; 2 on a usage error, a form this processor
// lacks or a file that can't be read.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "host.h"
#include "pairs.h"
#include "tovbase.h"

namespace {

constexpr std::size_t buffer_size = std::size_t{64} << 20;
const char* const form_names[] = {"bytewise", "sse2", "avx2", "avx512"};

// The followers of a dollar sign in kwpeek's scan: the bytes that open a
// keyword name, and those that come second in one (a name's second letter,
// or the colon after a name of one).
bool opens_name[256];
bool second_in_name[256];

pair_followers name_starts() {
    for (const keyword_entry* k = keyword_table; k->name != nullptr; ++k) {
        opens_name[static_cast<unsigned char>(k->name[0])] = true;
        second_in_name[static_cast<unsigned char>(k->name[1] != '\0' ? k->name[1] : ':')] = true;
    }
    return followers_of(opens_name, second_in_name);
}

using milliseconds = std::chrono::duration<double, std::milli>;

// One pass over data[0, size) in the form: each piece copied into the
// input buffer, as the read does, then searched there from pair to pair.
// The time of the searches and of the copies, and the pairs found.
struct pass_result {
    milliseconds search, copy;
    std::size_t pairs;
};

pass_result search_all(pair_search form, const std::uint8_t* data, std::size_t size,
                       const pair_followers& followers) {
    static std::uint8_t input[input_buffer_size];
    pass_result result{};
    for (std::size_t piece = 0; piece < size; piece += input_buffer_size) {
        const std::size_t length = std::min(input_buffer_size, size - piece);
        const auto begin = std::chrono::steady_clock::now();
        std::memcpy(input, data + piece, length);
        const auto copied = std::chrono::steady_clock::now();
        for (std::size_t at = 0; at < length;) {
            const pair_run run = mem_find_pairs_in(form, input + at, length - at, '$', followers);
            if (run.at == nullptr) break;
            result.pairs += static_cast<std::size_t>(__builtin_popcountll(run.bits));
            at = static_cast<std::size_t>(run.at - input) + (run.bits == 1 ? 1 : 64);
        }
        result.search += std::chrono::steady_clock::now() - copied;
        result.copy += copied - begin;
    }
    return result;
}

bool read_buffer(const char* path, std::vector<std::uint8_t>* buffer) {
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) return false;
    buffer->resize(buffer_size);
    buffer->resize(std::fread(buffer->data(), 1, buffer_size, file));
    const bool read = std::ferror(file) == 0;
    std::fclose(file);
    return read;
}

int usage() {
    std::fprintf(stderr, "usage: pair_timer [-n PASSES] FILE [bytewise|sse2|avx2|avx512 ...]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    int arg = 1;
    long passes = 11;
    if (arg + 1 < argc && std::strcmp(argv[arg], "-n") == 0) {
        passes = std::strtol(argv[arg + 1], nullptr, 10);
        arg += 2;
    }
    if (arg >= argc || passes < 1 || passes > 1000) return usage();
    const char* path = argv[arg++];
    const int first_form = arg;
    std::vector<pair_search> forms;
    for (; arg < argc; ++arg) {
        const auto name =
            std::find_if(std::begin(form_names), std::end(form_names),
                         [&](const char* n) { return std::strcmp(n, argv[arg]) == 0; });
        if (name == std::end(form_names)) return usage();
        const auto form = static_cast<pair_search>(name - std::begin(form_names));
        if (form > widest_pair_search()) {
            std::fprintf(stderr, "pair_timer: this processor lacks the form %s\n", argv[arg]);
            return 2;
        }
        forms.push_back(form);
    }
    for (int f = 0; argc == first_form && f <= static_cast<int>(widest_pair_search()); ++f)
        forms.push_back(static_cast<pair_search>(f));

    std::vector<std::uint8_t> buffer;
    if (!read_buffer(path, &buffer)) {
        std::fprintf(stderr, "pair_timer: can't read %s\n", path);
        return 2;
    }
    const pair_followers followers = name_starts();
    std::vector<std::vector<double>> times(forms.size() + 1);  // the copies last
    std::vector<std::size_t> pairs(forms.size());
    for (long pass = 0; pass <= passes; ++pass) {  // the first a warm-up
        for (std::size_t f = 0; f < forms.size(); ++f) {
            const pass_result r = search_all(forms[f], buffer.data(), buffer.size(), followers);
            pairs[f] = r.pairs;
            if (pass == 0) continue;
            times[f].push_back(r.search.count());
            times[forms.size()].push_back(r.copy.count());
        }
    }
    for (std::size_t f = 0; f <= forms.size(); ++f) {
        std::vector<double>& t = times[f];
        std::sort(t.begin(), t.end());
        const char* name = f < forms.size() ? form_names[static_cast<int>(forms[f])] : "copy";
        std::printf("%s %.3f %.3f %.3f", name, t[t.size() / 2], t.front(), t.back());
        if (f < forms.size()) std::printf(" %zu", pairs[f]);
        std::printf("\n");
    }
    return std::count(pairs.begin(), pairs.end(), pairs.front()) == static_cast<long>(pairs.size())
               ? 0
               : 1;
}
