// SPDX-License-Identifier: MIT
// The POSIX directory search: which entries each attribute mask lets
// through, how the directory part of a pattern is taken, and that a search
// releases what it holds.
#include "dirsearch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "helpers.h"

namespace {

namespace fs = std::filesystem;

// Runs real searches over a small tree holding a plain, hidden, linked, dangling and fifo entry,
// and compares the names that come back. SetUp builds the tree under root, and found drives one
// search from dir_first through dir_next until it fails, returning sorted names. The last test
// steps through dir_first and dir_end by hand to check an early stop.
class DirSearchTest : public ScratchDir {
  protected:
    DirSearchTest() : ScratchDir("dirsearch") {}

    void SetUp() override {
        // Without a directory root stays empty, and the paths below would land in the current
        // directory, so a failure has to stop here.
        ASSERT_NO_FATAL_FAILURE(ScratchDir::SetUp());
        make_file("file.txt");
        make_file("README");
        make_file(".hidden");
        fs::create_directory(root / "Sub");
        make_file("Sub/inner.c");
        fs::create_directory(root / ".cache");
        fs::create_symlink("file.txt", root / "link_to_file");
        fs::create_symlink("Sub", root / "link_to_dir");
        fs::create_symlink("nowhere", root / "dangling");
        ASSERT_EQ(mkfifo((root / "fifo").c_str(), 0644), 0);
    }

    // Every name the search returns for pattern, sorted.
    std::vector<std::string> found(const std::string& pattern, unsigned attributes) {
        std::vector<std::string> names;
        dir_search rec;
        // A failed dir_first skips the loop, so a missing directory gives an empty list.
        for (bool ok = dir_first(&rec, pattern.c_str(), attributes); ok; ok = dir_next(&rec)) {
            names.push_back(rec.name);
        }
        // dir_end is not called here: the call that returned false must already have closed the
        // listing.
        EXPECT_EQ(rec.listing.dir, nullptr) << pattern;
        // Byte order puts capitals first, so expected lists run README, Sub, file.txt.
        std::sort(names.begin(), names.end());
        return names;
    }
};

using names = std::vector<std::string>;

TEST_F(DirSearchTest, AttributeMaskChoosesFilesOrFilesAndDirectories) {
    const std::string all = root.string() + "/*.*";
    // README has no dot yet matches "*.*"; link_to_file appears only with the subdirectory mask.
    EXPECT_EQ(found(all, 0), (names{"README", "file.txt"}));
    EXPECT_EQ(found(all, search_subdirectories),
              (names{"README", "Sub", "file.txt", "link_to_dir", "link_to_file"}));
}

TEST_F(DirSearchTest, PatternsAndDirectoryParts) {
    const std::string dir = root.string();
    const struct {
        std::string pattern;
        names expected;
    } cases[] = {
        {dir + "/*.TXT", {"file.txt"}},
        {dir + "/readme.*", {"README"}},
        {dir + "/*.none", {}},
        {dir + "/sub/*.*", {"inner.c"}},
        {dir + "\\SUB\\*.C", {"inner.c"}},
        {dir + "/sub/", {}},
        {"c:" + dir + "/Sub/*.*", {"inner.c"}},
        {dir + "/missing/*.*", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(found(c.pattern, 0), c.expected) << c.pattern;
    }
}

TEST_F(DirSearchTest, NoDirectoryPartOrADriveAloneMeansTheCurrentDirectory) {
    char previous[4096];
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(chdir(root.c_str()), 0);
    names plain = found("*.*", 0);
    names drive = found("C:*.*", 0);
    // Going back comes before the comparisons, which need only the collected names.
    ASSERT_EQ(chdir(previous), 0);
    EXPECT_EQ(plain, (names{"README", "file.txt"}));
    EXPECT_EQ(drive, plain);
}

TEST_F(DirSearchTest, EndingEarlyReleasesTheSearchOnce) {
    dir_search rec;
    ASSERT_TRUE(dir_first(&rec, (root.string() + "/*.*").c_str(), 0));
    dir_end(&rec);
    EXPECT_EQ(rec.listing.dir, nullptr);
    // A second end must be harmless, and dir_next must then report no entry.
    dir_end(&rec);
    EXPECT_FALSE(dir_next(&rec));
}

}  // namespace
