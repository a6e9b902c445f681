// SPDX-License-Identifier: MIT
// The Windows suite's launcher: runs the program named by WIN_PROGRAM with
// the command line "<program> " followed by WIN_TAIL, exactly as written
// (both taken from the environment), so that a tool gets a raw command tail
// as typed at a Windows prompt, past wine's quoting of an argument vector.
// The standard handles are passed on, but for those whose numbers (0, 1, 2)
// WIN_CLOSED holds: the program starts with no handle there, as a caller
// that left it closed. The exit status is the program's, or 255 with a
// message when it could not be started. When WIN_RAN names a file, the
// launcher writes there "ran N" (N the program's status) or "unstarted N"
// (N the system's error), so that a caller can tell a run of the program
// from a run that wine never gave the launcher (nothing printed, status 0).
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

std::wstring variable(const wchar_t* name) {
    wchar_t value[32768];
    const DWORD n = GetEnvironmentVariableW(name, value, 32768);
    return n > 0 && n < 32768 ? std::wstring(value, n) : std::wstring();
}

// Records the outcome in the file WIN_RAN names, if any.
void record(const char* outcome, unsigned long n) {
    const std::wstring path = variable(L"WIN_RAN");
    if (path.empty()) return;
    if (std::FILE* f = _wfopen(path.c_str(), L"wb")) {
        std::fprintf(f, "%s %lu", outcome, n);
        std::fclose(f);
    }
}

}  // namespace

int main() {
    const std::wstring program = variable(L"WIN_PROGRAM");
    std::wstring line = L"prog " + variable(L"WIN_TAIL");
    STARTUPINFOW start = {};
    start.cb = sizeof start;
    const std::wstring closed = variable(L"WIN_CLOSED");
    if (!closed.empty()) {
        HANDLE* handles[] = {&start.hStdInput, &start.hStdOutput, &start.hStdError};
        const DWORD which[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
        for (int i = 0; i < 3; ++i)
            *handles[i] = closed.find(static_cast<wchar_t>(L'0' + i)) == std::wstring::npos
                              ? GetStdHandle(which[i])
                              : nullptr;
        start.dwFlags = STARTF_USESTDHANDLES;
    }
    PROCESS_INFORMATION child = {};
    if (!CreateProcessW(program.c_str(), &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &start, &child)) {
        const DWORD error = GetLastError();
        std::fprintf(stderr, "launch: can't start the program (%lu)\n", error);
        record("unstarted", error);
        return 255;
    }
    WaitForSingleObject(child.hProcess, INFINITE);
    DWORD status = 255;
    GetExitCodeProcess(child.hProcess, &status);
    record("ran", status);
    return static_cast<int>(status);
}
