// The recording stage of the pipeline (pipeline.h), which the tests use alone too: the container
// walk, the frame layout and count, the buffers obtained in their one order through the
// platform's hooks, and the data chunk read and measured. It reads a byte source that stands at
// the input's first byte; nothing here opens a file.
#pragma once

#include <cstddef>
#include <cstdint>

#include "../common/memory.h"
#include "../decoder/timing.h"
#include "../input/byte_source.h"
#include "../input/levels.h"
#include "../input/wav_reader.h"

namespace korvel {

// One of the buffers of a recording, obtained and given back through the hooks: by the stage that
// is done with it, or else when its owner goes.
class Buffer {
public:
    explicit Buffer(const MemoryHooks& memory) : memory_(memory) {}
    ~Buffer() { release(); }
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;

    // A block of zero bytes counts as obtained; it stays null and is never touched.
    bool obtain(uint64_t size);
    void release();
    unsigned char* bytes() const { return bytes_; }

private:
    MemoryHooks memory_;
    unsigned char* bytes_ = nullptr;
};

// Where the reading of a tape ended: its programs analysed, or the first refusal on the way.
enum TapeEnd {
    TAPE_ANALYSED,
    TAPE_NOT_OPENED,    // the input cannot be opened
    TAPE_NOT_WAV,       // no WAV file of the kind read here
    TAPE_FMT_TOO_LONG,  // a WAV file whose fmt block carries extra bytes
    TAPE_NO_MEMORY,     // a buffer, or a block of the heap, cannot be had
    TAPE_NO_LEADER,     // a recording in which no leader is found
    TAPE_NOT_READ,      // a tape image whose read failed
};

// A recording held whole in memory, with the buffers of its conversion. What is still held when it
// goes is let go in the order of release_buffers.
struct Recording {
    explicit Recording(const MemoryHooks& hooks) : memory(hooks), data(hooks), trace(hooks), cas(hooks) {}

    // The data buffer, the trace, then the CAS image's storage.
    void release_buffers() {
        data.release();
        trace.release();
        cas.release();
    }

    MemoryHooks memory;  // where the buffers and the threads' small blocks come from
    WaveFormat format;
    uint32_t data_size = 0;
    FrameLayout layout;
    uint32_t frame_count = 0;
    TimingWindows windows;  // from the sample rate
    // The sum of the sizes of every buffer the stage asks for, those never tried included, modulo
    // 2^32: what the no-memory outcome shows.
    uint32_t requested = 0;
    LevelScan scan;  // the levels of the data read, and the trigger level
    Buffer data;     // data_size bytes: the data chunk
    Buffer trace;    // 2 x frame_count bytes, only when a trace was asked for
    Buffer cas;      // frame_count bytes: the storage of the CAS image, which always suffices
};

// Walks the container, then obtains the data buffer, the trace (only `with_trace`) and the image's
// storage in this order, none after the first that fails, then reads the data chunk and measures
// its levels, with helper threads sized for `processors` (0: as many as the system has). Returns
// false at the first failure, with *refusal where it ended: TAPE_NOT_WAV, TAPE_FMT_TOO_LONG or
// TAPE_NO_MEMORY; what was obtained by then stays held by *recording. A data chunk read short
// is no failure: the rest is silence.
bool read_recording(const ByteSource& input, bool with_trace, unsigned processors, Recording* recording,
                    TapeEnd* refusal);

}  // namespace korvel
