// SPDX-License-Identifier: MIT
// Command line splitting, and wildcard expansion in a scratch directory.
#include "cmdline.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host.h"
#include "helpers.h"

namespace {

using texts = std::vector<std::string>;

struct split_result {
    std::string text;
    bool quoted;
    bool operator==(const split_result& o) const { return text == o.text && quoted == o.quoted; }
};

// Lets gtest print the values when a comparison fails. The brackets make blanks and empty text
// visible: an empty quoted argument shows as "[] quoted".
std::ostream& operator<<(std::ostream& out, const split_result& r) {
    return out << '[' << r.text << (r.quoted ? "] quoted" : "]");
}

// Splits with exactly the room the contract asks for, so a write past it
// shows under the address sanitizer.
int split(const char* tail, int max_args, std::vector<split_result>* out) {
    // One byte for each character of the tail and one terminating zero for each argument allowed.
    // "a b" with max_args 2 gets 3 + 2 = 5 bytes and needs 4. An empty tail with max_args 0 gets
    // none at all, so even a lone terminator would be out of bounds.
    std::vector<char> text(std::strlen(tail) + static_cast<size_t>(max_args));
    std::vector<split_argument> args(static_cast<size_t>(max_args));
    const int count = split_command_line(tail, text.data(), args.data(), max_args);
    out->clear();
    // A count of -1, the answer to too many arguments, makes no turn here and leaves out empty.
    for (int i = 0; i < count; ++i) {
        const split_argument& a = args[static_cast<size_t>(i)];
        out->push_back({a.text, a.quoted});
    }
    return count;
}

// A command line and the arguments it must give. The length of args also sets the room offered to
// the splitter.
struct split_case {
    const char* tail;
    std::vector<split_result> args;
};

const split_case split_cases[] = {
    {"", {}},
    {" \t  ", {}},
    {"a", {{"a", false}}},
    {"one two\tthree", {{"one", false}, {"two", false}, {"three", false}}},
    {"  \tlead  trail \t", {{"lead", false}, {"trail", false}}},
    {"-q *.c", {{"-q", false}, {"*.c", false}}},
    // Quoted stretches keep blanks; the quotes themselves are dropped.
    {"\"a b\" c", {{"a b", true}, {"c", false}}},
    {"\"tab\there\"", {{"tab\there", true}}},
    {"a\" b \"c", {{"a b c", true}}},
    {"\"a\"b\"c", {{"abc", true}}},
    {"\"a\"b\"c\"", {{"abc", true}}},
    {"x\"*.c\"", {{"x*.c", true}}},
    {"\"open to the end", {{"open to the end", true}}},
    // An empty quoted stretch is still an argument.
    {"\"\"", {{"", true}}},
    {"\"\" x", {{"", true}, {"x", false}}},
    {"x \"\"", {{"x", false}, {"", true}}},
    {"a\"\"", {{"a", true}}},
    // Backslash runs before a quote: half of them, and an odd run makes the
    // quote an ordinary character.
    {"a\\\"b", {{"a\"b", false}}},
    {"a\\\\\"b c\"", {{"a\\b c", true}}},
    {"a\\\\\\\"b c", {{"a\\\"b", false}, {"c", false}}},
    {"a\\\\\\\\\"b\"", {{"a\\\\b", true}}},
    {"\\\"*.c\\\"", {{"\"*.c\"", false}}},
    {"\"say \\\"hi\\\"\"", {{"say \"hi\"", true}}},
    {"\"\\\\\" next", {{"\\", true}, {"next", false}}},
    // Other backslashes stand as they are.
    {"sub\\dir\\x.c", {{"sub\\dir\\x.c", false}}},
    {"a\\\\b \\", {{"a\\\\b", false}, {"\\", false}}},
    {"\"c:\\dir\\\" x\"", {{"c:\\dir\" x", true}}},
};

TEST(SplitCommandLine, TableOfCases) {
    for (const split_case& c : split_cases) {
        std::vector<split_result> got;
        // The room is exactly the number expected, so each row also shows that a full array is
        // accepted, and one argument too many gives -1. The two blank tails run with room for
        // none.
        const int max_args = static_cast<int>(c.args.size());
        EXPECT_EQ(split(c.tail, max_args, &got), max_args) << c.tail;
        EXPECT_EQ(got, c.args) << c.tail;
    }
}

// The limit counts arguments, not stretches of blanks: the blanks after b in "  a  b  " don't
// begin a third argument. An empty quoted argument does count, so "a b" followed by "" needs room
// for two and fails with one.
TEST(SplitCommandLine, MoreArgumentsThanRoomFor) {
    std::vector<split_result> got;
    EXPECT_EQ(split("a b c", 2, &got), -1);
    EXPECT_EQ(split("a b c", 0, &got), -1);
    EXPECT_EQ(split("a b c", 3, &got), 3);
    EXPECT_EQ(split("  a  b  ", 2, &got), 2);
    EXPECT_EQ(split("\"a b\" \"\"", 2, &got), 2);
    EXPECT_EQ(split("\"a b\" \"\"", 1, &got), -1);
}

// A fresh directory made current for one test, and removed after it.
class ScratchDirectory : public ScratchDir {
  protected:
    ScratchDirectory() : ScratchDir("cmdline_test", current::entered) {}

