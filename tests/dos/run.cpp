// SPDX-License-Identifier: MIT
// RUN.EXE: runs one DOS program with its standard input, output and error
// on files and records how it ended, because a DOS shell can't redirect the
// standard error. Built as the DOS programs are, over the host's int21.h.
//
// Usage: RUN casefile
// The case file holds seven fields, each ended by a zero byte: the program's
// path, its command tail (at most 126 bytes, without the count and the
// carriage return), the standard input's file, the standard output's file,
// the standard error's file, the status file, and the memory to leave the
// program: a number of paragraphs in hexadecimal, or empty for all there
// is. An empty stream field leaves that handle as the runner got it; the
// files of the output fields are created or truncated, except that an
// output field beginning with "<" opens the existing file named after it
// for reading only, so that every write to that handle fails.
//
// The status file receives five bytes: the program's exit code and the way
// it ended (int 21h function 4Dh: 0 normal, 1 Ctrl-C, 2 critical error,
// 3 resident); then what the program's critical-error handler answered
// (below), 1 when that handler kept every register it must keep, else 0;
// and 1 when the critical-error vector (int 24h) after the run is the one
// before it, else 0. When the runner itself fails (case file unreadable, a
// stream can't be opened, the program can't be started), no status file is
// made, the handles are put back and the runner exits with code 254.
//
// While the program runs, the runner watches its calls of int 21h: when it
// ends by function 4Ch with a critical-error vector of its own (not the one
// it was started with), that handler is called there, before DOS takes the
// program's memory back, as DOS calls it for a write-protected disk: AH
// 3Fh (a disk error while writing the data area; fail, retry and ignore
// allowed), AL 0 (drive A:), DI 0 (write-protected), and the flags, CS and
// IP on the stack as an interrupt leaves them; BP:SI, where DOS points at
// the device's header, and the other registers hold marks, which the
// handler must keep. Its answer is AL afterwards; FFh when the program
// ended another way, or kept the vector it was started with.
#include <cstdint>

#include "int21.h"
#include "start.h"

// What the watch on function 4Ch found, and the vectors it compares
// (offset, segment); the names are the assembly's below.
extern "C" {
std::uint16_t vector_before[2];
std::uint16_t handler_at[2];
std::uint16_t stack_before;
std::uint8_t critical_answer;
std::uint8_t critical_kept;
void watch_end();
}

// The watch on int 21h, in the code segment with what it needs to find the
// runner's data and DOS: a program's call passes on to DOS unchanged, but
// for function 4Ch its critical-error handler is called first, with marked
// registers, and what it answers and keeps is noted.
asm(R"(
    .text
    .code16
    .globl watch_end
watch_end:
    cmp $0x4c, %ah
    je 1f
    ljmp *%cs:dos_entry
1:  pushal
    push %ds
    push %es
    mov %cs:runner_data, %ds
    mov %sp, stack_before
    xor %ax, %ax
    mov %ax, %es
    les %es:0x24*4, %bx
    mov %bx, handler_at
    mov %es, handler_at+2
    cmp vector_before, %bx
    jne 2f
    mov %es, %ax
    cmp vector_before+2, %ax
    je 3f
2:  push $0x7777
    pop %es
    mov $0x3f00, %ax
    mov $0x1111, %bx
    mov $0x2222, %cx
    mov $0x3333, %dx
    mov $0x4444, %si
    xor %di, %di
    mov $0x6666, %bp
    pushf
    cli
    lcall *handler_at
    push %ax
    mov %ds, %ax
    cmp %cs:runner_data, %ax
    pop %ax
    mov %cs:runner_data, %ds
    mov %al, critical_answer
    jne 3f
    cmp $0x1111, %bx
    jne 3f
    cmp $0x2222, %cx
    jne 3f
    cmp $0x3333, %dx
    jne 3f
    cmp $0x4444, %si
    jne 3f
    test %di, %di
    jne 3f
    cmp $0x6666, %bp
    jne 3f
    mov %es, %ax
    cmp $0x7777, %ax
    jne 3f
    cmp stack_before, %sp
    jne 3f
    movb $1, critical_kept
3:  mov stack_before, %sp
    pop %es
    pop %ds
    popal
    ljmp *%cs:dos_entry

    .globl dos_entry, runner_data
dos_entry: .word 0, 0
runner_data: .word 0
    .code16gcc
)");

