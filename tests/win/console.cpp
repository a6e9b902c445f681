// SPDX-License-Identifier: MIT
// The Windows suite's console: runs a program in a pseudo console of 80
// columns and 40 rows, takes the steps given, and once the program has
// ended writes the screen to its standard output in UTF-8, each row without
// its trailing spaces and ended by "\n", the empty rows at the end left out.
// Use: console [STEP...] -- PROGRAM [ARGUMENT...], the steps, in order:
//   cp=N       the console's output code page N, set before the program starts
//   wait=TEXT  waits until TEXT (UTF-8) shows on the screen
//   break      sends Ctrl-C to the console's processes
//   line=TEXT  types TEXT and Enter (as key presses)
//   end        types Ctrl-Z and Enter, the end of the input
// An argument with a space is passed on quoted. The exit status is the
// program's; 2 for a wrong use, 3 when it could not be started in the
// console, 4 when a wait saw nothing in 30 seconds or the program did not
// end in 30 seconds after the last step (it is ended; the screen is written
// all the same).
#include <windows.h>

#include <cstdint>
#include <cwchar>
#include <cstring>
#include <string>

namespace {

// The pseudo console's calls, taken from kernel32 at run time: the headers
// of older toolchains lack them.
using pseudo_console = void*;
using create_pseudo_console = HRESULT(WINAPI*)(COORD, HANDLE, HANDLE, DWORD, pseudo_console*);
using close_pseudo_console = void(WINAPI*)(pseudo_console);
constexpr DWORD_PTR attribute_pseudo_console = 0x00020016;

// The first argument of the inner helper.
const std::wstring inner = L"--inside";

// How long a wait for the screen, or for the end, may take.
constexpr DWORD time_limit = 30000;  // milliseconds

constexpr SHORT columns = 80;
constexpr SHORT rows = 40;

BOOL WINAPI ignore_event(DWORD) {
    return TRUE;
}

std::string utf8(const std::wstring& wide) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                      nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    if (n > 0)
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), &text[0], n,
                            nullptr, nullptr);
    return text;
}

// The screen's rows, trimmed, as the helper writes them.
std::string screen(HANDLE output) {
    std::string text;
    std::string blank;
    for (SHORT y = 0; y < rows; ++y) {
        wchar_t row[columns];
        DWORD got = 0;
        if (!ReadConsoleOutputCharacterW(output, row, columns, COORD{0, y}, &got)) break;
        std::wstring line(row, got);
        line.erase(line.find_last_not_of(L' ') + 1);
        if (line.empty()) {
            blank += "\n";
        } else {
            text += blank + utf8(line) + "\n";
            blank.clear();
        }
    }
    return text;
}

// Drains what the pseudo console renders for a terminal: unread, it would
// stop the console.
DWORD WINAPI drain(void* pipe) {
    char data[4096];
    DWORD got = 0;
    while (ReadFile(pipe, data, sizeof data, &got, nullptr) && got > 0) {
    }
    return 0;
}

// Types text (UTF-16 units, "\r" for Enter, 0x1A for Ctrl-Z) as key
// presses into the console's input, past its terminal's input parser.
bool type(HANDLE input, const std::wstring& text) {
    for (const wchar_t c : text) {
        INPUT_RECORD keys[2] = {};
        for (int i = 0; i < 2; ++i) {
            KEY_EVENT_RECORD& key = keys[i].Event.KeyEvent;
            keys[i].EventType = KEY_EVENT;
            key.bKeyDown = i == 0;
            key.wRepeatCount = 1;
            key.wVirtualKeyCode = c == L'\r' ? VK_RETURN : c == 0x1A ? 'Z' : 0;
            key.dwControlKeyState = c == 0x1A ? LEFT_CTRL_PRESSED : 0;
            key.uChar.UnicodeChar = c;
        }
        DWORD written = 0;
        if (!WriteConsoleInputW(input, keys, 2, &written) || written != 2) return false;
    }
    return true;
}

std::wstring command_line(int argc, wchar_t** argv, int first) {
    std::wstring line;
    for (int i = first; i < argc; ++i) {
        const std::wstring arg = argv[i];
        if (i > first) line += L' ';
        line += arg.find(L' ') == std::wstring::npos ? arg : L'"' + arg + L'"';
    }
    return line;
}

// Runs the steps from argv[0] up to "--" against the running program.
int take_steps(wchar_t** steps, int count, HANDLE input, HANDLE output, HANDLE child) {
    for (int i = 0; i < count; ++i) {
        const std::wstring step = steps[i];
        if (step.rfind(L"wait=", 0) == 0) {
            const std::string text = utf8(step.substr(5));
            DWORD tries = 0;
            while (screen(output).find(text) == std::string::npos) {
                if (++tries > time_limit / 10 || WaitForSingleObject(child, 10) == WAIT_OBJECT_0)
                    return 4;
            }
        } else if (step == L"break") {
            if (!GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) return 3;
        } else if (step.rfind(L"line=", 0) == 0) {
            if (!type(input, step.substr(5) + L"\r")) return 3;
        } else if (step == L"end") {
            if (!type(input, L"\x1a\r")) return 3;
        }
    }
    return 0;
}