    // The assertion needs a function that returns void, and on failure it leaves only this
    // function; the calling test goes on.
    static void make_directory(const std::string& name) {
        ASSERT_EQ(mkdir(name.c_str(), 0700), 0) << name;
    }

    // Expands the arguments and takes the list apart again.
    static texts expand(const std::vector<std::pair<std::string, bool>>& in,
                        int* first_from_pattern = nullptr,
                        std::vector<long>* entry_offsets = nullptr) {
        std::vector<std::string> storage;
        for (const auto& a : in) storage.push_back(a.first);
        std::vector<split_argument> args;
        for (size_t i = 0; i < in.size(); ++i) args.push_back({&storage[i][0], in[i].second});
        argument_list list{-1, nullptr, -1, nullptr};
        EXPECT_TRUE(expand_arguments(static_cast<int>(args.size()), args.data(), &list));
        if (first_from_pattern != nullptr) *first_from_pattern = list.first_from_pattern;
        for (int i = 0; entry_offsets != nullptr && i < list.count; ++i)
            entry_offsets->push_back(entry_name_offset(list, i));
        return take_list(&list);
    }

    // Copies the names out, then releases the list and checks that the release has reset it. The
    // pointer after the last name must be null, as in main's argv.
    static texts take_list(argument_list* list) {
        texts out;
        // Without an array there is nothing to copy, and text[count] below would read through a
        // null pointer.
        if (list->text == nullptr) return out;
        for (int i = 0; i < list->count; ++i) out.push_back(list->text[i]);
        EXPECT_EQ(list->text[list->count], nullptr);
        release_arguments(list);
        EXPECT_EQ(list->count, 0);
        EXPECT_EQ(list->text, nullptr);
        return out;
    }
};

class Expansion : public ScratchDirectory {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(ScratchDirectory::SetUp());
        make_directory("sub");
        make_directory("dir.c");
        for (const char* name :
             {"b.c", "A.c", "a.c", "zz.c", "\xe9t.c", "\x80.c", ".hidden.c", "notes.txt",
              "makefile", "sub/one.c", "sub/two.c", "sub/three.h", "sub/.dot.c"})
            make_file(name);
    }
};

// Each argument is its text and whether it was quoted; expected is the whole list after expansion.
struct expansion_case {
    std::vector<std::pair<std::string, bool>> args;
    texts expected;
};

// Every ".c" entry of the scratch directory, in unsigned byte order.
const texts all_c = {"A.c", "a.c", "b.c", "dir.c", "zz.c", "\x80.c", "\xe9t.c"};

