// SPDX-License-Identifier: MIT
// The Windows suite's swapper: for the milliseconds given, swaps the names
// of two files again and again, each swap three renames through a third
// name (Windows has no exchange in one step), as fast as it can. A rename
// that fails (the file is in use, or gone) is passed over, the first one
// undone when the second fails; a name found missing before a swap (a
// sweep took the empty file) gets a new empty file. Use:
// swap MILLISECONDS A B SPARE. Prints the count of swaps done.
#include <windows.h>

#include <cstdio>
#include <cstdlib>

namespace {

void make_empty_when_missing(const char* name) {
    const HANDLE h = CreateFileA(name, GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) return 2;
    const char* a = argv[2];
    const char* b = argv[3];
    const char* spare = argv[4];
    const ULONGLONG end = GetTickCount64() + std::strtoull(argv[1], nullptr, 10);
    unsigned long swaps = 0;
    while (GetTickCount64() < end) {
        make_empty_when_missing(a);
        make_empty_when_missing(b);
        if (!MoveFileExA(a, spare, 0)) continue;
        if (!MoveFileExA(b, a, 0)) {
            MoveFileExA(spare, a, 0);
            continue;
        }
        if (MoveFileExA(spare, b, 0)) ++swaps;
    }
    std::printf("%lu\n", swaps);
    return 0;
}
