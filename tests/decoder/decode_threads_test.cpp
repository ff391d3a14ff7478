// The fast path's worker threads: how many a recording pays for (and how many segments), and
// their one block, the ring, taken through the allocator hooks. That the threads change no byte
// of the outcome the fast-path tests show, with every comparison run on workers too.
#include <gtest/gtest.h>

#include <string>

#include "decoder/decoder.h"
#include "decoder/decoder_support.h"
#include "tapesynth.h"
#include "test_support.h"

using namespace korvel;
using namespace korvel_test;

namespace {

// Workers: none for a short recording, one for every 2 Mi frames, at most three, and always fewer
// than the processors. Segments: one for a short recording, one more for every 2 Mi frames, at
// most nine, and never more than the processors.
TEST(DecodeWorkers, FromTheFramesAndTheProcessors) {
    const struct {
        uint32_t frames;
        unsigned processors;
        int workers;
        int segments;
    } cases[] = {
        {0, 16, 0, 1},          {(1u << 21) - 1, 16, 0, 1}, {1u << 21, 16, 1, 2},
        {3u << 21, 16, 3, 4},   {0xFFFFFFFFu, 16, 3, 9},    {0xFFFFFFFFu, 4, 3, 4},
        {0xFFFFFFFFu, 3, 2, 3}, {0xFFFFFFFFu, 2, 1, 2},     {0xFFFFFFFFu, 1, 0, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decode_workers_for(c.frames, c.processors), c.workers) << c.frames << " on " << c.processors;
        EXPECT_EQ(decode_segments_for(c.frames, c.processors), c.segments) << c.frames << " on " << c.processors;
    }
}

// The ring is one block through the hooks, given back before the decoding returns; none is asked
// for without workers; refused, the decoding runs on the calling thread with the same outcome.
TEST(DecodeWorkers, RingComesThroughTheHooks) {
    std::vector<tapesynth::Program> programs(2);
    for (size_t i = 0; i < 300; ++i) programs[0].data.push_back(static_cast<uint8_t>(i * 13));
    programs[1].data = {1, 2, 3};
    tapesynth::Options options;
    options.bits = 16;
    const Bytes data = tapesynth::synthesize_frames(programs, options);
    FrameLayout layout;
    layout.wide = true;
    const uint32_t frames = static_cast<uint32_t>(data.size() / 2);
    const LevelScan scan = scan_levels(data.data(), frames, layout);
    const DecodeOutcome reference =
        decode_data(REFERENCE, data.data(), layout, frames, scan.trigger_level, 44100, &scan.range);
    ASSERT_EQ(reference.result.programs_found, 2);
    for (const ThreadBlockCase& c : THREAD_BLOCK_CASES) {
        DecodeThreads threads;
        threads.workers = c.threads;
        threads.block_chunks = 1;
        expect_blocks_given_back(data.data(), layout, frames, scan.trigger_level, &scan.range, threads, c.refuse,
                                 c.asked, reference,
                                 std::to_string(c.threads) + " workers" + (c.refuse ? ", refused" : ""));
    }
}

}  // namespace
