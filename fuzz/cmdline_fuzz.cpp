// SPDX-License-Identifier: MIT
// Fuzz target for the command-tail splitter and wildcard matching: any bytes
// up to the first zero byte are a command tail. Its split must equal that of
// a plain model of the splitting rules kept here, stay within the bounds the
// contract gives (the text block, the argument count), and fail exactly when
// the arguments outnumber the room; the arguments, quoted back, must split
// into themselves again. Every argument is then matched, as a pattern,
// against the others and some fixed names, and must match as a plain model
// of the matching rules says.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cmdline.h"
#include "wildcard.h"

namespace {

struct argument {
    std::string text;
    bool quoted;
    bool operator==(const argument& other) const {
        return text == other.text && quoted == other.quoted;
    }
};

void require(bool condition) {
    if (!condition) std::abort();
}

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

// The splitting rules, one character at a time: blanks outside quotes part
// the arguments; a double quote toggles the quoted state and is dropped; n
// backslashes before a double quote give n / 2 backslashes, and the quote is
// kept as a character when n is odd; other backslashes stand as they are.
std::vector<argument> model_split(const std::string& tail) {
    std::vector<argument> args;
    std::size_t at = 0;
    for (;;) {
        while (at < tail.size() && is_blank(tail[at])) ++at;
        if (at == tail.size()) return args;
        argument arg{"", false};
        bool inside = false;
        std::size_t backslashes = 0;
        for (; at < tail.size(); ++at) {
            const char c = tail[at];
            if (c == '\\') {
                ++backslashes;
                continue;
            }
            if (c == '"') {
                arg.text.append(backslashes / 2, '\\');
                if (backslashes % 2 == 1) {
                    arg.text += '"';
                } else {
                    inside = !inside;
                    arg.quoted = true;
                }
                backslashes = 0;
                continue;
            }
            arg.text.append(backslashes, '\\');
            backslashes = 0;
            if (is_blank(c) && !inside) break;
            arg.text += c;
        }
        arg.text.append(backslashes, '\\');
        args.push_back(arg);
    }
}

// A tail that splits into exactly the given texts, each quoted.
std::string quote_all(const std::vector<argument>& args) {
    std::string tail;
    for (const argument& arg : args) {
        tail += " \"";
        std::size_t backslashes = 0;
        for (char c : arg.text) {
            if (c == '\\') {
                ++backslashes;
                continue;
            }
            if (c == '"') tail.append(backslashes + 1, '\\');
            tail.append(backslashes, '\\');
            backslashes = 0;
            tail += c;
        }
        tail.append(2 * backslashes, '\\');
        tail += '"';
    }
    return tail;
}

// Splits with room for max_args arguments, in blocks of exactly the size
// the contract asks for, so any write outside them is caught.
int split(const std::string& tail, int max_args, std::vector<argument>* out) {
    const std::size_t text_size = tail.size() + static_cast<std::size_t>(max_args);
    std::unique_ptr<char[]> text(new char[text_size]);
    std::unique_ptr<split_argument[]> args(new split_argument[static_cast<std::size_t>(max_args)]);
    const int count = split_command_line(tail.c_str(), text.get(), args.get(), max_args);
    require(count >= -1 && count <= max_args);
    out->clear();
    const char* previous_end = text.get();
    for (int i = 0; i < count; ++i) {
        const char* t = args[static_cast<std::size_t>(i)].text;
        require(t >= previous_end && t < text.get() + text_size);
        const std::size_t length = strnlen(t, static_cast<std::size_t>(text.get() + text_size - t));
        require(t + length < text.get() + text_size);
        previous_end = t + length + 1;
        out->push_back({std::string(t, length), args[static_cast<std::size_t>(i)].quoted});
    }
    return count;
}

char fold(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Whether name matches pattern by the plain rules: '*' any run, '?' one
// character, letters alike in either case; worked row by row through the
// table of which pattern prefixes match which name prefixes.
bool model_glob(const std::string& pattern, const std::string& name) {
    const std::size_t n = name.size();
    std::vector<unsigned char> row(n + 1, 0), next(n + 1);
    row[0] = 1;
    for (char c : pattern) {
        next[0] = c == '*' && row[0];
        for (std::size_t j = 1; j <= n; ++j) {
            if (c == '*') next[j] = row[j] || next[j - 1];
            else next[j] = row[j - 1] && (c == '?' || fold(c) == fold(name[j - 1]));
        }
        row.swap(next);
    }
    return row[n] != 0;
}

// A trailing ".*" also takes a name without a dot.
bool model_match(const std::string& pattern, const std::string& name) {
    if (model_glob(pattern, name)) return true;
    const std::size_t p = pattern.size();
    return p >= 2 && pattern.compare(p - 2, 2, ".*") == 0 && name.find('.') == std::string::npos &&
           model_glob(pattern.substr(0, p - 2), name);
}

// The first arguments are the patterns, tried on the first arguments and on
// fixed names; a bound on both keeps each run short.
void check_matching(const std::vector<argument>& args) {
    static const char* const names[] = {
        "", "a", "README.TXT", "readme.txt", "kwpeek.exe", "noext", ".hidden", "a.b.c", "x*y?z"};
    const std::size_t patterns = args.size() < 8 ? args.size() : 8;
    const std::size_t named = args.size() < 32 ? args.size() : 32;
    for (std::size_t i = 0; i < patterns; ++i) {
        const argument& pattern = args[i];
        const char* p = pattern.text.c_str();
        require(has_wildcard(p) == (pattern.text.find_first_of("*?") != std::string::npos));
        for (std::size_t j = 0; j < named; ++j)
            require(wildcard_match(p, args[j].text.c_str()) ==
                    model_match(pattern.text, args[j].text));
        for (const char* name : names)
            require(wildcard_match(p, name) == model_match(pattern.text, name));
        // Every name matches itself, "*" and "*.*".
        require(wildcard_match("*", p) && wildcard_match("*.*", p));
        if (!has_wildcard(p)) require(wildcard_match(p, p));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 4096) return 0;
    const std::string tail(reinterpret_cast<const char*>(data),
                           strnlen(reinterpret_cast<const char*>(data), size));

    // At most one argument per two bytes, a blank between each two.
    const int room = static_cast<int>(tail.size() / 2 + 1);
    std::vector<argument> args;
    const int count = split(tail, room, &args);
    require(count >= 0);
    require(args == model_split(tail));
    for (const argument& arg : args) require(arg.quoted || !arg.text.empty());

    std::vector<argument> again;
    require(split(tail, count, &again) == count && again == args);
    if (count > 0) require(split(tail, count - 1, &again) == -1);

    const std::string requoted = quote_all(args);
    std::vector<argument> round_trip;
    require(split(requoted, count, &round_trip) == count);
    for (std::size_t i = 0; i < args.size(); ++i)
        require(round_trip[i].text == args[i].text && round_trip[i].quoted);

    check_matching(args);
    return 0;
}
