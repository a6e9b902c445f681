// TMPDIR set for a test's scope, the system's folder for temporary files on
// POSIX, and put back afterwards.
#pragma once

#include <stdlib.h>

#include <string>

// Sets TMPDIR to value for the life of the object, then puts back what it
// was (or unsets it).
class tmpdir_setting {
public:
    explicit tmpdir_setting(const std::string& value) {
        const char* old = getenv("TMPDIR");
        had_ = old != nullptr;
        if (had_) old_ = old;
        setenv("TMPDIR", value.c_str(), 1);
    }
    // Unsets TMPDIR.
    tmpdir_setting() {
        const char* old = getenv("TMPDIR");
        had_ = old != nullptr;
        if (had_) old_ = old;
        unsetenv("TMPDIR");
    }
    ~tmpdir_setting() {
        if (had_) setenv("TMPDIR", old_.c_str(), 1);
        else unsetenv("TMPDIR");
    }
    tmpdir_setting(const tmpdir_setting&) = delete;
    tmpdir_setting& operator=(const tmpdir_setting&) = delete;

private:
    bool had_ = false;
    std::string old_;
};
