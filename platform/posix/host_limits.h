// Limits of a POSIX host.
#pragma once

#include <cstddef>

// Bytes of a working path, the terminating zero included.
constexpr std::size_t path_buffer_size = 4096;
