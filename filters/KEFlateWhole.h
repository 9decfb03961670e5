// Whole-stream FlateDecode: for readers that want all of a stream's decoded
// data, the compressed data is read in full and inflated in one call of
// libdeflate, which is much faster than zlib's inflate in chunks. zlib stays
// the reference: whenever libdeflate cannot finish cleanly (damaged or
// truncated data, a bad predictor row, output beyond the bound, a source
// that failed), the same bytes go through the incremental FlateDecode
// filter instead, so that the bytes delivered, the truncation flag and the
// error are always those of the incremental filter.
#pragma once

#include <cstddef>
#include <cstdint>

#include "filters/KEFilter.h"

// The most compressed input the whole-stream filter takes in memory; a
// source with more is decoded whole only when the stream ends within it.
inline constexpr size_t kKEFlateWholeMaxInput = size_t(1) << 30;

// The most output a whole decode of inSize compressed bytes may grow its
// buffer to: 32 MiB and 64 bytes more for each input byte (the allowance
// object-stream data has for each byte of its file), never beyond 1 GiB.
// Data that inflates to more is decoded incrementally.
size_t KEFlateWholeOutputBound(size_t inSize) noexcept;

// One zlib-wrapped Flate stream (header, deflate data, Adler-32) inflated
// by libdeflate into a growing block from KEMem: *block (free it with
// KEMemFree) holds front spare bytes and then the *size decoded bytes. Set
// only when the stream is complete and intact and its output fits in
// bound; bytes after the stream's end are ignored. false for anything else
// (damaged, truncated, too large, no memory), with *block null: the caller
// then decodes through zlib.
bool KEFlateInflateWhole(const uint8_t* in, size_t inSize, size_t bound, size_t front, uint8_t** block,
                         size_t* size);

// Deflates in[0..inSize) whole into one zlib-wrapped Flate stream at the
// given level (0 to 12) with libdeflate, which is much faster than zlib's
// deflate at the higher levels. *block (free it with KEMemFree) holds the
// *size compressed bytes. false when memory is short, with *block null.
bool KEFlateDeflateWhole(const uint8_t* in, size_t inSize, int level, uint8_t** block, size_t* size);

// A libdeflate compressor of the given level (0 to 12) for a caller that
// deflates buffers of its own: the one the calling thread kept, when it
// has one of that level, else a new one; null when memory is short. A
// compressor is hundreds of KB of tables, and a save of a small file would
// otherwise make and free one for each of its object streams' packers.
// The caller gives it back with KEFlateKeepCompressor on the same thread,
// which keeps it for the thread's next deflate (freeing the one kept
// before); it is freed when the thread ends.
struct libdeflate_compressor* KEFlateTakeCompressor(int level);
void KEFlateKeepCompressor(struct libdeflate_compressor* compressor, int level) noexcept;

// Opens a decoder reading source, with the contract of
// KEFilterOpenFlateDecode (same parameters, same bytes, flags and errors),
// which on its first fill reads source to its end and decodes it whole.
// For readers that read the whole stream: the decoded data is held in
// memory until the filter closes.
KEStm KEFilterOpenFlateDecodeWhole(KEStm source, const KEFlateParams* params);
// The same reading at most inputLimit bytes (and never more than
// kKEFlateWholeMaxInput) of source at once, for a source that runs on past
// the compressed data (a whole file): a stream that ends within them is
// decoded whole; otherwise the incremental filter goes on reading source
// where the first fill stopped.
KEStm KEFilterOpenFlateDecodeWholeLimited(KEStm source, const KEFlateParams* params, size_t inputLimit);
