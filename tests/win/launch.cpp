// The Windows suite's launcher: runs the program named by WIN_PROGRAM with
// the command line "<program> " followed by WIN_TAIL, exactly as written
// (both taken from the environment), so that a tool gets a raw command tail
// as typed at a Windows prompt, past wine's quoting of an argument vector.
// The standard handles are passed on, but for those whose numbers (0, 1, 2)
// WIN_CLOSED holds: the program starts with no handle there, as a caller
// that left it closed. The exit status is the program's, or 255 with a
// message when it could not be started.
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
    const std::wstring closed = variable(L"WIN_CLOSED");
    if (!closed.empty()) {
        HANDLE* handles[] = {&start.hStdInput, &start.hStdOutput, &start.hStdError};
        const DWORD which[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
        for (int i = 0; i < 3; ++i)
            *handles[i] = closed.find(static_cast<wchar_t>(L'0' + i)) == std::wstring::npos
                ? GetStdHandle(which[i]) : nullptr;
        start.dwFlags = STARTF_USESTDHANDLES;
    }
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
