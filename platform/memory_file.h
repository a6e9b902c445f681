// SPDX-License-Identifier: MIT
// A file in the caller's memory, for the streams that stand on memory in
// the place of a handle (stream_open_memory and the others of stream.h):
// the tests and the fuzz targets run a tool's code on it in the process,
// and it takes reads, writes and positions as a file on a disk of its
// capacity does, so the tool meets the same results as on a disk.
#pragma once

#include <cstddef>
#include <cstdint>

struct memory_file {
    const std::uint8_t* data;  // what reads see
    std::uint8_t* writable;    // the same bytes when writes are allowed
    std::size_t length;        // bytes that hold the file's contents
    std::size_t capacity;      // bytes the file may ever hold
    std::uint32_t position;
};

// Reads as os_read does (host.h): up to size bytes from the position;
// the count, 0 at or beyond the end.
long memory_read(memory_file* m, void* data, std::size_t size);

// Writes as os_write does: up to the capacity, with zero bytes in any gap
// that a position beyond the length left; the count, or -1 when the file
// takes no writes or is full at the position.
long memory_write(memory_file* m, const void* data, std::size_t size);
