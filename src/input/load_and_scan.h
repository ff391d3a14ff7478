// The read of the data chunk: load_data and scan_levels in one pass, in pieces. An input that can
// be read at offsets (a file on a disk) is read by several threads at once, each piece measured
// by the thread that read it as it lands; any other input by one reader, with helper threads that
// bring in the buffers' pages ahead of it and measure the pieces behind it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "../common/memory.h"
#include "byte_source.h"
#include "levels.h"

namespace korvel {

// The bytes read per piece by load_and_scan: small enough that a piece is still in the cache
// when it is measured, large enough that the reads cost no more than one read of the whole
// (bench/load_probe.cpp times the sizes).
constexpr size_t LOAD_PIECE_BYTES = size_t{2} << 20;

// Helper threads for load_and_scan. A freshly obtained block gets its memory from the system
// page by page as it is first written, and the system clears every page first: for a large
// recording that costs more than the read itself. The helpers write to each page of the data
// buffer ahead of the reading, so that this happens on their processors, and then to the pages
// of `filled_later` (a buffer that is filled later, every byte of it: the debug trace), until the
// reading is done. What ends in either buffer does not change.
struct LoadHelpers {
    int threads = 0;
    // The threads, the calling one among them, that read an input that can be read at offsets
    // (ByteSource::read_at) together; with fewer than 2, or any other input, the helpers above
    // serve the one reader.
    int readers = 0;
    unsigned char* filled_later = nullptr;
    size_t filled_later_size = 0;
    // Where the helpers' one small block (a state per piece) comes from. When it cannot be had,
    // the reading goes on without helpers.
    MemoryHooks memory;
};

// The helpers that pay for a data chunk of data_size bytes on `processors` processors (0: as
// many as the system says it has): none for a small one. With the measuring thread that two
// helpers and more bring along, the threads besides the reader are at most processors - 1.
int load_helpers_for(uint32_t data_size, unsigned processors);

// The threads that read a data chunk of data_size bytes at offsets on `processors` processors
// (0: as many as the system says it has), the calling one among them: 1, the calling one alone,
// for a small one and on one processor; one more than the processors at most.
int load_readers_for(uint32_t data_size, unsigned processors);

// load_data, then scan_levels, in one pass: the data chunk is read in pieces of piece_bytes (a
// multiple of 4, LOAD_PIECE_BYTES by default) into the same buffer and each piece is measured
// as it lands. The buffer ends with the bytes load_data leaves, the scan is that of scan_levels;
// a piece that comes back short ends the reading, the rest is silence. *delivered, when given,
// receives the number of bytes the reads delivered.
//
// With readers and an input that can be read at offsets (ByteSource::read_at), the readers read
// the pieces together, each the next piece no one has taken, and each measures what it read;
// then they bring in the pages of `filled_later`. A piece that comes back
// short ends the reading there just the same: what the pieces after it delivered is silence.
// Their one small block holds what each piece delivered and its levels; when it cannot be had,
// the calling thread reads alone.
LevelScan load_and_scan(const ByteSource& input, unsigned char* data, uint32_t data_size, uint32_t frame_count,
                        const FrameLayout& layout, size_t* delivered = nullptr, size_t piece_bytes = LOAD_PIECE_BYTES,
                        const LoadHelpers& helpers = LoadHelpers());

}  // namespace korvel
