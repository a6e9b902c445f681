// SPDX-License-Identifier: MIT
// What the unit tests share: a fresh scratch directory for each test that
// works on real files (made under /tmp before the test, removed with
// everything in it after the test), the bytes of a file or the rest of a
// stream, a pattern of test bytes, the standard output of a call, and
// TMPDIR set for a scope.
#pragma once

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

#include "stream.h"

// Bytes is std::string or std::vector<std::uint8_t> throughout.

// size bytes of a pattern that repeats only after 251 * 256 bytes.
template <class Bytes = std::string>
Bytes pattern_bytes(std::size_t size) {
    Bytes data(size, 0);
    for (std::size_t i = 0; i < size; ++i)
        data[i] = static_cast<typename Bytes::value_type>((i * 7 + i / 251) & 0xFF);
    return data;
}

// The bytes of the file at path; a file that can't be read is a failure of
// the test, and nothing.
template <class Bytes = std::string>
Bytes file_contents(const std::string& path) {
    Bytes data;
    const int fd = open(path.c_str(), O_RDONLY);
    EXPECT_GE(fd, 0) << path << " can't be opened";
    if (fd < 0) return data;
    char chunk[4096];
    for (ssize_t n; (n = read(fd, chunk, sizeof chunk)) > 0;)
        data.insert(data.end(), chunk, chunk + n);
    close(fd);
    return data;
}

// Reads s with stream_getc up to the end; the bytes read.
template <class Bytes = std::string>
Bytes read_rest(byte_stream* s) {
    Bytes data;
    for (int c; (c = stream_getc(s)) != -1;)
        data.push_back(static_cast<typename Bytes::value_type>(c));
    return data;
}

// The text (with its CR LF line ends) that fn wrote to the standard output,
// which is put back afterwards.
inline std::string capture_output(const std::function<void()>& fn) {
    std::fflush(stdout);
    stream_flush(std_output());
    std::FILE* file = std::tmpfile();
    EXPECT_NE(file, nullptr);
    if (file == nullptr) return "";
    const int saved = dup(1);
    dup2(fileno(file), 1);
    fn();
    stream_flush(std_output());
    dup2(saved, 1);
    close(saved);
    std::rewind(file);
    std::string text;
    for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file)) text += static_cast<char>(c);
    std::fclose(file);
    return text;
}

// The base of a test class whose tests each get their own directory. The
// test class names the directory in its default constructor.
class ScratchDir : public ::testing::Test {
  public:
    // Whether the directory is the current one while a test runs.
    enum class current { kept, entered };

    // The path of name, a relative path that may hold '/', in the directory.
    std::string at(const std::string& name) const;

    // Makes the file name in the directory, whose parent directory must
    // exist, holding exactly data: a new file has mode 0644 less the umask,
    // an existing one keeps its mode and loses its old contents. Returns the
    // file's path. A failure is a failure of the test.
    std::string make_file(const std::string& name, const std::string& data = "") const;

    // The directory's absolute path, from SetUp on; empty when it could not
    // be made.
    std::filesystem::path root;

  protected:
    // The directory will be /tmp/STEM-XXXXXX. Entered: it is made the
    // current directory, and the one current before is current again after
    // the test.
    explicit ScratchDir(const char* stem, current cwd = current::kept);

    // Makes (and enters) the directory; a failure is fatal to the test. A
    // test class that sets up more calls this first, through
    // ASSERT_NO_FATAL_FAILURE.
    void SetUp() override;

    // Goes back to the previous current directory when it was entered, then
    // removes the directory and all below it; a failure of either is a
    // failure of the test.
    void TearDown() override;

  private:
    std::string stem_;
    current cwd_;
    std::string previous_cwd_;  // set while the directory is entered
};

inline ScratchDir::ScratchDir(const char* stem, current cwd) : stem_(stem), cwd_(cwd) {}

inline std::string ScratchDir::at(const std::string& name) const {
    return (root / name).string();
}

inline std::string ScratchDir::make_file(const std::string& name, const std::string& data) const {
    const std::string path = at(name);
    const int fd = open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    EXPECT_GE(fd, 0) << path;
    if (fd < 0) return path;
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    EXPECT_EQ(done, data.size()) << path;
    EXPECT_EQ(close(fd), 0) << path;
    return path;
}

inline void ScratchDir::SetUp() {
    std::string name = "/tmp/" + stem_ + "-XXXXXX";
    ASSERT_NE(mkdtemp(&name[0]), nullptr) << name;
    root = name;
    if (cwd_ == current::entered) {
        char previous[PATH_MAX];
        ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
        ASSERT_EQ(chdir(name.c_str()), 0) << name;
        previous_cwd_ = previous;
    }
}

inline void ScratchDir::TearDown() {
    if (!previous_cwd_.empty()) {
        EXPECT_EQ(chdir(previous_cwd_.c_str()), 0) << previous_cwd_;
        previous_cwd_.clear();
    }
    if (root.empty()) return;
    std::error_code error;
    std::filesystem::remove_all(root, error);
    EXPECT_FALSE(error) << root << ": " << error.message();
}

// Sets TMPDIR to value for the life of the object, then puts back what it
// was (or unsets it).
class TmpdirSetting {
  public:
    explicit TmpdirSetting(const std::string& value) {
        const char* old = getenv("TMPDIR");
        had_ = old != nullptr;
        if (had_) old_ = old;
        setenv("TMPDIR", value.c_str(), 1);
    }
    // Unsets TMPDIR.
    TmpdirSetting() {
        const char* old = getenv("TMPDIR");
        had_ = old != nullptr;
        if (had_) old_ = old;
        unsetenv("TMPDIR");
    }
    ~TmpdirSetting() {
        if (had_) setenv("TMPDIR", old_.c_str(), 1);
        else unsetenv("TMPDIR");
    }
    TmpdirSetting(const TmpdirSetting&) = delete;
    TmpdirSetting& operator=(const TmpdirSetting&) = delete;

  private:
    bool had_ = false;
    std::string old_;
};