// The inner helper, first in the console: opens the console's input and
// screen, waits until the event (its handle's value in event) is set, then
// runs the program with them as its standard handles; returns its status.
int run_inside(const wchar_t* event, wchar_t* line) {
    SetConsoleCtrlHandler(ignore_event, TRUE);
    SECURITY_ATTRIBUTES inherited = {sizeof inherited, nullptr, TRUE};
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
    const HANDLE input = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, share, &inherited,
                                     OPEN_EXISTING, 0, nullptr);
    const HANDLE output = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, share, &inherited,
                                      OPEN_EXISTING, 0, nullptr);
    WaitForSingleObject(
        reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(std::wcstoull(event, nullptr, 10))),
        INFINITE);
    STARTUPINFOW start = {};
    start.cb = sizeof start;
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdInput = input;
    start.hStdOutput = output;
    start.hStdError = output;
    PROCESS_INFORMATION child = {};
    if (input == INVALID_HANDLE_VALUE || output == INVALID_HANDLE_VALUE ||
        !CreateProcessW(nullptr, line, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &start, &child))
        return 3;
    WaitForSingleObject(child.hProcess, INFINITE);
    DWORD code = 255;
    GetExitCodeProcess(child.hProcess, &code);
    return static_cast<int>(code);
}

// Starts the inner helper in a new pseudo console, joins the console and
// takes the steps.
int run(int argc, wchar_t** argv) {
    int first = 1;
    while (first < argc && std::wcscmp(argv[first], L"--") != 0) ++first;
    if (first + 1 >= argc) return 2;
    const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    const auto create = reinterpret_cast<create_pseudo_console>(
        reinterpret_cast<void*>(GetProcAddress(kernel, "CreatePseudoConsole")));
    const auto close = reinterpret_cast<close_pseudo_console>(
        reinterpret_cast<void*>(GetProcAddress(kernel, "ClosePseudoConsole")));
    HANDLE in_read, in_write, out_read, out_write;
    pseudo_console console = nullptr;
    SECURITY_ATTRIBUTES inherited = {sizeof inherited, nullptr, TRUE};
    const HANDLE go = CreateEventW(&inherited, TRUE, FALSE, nullptr);
    if (create == nullptr || close == nullptr || go == nullptr ||
        !CreatePipe(&in_read, &in_write, nullptr, 0) ||
        !CreatePipe(&out_read, &out_write, nullptr, 0) ||
        create(COORD{columns, rows}, in_read, out_write, 0, &console) != S_OK)
        return 3;
    CreateThread(nullptr, 0, drain, out_read, 0, nullptr);

    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::string list_space(size, '\0');
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(&list_space[0]);
    STARTUPINFOEXW start = {};
    start.StartupInfo.cb = sizeof start;
    start.StartupInfo.dwFlags = STARTF_USESTDHANDLES;  // none: the inner helper opens them
    start.lpAttributeList = list;
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring line = L'"' + std::wstring(self) + L"\" " + inner + L' ' +
                        std::to_wstring(reinterpret_cast<std::uintptr_t>(go)) + L' ' +
                        command_line(argc, argv, first + 1);
    PROCESS_INFORMATION helper = {};
    if (!InitializeProcThreadAttributeList(list, 1, 0, &size) ||
        !UpdateProcThreadAttribute(list, 0, attribute_pseudo_console, console, sizeof console,
                                   nullptr, nullptr) ||
        !CreateProcessW(nullptr, &line[0], nullptr, nullptr, TRUE,
                        EXTENDED_STARTUPINFO_PRESENT | CREATE_SUSPENDED, nullptr, nullptr,
                        &start.StartupInfo, &helper))
        return 3;
    // The inner helper and the program in a job, to end both on a timeout.
    const HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (job == nullptr || !AssignProcessToJobObject(job, helper.hProcess)) return 3;
    ResumeThread(helper.hThread);
    // This helper joins the console too, to read the screen and send the
    // events, which it ignores itself.
    const HANDLE standard_output = GetStdHandle(STD_OUTPUT_HANDLE);
    FreeConsole();
    bool joined = false;
    for (int tries = 0; tries < 2000 && !joined; ++tries)
        joined = AttachConsole(helper.dwProcessId) != 0 || (Sleep(5), false);
    SetConsoleCtrlHandler(ignore_event, TRUE);
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
    const HANDLE input = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, share, nullptr,
                                     OPEN_EXISTING, 0, nullptr);
    const HANDLE output = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, share, nullptr,
                                      OPEN_EXISTING, 0, nullptr);
    for (int i = 1; i < first; ++i)
        if (std::wcsncmp(argv[i], L"cp=", 3) == 0)
            SetConsoleOutputCP(static_cast<UINT>(_wtoi(argv[i] + 3)));
    SetEvent(go);
    int status = joined && input != INVALID_HANDLE_VALUE && output != INVALID_HANDLE_VALUE
                     ? take_steps(argv + 1, first - 1, input, output, helper.hProcess)
                     : 3;
    if (status == 0 && WaitForSingleObject(helper.hProcess, time_limit) != WAIT_OBJECT_0)
        status = 4;
    if (status != 0) TerminateJobObject(job, 255);
    WaitForSingleObject(helper.hProcess, INFINITE);
    DWORD code = 255;
    GetExitCodeProcess(helper.hProcess, &code);
    const std::string text = screen(output);
    DWORD written = 0;
    WriteFile(standard_output, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    close(console);
    return status != 0 ? status : static_cast<int>(code);
}

}  // namespace

int main() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argv == nullptr) return 2;
    if (argc > 3 && inner == argv[1]) {
        std::wstring line = command_line(argc, argv, 3);
        return run_inside(argv[2], &line[0]);
    }
    return run(argc, argv);
}