// Keeps the order of names, since a shared prefix doesn't change how they sort.
texts with_prefix(const std::string& prefix, const texts& names) {
    texts out;
    for (const std::string& n : names) out.push_back(prefix + n);
    return out;
}

TEST_F(Expansion, TableOfCases) {
    const expansion_case cases[] = {
        // Files and subdirectories, sorted, hidden entries left out.
        {{{"*.c", false}}, all_c},
        {{{"*.*", false}},
         {"A.c", "a.c", "b.c", "dir.c", "makefile", "notes.txt", "sub", "zz.c", "\x80.c",
          "\xe9t.c"}},
        {{{"s?b", false}}, {"sub"}},
        {{{"?", false}}, {"?"}},
        // The leading path is kept as written.
        {{{"sub\\*.c", false}}, {"sub\\one.c", "sub\\two.c"}},
        {{{"sub/*.c", false}}, {"sub/one.c", "sub/two.c"}},
        {{{"SUB\\T*", false}}, {"SUB\\three.h", "SUB\\two.c"}},
        {{{"./sub/*.h", false}}, {"./sub/three.h"}},
        {{{"c:*.c", false}}, with_prefix("c:", all_c)},
        {{{"c:sub\\*.h", false}}, {"c:sub\\three.h"}},
        // A ':' after more than a drive letter is no drive: kept.
        {{{"a:b:*.c", false}}, {"a:b:*.c"}},
        {{{"ab:*.c", false}}, {"ab:*.c"}},
        {{{":*.c", false}}, {":*.c"}},
        // No match: kept.
        {{{"*.none", false}}, {"*.none"}},
        {{{"nodir\\*.c", false}}, {"nodir\\*.c"}},
        {{{".hid*", false}}, {".hid*"}},
        // Quoted: kept, whatever it would match.
        {{{"*.c", true}}, {"*.c"}},
        {{{"sub/*", true}, {"sub/*", false}}, {"sub/*", "sub/one.c", "sub/three.h", "sub/two.c"}},
        // Options take part too; "-?" matches nothing here.
        {{{"-?", false}}, {"-?"}},
        // Each argument in its place, plain ones as written.
        {{{"z*", false},
          {"plain", false},
          {"*.txt", false},
          {"-q", false},
          {"m*", false},
          {"", true}},
         {"zz.c", "plain", "notes.txt", "-q", "makefile", ""}},
        {{{"*b.c", false}, {"*b.c", false}}, {"b.c", "b.c"}},
        {{}, {}},
    };
    for (const expansion_case& c : cases) {
        std::string shown;
        for (const auto& a : c.args) shown += "[" + a.first + "]";
        EXPECT_EQ(expand(c.args), c.expected) << shown;
    }
}

// The same arguments are expanded before and after "-x" exists, so the order of the steps matters:
// "-?" stays as typed until a two-character name beginning with '-' is there to match.
TEST_F(ScratchDirectory, OptionPatternTakesAMatchingEntrysName) {
    make_file("a.c");
    EXPECT_EQ(expand({{"-?", false}, {"a.c", false}}), (texts{"-?", "a.c"}));
    make_file("-x");
    EXPECT_EQ(expand({{"-?", false}, {"a.c", false}}), (texts{"-x", "a.c"}));
}

