// The longest recording a WAV header can claim: 2^32 - 1 bytes of 8-bit mono, as many frames. Every
// way the fast path walks the frames reaches the end of them and stops there; a program recorded
// right before the end decodes as it does anywhere else.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/mman.h>
#endif

#include "decoder/decoder.h"
#include "decoder/decoder_support.h"
#include "input/levels.h"
#include "tapesynth.h"
#include "test_support.h"

using namespace korvel;
using namespace korvel_test;

namespace {

#ifndef _WIN32

constexpr uint64_t MOST_FRAMES = 0xFFFFFFFFull;

// A block of 4 GiB that costs no memory until it is written: read, it is all zero bytes (level
// -128 in 8-bit samples, a constant level with no edge); its pages come in only where written.
struct SparseBlock {
    unsigned char* bytes = nullptr;
    size_t size = 0;

    explicit SparseBlock(size_t n) : size(n) {
        void* p = mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (p == MAP_FAILED) return;
        bytes = static_cast<unsigned char*>(p);
#if defined(MADV_HUGEPAGE)
        madvise(p, n, MADV_HUGEPAGE);  // read, the untouched pages are then one shared page of 2 MiB
#endif
    }
    ~SparseBlock() {
        if (bytes) munmap(bytes, size);
    }
    SparseBlock(const SparseBlock&) = delete;
    SparseBlock& operator=(const SparseBlock&) = delete;
};

struct Boundary {
    uint32_t frame_count;
    DecodeThreads threads;
    const char* name;
};

DecodeThreads sharing(int workers, int segments, uint32_t quiet_frames = 0) {
    DecodeThreads t;
    t.workers = workers;
    t.segments = segments;
    t.quiet_frames = quiet_frames;
    return t;
}

// 0xFFFFF000 frames end on a chunk boundary; one more leaves a last chunk of one frame, whose
// next chunk would start past 2^32; 0xFFFFFFFF is the most there can be. Segments start at
// frames of their own, so that the walks of their spans cross 2^32 - CHUNK_FRAMES off a chunk
// boundary; with a quiet stretch longer than the recording no segment finds a start, and the
// search for one walks its whole span.
const Boundary BOUNDARIES[] = {
    {0xFFFFF000u, sharing(0, 1), "0xFFFFF000 frames on the calling thread"},
    {0xFFFFF001u, sharing(0, 1), "0xFFFFF001 frames on the calling thread"},
    {0xFFFFFFFFu, sharing(0, 1), "0xFFFFFFFF frames on the calling thread"},
    {0xFFFFFFFFu, sharing(2, 1), "0xFFFFFFFF frames with 2 workers"},
    {0xFFFFFFFFu, sharing(0, 3), "0xFFFFFFFF frames in 3 segments"},
    {0xFFFFF001u, sharing(0, 3, 0xFFFFFFFFu), "0xFFFFF001 frames in 3 segments that find no start"},
};

TEST(LongestRecording, EveryWalkEndsAtTheLastFrame) {
    if (sizeof(void*) < 8) GTEST_SKIP() << "4 GiB of frames need a 64-bit address space";
    SparseBlock data(MOST_FRAMES);
    SparseBlock storage(MOST_FRAMES);  // the image's room: a byte per frame, as run control gives it
    if (!data.bytes || !storage.bytes) GTEST_SKIP() << "the system gives no 4 GiB block that is not backed";

    // A program at the very end, after some silence: as the end of the recording looks to the
    // decoder, and alone, after as many frames of level -128 as its chunk needs to see.
    tapesynth::Options o;
    o.sample_rate = 44100;
    o.bits = 8;
    tapesynth::Program program;
    program.data = {0x10, 0x20, 0x30, 0x40};
    program.silence_after_ms = 2;
    const Bytes tape = tapesynth::synthesize_frames({program}, o);
    const FrameLayout layout = layout_of(1, 8);
    const LevelScan scan = scan_levels(tape.data(), static_cast<uint32_t>(tape.size()), layout);
    Bytes alone(2 * 4096, 0);
    alone.insert(alone.end(), tape.begin(), tape.end());
    const uint32_t alone_frames = static_cast<uint32_t>(alone.size());
    const long room = 4;
    const DecodeOutcome expected = decode_data(FAST_PATH, alone.data(), layout, alone_frames, scan.trigger_level,
                                               o.sample_rate, nullptr, sharing(0, 1), room);
    ASSERT_EQ(expected.place_count, 1u);
    ASSERT_TRUE(expected.places[0].has_sync);

    const TimingWindows windows = make_timing_windows(o.sample_rate);
    for (const Boundary& b : BOUNDARIES) {
        SCOPED_TRACE(b.name);
        const uint32_t shift = b.frame_count - alone_frames;
        std::copy(alone.begin(), alone.end(), data.bytes + shift);
        CasImage image;
        image.storage = storage.bytes;
        std::vector<ProgramPlace> records(room);
        ProgramPlaces places;
        places.records = records.data();
        places.capacity = room;
        const DecodeResult result = decode_recording(data.bytes, layout, b.frame_count, scan.trigger_level, windows,
                                                     &image, nullptr, b.threads, &places);
        std::fill(data.bytes + shift, data.bytes + shift + alone_frames, 0);
        EXPECT_EQ(result.leader_found, expected.result.leader_found);
        EXPECT_EQ(result.programs_found, expected.result.programs_found);
        EXPECT_EQ(first_difference(Bytes(image.storage, image.storage + image.length), expected.image), "same");
        ASSERT_EQ(places.count, expected.place_count);
        ProgramPlace moved = expected.places[0];
        moved.leader_frame += shift;
        moved.found_frame += shift;
        moved.sync_frame += shift;
        moved.last_edge_frame += shift;
        EXPECT_TRUE(same_place(records[0], moved)) << place_text(records[0]) << " and " << place_text(moved);
    }
}

#else

TEST(LongestRecording, EveryWalkEndsAtTheLastFrame) {
    GTEST_SKIP() << "a block of 4 GiB that is not backed is a POSIX mapping here";
}

#endif

}  // namespace
