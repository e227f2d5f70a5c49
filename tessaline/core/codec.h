// The compression codec of object files: an LZ77 variant with a window of 8192 bytes, matches of 2
// to 256 bytes, and literal/match flags packed into 16-bit control words interleaved with the data
// bytes. The stream has no header and does not record any length; a reader stops at the end
// marker, and the expanded length travels beside the stream (object_file.cpp).
//
// Stream layout (how a reader takes it):
//   - the stream opens with a control word (16 bits, little-endian); flags are taken from its
//     least significant bit up; as soon as the 16th flag of a word has been taken, the next two
//     bytes are the next control word, read at once, even in the middle of an item;
//   - an item's data bytes follow, in stream order, once all of its flags have been taken.
//   flags    data bytes               item
//   1        L                        literal L
//   0 0 a b  D                        length 2 + 2a + b, distance 256 - D (D = 0: distance 256)
//   0 1      A, B with B % 8 != 0     length B % 8 + 2, distance 8192 - (A + 256 * (B / 8))
//   0 1      A, B with B % 8 == 0, E  E = 0: end of stream; E = 1: no operation;
//                                     E >= 2: length E + 1, distance as above
//   A match appends, byte by byte, the byte `distance` places before the end of the output, so
//   it may overlap what it produces. The writer ends with A = 0xFF, B = 0, E = 0, then flushes the
//   last control word (its flags from bit 0, unused bits zero; a word of zero when the previous
//   word was just completed).
//
// The compressor's output is fixed to the byte: greedy parsing; at each position the longest
// earlier match within 8192 bytes, at most 256 bytes and never past the input's end; of equally
// long candidates the nearest; a match of length 2 only within 255 bytes; the short form for
// lengths 2 to 5 within 255 bytes, the long form otherwise. Every build of the product writes
// the same bytes for the same input. Working memory is bounded whatever the input: about 290 KiB
// (hash heads 160 KiB, chains 32 KiB, pair table 64 KiB, output buffer 32 KiB), less for inputs
// of 32 KiB or less. The decompressor allocates nothing: its state is a few words on the stack.
//
// Both functions keep no state between calls; any thread may call them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tessaline/platform/windows_types.h"

// Compresses `length` bytes into the open file, writing at its current position, in pieces of at
// most a few tens of KiB; the file is neither repositioned nor closed. Returns the number of
// bytes written (saturated at 0xFFFFFFFF), end marker included, or 0 when the working memory
// could not be obtained (nothing written) or a write failed (the file then holds a partial
// stream, which the caller must discard).
DWORD CompressToFile(const void* input, HANDLE file, DWORD length);

// Expands a stream into output[0..capacity). Returns the number of bytes produced, or 0 when the
// stream is damaged: it runs past `length` before its end marker, a match reaches before the
// start of the output, or the output would exceed `capacity`. Never reads outside
// stream[0..length) nor writes outside output[0..capacity); bytes of output past those produced
// may be overwritten with scratch. Safe for untrusted input.
DWORD DecompressBuffer(const void* stream, DWORD length, void* output, DWORD capacity);

namespace tsl::codec {

// The stream's reach: how far back a match may copy from, the farthest reach of the short form
// (and of a match of two bytes), the longest match.
inline constexpr std::size_t kMaxDistance = 8192;
inline constexpr std::size_t kShortDistance = 255;
inline constexpr std::size_t kMaxLength = 256;

// Receives the compressed stream in order, in pieces. Returns false to abandon compression.
class StreamSink {
public:
    StreamSink() = default;
    StreamSink(const StreamSink&) = delete;
    StreamSink& operator=(const StreamSink&) = delete;
    virtual bool write(const BYTE* data, std::size_t size) = 0;

protected:
    ~StreamSink() = default;
};

// The compressor behind CompressToFile. Returns the stream's length, or 0 when memory was
// short or the sink refused a piece. An empty input gives the end marker alone.
std::uint64_t compress(const BYTE* input, std::size_t length, StreamSink& sink);

// The most bytes a stream of `length` bytes can expand to: every item costs at least two flags
// and three data bytes per 256 bytes produced.
constexpr std::uint64_t max_expanded_size(std::uint64_t length) {
    return length * 79 + 1;
}

}  // namespace tsl::codec
