// SPDX-License-Identifier: MIT
// The POSIX system services on names: DOS-style resolution of a name to the
// entry it means, unique temporary names, the folder for temporary files,
// deletion of exactly the temporary file, never another entry that differs
// only in letter case, and the temporary file deleted by a fatal signal,
// and only that file.
#include "host.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <memory>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "helpers.h"
#include "tempname.h"

namespace {

namespace fs = std::filesystem;

class SystemNames : public ScratchDir {
  public:
    SystemNames() : ScratchDir("system", current::entered) {}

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
        for (const fs::directory_entry& e : fs::directory_iterator(root)) fs::remove_all(e.path());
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
    make_file(name);
    char next[] = "idXXXXXX";
    ASSERT_TRUE(make_temporary_name(next));
    EXPECT_STRNE(next, name) << "a name taken since is made again";
    EXPECT_FALSE(fs_exists(next));
    char wrong[] = "idXXXXX";
    EXPECT_FALSE(make_temporary_name(wrong)) << "needs six X";
}

TEST_F(SystemNames, TheTemporaryFolderIsTmpdirElseTmp) {
    const struct {
        const char* tmpdir;  // null: unset
        const char* folder;
    } cases[] = {
        {nullptr, "/tmp"},      {"", "/tmp"},   {"/var/x", "/var/x"},
        {"/var/x/", "/var/x/"}, {"rel", "rel"}, {"/", "/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tmpdir == nullptr ? "unset" : c.tmpdir);
        const auto setting = c.tmpdir == nullptr ? std::make_unique<TmpdirSetting>()
                                                 : std::make_unique<TmpdirSetting>(c.tmpdir);
        char out[path_buffer_size];
        ASSERT_TRUE(temporary_folder(out, sizeof out));
        EXPECT_STREQ(out, c.folder);
        const std::size_t fits = std::strlen(c.folder) + 1;
        EXPECT_TRUE(temporary_folder(out, fits));
        EXPECT_FALSE(temporary_folder(out, fits - 1)) << "a folder cut short";
    }
}

TEST_F(SystemNames, TheFolderAndTheNameAreJoinedByOneSlash) {
    // On POSIX a '\' or a ':' is a character of a name, so a folder that
    // ends in one still needs the '/'.
    const struct {
        const char* tmpdir;
        const char* start;
    } cases[] = {
        {"/var/x", "/var/x/id"}, {"/var/x/", "/var/x/id"}, {"/", "/id"},
        {"rel", "rel/id"},       {"C:", "C:/id"},          {"x\\", "x\\/id"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tmpdir);
        const TmpdirSetting tmpdir(c.tmpdir);
        char name[path_buffer_size];
        ASSERT_TRUE(make_temporary_name_in_folder("idXXXXXX", name, sizeof name));
        const std::string made = name;
        EXPECT_EQ(made.substr(0, std::strlen(c.start)), c.start);
        EXPECT_EQ(made.size(), std::strlen(c.start) + 6) << made;
        // Room for the folder, the slash and the template, and one byte less.
        const std::size_t fits = made.size() + 1;
        EXPECT_TRUE(make_temporary_name_in_folder("idXXXXXX", name, fits));
        EXPECT_FALSE(make_temporary_name_in_folder("idXXXXXX", name, fits - 1));
    }
}

TEST_F(SystemNames, TemporaryNamesInTheFolderAreFreeThere) {
    const TmpdirSetting tmpdir(root.string());
    char name[path_buffer_size];
    ASSERT_TRUE(make_temporary_name_in_folder("idXXXXXX", name, sizeof name));
    const std::string made = name;
    EXPECT_EQ(made.substr(0, at("id").size()), at("id"));
    EXPECT_EQ(made.size(), at("idabcdef").size()) << made;
    EXPECT_EQ(made.find('X', at("id").size()), std::string::npos) << made;
    EXPECT_FALSE(fs_exists(name));
    // Room for the folder and the template, and one byte less.
    const std::size_t fits = at("idXXXXXX").size() + 1;
    EXPECT_TRUE(make_temporary_name_in_folder("idXXXXXX", name, fits));
    EXPECT_FALSE(make_temporary_name_in_folder("idXXXXXX", name, fits - 1));
    EXPECT_FALSE(make_temporary_name_in_folder("idXXXXX", name, sizeof name)) << "needs six X";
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

const int fatal_signals[] = {SIGHUP, SIGQUIT, SIGTERM, SIGALRM, SIGUSR1, SIGUSR2};

// Runs body in a child process without core dumps; returns its wait status.
int status_of_child(const std::function<void()>& body) {
    const pid_t pid = fork();
    if (pid == 0) {
        const rlimit no_core{0, 0};
        setrlimit(RLIMIT_CORE, &no_core);
        body();
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

bool ended_by(int status, int sig) {
    return WIFSIGNALED(status) && WTERMSIG(status) == sig;
}

TEST_F(SystemNames, FatalSignalDeletesTheTemporaryFileAndEndsTheProcess) {
    for (int sig : fatal_signals) {
        SCOPED_TRACE(sig);
        const int status = status_of_child([sig] {
            if (os_create_new("idsig001") < 0) _exit(2);
            raise(sig);
            _exit(3);
        });
        EXPECT_TRUE(ended_by(status, sig)) << "wait status " << status;
        EXPECT_FALSE(exists("idsig001"));
    }
}

TEST_F(SystemNames, FatalSignalDeletesNothingButTheFileThatExists) {
    const struct {
        const char* name;
        bool taken_first;  // someone else's idsig002 is there from the start
        std::function<void()> before;
    } cases[] = {
        // Deleted at the end of its turn, then made again by someone else.
        {"deleted and made again", false,
         [this] {
             if (os_create_new("idsig002") < 0) _exit(2);
             fs_remove("idsig002");
             make_file("idsig002", "someone else's");
         }},
        // The name was taken when the creation came.
        {"creation refused", true,
         [] {
             if (os_create_new("idsig002") >= 0) _exit(2);
         }},
        // Another name deleted: the file of the turn stays the one to go.
        {"other name deleted", false,
         [this] {
             if (os_create_new("idsig003") < 0) _exit(2);
             make_file("idsig004", "x");
             fs_remove("idsig004");
             make_file("idsig002", "someone else's");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.taken_first) make_file("idsig002", "someone else's");
        const int status = status_of_child([&c] {
            c.before();
            raise(SIGTERM);
        });
        EXPECT_TRUE(ended_by(status, SIGTERM)) << "wait status " << status;
        EXPECT_TRUE(exists("idsig002")) << "a file the process did not make deleted";
        EXPECT_FALSE(exists("idsig003"));
        fs::remove(at("idsig002"));
    }
}

void exit_with_9(int) {
    _exit(9);
}

TEST_F(SystemNames, SignalActionsSetBeforehandStay) {
    // Ignored at start (nohup), or handled by the program that hosts the
    // tools' code: the signal keeps that action.
    const struct {
        void (*action)(int);
        int status;
    } cases[] = {{SIG_IGN, 7}, {exit_with_9, 9}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        const int status = status_of_child([&c] {
            signal(SIGHUP, c.action);
            if (os_create_new("idsig005") < 0) _exit(2);
            raise(SIGHUP);
            _exit(7);
        });
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.status)
            << "wait status " << status;
        EXPECT_TRUE(exists("idsig005"));
        fs::remove(at("idsig005"));
    }
}

}  // namespace
