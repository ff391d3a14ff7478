// The fast decoder against its reference: decode_recording against decode_recording_reference
// (every frame through decode_frame), on synthesized tapes and on random level sequences.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "decoder/decoder.h"
#include "decoder/decoder_support.h"
#include "decoder/format_cases.h"
#include "input/levels.h"
#include "analysis/recording_scan.h"
#include "tapesynth.h"
#include "test_support.h"

using namespace korvel;
using namespace korvel_test;

namespace {

DecodeOutcome decode_with(bool fast, const Bytes& data, const FrameLayout& layout, uint32_t frames, int16_t trigger,
                          uint32_t rate, bool traced, LevelRange range, const DecodeThreads& threads = DecodeThreads(),
                          long place_capacity = -1) {
    const DecodeOutcome o = decode_data(fast ? FAST_PATH : REFERENCE, data.data(), layout, frames, trigger, rate,
                                        traced ? &range : nullptr, threads, place_capacity);
    if (traced) {
        EXPECT_EQ(o.trace_entries, frames);
    }
    EXPECT_TRUE(o.guards_intact) << (fast ? "fast path" : "reference") << ": a write past the image or the trace";
    return o;
}

// The ways the fast decoder shares its work that every comparison runs: as the size chooses, on
// the calling thread alone, and worker threads on blocks of one chunk and more, so that short
// recordings take the threaded path too, block boundaries inside programs included; and a walker
// that makes every block again that its worker has not finished yet. Then segments, which short
// recordings take only when asked: after the usual quiet stretch, where the assumed start mostly
// holds and is joined; after 300 quiet frames, where a program's gap may not have ended yet and
// the leader search's count may not be held at 255 yet; and after a single quiet frame, where
// segments start inside leaders, sync searches and programs and are decoded again.
struct ThreadCase {
    DecodeThreads threads;
    const char* name;
};
DecodeThreads segmented(int segments, uint32_t quiet_frames) {
    DecodeThreads t;
    t.segments = segments;
    t.quiet_frames = quiet_frames;
    return t;
}
const ThreadCase THREAD_CASES[] = {
    {DecodeThreads{}, ""},
    {DecodeThreads{0, 0}, " (no workers)"},
    {DecodeThreads{1, 1}, " (1 worker, blocks of 1 chunk)"},
    {DecodeThreads{3, 1}, " (3 workers, blocks of 1 chunk)"},
    {DecodeThreads{2, 3}, " (2 workers, blocks of 3 chunks)"},
    {DecodeThreads{3, 1, 0}, " (3 workers, blocks of 1 chunk, a walker that never waits)"},
    {segmented(4, 0), " (4 segments)"},
    {segmented(9, 300), " (9 segments after 300 quiet frames)"},
    {segmented(6, 1), " (6 segments after 1 quiet frame)"},
};

// Room for the places of every leader: each takes 192 cycles of two frames at least.
long room_for_every_leader(uint32_t frames) { return static_cast<long>(frames / 64 + 2); }

// Both decoders, with and without a trace, give the same result, image and trace, and the same
// places of the leaders: with room for all of them, for one, for none (the count alone) and
// with no report asked for, in turn over the ways of sharing the work.
void expect_same_decoding(const Bytes& data, const FrameLayout& layout, uint32_t frames, int16_t trigger, uint32_t rate,
                          LevelRange range, const std::string& what) {
    const long every = room_for_every_leader(frames);
    const long capacities[] = {every, 1, 0, -1};
    size_t turn = 0;
    for (bool traced : {false, true}) {
        const DecodeOutcome reference =
            decode_with(false, data, layout, frames, trigger, rate, traced, range, DecodeThreads(), every);
        EXPECT_EQ(static_cast<long>(reference.place_count), static_cast<long>(reference.result.programs_found)) << what;
        EXPECT_LE(static_cast<long>(reference.place_count), every) << what;
        for (const ThreadCase& c : THREAD_CASES) {
            const long capacity = capacities[turn++ % 4];
            const DecodeOutcome fast =
                decode_with(true, data, layout, frames, trigger, rate, traced, range, c.threads, capacity);
            const std::string where = what + (traced ? " traced" : "") + c.name + " places " + std::to_string(capacity);
            EXPECT_EQ(fast.result.leader_found, reference.result.leader_found) << where;
            EXPECT_EQ(fast.result.programs_found, reference.result.programs_found) << where;
            EXPECT_EQ(first_difference(fast.image, reference.image), "same") << where;
            EXPECT_EQ(first_difference(fast.trace, reference.trace), "same") << where;
            if (capacity < 0) continue;
            EXPECT_EQ(fast.place_count, reference.place_count) << where;
            const size_t stored = std::min(reference.places.size(), static_cast<size_t>(capacity));
            ASSERT_EQ(fast.places.size(), stored) << where;
            for (size_t i = 0; i < stored; ++i) {
                EXPECT_TRUE(same_place(fast.places[i], reference.places[i]))
                    << where << " place " << i << ": " << place_text(fast.places[i]) << " and "
                    << place_text(reference.places[i]);
            }
        }
    }
}

// The whole recording through the level scan, then both decoders with the scan's trigger level
// and range, as a run does.
void expect_same_on_recording(const std::vector<tapesynth::Program>& programs, const tapesynth::Options& o,
                              const std::string& what, bool must_decode = true) {
    const Bytes data = tapesynth::synthesize_frames(programs, o);
    const FrameLayout layout = layout_of(o.channels, o.bits);
    const uint32_t frames = static_cast<uint32_t>(data.size() / frame_bytes(layout));
    const LevelScan scan = scan_levels(data.data(), frames, layout);
    expect_same_decoding(data, layout, frames, scan.trigger_level, o.sample_rate, scan.range, what);
    // The reference does find a leader: the comparison is not between two empty results.
    const DecodeOutcome reference =
        decode_with(false, data, layout, frames, scan.trigger_level, o.sample_rate, false, scan.range);
    if (must_decode) {
        EXPECT_TRUE(reference.result.leader_found) << what;
    }
}

TEST(FastPath, SynthesizedTapesOfEveryFormat) {
    for (const FormatCase& c : every_format()) expect_same_on_recording({c.program}, c.options, c.name);
}

TEST(FastPath, SeveralProgramsWithNoiseOffsetAndPauses) {
    std::vector<tapesynth::Program> programs(5);
    programs[0].data = sample_data(0x00, 300, 1);
    programs[1].data = sample_data(0xFF, 5, 2);
    programs[1].inverted = true;
    programs[1].leader_bytes = 60;
    programs[2].data = sample_data(0x80, 64, 3);
    programs[2].data_bits = 8 * 30 + 5;
    programs[3].data = sample_data(0x55, 20, 4);
    programs[3].sync = false;
    programs[4].data = sample_data(0x13, 90, 5);
    programs[4].silence_after_ms = 40;  // a pause shorter than the decoder's gap
    const struct {
        double noise, dc_offset, amplitude;
        tapesynth::SecondChannel second;
        bool must_decode;
    } variants[] = {
        {0.02, 0.02, 0.6, tapesynth::SecondChannel::same, true},
        {0.05, -0.03, 0.3, tapesynth::SecondChannel::inverted, true},
        {0.2, 0.0, 0.5, tapesynth::SecondChannel::silent, false},   // noise that may hide the leaders
        {0.0, 0.1, 0.9, tapesynth::SecondChannel::inverted, true},  // clipped
    };
    for (uint32_t rate : {11025u, 44100u, 48000u}) {
        for (unsigned bits : {8u, 16u}) {
            for (unsigned channels : {1u, 2u}) {
                for (size_t v = 0; v < sizeof variants / sizeof variants[0]; ++v) {
                    tapesynth::Options o;
                    o.sample_rate = rate;
                    o.bits = bits;
                    o.channels = channels;
                    o.noise = variants[v].noise;
                    o.dc_offset = variants[v].dc_offset;
                    o.amplitude = variants[v].amplitude;
                    o.second_channel = variants[v].second;
                    o.seed = v + 1;
                    expect_same_on_recording(programs, o,
                                             std::to_string(rate) + "/" + std::to_string(bits) + "/" +
                                                 std::to_string(channels) + " variant " + std::to_string(v),
                                             variants[v].must_decode);
                }
            }
        }
    }
}

// Random level sequences, built from pieces that lead the decoder through every phase and that
// sit on the bounds of its comparisons.
struct Levels {
    std::vector<int16_t> first;
    std::vector<int16_t> second;  // the second sample of two-sample frames
};

enum SecondSample { SECOND_SAME, SECOND_OPPOSITE, SECOND_RANDOM, SECOND_FARTHER };

Levels random_levels(Random* r, size_t target, uint32_t rate, int16_t trigger, int amplitude, SecondSample second,
                     int piece_kinds) {
    Levels out;
    const double scale = rate / 44100.0;
    auto frames_of = [&](int at_44100) { return std::max(1, static_cast<int>(std::lround(at_44100 * scale))); };
    auto push = [&](int level) { out.first.push_back(clamp16(level)); };
    while (out.first.size() < target) {
        switch (r->between(0, piece_kinds - 1)) {
        case 0: {  // a leader, a sync byte and a few bytes, square, maybe inverted
            Tape t;
            t.amplitude = static_cast<int16_t>(amplitude);
            const int pairs = r->between(62, 75);  // not always enough for a leader
            for (int i = 0; i < pairs; ++i) {
                t.cycle(frames_of(ZERO));
                t.cycle(frames_of(ONE));
            }
            std::vector<uint8_t> bytes{0x7F};
            for (int i = r->between(0, 6); i > 0; --i) bytes.push_back(static_cast<uint8_t>(r->next()));
            for (uint8_t b : bytes) {
                for (int bit = 7; bit >= 0; --bit) t.cycle(frames_of((b >> bit) & 1 ? ONE : ZERO));
            }
            const bool invert = r->next() & 1;
            for (int16_t l : t.levels) push(invert ? -l : l);
            break;
        }
        case 1:  // noise over the whole range
            for (int i = r->between(1, 300); i > 0; --i) push(r->between(-amplitude, amplitude));
            break;
        case 2: {  // a clipped square wave of a random period
            const int period = r->between(1, 80);
            const int level = r->between(trigger + 1, amplitude);
            for (int i = r->between(1, 400); i > 0; --i) push((i % period) < period / 2 ? level : -level);
            break;
        }
        case 3:  // a long silence
            for (int i = r->between(100, 3000); i > 0; --i) push(0);
            break;
        case 4: {  // levels exactly on the bounds: trigger, trigger + 1, 0, -1
            const int bounds[] = {trigger, trigger + 1, 0, -1, trigger - 1, 1};
            for (int i = r->between(1, 200); i > 0; --i) push(bounds[r->between(0, 5)]);
            break;
        }
        case 5: {  // runs held on one bound, of lengths around the decoder's windows
            const int bounds[] = {trigger, trigger + 1, 0, -1};
            for (int runs = r->between(1, 20); runs > 0; --runs) {
                const int level = bounds[r->between(0, 3)];
                for (int i = r->between(1, 260); i > 0; --i) push(level);
            }
            break;
        }
        default: {  // a sine tone of a random period with noise
            const int period = r->between(2, 120);
            const int noise = r->between(0, amplitude / 4 + 1);
            for (int i = r->between(1, 1000); i > 0; --i) {
                push(static_cast<int>(amplitude * std::sin(6.283185307179586 * i / period)) +
                     r->between(-noise, noise));
            }
            break;
        }
        }
    }
    out.first.resize(target);
    for (int16_t a : out.first) {
        int b = a;
        switch (second) {
        case SECOND_SAME: break;
        case SECOND_OPPOSITE: b = a == 0 ? r->between(-amplitude, amplitude) : -a + r->between(-2, 2); break;
        case SECOND_RANDOM: b = r->between(-amplitude, amplitude); break;
        case SECOND_FARTHER: b = a + (a >= 0 ? r->between(-1, 3) : r->between(-3, 1)); break;
        }
        out.second.push_back(clamp16(b));
    }
    return out;
}

Bytes encode(const Levels& levels, const FrameLayout& layout) {
    Bytes data;
    auto put = [&](int16_t v) {
        if (layout.wide) append_le16(&data, static_cast<uint16_t>(v));
        else data.push_back(static_cast<uint8_t>(std::min(127, std::max(-128, static_cast<int>(v))) + 128));
    };
    for (size_t i = 0; i < levels.first.size(); ++i) {
        put(levels.first[i]);
        if (layout.two_samples) put(levels.second[i]);
    }
    return data;
}

TEST(FastPath, RandomLevelSequences) {
    // Rates: ordinary ones, cycle_min 0 below 6173 frames per second, cycle_max 252 and 254
    // where a count held at 255 is the only one out of range, and windows that wrap (cycle_max
    // is cut to 8 bits from 253952 on).
    const uint32_t rates[] = {44100, 48000, 8000, 6172, 5000, 2000, 250000, 252000, 253952, 256000, 300000, 1600000};
    const size_t lengths[] = {0, 1, 63, 64, 65, 1000, 40000, 120001};
    uint64_t seed = 1;
    for (uint32_t rate : rates) {
        for (unsigned bits : {8u, 16u}) {
            for (unsigned channels : {1u, 2u}) {
                for (size_t length : lengths) {
                    ++seed;
                    Random r(seed);
                    const int amplitude = bits == 8 ? r.between(3, 127) : r.between(3, 30000);
                    // The scan's trigger level, and others: zero, negative, above every level.
                    const int triggers[] = {amplitude / 10, 0, -1, -amplitude / 3, amplitude + 1, 1};
                    const int16_t trigger = static_cast<int16_t>(triggers[seed % 6]);
                    const SecondSample second = static_cast<SecondSample>(seed % 4);
                    const Levels levels = random_levels(&r, length, rate, trigger, amplitude, second, 7);
                    const FrameLayout layout = layout_of(channels, bits);
                    const Bytes data = encode(levels, layout);
                    const uint32_t frames = static_cast<uint32_t>(length);
                    const std::string what = "rate " + std::to_string(rate) + " " + std::to_string(bits) + "/" +
                                             std::to_string(channels) + " frames " + std::to_string(length) + " seed " +
                                             std::to_string(seed);
                    // The trace with the recording's own range, and with one the levels overstep.
                    expect_same_decoding(data, layout, frames, trigger, rate,
                                         scan_levels(data.data(), frames, layout).range, what);
                    LevelRange narrow;
                    narrow.min_level = static_cast<int16_t>(-amplitude / 2);
                    narrow.max_level = static_cast<int16_t>(amplitude / 2);
                    expect_same_decoding(data, layout, frames, trigger, rate, narrow, what + " narrow range");
                }
            }
        }
    }
}

TEST(FastPath, RandomSequencesReachEveryPhase) {
    // The random pieces do lead both decoders into data: the sequences test more than a search.
    Random r(99);
    const Levels levels = random_levels(&r, 200000, 44100, 1000, 10000, SECOND_SAME, 7);
    const FrameLayout layout = layout_of(1, 16);
    const Bytes data = encode(levels, layout);
    const DecodeOutcome o = decode_with(true, data, layout, 200000, 1000, 44100, true, LevelRange{-10000, 10000});
    EXPECT_GT(o.result.programs_found, 1);
    EXPECT_GT(o.image.size(), 2 * 257u);
    for (uint8_t marker : {MARK_IDLE, MARK_LEADER_ABOVE, MARK_LEADER_BELOW, MARK_SYNC_ABOVE, MARK_SYNC_BELOW,
                           MARK_DATA_ABOVE, MARK_DATA_BELOW}) {
        bool seen = false;
        for (size_t i = 1; i < o.trace.size() && !seen; i += 2) seen = o.trace[i] == marker;
        EXPECT_TRUE(seen) << static_cast<int>(marker);
    }
}

TEST(FastPath, ProgramsEndAtEveryBitOfAByte) {
    // The bit that ends a program is decided from the first half of its cycle: the decoders must
    // agree on it wherever the last edge and the opposite transition after it fall in a word or a
    // chunk, whether that transition comes or not, and whatever ends the program.
    enum Ending { GAP, WEAK_NOISE, STRONG_NOISE, END_OF_RECORDING };
    const char* const ending_names[] = {"gap", "weak noise", "strong noise", "end of recording"};
    enum LastCycle { WHOLE, FIRST_HALF, FIRST_FRAME };
    const char* const last_names[] = {"whole", "first half", "first frame"};
    Random r(7);
    for (int bits = 9; bits <= 16; ++bits) {
        for (LastCycle last : {WHOLE, FIRST_HALF, FIRST_FRAME}) {
            for (Ending ending : {GAP, WEAK_NOISE, STRONG_NOISE, END_OF_RECORDING}) {
                for (int offset : {0, 5, 37, 63}) {
                    Tape t;
                    t.silence(offset);
                    t.leader(100);
                    t.byte(0x7F);
                    const uint32_t pattern = r.next();
                    for (int i = 0; i < bits; ++i) {
                        const int length = (pattern >> (i % 32)) & 1 ? ONE : ZERO;
                        const int extra = i == 0 ? 44 : 0;
                        if (i + 1 < bits || last == WHOLE) {
                            t.cycle(length, extra);
                        } else {
                            t.hold(last == FIRST_HALF ? (length + 1) / 2 + extra : 1, t.amplitude);
                        }
                    }
                    switch (ending) {
                    case GAP: t.silence(300); break;
                    case WEAK_NOISE:  // never above the trigger level of 10
                        for (int i = 0; i < 300; ++i) t.hold(1, static_cast<int16_t>(r.between(-9, 9)));
                        break;
                    case STRONG_NOISE:
                        for (int i = 0; i < 300; ++i) t.hold(1, static_cast<int16_t>(r.between(-100, 100)));
                        break;
                    case END_OF_RECORDING: break;
                    }
                    for (bool inverted : {false, true}) {
                        const std::vector<int16_t> levels = inverted ? t.inverted() : t.levels;
                        Bytes data;
                        for (int16_t l : levels) append_le16(&data, static_cast<uint16_t>(l));
                        const uint32_t frames = static_cast<uint32_t>(levels.size());
                        const std::string what = std::to_string(bits) + " bits, last cycle " + last_names[last] + ", " +
                                                 ending_names[ending] + ", offset " + std::to_string(offset) +
                                                 (inverted ? ", inverted" : "");
                        expect_same_decoding(data, layout_of(1, 16), frames, 10, 44100, LevelRange{-100, 100}, what);
                        // The program does reach its data.
                        const DecodeOutcome reference =
                            decode_with(false, data, layout_of(1, 16), frames, 10, 44100, false, LevelRange{-100, 100});
                        EXPECT_GE(reference.image.size(), 257u + 1) << what;
                    }
                }
            }
        }
    }
}

TEST(FastPath, CountsHeldAndGapsAtTheirLimits) {
    // Long runs that never change the state: the count is held at 255 in the searches and ends
    // a program on the frame where it reaches 255 in the data, wherever that falls in a block.
    for (int silence : {200, 253, 254, 255, 256, 300, 700}) {
        for (int offset : {0, 1, 31, 63}) {
            Tape t;
            t.silence(offset);
            t.leader(100);  // 200 cycles: a leader takes 192
            t.bytes({0x7F, 0x3C, 0x5A}, 0);
            t.hold(silence, 50);  // above the trigger level, below never: no edge in either polarity
            t.leader(100);
            t.bytes({0x7F, 0x01});
            t.silence(silence);
            for (bool inverted : {false, true}) {
                const std::vector<int16_t> levels = inverted ? t.inverted() : t.levels;
                Bytes data;
                for (int16_t l : levels) append_le16(&data, static_cast<uint16_t>(l));
                expect_same_decoding(data, layout_of(1, 16), static_cast<uint32_t>(levels.size()), 10, 44100,
                                     LevelRange{-100, 100},
                                     "silence " + std::to_string(silence) + " offset " + std::to_string(offset));
            }
        }
    }
}

TEST(FastPath, PlacesAreTheTimesOfKorvelList) {
    // korvel-list learns each program's leader, sync and end by stepping the rules frame by frame
    // (scan_recording); both decoders report the same frames, threads or not: a program cut
    // short in its data, one inverted, a leader with no sync byte (whose sync search the
    // recording ends in), with noise and without.
    std::vector<tapesynth::Program> programs(4);
    programs[0].data = sample_data(0x00, 40, 1);
    programs[1].data = sample_data(0xFF, 5, 2);
    programs[1].inverted = true;
    programs[2].data = sample_data(0x80, 64, 3);
    programs[2].data_bits = 8 * 30 + 5;
    programs[3].data = sample_data(0x55, 20, 4);
    programs[3].sync = false;
    for (uint32_t rate : {11025u, 44100u, 48000u}) {
        for (double noise : {0.0, 0.05}) {
            tapesynth::Options o;
            o.sample_rate = rate;
            o.bits = 16;
            o.noise = noise;
            o.seed = rate;
            const Bytes data = tapesynth::synthesize_frames(programs, o);
            const FrameLayout layout = layout_of(o.channels, o.bits);
            const uint32_t frames = static_cast<uint32_t>(data.size() / frame_bytes(layout));
            const LevelScan scan = scan_levels(data.data(), frames, layout);
            std::vector<unsigned char> storage(frames);
            CasImage image;
            image.storage = storage.data();
            const RecordingScan times =
                scan_recording(data.data(), layout, frames, scan.trigger_level, make_timing_windows(rate), &image);
            const std::string what = std::to_string(rate) + " noise " + std::to_string(noise);
            ASSERT_EQ(times.programs.size(), 4u) << what;  // the recording has what it is meant to
            EXPECT_FALSE(times.programs[3].synced) << what;
            EXPECT_TRUE(times.programs[2].synced) << what;
            for (const ThreadCase& c : THREAD_CASES) {
                for (bool fast : {false, true}) {
                    const DecodeOutcome d = decode_with(fast, data, layout, frames, scan.trigger_level, rate, false,
                                                        scan.range, c.threads, 8);
                    const std::string where = what + (fast ? " fast path" : " reference") + c.name;
                    ASSERT_EQ(d.place_count, 4u) << where;
                    for (size_t i = 0; i < 4; ++i) {
                        const ProgramTimes& t = times.programs[i];
                        const ProgramPlace& p = d.places[i];
                        EXPECT_EQ(p.leader_frame, t.leader_frame) << where << " program " << i;
                        EXPECT_EQ(p.found_frame, t.found_frame) << where << " program " << i;
                        EXPECT_EQ(p.has_sync, t.synced) << where << " program " << i;
                        EXPECT_EQ(p.sync_frame, t.sync_frame) << where << " program " << i;
                        EXPECT_EQ(p.last_edge_frame, t.end_frame) << where << " program " << i;
                        EXPECT_EQ(p.sync_offset, t.sync_offset) << where << " program " << i;
                    }
                }
            }
        }
    }
}

}  // namespace
