// SPDX-License-Identifier: MIT
// The POSIX system services on names: DOS-style resolution of a name to the
// entry it means, unique temporary names, the folder for temporary files,
// deletion of exactly the file named, never another entry that differs
// only in letter case, and the temporary file, which has no name to leave
// behind, whatever signal ends the process, both where the system makes it
// without a name and where it is unlinked as it is created.
#include "host.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "helpers.h"
#include "rename_refused.h"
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
        const char* path;
    } cases[] = {
        {"/var/x", "/var/x/"}, {"/var/x/", "/var/x/"}, {"/", "/"},
        {"rel", "rel/"},       {"C:", "C:/"},          {"x\\", "x\\/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tmpdir);
        const TmpdirSetting tmpdir(c.tmpdir);
        char out[path_buffer_size];
        ASSERT_TRUE(temporary_folder_path(out, sizeof out));
        EXPECT_STREQ(out, c.path);
        // Room for the folder and the slash, and one byte less.
        const std::size_t fits = std::strlen(c.path) + 1;
        EXPECT_TRUE(temporary_folder_path(out, fits));
        EXPECT_FALSE(temporary_folder_path(out, fits - 1));
    }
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

bool exited_with(int status, int code) {
    return WIFEXITED(status) && WEXITSTATUS(status) == code;
}

#if KWPEEK_HAVE_O_TMPFILE
constexpr bool built_nameless = true;
#else
constexpr bool built_nameless = false;
#endif

// The two ways the temporary file is made: without a name where the build
// has O_TMPFILE, and under a name unlinked at once where the file system
// refuses it (forced here in the child that runs the case).
enum class way { as_built, unlinked };

// Whether the child can be given a system that refuses O_TMPFILE.
bool nameless_files_can_be_refused() {
    return exited_with(status_of_child([] { _exit(refuse_nameless_files() ? 0 : 1); }), 0);
}

// The ways this machine can test; the unlinked one is the only one of a
// build without O_TMPFILE.
std::vector<way> ways_here() {
    std::vector<way> ways{way::as_built};
    if (built_nameless && nameless_files_can_be_refused()) ways.push_back(way::unlinked);
    return ways;
}

const char* name_of(way w) {
    return w == way::as_built ? "as built" : "unlinked at once";
}

// In the child: makes the way so, then creates the temporary file; _exit(2)
// when it can't.
int create_temporary_in_child(way w) {
    if (w == way::unlinked && !refuse_nameless_files()) _exit(2);
    char name[path_buffer_size];
    const int handle = create_temporary_file("idXXXXXX", name, sizeof name);
    if (handle < 0) _exit(2);
    return handle;
}

std::vector<std::string> entries_of(const fs::path& folder) {
    std::vector<std::string> names;
    for (const fs::directory_entry& e : fs::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

struct timespec modified(const fs::path& folder) {
    struct stat st {};
    EXPECT_EQ(stat(folder.c_str(), &st), 0) << folder;
    return st.st_mtim;
}

bool same_time(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

TEST_F(SystemNames, TheTemporaryFileTakesWritesAndReadsAndLeavesNoEntry) {
    for (const way w : ways_here()) {
        SCOPED_TRACE(name_of(w));
        // Old enough that any change of the folder shows.
        const struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, root.c_str(), old, 0), 0);
        const int status = status_of_child([w, this] {
            const int handle = create_temporary_in_child(w);
            if (!entries_of(root).empty()) _exit(3);
            if (os_write(handle, "abcdef", 6) != 6 || os_seek(handle, 2) != 0) _exit(4);
            char back[4] = {};
            if (os_read(handle, back, 4) != 4 || std::memcmp(back, "cdef", 4) != 0) _exit(5);
            _exit(os_close(handle) == 0 ? 0 : 6);
        });
        EXPECT_TRUE(exited_with(status, 0)) << "wait status " << status;
        EXPECT_EQ(entries_of(root), std::vector<std::string>{});
        // Without a name the folder is never written to.
        if (w == way::as_built && built_nameless) {
            EXPECT_TRUE(same_time(modified(root), old[0])) << "the folder changed";
        }
    }
}

TEST_F(SystemNames, TheTemporaryFileGoesToTheFolderWhenTheCurrentOneRefusesIt) {
    // A current directory that is gone takes no file, whoever runs this.
    fs::create_directory(at("gone"));
    fs::create_directory(at("tmp"));
    const TmpdirSetting tmpdir(at("tmp"));
    for (const way w : ways_here()) {
        SCOPED_TRACE(name_of(w));
        const int status = status_of_child([w, this] {
            if (chdir(at("gone").c_str()) != 0 || rmdir(at("gone").c_str()) != 0) _exit(3);
            const int handle = create_temporary_in_child(w);
            if (!entries_of(at("tmp")).empty()) _exit(4);
            _exit(os_write(handle, "x", 1) == 1 ? 0 : 5);
        });
        EXPECT_TRUE(exited_with(status, 0)) << "wait status " << status;
        EXPECT_EQ(entries_of(at("tmp")), std::vector<std::string>{});
        fs::create_directory(at("gone"));
    }
    const TmpdirSetting missing(at("missing"));
    const int status = status_of_child([this] {
        if (chdir(at("gone").c_str()) != 0 || rmdir(at("gone").c_str()) != 0) _exit(3);
        char name[path_buffer_size];
        _exit(create_temporary_file("idXXXXXX", name, sizeof name) < 0 ? 0 : 4);
    });
    EXPECT_TRUE(exited_with(status, 0)) << "wait status " << status;
}

TEST_F(SystemNames, TheTemporaryFileIsNeverMadeUnderANameThatIsTaken) {
    make_file("idtaken1", "someone else's");
    EXPECT_LT(os_create_temporary("idtaken1"), 0);
    fs::create_symlink("nowhere", at("idtaken2"));
    EXPECT_LT(os_create_temporary("idtaken2"), 0);
    EXPECT_EQ(file_contents(at("idtaken1")), "someone else's");
    EXPECT_TRUE(fs::is_symlink(at("idtaken2")));
    EXPECT_FALSE(exists("nowhere")) << "a link followed";
    const int handle = os_create_temporary("idfree01");
    EXPECT_GE(handle, 0);
    EXPECT_FALSE(exists("idfree01")) << "the name outlives the creation";
    os_close(handle);
}

// Every signal whose default action ends the process, the ones that dump
// core among them, a real-time one, and the one no process can catch.
const int ending_signals[] = {SIGHUP,  SIGQUIT,   SIGTERM, SIGALRM,      SIGUSR1, SIGUSR2,
                              SIGXCPU, SIGVTALRM, SIGPROF, SIGIO,        SIGPWR,  SIGSYS,
                              SIGABRT, SIGSEGV,   SIGBUS,  SIGRTMIN + 3, SIGKILL};

TEST_F(SystemNames, NoSignalLeavesTheTemporaryFileBehind) {
    fs::create_directory(at("tmp"));
    for (const way w : ways_here()) {
        for (const bool in_folder : {false, true}) {
            for (int sig : ending_signals) {
                SCOPED_TRACE(std::string(name_of(w)) + (in_folder ? ", in TMPDIR, " : ", ") +
                             strsignal(sig));
                fs::create_directory(at("gone"));
                const TmpdirSetting tmpdir(at("tmp"));
                const int status = status_of_child([w, sig, in_folder, this] {
                    if (in_folder &&
                        (chdir(at("gone").c_str()) != 0 || rmdir(at("gone").c_str()) != 0))
                        _exit(3);
                    // A sanitizer's own handler of the signal goes; any the
                    // creation sets would stay.
                    signal(sig, SIG_DFL);
                    const int handle = create_temporary_in_child(w);
                    if (os_write(handle, "unpacked", 8) != 8) _exit(4);
                    raise(sig);
                    _exit(5);
                });
                EXPECT_TRUE(ended_by(status, sig)) << "wait status " << status;
                EXPECT_EQ(entries_of(at("tmp")), std::vector<std::string>{});
                if (!in_folder) {
                    EXPECT_EQ(entries_of(root), (std::vector<std::string>{"gone", "tmp"}));
                }
                fs::remove(at("gone"));
            }
        }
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
            create_temporary_in_child(way::as_built);
            raise(SIGHUP);
            _exit(7);
        });
        EXPECT_TRUE(exited_with(status, c.status)) << "wait status " << status;
        EXPECT_EQ(entries_of(root), std::vector<std::string>{});
    }
}

}  // namespace
