// Fuzz target for the unpacking: any bytes, offered as a file, must come
// back as an unpacked executable or as nothing, without a crash, a read or
// write out of bounds, or a temporary file left behind. Run it in an empty
// scratch directory: the input file and the temporary files go there.
#include <dirent.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "stream.h"
#include "system.h"
#include "unpack.h"

namespace {

std::uint8_t input_storage[stream_buffer_size];
std::uint8_t temporary_storage[stream_buffer_size];

// Only the input may be left in the scratch directory.
void check_nothing_left() {
    DIR* dir = opendir(".");
    if (dir == nullptr) abort();
    while (dirent* e = readdir(dir)) {
        const char* n = e->d_name;
        if (std::strcmp(n, ".") != 0 && std::strcmp(n, "..") != 0 &&
            std::strcmp(n, "input.exe") != 0)
            abort();
    }
    closedir(dir);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    quiet_count = 1;
    input_buffer = input_storage;
    temporary_buffer = temporary_storage;
    FILE* f = std::fopen("input.exe", "wb");
    if (f == nullptr || std::fwrite(data, 1, size, f) != size || std::fclose(f) != 0)
        abort();
    char name[] = "idXXXXXX";
    if (!make_temporary_name(name)) abort();
    if (byte_stream* s = unpack_to_temporary(name, "input.exe", "input.exe")) {
        while (stream_getc(s) != -1) {
        }
        stream_close(s);
        fs_remove(name);
    }
    check_nothing_left();
    return 0;
}