TEST_F(ScratchDirectory, ManyNamesOfOnePatternAreSortedByTheirBytes) {
    // Names made in a scrambled order, some sharing long prefixes, so the
    // sort sees every arrangement of a heap.
    texts made;
    for (unsigned i = 0; i < 300; ++i) {
        // 7919 and 300 have no common factor, so k takes each value from 0 to 299 once: 0, 119,
        // 238, 57 and so on.
        const unsigned k = (i * 7919u) % 300u;
        std::string name = std::string(k % 3, 'p') + std::to_string(k) + ".c";
        // Gives every fifth k a first byte above 0x7F. For k = 10, "p10.c" becomes the byte 0xEA
        // and "10.c"; for k = 15, which has no 'p', the digit '1' is replaced.
        if (k % 5 == 0) name[0] = static_cast<char>(0xE0 + k % 16);
        make_file(name);
        made.push_back(name);
    }
    // strcmp compares bytes as unsigned, so the names that begin with 0xE0 or above come last.
    std::sort(made.begin(), made.end(), [](const std::string& a, const std::string& b) {
        return std::strcmp(a.c_str(), b.c_str()) < 0;
    });
    // The plain arguments around the pattern must keep their places. "z" sorts before the 0xE0
    // names, so a sort that reached past the pattern's own names would move it.
    texts expected = {"-q"};
    expected.insert(expected.end(), made.begin(), made.end());
    expected.push_back("z");
    EXPECT_EQ(expand({{"-q", false}, {"*.c", false}, {"z", false}}), expected);
}

// The file's name has 242 characters and the whole path 200 + 1 + 242 = 443, while each part stays
// under the usual limit of 255.
TEST_F(ScratchDirectory, LongNamesAreNeverCut) {
    const std::string dir(200, 'd');
    const std::string file = std::string(240, 'f') + ".c";
    make_directory(dir);
    make_file(dir + "/" + file);
    EXPECT_EQ(expand({{dir + "/*.c", false}}), (texts{dir + "/" + file}));
    EXPECT_EQ(expand({{dir + "\\f*", false}}), (texts{dir + "\\" + file}));
}

TEST_F(ScratchDirectory, FirstNameFromAPatternEndsTheOptions) {
    make_file("-x");
    make_file("-y.exe");
    make_file("a.c");
    struct first_case {
        std::vector<std::pair<std::string, bool>> args;
        texts expected;
        int first_from_pattern;
    };
    const first_case cases[] = {
        {{{"-q", false}, {"*.*", false}}, {"-q", "-x", "-y.exe", "a.c"}, 1},
        {{{"-?", false}, {"-q", false}}, {"-x", "-q"}, 0},
        {{{"-q", false}, {"-*", true}, {"-?", false}}, {"-q", "-*", "-x"}, 2},
        // A pattern kept as written stays a typed argument.
        {{{"-*.none", false}, {"b", false}, {"*.c", false}}, {"-*.none", "b", "a.c"}, 2},
        {{{"-q", false}, {"b", false}}, {"-q", "b"}, 2},
        {{}, {}, 0},
    };
    for (const first_case& c : cases) {
        int first = -1;
        EXPECT_EQ(expand(c.args, &first), c.expected);
        EXPECT_EQ(first, c.first_from_pattern) << c.expected.size();
    }
}

TEST_F(ScratchDirectory, NamesFromPatternsTellWhereTheEntryBegins) {
    make_directory("sub");
    make_file("sub/a\\b.c");
    make_file("sub/z.c");
    make_file("a.c");
    std::vector<long> offsets;
    EXPECT_EQ(expand({{"a.c", false},
                      {"SUB\\*.c", false},
                      {"*.c", false},
                      {"x*.none", false},
                      {"sub/?.c", false}},
                     nullptr, &offsets),
              (texts{"a.c", "SUB\\a\\b.c", "SUB\\z.c", "a.c", "x*.none", "sub/z.c"}));
    EXPECT_EQ(offsets, (std::vector<long>{-1, 4, 4, 0, -1, 4}));
}

