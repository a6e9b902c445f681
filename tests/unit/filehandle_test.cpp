// Handle-level file access on POSIX: what may be opened for update, that
// opening leaves a file exactly as it was, the 32-bit length, and that the
// delete leaves alone anything that is no longer the file measured.
#include "filehandle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "scratch_dir.h"

namespace {

namespace fs = std::filesystem;

class FileHandleTest : public scratch_dir {
public:
    FileHandleTest() : scratch_dir("filehandle") {}

    // Unlike scratch_dir::make_file, never takes an existing entry, and
    // gives the new file exactly mode.
    void make_file(const char* name, const char* data = "",
                   mode_t mode = 0644) {
        int fd = open(at(name).c_str(), O_CREAT | O_EXCL | O_WRONLY, mode);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, data, std::char_traits<char>::length(data)),
                  static_cast<ssize_t>(std::char_traits<char>::length(data)));
        ASSERT_EQ(fchmod(fd, mode), 0);
        close(fd);
    }

    // Opens name for update and takes its identity, as a sweep does before
    // it decides to delete.
    file_identity measured(const char* name) {
        file_identity id{};
        int fd = handle_open_update(at(name).c_str());
        EXPECT_GE(fd, 0) << name;
        EXPECT_TRUE(handle_identity(fd, &id));
        handle_close(fd);
        return id;
    }
};

TEST_F(FileHandleTest, OpensOnlyWritableRegularFilesEvenForRoot) {
    make_file("plain");
    make_file("read_only", "", 0444);
    make_file("group_writable_only", "", 0466);
    make_file("write_only", "", 0200);
    fs::create_directory(root / "dir");
    fs::create_symlink("plain", root / "link");
    ASSERT_EQ(mkfifo(at("fifo").c_str(), 0666), 0);
    const struct {
        const char* name;
        bool opens;
    } cases[] = {
        {"plain", true},      {"read_only", false}, {"group_writable_only", false},
        {"write_only", true}, {"dir", false},       {"link", false},
        {"fifo", false},      {"missing", false},
    };
    for (const auto& c : cases) {
        int fd = handle_open_update(at(c.name).c_str());
        EXPECT_EQ(fd >= 0, c.opens) << c.name;
        if (fd >= 0) handle_close(fd);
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
    file_identity id;
    EXPECT_TRUE(handle_identity(fd, &id));
    EXPECT_EQ(handle_close(fd), 0);

    struct stat after;
    ASSERT_EQ(stat(at("kept").c_str(), &after), 0);
    EXPECT_EQ(after.st_size, before.st_size);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_atim.tv_sec, before.st_atim.tv_sec);
    EXPECT_EQ(after.st_ctim.tv_sec, before.st_ctim.tv_sec);
    EXPECT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec);
    EXPECT_EQ(id.device, static_cast<std::uint64_t>(after.st_dev));
    EXPECT_EQ(id.inode, static_cast<std::uint64_t>(after.st_ino));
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
        handle_close(fd);
    }
}

TEST_F(FileHandleTest, DeletesOnlyTheSameStillEmptyFile) {
    const struct {
        const char* label;
        void (*change)(FileHandleTest*);  // what happens after the measure
        bool deleted;
    } cases[] = {
        {"nothing", [](FileHandleTest*) {}, true},
        {"grew",
         [](FileHandleTest* t) {
             ASSERT_EQ(truncate(t->at("victim").c_str(), 1), 0);
         },
         false},
        {"replaced by another empty file",
         [](FileHandleTest* t) {
             t->make_file("other");
             ASSERT_EQ(rename(t->at("other").c_str(), t->at("victim").c_str()), 0);
         },
         false},
        {"replaced by a link to itself",
         [](FileHandleTest* t) {
             ASSERT_EQ(rename(t->at("victim").c_str(), t->at("moved").c_str()), 0);
             fs::create_symlink("moved", t->root / "victim");
         },
         false},
        {"replaced by a directory",
         [](FileHandleTest* t) {
             ASSERT_EQ(unlink(t->at("victim").c_str()), 0);
             fs::create_directory(t->root / "victim");
         },
         false},
    };
    for (const auto& c : cases) {
        make_file("victim");
        file_identity id = measured("victim");
        c.change(this);
        EXPECT_EQ(remove_if_empty_same(at("victim").c_str(), id),
                  c.deleted ? 0 : -1)
            << c.label;
        EXPECT_EQ(fs::exists(fs::symlink_status(root / "victim")), !c.deleted)
            << c.label;
        fs::remove_all(root);
        fs::create_directory(root);
    }
}

TEST_F(FileHandleTest, DeletingANameThatIsGoneFails) {
    make_file("gone");
    file_identity id = measured("gone");
    ASSERT_EQ(unlink(at("gone").c_str()), 0);
    EXPECT_EQ(remove_if_empty_same(at("gone").c_str(), id), -1);
}

}  // namespace
