// The POSIX system services on names: DOS-style resolution of a name to the
// entry it means, unique temporary names, and deletion of exactly the
// temporary file, never another entry that differs only in letter case.
#include "system.h"

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scratch_dir.h"

namespace {

namespace fs = std::filesystem;

class SystemNames : public scratch_dir {
public:
    SystemNames() : scratch_dir("system", current::entered) {}

    bool exists(const char* name) const {
        struct stat st;
        return lstat(at(name).c_str(), &st) == 0;
    }
};

struct resolve_case {
    const char* name;
    std::vector<const char*> entries;  // files made first; "x/" a directory
    const char* resolved;
};

TEST_F(SystemNames, ResolvesNamesAsDosWould) {
    const std::vector<resolve_case> cases = {
        {"prog.exe", {"PROG.EXE"}, "PROG.EXE"},
        {"PROG.EXE", {"prog.exe"}, "prog.exe"},
        {"Prog.Exe", {"PROG.EXE", "Prog.Exe", "prog.exe"}, "Prog.Exe"},
        {"prog.exe", {"Prog.exe", "PROG.EXE"}, "PROG.EXE"},
        {"sub\\a.c", {"SUB/", "SUB/A.C"}, "SUB/A.C"},
        {"c:a.c", {"a.c"}, "a.c"},
        {"C:SUB\\A.C", {"sub/", "sub/a.c"}, "sub/a.c"},
        {"missing\\x.c", {}, "missing/x.c"},
    };
    for (const resolve_case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* e : c.entries) {
            std::string entry = e;
            if (entry.back() == '/') fs::create_directory(at(entry));
            else make_file(entry, "x");
        }
        char out[path_buffer_size];
        ASSERT_TRUE(resolve_name(c.name, out, sizeof out));
        EXPECT_STREQ(out, c.resolved);
        for (const fs::directory_entry& e : fs::directory_iterator(root))
            fs::remove_all(e.path());
    }
}

TEST_F(SystemNames, ResolutionNeverCutsAName) {
    const std::string name(300, 'a');
    char out[100];
    EXPECT_FALSE(resolve_name(name.c_str(), out, sizeof out));
}

TEST_F(SystemNames, TemporaryNamesAreFreeInTheCurrentDirectory) {
    char name[] = "idXXXXXX";
    ASSERT_TRUE(make_temporary_name(name));
    EXPECT_EQ(std::string(name).substr(0, 2), "id");
    EXPECT_EQ(std::string(name).find('X'), std::string::npos) << name;
    EXPECT_FALSE(fs_exists(name));
    char wrong[] = "idXXXXX";
    EXPECT_FALSE(make_temporary_name(wrong)) << "needs six X";
}

TEST_F(SystemNames, RemoveTakesOnlyTheEntryOfExactlyThatName) {
    make_file("IDABC123", "keep");
    EXPECT_EQ(fs_remove("idabc123"), -1);
    EXPECT_TRUE(exists("IDABC123")) << "another entry taken for the name";

    make_file("idabc123");
    EXPECT_EQ(fs_remove("idabc123"), 0);
    EXPECT_FALSE(exists("idabc123"));
    EXPECT_TRUE(exists("IDABC123"));
}

}  // namespace
