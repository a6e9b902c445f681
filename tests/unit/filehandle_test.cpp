// SPDX-License-Identifier: MIT
// Handle-level file access on POSIX: what may be opened for update, that
// opening leaves a file exactly as it was, the 32-bit length, and that the
// delete leaves alone anything that is no longer the file measured, still
// empty and free of other users.
#include "host.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "rename_refused.h"
#include "helpers.h"

namespace {

namespace fs = std::filesystem;

class FileHandleTest : public ScratchDir {
  public:
    FileHandleTest() : ScratchDir("filehandle") {}

    // Unlike ScratchDir::make_file, never takes an existing entry, and
    // gives the new file exactly mode.
    void make_file(const char* name, const char* data = "", mode_t mode = 0644) {
        int fd = open(at(name).c_str(), O_CREAT | O_EXCL | O_WRONLY, mode);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, data, std::char_traits<char>::length(data)),
                  static_cast<ssize_t>(std::char_traits<char>::length(data)));
        ASSERT_EQ(fchmod(fd, mode), 0);
        close(fd);
    }

    // The names in the directory, hidden ones included, sorted.
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(root))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    void check_deletes();

    // Whether the build takes leases and this file system grants this user
    // a write lease on a file of its own.
    bool leases_granted() {
#if KWPEEK_HAVE_LEASES
        make_file("probe");
        int fd = open(at("probe").c_str(), O_RDWR);
        bool granted = fd >= 0 && fcntl(fd, F_SETLEASE, F_WRLCK) == 0;
        if (fd >= 0) close(fd);
        unlink(at("probe").c_str());
        return granted;
#else
        return false;
#endif
    }
};

TEST_F(FileHandleTest, OpensOnlyWritableRegularFilesEvenForRoot) {
    make_file("plain");
    make_file("read_only", "", 0444);
    make_file("group_writable_only", "", 0466);
    make_file("write_only", "", 0200);
    // A file its owner may write but not read opens for reading and writing
    // only for a user who may open any file, as root may.
    const int probe = open(at("write_only").c_str(), O_RDWR);
    const bool opens_any = probe >= 0;
    if (opens_any) close(probe);
    fs::create_directory(root / "dir");
    fs::create_symlink("plain", root / "link");
    ASSERT_EQ(mkfifo(at("fifo").c_str(), 0666), 0);
    const struct {
        const char* name;
        bool opens;
    } cases[] = {
        {"plain", true},           {"read_only", false}, {"group_writable_only", false},
        {"write_only", opens_any}, {"dir", false},       {"link", false},
        {"fifo", false},           {"missing", false},
    };
    for (const auto& c : cases) {
        int fd = handle_open_update(at(c.name).c_str());
        EXPECT_EQ(fd >= 0, c.opens) << c.name;
        if (fd >= 0) handle_close_kept(fd);
    }
}

TEST_F(FileHandleTest, OpeningMeasuringAndClosingChangeNothing) {
    make_file("kept", "\x1a contents");
    const timespec old_times[2] = {{1000000000, 0}, {1100000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, at("kept").c_str(), old_times, 0), 0);
    struct stat before;
    ASSERT_EQ(stat(at("kept").c_str(), &before), 0);

    int fd = handle_open_update(at("kept").c_str());
    ASSERT_GE(fd, 0);
    EXPECT_EQ(handle_length(fd), 10);
    EXPECT_EQ(handle_close_kept(fd), 0);

    struct stat after;
    ASSERT_EQ(stat(at("kept").c_str(), &after), 0);
    EXPECT_EQ(after.st_size, before.st_size);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_atim.tv_sec, before.st_atim.tv_sec);
    EXPECT_EQ(after.st_ctim.tv_sec, before.st_ctim.tv_sec);
    EXPECT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec);
}

TEST_F(FileHandleTest, LengthIsNegativeWhenItDoesNotFitIn32Bits) {
    const struct {
        off_t size;
        std::int32_t length;
    } cases[] = {{0, 0}, {INT32_MAX, INT32_MAX}, {off_t{1} << 31, -1}};
    make_file("sparse");
    for (const auto& c : cases) {
        ASSERT_EQ(truncate(at("sparse").c_str(), c.size), 0);
        int fd = handle_open_update(at("sparse").c_str());
        ASSERT_GE(fd, 0);
        EXPECT_EQ(handle_length(fd), c.length) << c.size;
        handle_close_kept(fd);
    }
}