namespace {

enum field { program, tail, input, output, error, status, memory, fields };

char case_text[1024];
const char* field_at[fields];
std::uint16_t saved[3] = {0xFFFF, 0xFFFF, 0xFFFF};  // the handles put aside
std::uint8_t command[128];                          // count, text, CR
std::uint8_t blank_fcb[16] = {0, ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
// The parameter block of function 4B00h: the environment (0: a copy of
// ours), then the far addresses of the tail and of the two FCBs.
struct {
    std::uint16_t environment, tail, tail_segment, fcb1, fcb1_segment, fcb2, fcb2_segment;
} exec_block;

// Calls DOS with AX, BX, CX and DX; AX afterwards in *result. True on
// success.
bool dos(std::uint16_t ax, std::uint16_t bx, std::uint16_t cx, std::uint16_t dx,
         std::uint16_t* result = nullptr) {
    dos_registers r{ax, bx, cx, dx};
    const bool ok = int21(&r);
    if (result != nullptr) *result = r.ax;
    return ok;
}

std::uint16_t data_segment() {
    std::uint16_t ds;
    asm("mov %%ds, %0" : "=r"(ds));
    return ds;
}

// The word at segment:offset.
std::uint16_t peek(std::uint16_t segment, std::uint16_t offset) {
    std::uint16_t word;
    asm volatile("mov %1, %%fs\n\tmovw %%fs:(%2), %0" : "=r"(word) : "r"(segment), "b"(offset));
    return word;
}

// The segment of the runner's program segment prefix (function 62h).
std::uint16_t own_psp() {
    dos_registers r{0x6200, 0, 0, 0};
    int21(&r);
    return r.bx;
}

// Function 4Ah on the runner's own block, from its program segment prefix
// up to the end of the data segment, so that the program can be loaded.
bool give_back_memory() {
    const std::uint16_t psp = own_psp(), top = peek(psp, 2), ds = data_segment();
    // As the start-up code took it: at most 0FFFh paragraphs of data.
    const auto end = static_cast<std::uint16_t>(top - ds > 0x0FFF ? ds + 0x0FFF : top);
    bool carry;
    asm volatile("pushw %%es\n\tmov %1, %%es\n\tint $0x21\n\tpopw %%es"
                 : "=@ccc"(carry)
                 : "r"(psp), "a"(0x4A00), "b"(static_cast<std::uint16_t>(end - psp))
                 : "memory");
    return !carry;
}

// Reads the case file, named by the first word of the command tail, and
// points field_at at its fields; false when it holds fewer.
bool read_case() {
    int length = 0;
    for (int i = 1; i <= command_tail[0]; ++i) {
        const char c = static_cast<char>(command_tail[i]);
        if (c == ' ' || c == '\t') {
            if (length == 0) continue;
            break;
        }
        if (c == '\r') break;
        case_text[length++] = c;
    }
    case_text[length] = 0;
    std::uint16_t handle, got;
    if (!dos(0x3D00, 0, 0, offset_of(case_text), &handle)) return false;
    const bool ok = dos(0x3F00, handle, sizeof case_text, offset_of(case_text), &got);
    dos(0x3E00, handle, 0, 0);
    if (!ok) return false;
    const char* at = case_text;
    for (int f = 0; f < fields; ++f) {
        field_at[f] = at;
        while (at < case_text + got && *at != 0) ++at;
        if (at++ == case_text + got) return false;
    }
    return true;
}

// The program's command tail and parameter block; false when too long.
bool build_tail() {
    std::uint8_t n = 0;
    for (const char* c = field_at[tail]; *c != 0; ++c) {
        if (n == 126) return false;
        command[++n] = static_cast<std::uint8_t>(*c);
    }
    command[0] = n;
    command[n + 1] = '\r';
    const std::uint16_t ds = data_segment();
    exec_block = {0, offset_of(command), ds, offset_of(blank_fcb), ds, offset_of(blank_fcb), ds};
    return true;
}

// Leaves the program as many paragraphs as the memory field asks for,
// besides the copy of the environment that DOS makes for it: what lies
// beyond them in the largest free block is allocated here and kept until
// the runner ends.
bool limit_memory() {
    if (*field_at[memory] == 0) return true;
    std::uint16_t leave = 0;
    for (const char* c = field_at[memory]; *c != 0; ++c) {
        if (*c >= '0' && *c <= '9') leave = static_cast<std::uint16_t>(leave << 4 | (*c - '0'));
        else if (*c >= 'A' && *c <= 'F')
            leave = static_cast<std::uint16_t>(leave << 4 | (*c - 'A' + 10));
        else return false;
    }
    // The environment's size, in its memory control block, and that block.
    const std::uint16_t environment = peek(own_psp(), 0x2C);
    leave = static_cast<std::uint16_t>(leave + peek(environment - 1, 3) + 1);
    dos_registers r{0x4800, 0xFFFF, 0, 0};  // fails, giving the largest block
    int21(&r);
    if (r.bx < leave) return false;
    const std::uint16_t rest = static_cast<std::uint16_t>(r.bx - leave - 1);
    return rest == 0 || dos(0x4800, rest, 0, 0);
}

// Puts the file of the handle's field on it (opened by function, or read
// only for a name after "<"), keeping the old one in saved; nothing for an
// empty field.
bool redirect(int handle, std::uint16_t function) {
    const char* name = field_at[input + handle];
    if (*name == 0) return true;
    if (*name == '<') {
        ++name;
        function = 0x3D00;
    }
    std::uint16_t file, old;
    if (!dos(function, 0, 0, offset_of(name), &file)) return false;
    bool ok = dos(0x4500, static_cast<std::uint16_t>(handle), 0, 0, &old);
    if (ok) {
        saved[handle] = old;
        ok = dos(0x4600, file, static_cast<std::uint16_t>(handle), 0);
    }
    dos(0x3E00, file, 0, 0);
    return ok;
}

// Puts every redirected standard handle back and closes its duplicate.
void restore_handles() {
    for (std::uint16_t handle = 0; handle < 3; ++handle) {
        if (saved[handle] == 0xFFFF) continue;
        dos(0x4600, saved[handle], handle, 0);
        dos(0x3E00, saved[handle], 0, 0);
        saved[handle] = 0xFFFF;
    }
}

// Function 4B00h. DOS keeps no register across it but CS and IP, so the
// stack's place waits in the code segment.
bool run_program() {
    bool carry;
    asm volatile(R"(
        pushal
        pushw %%ds
        pushw %%es
        mov %%ss, %%cs:.Lsaved_ss%=
        mov %%esp, %%cs:.Lsaved_esp%=
        int $0x21
        mov %%cs:.Lsaved_ss%=, %%ss
        mov %%cs:.Lsaved_esp%=, %%esp
        popw %%es
        popw %%ds
        popal
        jmp .Lran%=
    .Lsaved_ss%=: .word 0
    .Lsaved_esp%=: .long 0
    .Lran%=:
        cld)"
                 : "=@ccc"(carry)
                 : "a"(0x4B00), "b"(offset_of(&exec_block)), "d"(offset_of(field_at[program]))
                 : "memory");
    return !carry;
}

std::uint16_t code_segment() {
    std::uint16_t cs;
    asm("mov %%cs, %0" : "=r"(cs));
    return cs;
}

// Points the vector of int 21h at segment:offset (function 25h).
void set_dos_vector(std::uint16_t segment, std::uint16_t offset) {
    asm volatile("pushw %%ds\n\tmov %0, %%ds\n\tint $0x21\n\tpopw %%ds"
                 :
                 : "r"(segment), "a"(0x2521), "d"(offset)
                 : "memory");
}

// Whether the critical-error vector (int 24h) in the interrupt table is
// vector, offset first.
bool same_critical_vector(const std::uint16_t vector[2]) {
    return peek(0, 0x24 * 4) == vector[0] && peek(0, 0x24 * 4 + 2) == vector[1];
}

// Runs the program with the watch on its end in place (see the head of this
// file). *restored: whether the critical-error vector is the same after it.
bool run_watched(bool* restored) {
    vector_before[0] = peek(0, 0x24 * 4);
    vector_before[1] = peek(0, 0x24 * 4 + 2);
    critical_answer = 0xFF;
    critical_kept = 0;
    const std::uint16_t dos_offset = peek(0, 0x21 * 4), dos_segment = peek(0, 0x21 * 4 + 2);
    asm volatile(
        "movw %0, %%cs:dos_entry\n\tmovw %1, %%cs:dos_entry+2\n\tmovw %%ds, %%cs:runner_data"
        :
        : "r"(dos_offset), "r"(dos_segment)
        : "memory");
    set_dos_vector(code_segment(),
                   static_cast<std::uint16_t>(reinterpret_cast<std::uintptr_t>(&watch_end)));
    const bool ran = run_program();
    set_dos_vector(dos_segment, dos_offset);
    *restored = same_critical_vector(vector_before);
    return ran;
}

// Writes how the program ended (function 4Dh) and what the watch found to
// the status file.
bool write_status(std::uint16_t how, bool restored) {
    const std::uint8_t record[5] = {static_cast<std::uint8_t>(how),
                                    static_cast<std::uint8_t>(how >> 8), critical_answer,
                                    critical_kept, restored};
    std::uint16_t handle, written;
    if (!dos(0x3C00, 0, 0, offset_of(field_at[status]), &handle)) return false;
    const bool ok =
        dos(0x4000, handle, sizeof record, offset_of(record), &written) && written == sizeof record;
    return dos(0x3E00, handle, 0, 0) && ok;
}

bool run_case() {
    if (!give_back_memory() || !read_case() || !build_tail() || !limit_memory()) return false;
    bool restored = false;
    const bool ran =
        redirect(0, 0x3D00) && redirect(1, 0x3C00) && redirect(2, 0x3C00) && run_watched(&restored);
    std::uint16_t how = 0;
    if (ran) dos(0x4D00, 0, 0, 0, &how);
    restore_handles();
    return ran && write_status(how, restored);
}

}  // namespace

int main() {
    if (run_case()) return 0;
    static const char failure[] = "RUN: can't run the case\r\n";
    dos(0x4000, 2, sizeof failure - 1, offset_of(failure));
    return 254;
}
