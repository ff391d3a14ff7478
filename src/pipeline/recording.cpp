#include "recording.h"

#include "../input/load_and_scan.h"

#include <cstdlib>

namespace korvel {

bool Buffer::obtain(uint64_t size) {
    if (size == 0) return true;
    if (size > SIZE_MAX) return false;
    const size_t bytes = static_cast<size_t>(size);
    bytes_ = static_cast<unsigned char*>(obtain_block(memory_, bytes));
    return bytes_ != nullptr;
}

void Buffer::release() {
    release_block(memory_, bytes_);
    bytes_ = nullptr;
}

bool read_recording(const ByteSource& input, bool with_trace, unsigned processors, Recording* r, TapeEnd* refusal) {
    switch (read_wav_header(input, &r->format, &r->data_size)) {
    case WAV_OK: break;
    case WAV_NOT_PROPER: *refusal = TAPE_NOT_WAV; return false;
    case WAV_EXTRA_FMT_DATA: *refusal = TAPE_FMT_TOO_LONG; return false;
    }
    r->layout = frame_layout(r->format);
    r->frame_count = count_frames(r->data_size, r->format.block_align, r->layout);
    r->windows = make_timing_windows(r->format.sample_rate);

    const uint64_t trace_size = with_trace ? 2ull * r->frame_count : 0;
    r->requested = r->data_size + (with_trace ? 3u : 1u) * r->frame_count;  // modulo 2^32
    bool obtained = r->data.obtain(r->data_size);
    if (obtained && with_trace) obtained = r->trace.obtain(trace_size);
    if (obtained) obtained = r->cas.obtain(r->frame_count);
    if (!obtained) {
        *refusal = TAPE_NO_MEMORY;
        return false;
    }

    // A file on a disk is read by several threads at once, each piece at its offset; any other input
    // by one reader, with helper threads that bring in the buffers' pages ahead of it: the data
    // buffer's, then the trace's, which the decoder fills later. None changes a byte of what is read.
    LoadHelpers helpers;
    helpers.threads = load_helpers_for(r->data_size, processors);
    helpers.readers = load_readers_for(r->data_size, processors);
    helpers.filled_later = r->trace.bytes();
    helpers.filled_later_size = r->trace.bytes() ? static_cast<size_t>(trace_size) : 0;
    helpers.memory = r->memory;
    r->scan = load_and_scan(input, r->data.bytes(), r->data_size, r->frame_count, r->layout, nullptr, LOAD_PIECE_BYTES,
                            helpers);
    return true;
}

}  // namespace korvel
