// SPDX-License-Identifier: MIT
// Replays a fuzz target's inputs without libFuzzer: every argument is a file
// or a folder of files, and each file is handed to the target once, in the
// order of its name. A failing input ends the run through the target's own
// abort; a run that found no input at all fails too, so an emptied corpus
// does not pass unnoticed.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> inputs_of(const fs::path& argument) {
    std::vector<fs::path> files;
    if (fs::is_directory(argument)) {
        for (const fs::directory_entry& e : fs::directory_iterator(argument))
            if (e.is_regular_file()) files.push_back(e.path());
        std::sort(files.begin(), files.end());
    } else {
        files.push_back(argument);
    }
    return files;
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t replayed = 0;
    for (int i = 1; i < argc; ++i) {
        for (const fs::path& file : inputs_of(argv[i])) {
            // A block of exactly the input's size, as libFuzzer gives, so
            // that a read past the end is caught under the sanitizers.
            std::ifstream in(file, std::ios::binary);
            const auto size = static_cast<std::size_t>(fs::file_size(file));
            std::unique_ptr<std::uint8_t[]> data(new std::uint8_t[size]);
            if (!in.read(reinterpret_cast<char*>(data.get()), static_cast<std::streamsize>(size))) {
                std::fprintf(stderr, "can't read %s\n", file.string().c_str());
                return 1;
            }
            LLVMFuzzerTestOneInput(data.get(), size);
            ++replayed;
        }
    }
    std::printf("replayed %zu inputs\n", replayed);
    return replayed == 0 ? 1 : 0;
}
