// SPDX-License-Identifier: MIT
// The Windows suite's holder: opens a file as another process would while a
// tool works on it, says "held" on its standard output, and keeps the file
// open until its standard input ends. Use: hold ACCESS NAME, ACCESS being r
// (read data), w (write data), d (delete) or a (read attributes only); the
// file is shared with every kind of access. Status 0, or 1 when the file
// could not be opened.
#include <windows.h>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    DWORD access = 0;
    switch (argv[1][0]) {
        case 'r':
            access = GENERIC_READ;
            break;
        case 'w':
            access = GENERIC_WRITE;
            break;
        case 'd':
            access = DELETE;
            break;
        case 'a':
            access = FILE_READ_ATTRIBUTES;
            break;
        default:
            return 2;
    }
    const HANDLE h =
        CreateFileA(argv[2], access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return 1;
    std::fputs("held\n", stdout);
    std::fflush(stdout);
    char line[64];
    while (std::fgets(line, sizeof line, stdin) != nullptr) {
    }
    CloseHandle(h);
    return 0;
}
