// SPDX-License-Identifier: MIT
// Wildcard matching by DOS conventions.
#include "wildcard.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct match_case {
    const char* pattern;
    const char* name;
    bool matches;
};

const match_case match_cases[] = {
    // Letters compare without case, other bytes exactly.
    {"readme.txt", "readme.txt", true},
    {"README.TXT", "readme.txt", true},
    {"ReadMe.Txt", "rEADmE.tXT", true},
    {"readme.txt", "readme.tx", false},
    {"readme.tx", "readme.txt", false},
    {"a_b", "a-b", false},
    {"[", "{", false},  // 0x5B and 0x7B differ by 0x20 but are no letters
    {"\xc9t\xc9", "\xe9t\xe9", false},
    {"\xe9t\xe9", "\xe9T\xe9", true},
    // '*' takes any run, the empty one included.
    {"*", "x", true},
    {"*.c", "main.c", true},
    {"*.c", ".c", true},
    {"*.c", "main.cpp", false},
    {"*.C", "main.c", true},
    {"m*n.c", "mn.c", true},
    {"m*n.c", "main.c", true},
    {"m*n.c", "main.cn", false},
    {"*a", "banana", true},
    {"*n", "banana", false},
    // '?' takes exactly one character, a dot included.
    {"?", "a", true},
    {"?", "", false},
    {"?", "ab", false},
    {"a?c", "abc", true},
    {"a?c", "a.c", true},
    {"a?c", "ac", false},
    {"prog?.exe", "prog.exe", false},
    {"prog?.exe", "prog1.exe", true},
    {"??.c", "ab.c", true},
    {"??.c", "abc.c", false},
    // "*.*" takes every name, with a dot or without.
    {"*.*", "readme.txt", true},
    {"*.*", "makefile", true},
    {"*.*", "a.b.c", true},
    {"*.*", "trailing.", true},
    // A trailing ".*" also takes the stem alone, when the name has no dot.
    {"prog.*", "prog", true},
    {"prog.*", "prog.exe", true},
    {"PROG.*", "prog", true},
    {"prog.*", "program", false},
    {"prog.*", "progx.exe", false},
    {"a?c.*", "abc", true},
    {"a?c.*", "a.c", false},
    {"p.*x", "p", false},
    // Several stars: only the latest one is retried, and that is enough.
    {"*a*b*c", "xaybzc", true},
    {"*a*b*c", "cba", false},
    {"*ab*ab", "abxabab", true},
    {"*ab*ab", "abxaba", false},
    {"**.c", "x.c", true},
    {"a**", "a", true},
    {"*?*", "", false},
    {"*?*", "z", true},
    {"*.*.*", "a.b", false},
    {"*.*.*", "a.b.c", true},
    // The whole name must be taken.
    {"", "", true},
    {"", "a", false},
    {"abc", "abcd", false},
    {"bcd", "abcd", false},
};

TEST(WildcardMatch, TableOfCases) {
    for (const match_case& c : match_cases)
        EXPECT_EQ(wildcard_match(c.pattern, c.name), c.matches)
            << "pattern \"" << c.pattern << "\" name \"" << c.name << '"';
}

TEST(WildcardMatch, SeveralStarsOnALongName) {
    const std::string name(300, 'a');
    EXPECT_FALSE(wildcard_match("*a*a*a*a*a*a*a*a*a*a*a*a*b", name.c_str()));
    EXPECT_TRUE(wildcard_match("*a*a*a*a*a*a*a*a*a*a*a*a*a", name.c_str()));
}

TEST(HasWildcard, FindsStarsAndQuestionMarks) {
    const struct {
        const char* text;
        bool wild;
    } cases[] = {
        {"", false},  {"plain.txt", false}, {"sub\\x.c", false}, {"*", true},     {"?", true},
        {"-?", true}, {"sub\\*.c", true},   {"a.c?", true},      {"[ab]", false},
    };
    for (const auto& c : cases) EXPECT_EQ(has_wildcard(c.text), c.wild) << c.text;
}

}  // namespace
