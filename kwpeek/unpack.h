// SPDX-License-Identifier: MIT
// Unpacking of DOS executables compressed by the LZEXE packer (formats 0.90
// and 0.91): recognition from the first 32 bytes, the rebuilt relocation
// table and header (exehdr.cpp), the decoder of the compressed load image
// (decode.cpp), and the step that turns a packed file into a temporary
// plain executable for the scanner (unpack.cpp). Everything here works on
// fixed, static storage.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host.h"  // input_buffer_size, the temporary file's buffer sizes

struct byte_stream;

// Word indexes of the DOS executable header.
enum header_word : unsigned {
    e_magic,
    e_cblp,
    e_cp,
    e_crlc,
    e_cparhdr,
    e_minalloc,
    e_maxalloc,
    e_ss,
    e_sp,
    e_csum,
    e_ip,
    e_cs,
    e_lfarlc,
    e_ovno
};

// The record that carries one packed file's headers and sizes between the
// steps below. Overwritten for each packed file.
struct unpacker_state_record {
    std::int32_t image_size;          // bytes of the decoded load image
    std::uint16_t input_header[16];   // the packed file's first 32 bytes
    std::uint16_t output_header[16];  // the unpacked file's header
    std::uint16_t load_size;          // paragraphs the packed program asks for
    std::uint16_t stub_info[8];       // the packer's stub information block
};
extern unpacker_state_record unpacker_state;

// Reads the first 32 bytes of input (positioned at the file's start) into
// input_header and, when all arrived, copies them to output_header. Returns
// 0 for a packed executable, setting format to 90 ("LZ09") or 91 (any other
// signature); 1 otherwise, leaving format alone. Prints nothing.
std::uint16_t read_packed_header(std::uint16_t* format, byte_stream* input);

// Reads the stub information block and the relocation table of the given
// format from input, writes the entries from byte 28 of output and zero
// bytes up to the next multiple of 512, and sets load_size, stub_info and
// the output fields e_ip, e_cs, e_sp, e_ss, e_lfarlc, e_crlc, e_cparhdr.
// Returns 0, or prints "error at relocation table.\n" and returns 1 when the
// table can't be read to its end or its entries can't be written. A failed
// zero fill shows only in output's error flag. A 0.90 table cut short fails
// as soon as it runs out, except in its last group, which is not tested: its
// missing words read as 0xFFFF.
std::uint16_t rebuild_relocations(byte_stream* output, std::uint16_t format, byte_stream* input);

// The two table readers, with the stub position stub (bytes): position
// input at the table, write its entries at output's position, set
// output_header[e_crlc]. Return 0, or 1 when input ran out or output failed.
std::uint16_t copy_relocations_090(byte_stream* output, byte_stream* input, std::uint32_t stub);
std::uint16_t copy_relocations_091(byte_stream* output, byte_stream* input, std::uint32_t stub);

// Completes the size and memory fields of output_header from image_size and
// load_size and writes its first 28 bytes at position 0 of output, leaving
// output at 28. Write failures show in output's error flag.
void write_output_header(byte_stream* output);

// The source of the decoder's flag bits, least significant bit first.
struct bit_reader {
    byte_stream* stream;       // borrowed
    std::uint16_t bit_buffer;  // the bits of the control word not yet taken
    std::uint8_t bits_left;    // 1 to 16
};

// Stores the stream, loads the first control word, sets bits_left to 16.
void init_bit_reader(bit_reader* reader, byte_stream* stream);

// The largest load image that image_size holds: 2^31 - 1 bytes.
constexpr std::uint32_t image_size_limit = 0x7FFFFFFF;

// True when an image of which written bytes have gone to the output and
// held bytes wait in the window is within image_size_limit. Never wraps.
bool image_within_limit(std::uint32_t written, std::size_t held);

// Decodes the compressed load image of the file described by unpacker_state
// from input into output at output_header[e_cparhdr] * 16, showing a
// progress display of its own unless quiet, whatever decodes came before.
// Returns 0 and sets image_size on reaching the end code; prints
// "\nread error\n" (input ran out or failed, a match reaches before the
// decoded bytes, or the image grows past image_size_limit) or
// "\nwrite error\n" and returns 1 otherwise. Leaves both streams open.
std::uint16_t decode_image(byte_stream* output, byte_stream* input);

// Unpacks the packed executable on input, whose header read_packed_header
// has just taken and recognised as format, into output, which may be any
// stream that takes writes and seeks: the relocation table, the zero fill,
// the image and the header. Returns 0 with output positioned at byte 0.
// Returns 1 after the message of the step that failed (see above; a failed
// zero fill, image or header write is "\nwrite error\n"), output then being
// incomplete. Closes neither stream.
std::uint16_t unpack_stream(byte_stream* output, std::uint16_t format, byte_stream* input);

// The template of the temporary names: where the host's temporary files
// are named, the driver makes each file's name from it in the current
// directory, and the unpacking makes fresh ones from it when that name is
// found taken or the file goes to the system's folder for temporary files.
constexpr char temporary_template[] = "idXXXXXX";

// Offers the file at path, a host name, to the unpacking; shown is the name
// its messages give. An input that can't be rewound (a FIFO, a device) is
// never unpacked, whatever its first bytes. When it is a packed executable,
// the temporary file is created as stream_create_temporary (stream.h)
// creates it, in the current directory, else in the system's folder for
// temporary files: where the host's temporary files are named,
// temporary_name, a buffer of name_size bytes, holds on entry the unique
// name the driver made and then the name the file was created under; where
// they are nameless, there is none to delete afterwards. When it can be
// created in neither place, prints "Can't make temporary file\n" and ends
// the process with status 1. When the file unpacks completely, returns the
// temporary file, positioned at byte 0; the caller closes it and deletes it
// with remove_temporary_file (tempname.h) and temporary_name.
// Otherwise returns null, having deleted any file it created and closed the
// temporary file's stream; a temporary file that could not be written whole
// (zero fill, image or header) is such a failure, after "\nwrite error\n".
// The input stream is then handed to *plain, positioned at byte 0 with its
// flags cleared, for the caller to scan and close, so that each file is
// opened once (a FIFO keeps its contents); with plain null it is closed.
// When path can't be opened, prints "'%s' :not found\n" with shown and ends
// the process with status 1.
byte_stream* unpack_to_temporary(char* temporary_name, std::size_t name_size, const char* path,
                                 const char* shown, byte_stream** plain = nullptr);
