// The fast path's segments: which of them are joined and which decoded again, the trace's
// markers mended where only the marker differed, and their one block through the allocator hooks. That they change no byte of the outcome the fast-path tests show
// on every comparison; here each way a segment ends is also seen to be taken.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "decoder/decoder.h"
#include "decoder/decoder_support.h"
#include "decoder/format_cases.h"
#include "input/levels.h"
#include "tapesynth.h"
#include "test_support.h"

using namespace korvel;
using namespace korvel_test;

namespace {

struct Recording {
    Bytes data;
    FrameLayout layout;
    uint32_t frames = 0;
    int16_t trigger = 0;
    LevelRange range;
};

Recording recording_of(const std::vector<int16_t>& levels) {
    Recording r;
    r.layout = layout_of(1, 16);
    for (int16_t level : levels) {
        const uint16_t bits = static_cast<uint16_t>(level);
        r.data.push_back(static_cast<uint8_t>(bits & 0xFF));
        r.data.push_back(static_cast<uint8_t>(bits >> 8));
    }
    r.frames = static_cast<uint32_t>(levels.size());
    const LevelScan scan = scan_levels(r.data.data(), r.frames, r.layout);
    r.trigger = scan.trigger_level;
    r.range = scan.range;
    return r;
}

// The fast path with `threads` against the reference, traced or not, with room for every place.
SegmentTally expect_same_in_segments(const Recording& r, DecodeThreads threads, bool traced, const std::string& what) {
    SegmentTally tally;
    threads.tally = &tally;
    const long room = static_cast<long>(r.frames / 64 + 2);
    const LevelRange* range = traced ? &r.range : nullptr;
    const DecodeOutcome reference =
        decode_data(REFERENCE, r.data.data(), r.layout, r.frames, r.trigger, 44100, range, DecodeThreads(), room);
    const DecodeOutcome fast =
        decode_data(FAST_PATH, r.data.data(), r.layout, r.frames, r.trigger, 44100, range, threads, room);
    EXPECT_EQ(fast.result.leader_found, reference.result.leader_found) << what;
    EXPECT_EQ(fast.result.programs_found, reference.result.programs_found) << what;
    EXPECT_EQ(first_difference(fast.image, reference.image), "same") << what;
    EXPECT_EQ(first_difference(fast.trace, reference.trace), "same") << what;
    EXPECT_EQ(fast.place_count, reference.place_count) << what;
    EXPECT_EQ(fast.places.size(), reference.places.size()) << what;
    for (size_t i = 0; i < fast.places.size() && i < reference.places.size(); ++i) {
        EXPECT_TRUE(same_place(fast.places[i], reference.places[i])) << what << " place " << i;
    }
    EXPECT_TRUE(fast.guards_intact) << what;
    return tally;
}

// Programs with pauses of 400 ms and more between them, in noise: segments that start after the
// usual quiet stretch are joined as their threads decoded them; segments that start after one
// quiet frame, inside leaders and programs, are decoded again up to a later mark of theirs, in a
// pause, and joined from there; a segment whose span holds no quiet stretch finds no start;
// segments whose room for their bytes runs short are joined up to there; and with no start
// anywhere the rest goes to the workers.
TEST(DecodeSegments, JoinedWhereTheQuietHoldsDecodedAgainWhereItDoesNot) {
    std::vector<tapesynth::Program> programs(5);
    for (size_t i = 0; i < programs.size(); ++i) {
        programs[i].data = sample_data(static_cast<uint8_t>(i * 40), 30 + 20 * i, static_cast<uint32_t>(i + 1));
        programs[i].silence_after_ms = 400 + 100.0 * static_cast<double>(i);
    }
    programs[2].inverted = true;
    tapesynth::Options o;
    o.bits = 16;
    o.noise = 0.03;
    const Recording r = recording_of(tapesynth::synthesize_levels(programs, o));
    const struct {
        int segments;
        uint32_t quiet;
        int joined;  // 1: some are, 0: none is, -1: either
        int resumed;
        int again;
        int absent;
        uint32_t room;  // for each segment's bytes; 0: the usual
        int cut;
    } cases[] = {
        {5, 0, 1, 0, 0, 0, 0, 0},
        {7, 1, -1, 1, 0, 0, 0, 0},    // those that start inside a pause are joined
        {40, 0, 1, 0, 0, 1, 0, 0},    // as many as a group holds, some inside a leader alone
        {5, 0, 1, 0, 0, 0, 4300, 1},  // cut short once their bytes fill the room, the rest decoded again
    };
    for (const auto& c : cases) {
        for (bool traced : {false, true}) {
            DecodeThreads threads;
            threads.segments = c.segments;
            threads.quiet_frames = c.quiet;
            threads.segment_room = c.room;
            const std::string what = std::to_string(c.segments) + " segments after " + std::to_string(c.quiet) +
                                     " quiet frames, room " + std::to_string(c.room) + (traced ? " traced" : "");
            const SegmentTally t = expect_same_in_segments(r, threads, traced, what);
            EXPECT_EQ(t.joined + t.resumed + t.decoded_again + t.absent, c.segments > 9 ? 8 : c.segments - 1) << what;
            if (c.joined >= 0) {
                EXPECT_EQ(t.joined > 0, c.joined == 1) << what;
            }
            if (c.resumed >= 0) {
                EXPECT_EQ(t.resumed > 0, c.resumed == 1) << what;
            }
            if (c.again >= 0) {
                EXPECT_EQ(t.decoded_again > 0, c.again == 1) << what;
            }
            EXPECT_EQ(t.cut > 0, c.cut == 1) << what;
            if (c.absent >= 0) {
                EXPECT_EQ(t.absent > 0, c.absent == 1) << what;
            }
            EXPECT_EQ(t.rest_with_workers, 0) << what;
        }
    }

    // Quiet stretches asked longer than the recording: no segment finds a start, and once past
    // the first window the calling thread walks the rest with workers making its masks; without
    // workers, on its own.
    for (const int workers : {2, 0}) {
        for (bool traced : {false, true}) {
            DecodeThreads threads;
            threads.segments = 5;
            threads.workers = workers;
            threads.block_chunks = 1;
            threads.quiet_frames = r.frames + 1;
            const std::string what =
                "no quiet stretch, " + std::to_string(workers) + " workers" + (traced ? " traced" : "");
            const SegmentTally t = expect_same_in_segments(r, threads, traced, what);
            EXPECT_EQ(t.absent, 4) << what;
            EXPECT_EQ(t.rest_with_workers, workers > 0 ? 1 : 0) << what;
        }
    }
}

// A leader with no sync byte, then a long pause in which the second segment starts: the sync
// search goes on through it, where the segment assumes the leader search. With programs after it,
// the sync search ends in the next one's sync byte and the true course meets the segment's at a
// mark after that program; with none, the sync search lasts to the end and the segment is
// decoded again to its end.
TEST(DecodeSegments, ASyncSearchThroughThePauseIsDecodedAgain) {
    for (bool programs_after : {true, false}) {
        std::vector<tapesynth::Program> programs(2);
        programs[0].data = sample_data(0x30, 40, 9);
        programs[1].sync = false;
        programs[1].silence_after_ms = 3000;
        if (programs_after) {
            programs.resize(4);
            programs[2].data = sample_data(0x40, 60, 10);
            programs[3].data = sample_data(0x50, 60, 11);
        } else {
            programs[1].silence_after_ms = 5000;
        }
        tapesynth::Options o;
        o.bits = 16;
        o.noise = 0.02;
        const Recording r = recording_of(tapesynth::synthesize_levels(programs, o));
        for (bool traced : {false, true}) {
            DecodeThreads threads;
            threads.segments = 2;
            const std::string what =
                std::string(programs_after ? "programs after" : "no program after") + (traced ? " traced" : "");
            const SegmentTally t = expect_same_in_segments(r, threads, traced, what);
            EXPECT_EQ(t.resumed, programs_after ? 1 : 0) << what;
            EXPECT_EQ(t.decoded_again, programs_after ? 0 : 1) << what;
        }
    }
}

// A leader search that saw a level above and then one below before a long quiet stretch stands
// at MARK_LEADER_BELOW there, where a segment assumes MARK_IDLE: the two wait alike, and the
// segment is joined with its trace entries taking the true marker up to the first level above.
// Levels below zero in the quiet stretch change neither.
TEST(DecodeSegments, TheMarkerOfAnAbandonedLeaderSearchIsMended) {
    std::vector<tapesynth::Program> programs(1);
    programs[0].data = sample_data(0x21, 40, 7);
    tapesynth::Options o;
    o.bits = 16;
    o.silence_before_ms = 3000;
    const std::vector<int16_t> levels = tapesynth::synthesize_levels(programs, o);
    for (bool pulse : {false, true}) {
        std::vector<int16_t> with = levels;
        for (size_t i = 500; i < 100000; i += 7) with[i] = -300;
        if (pulse) {
            with[1000] = 20000;
            with[1003] = -20000;
        }
        const Recording r = recording_of(with);
        ASSERT_LT(r.frames / 2, 120000u);  // the second segment starts in the quiet stretch
        for (bool traced : {false, true}) {
            DecodeThreads threads;
            threads.segments = 2;
            const std::string what = std::string(pulse ? "a pulse" : "no pulse") + (traced ? " traced" : "");
            const SegmentTally t = expect_same_in_segments(r, threads, traced, what);
            EXPECT_EQ(t.joined, 1) << what;
            EXPECT_EQ(t.mended, pulse ? 1 : 0) << what;
        }
    }
}

// The segments' one block comes through the hooks and is given back before the decoding returns;
// refused, the workers' ring is asked for next, and the outcome is the same.
TEST(DecodeSegments, BlockComesThroughTheHooks) {
    std::vector<tapesynth::Program> programs(3);
    for (size_t i = 0; i < programs.size(); ++i) programs[i].data = sample_data(0x10, 50, static_cast<uint32_t>(i + 3));
    tapesynth::Options o;
    o.bits = 16;
    const Recording r = recording_of(tapesynth::synthesize_levels(programs, o));
    const DecodeOutcome reference =
        decode_data(REFERENCE, r.data.data(), r.layout, r.frames, r.trigger, 44100, &r.range);
    ASSERT_EQ(reference.result.programs_found, 3);
    const struct {
        int workers;
        bool refuse;
        int asked;
    } cases[] = {{0, false, 1}, {2, false, 1}, {0, true, 1}, {2, true, 2}};
    for (const auto& c : cases) {
        DecodeThreads threads;
        threads.workers = c.workers;
        threads.block_chunks = 1;
        threads.segments = 3;
        expect_blocks_given_back(r.data.data(), r.layout, r.frames, r.trigger, &r.range, threads, c.refuse, c.asked,
                                 reference, std::to_string(c.workers) + " workers" + (c.refuse ? ", refused" : ""));
    }
}

}  // namespace