// Names DOS can't have are names on POSIX: a '?', '*' or '\' in an
// argument that is exactly an entry's name is no pattern and no separator.
// Names DOS can have, and those no entry has exactly, keep the DOS rules.
TEST_F(ScratchDirectory, ANameDosCantHaveIsTheEntryOfThatName) {
    make_directory("sub");
    for (const char* name : {"what?.txt", "whatX.txt", "a*b.txt", "aXYb.txt", "back\\slash.txt",
                             "sub/x.c", "sub/q?.c", "-?", "-q"})
        make_file(name);
    struct exact_case {
        std::vector<std::pair<std::string, bool>> args;
        texts expected;
        std::vector<long> offsets;
        int first_from_pattern;
    };
    const exact_case cases[] = {
        {{{"what?.txt", false}}, {"what?.txt"}, {0}, 0},
        {{{"./what?.txt", false}}, {"./what?.txt"}, {0}, 0},
        {{{"a*b.txt", false}}, {"a*b.txt"}, {0}, 0},
        {{{"back\\slash.txt", false}}, {"back\\slash.txt"}, {0}, 0},
        {{{"sub/q?.c", false}}, {"sub/q?.c"}, {0}, 0},
        // Quoting changes nothing: the entry is the entry.
        {{{"a*b.txt", true}}, {"a*b.txt"}, {0}, 0},
        // An option that is a file's name is that file.
        {{{"-?", false}, {"x", false}}, {"-?", "x"}, {0, -1}, 0},
        // No entry of exactly that name: a pattern, as DOS has it.
        {{{"WHAT?.TXT", false}}, {"what?.txt", "whatX.txt"}, {0, 0}, 0},
        {{{"what??txt", false}}, {"what?.txt", "whatX.txt"}, {0, 0}, 0},
        {{{"sub\\x.c", false}}, {"sub\\x.c"}, {-1}, 1},
        {{{"sub\\?.c", false}}, {"sub\\x.c"}, {4}, 0},
        {{{"-q", false}, {"a*", false}}, {"-q", "a*b.txt", "aXYb.txt"}, {-1, 0, 0}, 1},
    };
    for (const exact_case& c : cases) {
        int first = -1;
        std::vector<long> offsets;
        EXPECT_EQ(expand(c.args, &first, &offsets), c.expected) << c.args[0].first;
        EXPECT_EQ(offsets, c.offsets) << c.args[0].first;
        EXPECT_EQ(first, c.first_from_pattern) << c.args[0].first;
    }
}

TEST_F(ScratchDirectory, BuiltArgumentsTakeTheArgumentVector) {
    make_file("notes.txt");
    make_file("prog1");
    std::vector<std::string> storage = {"prog*", "*.txt", "x", "\"*.txt\"", "p*"};
    std::vector<char*> argv;
    for (std::string& s : storage) argv.push_back(&s[0]);
    argv.push_back(nullptr);
    argument_list list{-1, nullptr, -1, nullptr};
    ASSERT_TRUE(build_arguments(static_cast<int>(storage.size()), argv.data(), &list));
    EXPECT_EQ(list.first_from_pattern, 0);
    // The program's name is not among them, and each element is one
    // unquoted argument: quote characters are its own.
    EXPECT_EQ(take_list(&list), (texts{"notes.txt", "x", "\"*.txt\"", "prog1"}));
    ASSERT_TRUE(build_arguments(1, argv.data(), &list));
    EXPECT_EQ(take_list(&list), texts{});
}

TEST_F(ScratchDirectory, BuiltArgumentsTakeAsManyAsTheVectorHolds) {
    // Up to 64 fit in the start's own storage; more take a block of their
    // own.
    for (int count : {63, 64, 65, 70, 1000}) {
        SCOPED_TRACE(count);
        std::vector<std::string> storage = {"kwpeek"};
        for (int i = 0; i < count; ++i) storage.push_back("name" + std::to_string(i) + ".c");
        std::vector<char*> argv;
        for (std::string& s : storage) argv.push_back(&s[0]);
        argv.push_back(nullptr);
        argument_list list{-1, nullptr, -1, nullptr};
        ASSERT_TRUE(build_arguments(static_cast<int>(storage.size()), argv.data(), &list));
        EXPECT_EQ(take_list(&list), texts(storage.begin() + 1, storage.end()));
    }
}

}  // namespace
