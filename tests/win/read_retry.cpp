// SPDX-License-Identifier: MIT
// The Windows suite's test of the console read that an interrupt cuts
// short: read_console over a stand-in for ReadFile that plays a table of
// reads, each returning bytes, no byte or a failure, and raising Ctrl-C or
// another event during the read, or after it, as the system's own thread
// does: while read_console waits for the handler, or once that wait has
// given up. The stand-in for the wait raises those in that order, so no
// case depends on how long anything takes. Prints each case that fails;
// status 0 when all pass, 1 else.
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "host.h"
#include "win32.h"

namespace {

enum class when { never, during, after, late, before };

// One read of the stand-in: its result, and the event it raises.
struct step {
    BOOL ok;
    const char* bytes;
    DWORD event;
    when raised;
};

struct test_case {
    const char* label;
    step steps[3];
    int reads;        // the reads read_console should make
    bool ok;          // what it should return
    const char* got;  // and the bytes it should give
    int calls = 1;    // the calls of read_console, one after the other
};

constexpr DWORD c = CTRL_C_EVENT;
constexpr DWORD brk = CTRL_BREAK_EVENT;
constexpr DWORD close = CTRL_CLOSE_EVENT;

const test_case cases[] = {
    {"bytes", {{TRUE, "abc", c, when::never}}, 1, true, "abc"},
    {"the end", {{TRUE, "", c, when::never}}, 1, true, ""},
    {"Ctrl-C during the read",
     {{TRUE, "", c, when::during}, {TRUE, "abc", c, when::never}},
     2,
     true,
     "abc"},
    {"Ctrl-C handled after the read returned",
     {{TRUE, "", c, when::after}, {TRUE, "abc", c, when::never}},
     2,
     true,
     "abc"},
    {"Ctrl-Break during the read",
     {{TRUE, "", brk, when::during}, {TRUE, "abc", c, when::never}},
     2,
     true,
     "abc"},
    {"two interrupts",
     {{TRUE, "", c, when::during}, {TRUE, "", brk, when::after}, {TRUE, "x", c, when::never}},
     3,
     true,
     "x"},
    {"an interrupt, then the end",
     {{TRUE, "", c, when::during}, {TRUE, "", c, when::never}},
     2,
     true,
     ""},
    {"Ctrl-C handled once the wait gave up", {{TRUE, "", c, when::late}}, 1, true, ""},
    // The interrupt handled late does not make the next call read again.
    {"Ctrl-C handled late, then another call",
     {{TRUE, "", c, when::late}, {TRUE, "", c, when::never}},
     2,
     true,
     "",
     2},
    {"an interrupt before the read", {{TRUE, "", c, when::before}}, 1, true, ""},
    {"another event during the read", {{TRUE, "", close, when::during}}, 1, true, ""},
    {"bytes with an interrupt", {{TRUE, "ab", c, when::during}}, 1, true, "ab"},
    {"a failure after an interrupt",
     {{TRUE, "", c, when::during}, {FALSE, "", c, when::never}},
     2,
     false,
     ""},
};

const test_case* current;
int reads;
// The step of the read just made, whose event the wait may raise.
const step* last;
// Whether each wait asked for the handler's time.
bool waits_right;

// The wait for the handler: the event of a step raised after its read
// comes while it waits, or just after it gave up.
DWORD WINAPI wait_stand_in(HANDLE interrupted, DWORD milliseconds) {
    waits_right = waits_right && milliseconds == handler_wait;
    if (last != nullptr && last->raised == when::after) ignore_break(last->event);
    const DWORD result = WaitForSingleObject(interrupted, 0);
    if (last != nullptr && last->raised == when::late) ignore_break(last->event);
    return result;
}

BOOL WINAPI stand_in(HANDLE, LPVOID data, DWORD size, LPDWORD count, LPOVERLAPPED) {
    *count = 0;
    if (reads >= 3 || current->steps[reads].bytes == nullptr) return FALSE;
    const step& s = current->steps[reads++];
    last = &s;
    const DWORD n = static_cast<DWORD>(std::strlen(s.bytes));
    if (n > size) return FALSE;
    std::memcpy(data, s.bytes, n);
    if (s.raised == when::during) ignore_break(s.event);
    *count = n;
    return s.ok;
}

bool passes(const test_case& t) {
    current = &t;
    reads = 0;
    last = nullptr;
    waits_right = true;
    if (t.steps[0].raised == when::before) ignore_break(t.steps[0].event);
    char data[16] = {};
    DWORD count = 0;
    bool ok = true;
    for (int call = 0; call < t.calls && ok; ++call)
        ok = read_console(nullptr, data, sizeof data, &count, stand_in, wait_stand_in);
    const bool right =
        waits_right && ok == t.ok && reads == t.reads &&
        (!ok || (count == std::strlen(t.got) && std::memcmp(data, t.got, count) == 0));
    if (!right)
        std::printf("%s: returned %d after %d reads, %lu bytes\n", t.label, ok, reads,
                    static_cast<unsigned long>(count));
    return right;
}

}  // namespace

int main() {
    ignore_interrupt();
    int failed = 0;
    for (const test_case& t : cases) failed += passes(t) ? 0 : 1;
    std::printf("%d of %d cases passed\n",
                static_cast<int>(sizeof cases / sizeof cases[0]) - failed,
                static_cast<int>(sizeof cases / sizeof cases[0]));
    return failed == 0 ? 0 : 1;
}
