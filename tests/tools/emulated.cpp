// SPDX-License-Identifier: MIT
// A launcher of the end-to-end suite on another processor: runs GUEST, a
// program built for it, under the user-mode emulator EMULATOR with that
// processor's libraries from SYSROOT, with this launcher's arguments and
// its argv[0]. Linked static, it leaves the LD_PRELOAD that a test sets to
// the guest's own loader.
#include <unistd.h>

#include <cstdio>
#include <vector>

int main(int argc, char **argv) {
    static char emulator[] = EMULATOR, sysroot[] = SYSROOT, guest[] = GUEST;
    static char prefix[] = "-L", name[] = "-0";
    std::vector<char *> args{emulator, prefix, sysroot, name, argv[0], guest};
    args.insert(args.end(), argv + 1, argv + argc);
    args.push_back(nullptr);
    execv(emulator, args.data());
    std::perror(emulator);
    return 127;
}
