// The Windows suite's launcher: runs the program named by WIN_PROGRAM with
// the command line "<program> " followed by WIN_TAIL, exactly as written
// (both taken from the environment), so that a tool gets a raw command tail
// as typed at a Windows prompt, past wine's quoting of an argument vector.
// The standard handles are passed on; the exit status is the program's, or
// 255 with a message when it could not be started.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

std::wstring variable(const wchar_t* name) {
    wchar_t value[32768];
    const DWORD n = GetEnvironmentVariableW(name, value, 32768);
    return n > 0 && n < 32768 ? std::wstring(value, n) : std::wstring();
}

}  // namespace

int main() {
    const std::wstring program = variable(L"WIN_PROGRAM");
    std::wstring line = L"prog " + variable(L"WIN_TAIL");
    STARTUPINFOW start = {};
    start.cb = sizeof start;
    PROCESS_INFORMATION child = {};
    if (!CreateProcessW(program.c_str(), &line[0], nullptr, nullptr, TRUE, 0, nullptr,
                        nullptr, &start, &child)) {
        std::fprintf(stderr, "launch: can't start the program (%lu)\n", GetLastError());
        return 255;
    }
    WaitForSingleObject(child.hProcess, INFINITE);
    DWORD status = 255;
    GetExitCodeProcess(child.hProcess, &status);
    return static_cast<int>(status);
}