TEST_F(FileHandleTest, EntryLengthIsThatOfOrdinaryFilesOnly) {
    make_file("empty");
    make_file("read_only", "abc", 0444);
    make_file("sparse");
    ASSERT_EQ(truncate(at("sparse").c_str(), off_t{1} << 31), 0);
    fs::create_directory(root / "dir");
    fs::create_symlink("read_only", root / "link");
    ASSERT_EQ(mkfifo(at("fifo").c_str(), 0666), 0);
    const struct {
        const char* name;
        std::int32_t length;
    } cases[] = {
        {"empty", 0}, {"read_only", 3}, {"sparse", -1},  {"dir", -1},
        {"link", -1}, {"fifo", -1},     {"missing", -1},
    };
    for (const auto& c : cases) EXPECT_EQ(entry_length(at(c.name).c_str()), c.length) << c.name;
}

// Each way the entry may change between the measure and the delete, and
// what the delete must then do.
void FileHandleTest::check_deletes() {
    const bool leases = leases_granted();
    int other = -1;  // a second handle on the victim, held meanwhile
    const struct {
        const char* label;
        void (*change)(FileHandleTest*, int* other);  // after the measure
        bool deleted;
        std::vector<std::string> left;  // the directory afterwards
        bool needs_lease;
    } cases[] = {
        {"nothing", [](FileHandleTest*, int*) {}, true, {}, false},
        {"grew",
         [](FileHandleTest* t, int*) { ASSERT_EQ(truncate(t->at("victim").c_str(), 1), 0); },
         false,
         {"victim"},
         false},
        {"replaced by another empty file",
         [](FileHandleTest* t, int*) {
             t->make_file("other");
             ASSERT_EQ(rename(t->at("other").c_str(), t->at("victim").c_str()), 0);
         },
         false,
         {"victim"},
         false},
        {"replaced by a file with data",
         [](FileHandleTest* t, int*) {
             t->make_file("other", "data");
             ASSERT_EQ(rename(t->at("other").c_str(), t->at("victim").c_str()), 0);
         },
         false,
         {"victim"},
         false},
        {"moved to another name",
         [](FileHandleTest* t, int*) {
             ASSERT_EQ(rename(t->at("victim").c_str(), t->at("moved").c_str()), 0);
         },
         false,
         {"moved"},
         false},
        {"replaced by a link to itself",
         [](FileHandleTest* t, int*) {
             ASSERT_EQ(rename(t->at("victim").c_str(), t->at("moved").c_str()), 0);
             fs::create_symlink("moved", t->root / "victim");
         },
         false,
         {"moved", "victim"},
         false},
        {"replaced by a directory",
         [](FileHandleTest* t, int*) {
             ASSERT_EQ(unlink(t->at("victim").c_str()), 0);
             fs::create_directory(t->root / "victim");
         },
         false,
         {"victim"},
         false},
        {"deleted",
         [](FileHandleTest* t, int*) { ASSERT_EQ(unlink(t->at("victim").c_str()), 0); },
         false,
         {},
         false},
        {"held open by another handle",
         [](FileHandleTest* t, int* held) {
             *held = open(t->at("victim").c_str(), O_RDONLY);
             ASSERT_GE(*held, 0);
         },
         false,
         {"victim"},
         true},
    };
    for (const auto& c : cases) {
        if (c.needs_lease && !leases) {
            std::printf("skipped \"%s\": no write lease is granted here\n", c.label);
            continue;
        }
        make_file("victim");
        int fd = handle_open_update(at("victim").c_str());
        ASSERT_GE(fd, 0);
        ASSERT_EQ(handle_length(fd), 0);
        c.change(this, &other);
        EXPECT_EQ(handle_close_remove_empty(fd, at("victim").c_str()), c.deleted ? 0 : -1)
            << c.label;
        EXPECT_EQ(fcntl(fd, F_GETFD), -1) << c.label << ": handle left open";
        EXPECT_EQ(entries(), c.left) << c.label;
        if (other >= 0) close(other);
        other = -1;
        fs::remove_all(root);
        fs::create_directory(root);
    }
}

TEST_F(FileHandleTest, DeletesOnlyTheSameStillEmptyFileNoOneElseHasOpen) {
    check_deletes();
}

// Where the system refuses the exclusive rename, the fallback keeps every
// guarantee: a wrong catch goes back under its name.
TEST_F(FileHandleTest, DeletesTheSameWayWhereTheExclusiveRenameIsRefused) {
    const pid_t probe = fork();
    if (probe == 0) _exit(refuse_exclusive_rename(EINVAL) ? 0 : 1);
    int status = 0;
    ASSERT_EQ(waitpid(probe, &status, 0), probe);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        GTEST_SKIP() << "no seccomp filter can be set here";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const unsigned error : {unsigned{EINVAL}, unsigned{ENOSYS}}) {
        EXPECT_EXIT(
            {
                // The child ran the test from its start, in a scratch
                // directory of its own, and ends before TearDown.
                refuse_exclusive_rename(error);
                check_deletes();
                const bool failed = HasFailure();
                TearDown();
                _exit(failed || HasFailure() ? 1 : 0);
            },
            ::testing::ExitedWithCode(0), "")
            << "error " << error;
    }
}

}  // namespace
