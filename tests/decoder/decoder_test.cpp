#include "decoder/decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "decoder/decoder_support.h"

using namespace korvel;
using namespace korvel_test;

namespace {

TEST(TimingWindows, FromSampleRate) {
    const struct {
        uint32_t rate;
        int min, tolerance, split, max;
    } cases[] = {
        {44100, 7, 10, 22, 44},
        {48000, 7, 11, 24, 48},
        {22050, 3, 5, 11, 22},
        {11025, 1, 2, 5, 11},
        {8000, 1, 1, 4, 8},
        {6000, 0, 1, 3, 6},
        {192000, 31, 44, 96, 193},
        {256000, 41, 59, 129, 2},
        {0, 0, 0, 0, 0},
        {253951, 41, 59, 127, 255},
        {0xFFFFFFFF, 0xFFFFFFFFu / 6173 % 256, 0xFFFFFFFFu / 4273 % 256, 0xFFFFFFFFu / 1984 % 256,
         0xFFFFFFFFu / 992 % 256},
    };
    for (const auto& c : cases) {
        const TimingWindows w = make_timing_windows(c.rate);
        EXPECT_EQ(w.cycle_min, c.min) << c.rate;
        EXPECT_EQ(w.cycle_tolerance, c.tolerance) << c.rate;
        EXPECT_EQ(w.bit_split, c.split) << c.rate;
        EXPECT_EQ(w.cycle_max, c.max) << c.rate;
    }
}

std::vector<int> alternating(int a, int b, int pairs) {
    std::vector<int> out;
    for (int i = 0; i < pairs; ++i) {
        out.push_back(a);
        out.push_back(b);
    }
    return out;
}

struct LeaderCase {
    const char* name;
    std::vector<int> cycles;
    long found_at_edge;  // index into the upward edges; -1: no leader
    Polarity polarity;
};

TEST(LeaderSearch, RhythmRangeSimilarityAndDecision) {
    std::vector<LeaderCase> cases = {
        // The first edge from a fresh search measures 0 frames: out of range, so the 193rd edge.
        {"31/17 differ", alternating(31, 17, 100), 192, RISING},
        {"23/25 alike", alternating(23, 25, 100), 192, FALLING},
        {"exact bounds 44/7", alternating(44, 7, 100), 192, RISING},
        {"tolerance 10 is alike", alternating(20, 30, 100), 192, FALLING},
        {"tolerance 11 differs", alternating(20, 31, 100), 192, RISING},
        {"too short for a leader", alternating(31, 17, 95), -1, POLARITY_NONE},
    };
    LeaderCase too_long{"cycle_max + 1 resets", alternating(44, 7, 160), 101 + 192, RISING};
    too_long.cycles[100] = 45;
    cases.push_back(too_long);
    LeaderCase too_short{"cycle_min - 1 resets", alternating(44, 7, 160), 102 + 192, RISING};
    too_short.cycles[101] = 6;
    cases.push_back(too_short);
    // 63 pairs different and the 64th alike: the whole group is thrown away.
    LeaderCase mixed{"mixture resets", alternating(31, 17, 200), 192 + 192, RISING};
    mixed.cycles[190] = 24;
    mixed.cycles[191] = 24;
    cases.push_back(mixed);

    for (const LeaderCase& c : cases) {
        Tape t;
        t.cycles(c.cycles);
        const Decoded d = decode_levels(t.levels);
        if (c.found_at_edge < 0) {
            EXPECT_EQ(d.leader_frame, -1) << c.name;
            EXPECT_FALSE(d.result.leader_found) << c.name;
            continue;
        }
        const std::vector<size_t> edges = edges_of(c.cycles);
        EXPECT_EQ(d.leader_frame, static_cast<long>(edges[static_cast<size_t>(c.found_at_edge)])) << c.name;
        EXPECT_EQ(d.first_polarity, c.polarity) << c.name;
        EXPECT_TRUE(d.result.leader_found) << c.name;
    }
}

TEST(LeaderSearch, SineLeaderTellsThePolarity) {
    // Full sine cycles of 32 and 16 frames, peak 100: measured 31/17 upright, 23/25 inverted.
    std::vector<int16_t> levels;
    for (int i = 0; i < 200; ++i) {
        const int length = i % 2 ? 16 : 32;
        for (int k = 0; k < length; ++k) {
            levels.push_back(
                static_cast<int16_t>(std::lround(100 * std::sin(2 * 3.14159265358979323846 * (k + 0.5) / length))));
        }
    }
    EXPECT_EQ(decode_levels(levels).first_polarity, RISING);
    for (int16_t& l : levels) l = static_cast<int16_t>(-l);
    EXPECT_EQ(decode_levels(levels).first_polarity, FALLING);
}

TEST(LeaderSearch, SilenceBeforeTheLeaderResetsOnItsFirstEdge) {
    Tape t;
    t.silence(300);
    t.leader(100);
    const Decoded d = decode_levels(t.levels);
    EXPECT_EQ(d.leader_frame, 300 + 4608);
    EXPECT_EQ(d.first_polarity, RISING);
    // Until the first frame above, the marker is idle.
    for (size_t i = 0; i < 300; ++i) ASSERT_EQ(d.marker_at(i), MARK_IDLE) << i;
    EXPECT_EQ(d.marker_at(300), MARK_LEADER_ABOVE);
    EXPECT_EQ(d.marker_at(300 + 16), MARK_LEADER_BELOW);
}

TEST(LeaderSearch, ComparatorNeedsTheWholeBand) {
    // A level equal to the trigger level is not above; one of 0 is not below.
    Tape t;
    t.hold(50, 10);
    Decoded d = decode_levels(t.levels);
    EXPECT_EQ(d.final_state.marker, MARK_IDLE);
    EXPECT_EQ(d.final_state.cycle_count, 50);

    Tape u;
    u.hold(1, 100);  // an edge; it resets the fresh search, so the count restarts at 1
    for (int i = 0; i < 5; ++i) {
        u.hold(10, 0);
        u.hold(10, 100);
    }
    d = decode_levels(u.levels);
    for (size_t i = 0; i < u.levels.size(); ++i) ASSERT_EQ(d.marker_at(i), MARK_LEADER_ABOVE) << i;
    EXPECT_EQ(d.final_state.cycle_count, 101);
    EXPECT_EQ(d.final_state.cycle_in_group, 0);

    // With trigger level 0 every positive level is above.
    d = decode_levels({0, 1}, 44100, 0);
    EXPECT_EQ(d.marker_at(0), MARK_IDLE);
    EXPECT_EQ(d.marker_at(1), MARK_LEADER_ABOVE);
}

TEST(LeaderSearch, LongGapsMeasure255) {
    Tape t;
    t.silence(1000);
    EXPECT_EQ(decode_levels(t.levels).final_state.cycle_count, 255);
}

TEST(Decoder, NoFrames) {
    const Decoded d = decode_levels({});
    EXPECT_FALSE(d.result.leader_found);
    EXPECT_EQ(d.result.programs_found, 0);
    EXPECT_TRUE(d.trace.empty());
    EXPECT_TRUE(d.image.empty());
}

TEST(Decoder, LeaderCompletedOnTheLastFrame) {
    Tape t;
    t.leader(96);
    t.hold(1, 100);  // the 193rd edge
    const Decoded d = decode_levels(t.levels);
    EXPECT_EQ(d.leader_frame, static_cast<long>(t.levels.size() - 1));
    EXPECT_TRUE(d.result.leader_found);
    EXPECT_EQ(d.result.programs_found, 1);
    EXPECT_TRUE(d.image.empty());
    EXPECT_EQ(d.trace.size(), 2 * t.levels.size());
}

// A whole program: leader, the sync byte, data with the pause in the first bit, silence.
struct Program {
    Tape tape;
    size_t sync_frame = 0;       // the edge that completes the sync byte
    size_t first_bit_frame = 0;  // the edge that ends the first data bit
    size_t last_edge = 0;
};

Program program(const std::vector<uint8_t>& data, int trailing_silence = 400) {
    Program p;
    p.tape.leader(100);
    p.tape.byte(0x7F);
    p.sync_frame = p.tape.levels.size();
    p.first_bit_frame = p.sync_frame + static_cast<size_t>((data[0] & 0x80 ? ONE : ZERO) + 44);
    p.tape.bytes(data, 44);
    p.last_edge = p.tape.levels.size() - static_cast<size_t>(data.back() & 1 ? ONE : ZERO);
    p.tape.silence(trailing_silence);
    return p;
}

TEST(Decoder, RisingProgram) {
    const Program p = program({0x01, 0xA5, 0xFF, 0x00, 0xC3});
    const Decoded d = decode_levels(p.tape.levels);
    EXPECT_EQ(d.first_polarity, RISING);
    EXPECT_EQ(d.result.programs_found, 1);
    Bytes expected = cas_leader();
    // The last bit's cycle has no edge after it: its first half gives it.
    for (uint8_t b : {0x01, 0xA5, 0xFF, 0x00, 0xC3}) expected.push_back(b);
    EXPECT_EQ(d.image, expected);

    // The markers on the event frames.
    const size_t leader = static_cast<size_t>(d.leader_frame);
    EXPECT_EQ(leader, 4608u);
    for (size_t i = leader; i < leader + 7; ++i) EXPECT_EQ(d.marker_at(i), MARK_LEADER_ABOVE) << i;
    EXPECT_EQ(d.marker_at(leader + 7), MARK_SYNC_ABOVE);  // the first sync edge, inside the same half-cycle
    EXPECT_EQ(d.marker_at(p.sync_frame), MARK_DATA_ABOVE);
    EXPECT_EQ(d.marker_at(p.sync_frame - 1), MARK_SYNC_BELOW);
    EXPECT_EQ(d.phase_after[p.sync_frame - 1], SYNC_SEARCH);
    EXPECT_EQ(d.phase_after[p.sync_frame], FIRST_BIT);
    EXPECT_EQ(d.phase_after[p.first_bit_frame - 1], FIRST_BIT);
    EXPECT_EQ(d.phase_after[p.first_bit_frame], DATA);
    EXPECT_EQ(d.marker_at(p.first_bit_frame), MARK_DATA_ABOVE);
    const size_t end = p.last_edge + 254;
    EXPECT_EQ(d.phase_after[end - 1], DATA);
    EXPECT_EQ(d.phase_after[end], LEADER_SEARCH);
    EXPECT_EQ(d.marker_at(end), MARK_DATA_BELOW);
    EXPECT_EQ(d.marker_at(end + 1), MARK_IDLE);
}

TEST(Decoder, FallingProgram) {
    const Program p = program({0x01, 0xA5, 0xFF, 0x00, 0xC3});
    const Decoded d = decode_levels(p.tape.inverted());
    EXPECT_EQ(d.first_polarity, FALLING);
    EXPECT_EQ(d.result.programs_found, 1);
    Bytes expected = cas_leader();
    for (uint8_t b : {0x01, 0xA5, 0xFF, 0x00, 0xC3}) expected.push_back(b);
    EXPECT_EQ(d.image, expected);

    // The leader ends inside the upper half of its last cycle; the wait lasts to the next fall.
    const size_t leader = static_cast<size_t>(d.leader_frame);
    EXPECT_EQ(leader, 4600u);
    for (size_t i = leader; i < 4608; ++i) EXPECT_EQ(d.marker_at(i), MARK_LEADER_ABOVE) << i;
    EXPECT_EQ(d.marker_at(4608), MARK_SYNC_BELOW);
    EXPECT_EQ(d.marker_at(p.sync_frame), MARK_DATA_BELOW);
    EXPECT_EQ(d.marker_at(p.first_bit_frame), MARK_DATA_BELOW);
    EXPECT_EQ(d.phase_after[p.first_bit_frame], DATA);
}

TEST(Decoder, SevenOnesRightAfterALeaderAreTheSyncByte) {
    Tape t;
    t.leader(96);
    for (int i = 0; i < 7; ++i) t.cycle(ONE);
    const size_t sync = t.levels.size();
    t.bytes({0xAA, 0x00}, 44);
    // Inverted: the falling search has no extra bit, so exactly seven 1 bits complete the sync.
    const Decoded d = decode_levels(t.inverted());
    EXPECT_EQ(d.phase_after[sync], FIRST_BIT);
    Bytes expected = cas_leader();
    expected.push_back(0xAA);
    expected.push_back(0x00);
    EXPECT_EQ(d.image, expected);
}

TEST(Decoder, RisingSearchTakesAnExtraBitInsideTheLeadersLastHalfCycle) {
    Tape t;
    t.leader(96);
    t.cycle(ZERO);
    DecoderState s = make_decoder_state(make_timing_windows(44100), 10, nullptr);
    size_t frame = 0;
    for (; s.phase == LEADER_SEARCH; ++frame) decode_frame(&s, t.levels[frame], nullptr);
    for (int i = 0; i < 6; ++i) decode_frame(&s, t.levels[frame++], nullptr);
    EXPECT_EQ(s.marker, MARK_LEADER_ABOVE);
    EXPECT_EQ(s.shift_byte, 0);
    decode_frame(&s, t.levels[frame++], nullptr);  // cycle_count reached cycle_min: an edge, a 1 bit
    EXPECT_EQ(s.marker, MARK_SYNC_ABOVE);
    EXPECT_EQ(s.shift_byte, 1);
    EXPECT_EQ(s.cycle_count, 1);
}

TEST(Decoder, ProgramEnds) {
    struct Case {
        const char* name;
        Tape tape;
        Bytes image;
        int programs;
    };
    std::vector<Case> cases;
    {
        Case c{"leader without sync", Tape(), Bytes(), 1};
        c.tape.leader(100);
        c.tape.silence(400);
        cases.push_back(c);
    }
    {
        // The edge that starts the first data bit completes the sync byte.
        Case c{"cut after the sync", Tape(), cas_leader(), 1};
        c.tape.leader(100);
        c.tape.byte(0x7F);
        c.tape.cycle(ONE, 44);
        cases.push_back(c);
    }
    {
        Case c{"sync never completed", Tape(), Bytes(), 1};
        c.tape.leader(100);
        c.tape.byte(0x7F);
        c.tape.silence(400);
        cases.push_back(c);
    }
    {
        Case c{"cut mid-byte", Tape(), cas_leader(), 1};
        c.tape.leader(100);
        c.tape.byte(0x7F);
        c.tape.bytes({0x12, 0x34}, 44);
        c.tape.cycles({ONE, ONE, ZERO, ONE});
        c.tape.silence(400);
        c.image.push_back(0x12);
        c.image.push_back(0x34);
        c.image.push_back(0xD0);  // 1101, then 0 bits
        cases.push_back(c);
    }
    {
        // The last edge starts no cycle: nothing falls below zero after it. It only ended the
        // cycle of the last bit, which completed its byte: nothing more is added.
        Case c{"nothing after the last edge", Tape(), cas_leader(), 1};
        c.tape.leader(100);
        c.tape.byte(0x7F);
        c.tape.bytes({0x12, 0xFF}, 44);
        c.tape.hold(1, c.tape.amplitude);
        c.tape.silence(400);
        c.image.push_back(0x12);
        c.image.push_back(0xFF);
        cases.push_back(c);
    }
    {
        // Two programs, the second inverted, with noise-free silence between them.
        Case c{"two programs, two polarities", Tape(), Bytes(), 2};
        Program first = program({0x11, 0x22, 0x00});
        Program second = program({0x33, 0x44, 0x00});
        c.tape = first.tape;
        const std::vector<int16_t> inverted = second.tape.inverted();
        c.tape.levels.insert(c.tape.levels.end(), inverted.begin(), inverted.end());
        c.image = cas_leader();
        c.image.push_back(0x11);
        c.image.push_back(0x22);
        c.image.push_back(0x00);
        const Bytes block = cas_leader();
        c.image.insert(c.image.end(), block.begin(), block.end());
        c.image.push_back(0x33);
        c.image.push_back(0x44);
        c.image.push_back(0x00);
        cases.push_back(c);
    }
    for (const Case& c : cases) {
        const Decoded d = decode_levels(c.tape.levels);
        EXPECT_TRUE(d.result.leader_found) << c.name;
        EXPECT_EQ(d.result.programs_found, c.programs) << c.name;
        EXPECT_EQ(d.image, c.image) << c.name;
        EXPECT_EQ(d.trace.size(), 2 * c.tape.levels.size()) << c.name;
    }
}

// Feeds `length` frames to a phase that stands on its ABOVE marker with cycle_count 1: a fall
// below zero at once, then nothing until the rise that ends the cycle on frame `length`.
DecoderState cycle_into(DecoderPhase phase, int length) {
    DecoderState s = make_decoder_state(make_timing_windows(44100), 10, nullptr);
    s.phase = phase;
    s.polarity = RISING;
    s.marker = MARK_DATA_ABOVE;
    s.cycle_count = 1;
    s.bits_left = 8;
    bool ended = false;
    for (int frame = 1; frame < length + (length >= 255 ? 100 : 0); ++frame) {
        const int16_t level = frame == 1 ? -100 : 0;
        ended = phase == FIRST_BIT ? first_bit_frame(&s, level) : data_frame(&s, level);
        EXPECT_FALSE(ended);
    }
    ended = phase == FIRST_BIT ? first_bit_frame(&s, 100) : data_frame(&s, 100);
    EXPECT_EQ(ended, phase == FIRST_BIT);
    return s;
}

TEST(Decoder, FirstBitTakesOffOneCycleMax) {
    const struct {
        int length;
        int first_bit;  // in FIRST_BIT
        int data_bit;   // the same cycle in DATA
    } cases[] = {{20, 1, 1}, {40, 0, 0}, {50, 1, 0}, {70, 0, 0}, {255, 0, 0}, {66, 1, 0}, {67, 0, 0}};
    for (const auto& c : cases) {
        if (c.length < 255) {
            const DecoderState d = cycle_into(DATA, c.length);
            EXPECT_EQ(d.shift_byte & 1, c.data_bit) << c.length;
            EXPECT_EQ(d.bits_left, 7);
        }
        const DecoderState f = cycle_into(FIRST_BIT, c.length);
        EXPECT_EQ(f.shift_byte, c.first_bit) << c.length;
        EXPECT_EQ(f.bits_left, 7);
        EXPECT_EQ(f.cycle_count, 1);
    }
}

TEST(Decoder, DataEndsOnThe254thFrameWithoutAnEdge) {
    unsigned char storage[4] = {};
    CasImage image{storage, 0};
    DecoderState s = make_decoder_state(make_timing_windows(44100), 10, &image);
    s.phase = DATA;
    s.polarity = FALLING;
    s.marker = MARK_DATA_BELOW;
    s.cycle_count = 1;
    s.shift_byte = 0x15;  // five bits: 10101
    s.bits_left = 3;
    for (int frame = 1; frame < 254; ++frame) ASSERT_FALSE(data_frame(&s, 0)) << frame;
    EXPECT_EQ(image.length, 0u);
    EXPECT_TRUE(data_frame(&s, 0));
    EXPECT_EQ(s.cycle_count, GAP_LIMIT);
    // No rise came after the last edge: its bit is a 0, and so are the two after it.
    ASSERT_EQ(image.length, 1u);
    EXPECT_EQ(storage[0], 0xA8);
    begin_next_phase(&s);
    EXPECT_EQ(s.phase, LEADER_SEARCH);
    EXPECT_EQ(s.marker, MARK_IDLE);
    EXPECT_EQ(s.cycle_count, 0);
}

// The bit whose cycle began at a program's last edge: h frames from that edge to the opposite
// transition make it a 1 when 2 x h is at most bit_split, and a 0 when h is longer. It
// completes the byte, with 0 bits after it, at the gap and at the end of the recording alike, in
// either polarity and at every place in the byte. When the transition never came, no bit began
// at that edge: an unfinished byte is completed with 0 bits, a finished one left as it is.
TEST(Decoder, TheLastBitComesFromTheFirstHalfOfItsCycle) {
    const struct {
        uint32_t rate;
        int half;  // 0: no opposite transition before the end
        bool one;
    } halves[] = {
        {44100, 1, true},     {44100, 11, true},                                            // bit_split 22
        {44100, 12, false},   {44100, 200, false}, {44100, 0, false}, {396800, 100, true},  // bit_split 200
        {396800, 128, false},                                                               // 2 x 128 is 256, not 0
    };
    for (const auto& h : halves) {
        for (Polarity polarity : {RISING, FALLING}) {
            for (uint8_t bits_left = 1; bits_left <= 8; ++bits_left) {
                for (bool at_gap : {true, false}) {
                    unsigned char storage[2] = {0xEE, 0xEE};
                    CasImage image{storage, 0};
                    DecoderState s = make_decoder_state(make_timing_windows(h.rate), 10, &image);
                    s.phase = DATA;
                    s.polarity = polarity;
                    s.marker = polarity == RISING ? MARK_DATA_ABOVE : MARK_DATA_BELOW;  // an edge just passed
                    s.cycle_count = 1;
                    const uint8_t gathered = static_cast<uint8_t>(0xB6 >> bits_left);
                    s.shift_byte = gathered;
                    s.bits_left = bits_left;
                    const int16_t opposite = polarity == RISING ? -100 : 100;
                    const int frames = at_gap ? 254 : (h.half > 0 ? h.half : 1) + 3;
                    bool ended = false;
                    for (int frame = 1; frame <= frames; ++frame) {
                        ended = data_frame(&s, frame == h.half ? opposite : 0);
                        if (frame < 254) {
                            ASSERT_FALSE(ended);
                        }
                    }
                    EXPECT_EQ(ended, at_gap);
                    const uint32_t appended = h.half != 0 || bits_left < 8 ? 1 : 0;
                    EXPECT_EQ(image.length, at_gap ? appended : 0u);
                    if (ended) begin_next_phase(&s);
                    const DecodeResult r = finish_decoding(&s);
                    EXPECT_EQ(r.programs_found, 0);
                    const uint8_t want =
                        h.half != 0 ? static_cast<uint8_t>((gathered << 1 | (h.one ? 1 : 0)) << (bits_left - 1))
                                    : static_cast<uint8_t>(gathered << bits_left);
                    const std::string what = std::to_string(h.rate) + " half " + std::to_string(h.half) +
                                             (polarity == RISING ? " rising" : " falling") + ", bits left " +
                                             std::to_string(bits_left) + (at_gap ? ", gap" : ", end");
                    ASSERT_EQ(image.length, appended) << what;
                    if (appended == 0) continue;
                    EXPECT_EQ(storage[0], want) << what;
                    EXPECT_EQ(storage[1], 0xEE) << what;
                }
            }
        }
    }
    // A program that never got past its first bit adds nothing.
    unsigned char storage[1] = {0xEE};
    CasImage image{storage, 0};
    DecoderState s = make_decoder_state(make_timing_windows(44100), 10, &image);
    s.phase = FIRST_BIT;
    s.polarity = RISING;
    s.marker = MARK_DATA_ABOVE;
    s.cycle_count = 1;
    for (int frame = 1; frame < 300; ++frame) EXPECT_FALSE(first_bit_frame(&s, frame == 5 ? -100 : 0));
    finish_decoding(&s);
    EXPECT_EQ(image.length, 0u);
}

// An edge with no opposite transition after it ended the cycle before it, and may have come
// late (an inverted signal's last upper half, ended only by noise below zero some frames after
// it): that cycle's bit is decided again from its first half, in shift_byte or in the byte it
// completed.
TEST(Decoder, AnEdgeWithNothingAfterItEndsTheCycleBefore) {
    for (uint8_t by_length : {0, 1}) {
        for (int prev_half : {9, 16}) {  // a 1 and a 0 at bit_split 22
            for (uint8_t bits_left : {uint8_t{8}, uint8_t{3}}) {
                unsigned char storage[3] = {0xEE, 0xEE, 0xEE};
                CasImage image{storage, 0};
                DecoderState s = make_decoder_state(make_timing_windows(44100), 10, &image);
                s.phase = DATA;
                s.polarity = FALLING;
                s.marker = MARK_DATA_BELOW;
                s.cycle_count = 1;
                s.bits_left = bits_left;
                s.prev_half_cycle = static_cast<uint8_t>(prev_half);
                if (bits_left == 8) append_byte(&image, static_cast<uint8_t>(0xA0 | by_length));  // just completed
                else s.shift_byte = static_cast<uint8_t>(0x14 | by_length);
                for (int frame = 1; frame < 254; ++frame) ASSERT_FALSE(data_frame(&s, 0));
                EXPECT_TRUE(data_frame(&s, 0));
                const uint8_t bit = prev_half == 9 ? 1 : 0;
                ASSERT_EQ(image.length, 1u);
                EXPECT_EQ(storage[0], bits_left == 8 ? 0xA0 | bit : (0x14 | bit) << 3)
                    << int(by_length) << " " << prev_half << " " << int(bits_left);
                EXPECT_EQ(storage[1], 0xEE);
            }
        }
    }
}

// ---- The program's own limit between the first halves of its 1 and 0 cycles ----

// A square cycle of `length` frames whose upper half takes `first` of them.
void uneven_cycle(Tape* t, int length, int first) {
    t->hold(first, 100);
    t->hold(length - first, -100);
}

// The bits of `value`, most significant first, as cycles of 17 (first half `one_first`) and 31
// frames (first half `zero_first`): a DC offset moves each upward transition the same way.
void uneven_byte(Tape* t, uint8_t value, int one_first, int zero_first) {
    for (int bit = 7; bit >= 0; --bit) {
        if ((value >> bit) & 1) uneven_cycle(t, ONE, one_first);
        else uneven_cycle(t, ZERO, zero_first);
    }
}

TEST(HalfLimit, HalfwayBetweenTheMeansOrHalfTheSplit) {
    const TimingWindows w = make_timing_windows(44100);  // bit_split 22
    HalfSums sums;
    EXPECT_EQ(half_limit_of(sums, w).limit, 8 * 22);  // none measured: 2 x half <= bit_split
    EXPECT_EQ(half_limit_of(sums, w).spread, 0);
    sums.count[0] = HALF_SAMPLES_MIN;
    sums.sum[0] = 11 * HALF_SAMPLES_MIN;
    sums.second[0] = 6 * HALF_SAMPLES_MIN;
    sums.count[1] = HALF_SAMPLES_MIN - 1;  // too few 0 cycles
    sums.sum[1] = 20 * (HALF_SAMPLES_MIN - 1);
    sums.second[1] = 11 * (HALF_SAMPLES_MIN - 1);
    EXPECT_EQ(half_limit_of(sums, w).limit, 8 * 22);
    sums.count[1] = HALF_SAMPLES_MIN;
    sums.sum[1] = 20 * HALF_SAMPLES_MIN;
    sums.second[1] = 11 * HALF_SAMPLES_MIN;
    const HalfLimit h = half_limit_of(sums, w);
    EXPECT_EQ(h.limit, 16 * 31 / 2);  // halfway between 11 and 20
    EXPECT_EQ(h.spread, 16 * 9);
    EXPECT_EQ(h.second, 16 * 17 / 2);  // halfway between 6 and 11
}

TEST(HalfLimit, TheSyncSearchMeasuresItOnTheLeader) {
    // First halves of 13 (a 1) and 22 (a 0), as a DC offset makes them: twice 13 is more than
    // bit_split, so half the split would read every such 1 from its first half as a 0.
    for (bool long_leader : {true, false}) {
        Tape t;
        t.silence(50);
        for (int i = 0; i < (long_leader ? 200 : 100); ++i) {
            uneven_cycle(&t, ZERO, 22);
            uneven_cycle(&t, ONE, 13);
        }
        uneven_byte(&t, FAST_SYNC, 13, 22);
        uneven_byte(&t, 0xA5, 13, 22);
        uneven_cycle(&t, ONE, 13);  // the last bit, a 1: no edge ends it
        t.silence(300);
        const Decoded d = decode_levels(t.levels);
        ASSERT_EQ(d.result.programs_found, 1);
        const HalfLimit limit = d.final_state.limit;
        if (!long_leader) {
            // 100 pairs: the leader search takes 192 of the cycles, the sync search too few.
            EXPECT_EQ(limit.limit, 8 * 22);
            ASSERT_EQ(d.image.size(), 257u + 2);
            EXPECT_EQ(d.image[258], 0x00) << "the last 1 read as a 0 from half the split";
            continue;
        }
        // Halfway between 13 and 22, and 4 and 9; the sync search's first cycle, cut short by the
        // extra edge inside the leader's last upper half, takes a little off the 0 cycles' mean.
        EXPECT_NEAR(limit.limit, 16 * 35 / 2, 2);
        EXPECT_NEAR(limit.spread, 16 * 9, 3);
        EXPECT_NEAR(limit.second, 16 * (4 + 9) / 2, 2);
        ASSERT_EQ(d.image.size(), 257u + 2);
        EXPECT_EQ(d.image[257], 0xA5);
        EXPECT_EQ(d.image[258], 0x80) << "the last 1 read from its first half against the limit";
    }
}

TEST(HalfLimit, TheSyncBytesLastOneLengthenedByThePause) {
    // Where a DC offset puts the timed transition inside the next upper half, the pause after the
    // sync byte lengthens the sync byte's last cycle: 30 frames, a 0 by its length; its first
    // half of 13 is a 1 against the limit the leader gave. The first bit then takes the rest of
    // the pause, and its second half (9 frames) tells a 0 where the length less cycle_max (21)
    // would tell a 1.
    Tape t;
    t.silence(50);
    for (int i = 0; i < 200; ++i) {
        uneven_cycle(&t, ZERO, 22);
        uneven_cycle(&t, ONE, 13);
    }
    uneven_cycle(&t, ZERO, 22);
    for (int i = 0; i < 6; ++i) uneven_cycle(&t, ONE, 13);
    uneven_cycle(&t, 30, 13);
    uneven_cycle(&t, 65, 56);  // the first bit, a 0
    uneven_byte(&t, 0x3C, 13, 22);
    uneven_byte(&t, 0x00, 13, 22);
    t.silence(300);
    const Decoded d = decode_levels(t.levels);
    ASSERT_EQ(d.result.programs_found, 1);
    ASSERT_GE(d.image.size(), 257u + 2);
    EXPECT_EQ(d.image[256], FAST_SYNC);
    EXPECT_EQ(d.image[257], 0x3C >> 1);  // the first bit 0, then 3C's first seven
    EXPECT_EQ(d.image[258] & 0x80, 0);   // 3C's last bit, a 0
}

TEST(HalfLimit, DoubtfulCycles) {
    const TimingWindows w = make_timing_windows(44100);  // bit_split 22, margin 2
    HalfLimit limit;
    limit.limit = 200;  // 12.5 frames
    limit.spread = 128;
    limit.second = 200;
    const struct {
        uint32_t length, half;
        bool doubtful;
    } cases[] = {
        {17, 8, false},  {31, 16, false}, {21, 10, true}, {22, 11, true},
        {24, 12, true},  {25, 0, false},  {25, 12, true},  // a 0 by its length, a 1 by its first half
        {19, 17, true},  // a 1 by its length and its second half of 2, a 0 by its first half
        {30, 8, true},   // a 0 by its length, a 1 by both halves
        {14, 10, false}, {40, 20, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_doubtful(w, limit, c.length, c.half), c.doubtful) << c.length << " " << c.half;
    }
    // Without limits measured (a leader too short), the length alone.
    EXPECT_FALSE(is_doubtful(w, half_limit_of(HalfSums(), w), 25, 12));
    EXPECT_TRUE(is_doubtful(w, half_limit_of(HalfSums(), w), 23, 12));
    // No margin at the split at 11,025 frames a second (bit_split 5): a 1 of 5 frames is as common
    // there as one of 4.
    const TimingWindows low = make_timing_windows(11025);
    HalfLimit measured;
    measured.limit = 50;  // the means of a 1 and a 0 half: 2.1 and 4.2 frames
    measured.spread = 34;
    measured.second = 50;
    EXPECT_FALSE(is_doubtful(low, measured, 5, 2));
    EXPECT_FALSE(is_doubtful(low, measured, 5, 3));
    EXPECT_TRUE(is_doubtful(low, measured, 6, 3));  // a 0 by its length, a 1 by both halves
}

TEST(Decoder, EdgesWaitForCycleMin) {
    for (Polarity polarity : {RISING, FALLING}) {
        DecoderState s = make_decoder_state(make_timing_windows(44100), 10, nullptr);
        s.phase = DATA;
        s.polarity = polarity;
        s.bits_left = 8;
        const int16_t toward = polarity == RISING ? 100 : -100;  // the transition that is timed
        s.marker = polarity == RISING ? MARK_DATA_BELOW : MARK_DATA_ABOVE;
        s.cycle_count = 5;
        EXPECT_FALSE(data_frame(&s, toward));
        EXPECT_EQ(s.marker, polarity == RISING ? MARK_DATA_BELOW : MARK_DATA_ABOVE);
        EXPECT_EQ(s.cycle_count, 6);
        EXPECT_FALSE(data_frame(&s, toward));
        EXPECT_EQ(s.cycle_count, 7);
        EXPECT_FALSE(data_frame(&s, toward));  // the edge: a 1 bit, 7 frames
        EXPECT_EQ(s.cycle_count, 1);
        EXPECT_EQ(s.shift_byte, 1);
        EXPECT_EQ(s.marker, polarity == RISING ? MARK_DATA_ABOVE : MARK_DATA_BELOW);
    }
}

TEST(Decoder, RecordingAndSteppingAgree) {
    // decode_recording over 16-bit bytes gives what the frame-by-frame rules give.
    const Program p = program({0xDE, 0xAD, 0xBE, 0xEF, 0x00});
    Bytes data;
    for (int16_t l : p.tape.levels) append_le16(&data, static_cast<uint16_t>(l));
    WaveFormat f;
    f.channels = 1;
    f.bits_per_sample = 16;
    const uint32_t frames = static_cast<uint32_t>(p.tape.levels.size());
    const LevelRange range{-100, 100};
    const DecodeOutcome r = decode_data(FAST_PATH, data.data(), frame_layout(f), frames, 10, 44100, &range);
    const Decoded d = decode_levels(p.tape.levels);
    EXPECT_EQ(r.result.programs_found, d.result.programs_found);
    EXPECT_EQ(r.image, d.image);
    EXPECT_EQ(r.trace, d.trace);
    EXPECT_EQ(r.trace_entries, frames);
}

// The places the reference reports for a sequence of levels (16-bit, one channel), with room for
// `capacity` records.
DecodeOutcome places_of(const std::vector<int16_t>& levels, long capacity = 8) {
    Bytes data;
    for (int16_t l : levels) append_le16(&data, static_cast<uint16_t>(l));
    FrameLayout layout;
    layout.wide = true;
    const DecodeOutcome o = decode_data(REFERENCE, data.data(), layout, static_cast<uint32_t>(levels.size()), 10, 44100,
                                        nullptr, DecodeThreads(), capacity);
    EXPECT_TRUE(o.guards_intact) << "a place written past the count or the room";
    return o;
}

ProgramPlace place(uint32_t leader, uint32_t found, uint32_t sync, uint32_t last_edge, uint32_t offset) {
    ProgramPlace p;
    p.leader_frame = leader;
    p.found_frame = found;
    p.has_sync = true;
    p.sync_frame = sync;
    p.last_edge_frame = last_edge;
    p.sync_offset = offset;
    return p;
}

ProgramPlace unsynced(uint32_t leader, uint32_t found) {
    ProgramPlace p;
    p.leader_frame = leader;
    p.found_frame = found;
    return p;
}

uint32_t frame_of(size_t frame) { return static_cast<uint32_t>(frame); }

TEST(ProgramPlaces, WhereTheLeadersAndTheirProgramsLie) {
    // A rising program from frame 0: the first edge measures 0 frames and resets the search, the
    // run starts on the second (31), the leader is found on its 192nd cycle (4608).
    const Program rising = program({0x01, 0xA5, 0xFF, 0x00, 0xC3});
    // The same after the rising one, inverted: the first upward edge after the silence measures
    // 255 frames and resets, the run starts on the next one, 24 frames later.
    const size_t second = rising.tape.levels.size();
    Tape two = rising.tape;
    const std::vector<int16_t> falling = rising.tape.inverted();
    two.levels.insert(two.levels.end(), falling.begin(), falling.end());
    // A leader whose recording ends in the sync search, after a program.
    Tape then_leader = rising.tape;
    then_leader.leader(100);
    then_leader.silence(50);
    // Cut right after the sync byte: no data edge, the last edge is the sync's.
    std::vector<int16_t> cut_at_sync(rising.tape.levels.begin(),
                                     rising.tape.levels.begin() + 1 + long(rising.sync_frame));
    // Cut inside the data: the last edge before the end.
    std::vector<int16_t> cut_in_data(rising.tape.levels.begin(),
                                     rising.tape.levels.begin() + 1 + long(rising.first_bit_frame));
    Tape leader_only;
    leader_only.silence(3);  // too short a cycle for the first edge: the run starts on the second
    leader_only.leader(100);

    const uint32_t offset = 256 + 1 + 5 + 256;  // the second sync byte: after the first program
    const struct {
        const char* name;
        std::vector<int16_t> levels;
        std::vector<ProgramPlace> expected;
    } cases[] = {
        {"one rising program",
         rising.tape.levels,
         {place(31, 4608, frame_of(rising.sync_frame), frame_of(rising.last_edge), 256)}},
        {"one falling program",
         falling,
         {place(16, 4600, frame_of(rising.sync_frame), frame_of(rising.last_edge), 256)}},
        {"rising, then falling",
         two.levels,
         {place(31, 4608, frame_of(rising.sync_frame), frame_of(rising.last_edge), 256),
          place(frame_of(second + 40), frame_of(second + 4600 + 24), frame_of(second + rising.sync_frame),
                frame_of(second + rising.last_edge), offset)}},
        {"a leader without a sync byte", leader_only.levels, {unsynced(3 + 31, 3 + 4608)}},
        {"a program, then a leader without a sync byte",
         then_leader.levels,
         {place(31, 4608, frame_of(rising.sync_frame), frame_of(rising.last_edge), 256),
          unsynced(frame_of(second + 31), frame_of(second + 4608))}},
        {"cut after the sync byte",
         cut_at_sync,
         {place(31, 4608, frame_of(rising.sync_frame), frame_of(rising.sync_frame), 256)}},
        {"cut after the first bit",
         cut_in_data,
         {place(31, 4608, frame_of(rising.sync_frame), frame_of(rising.first_bit_frame), 256)}},
        {"silence", std::vector<int16_t>(3000, 0), {}},
    };
    for (const auto& c : cases) {
        const DecodeOutcome o = places_of(c.levels);
        EXPECT_EQ(o.place_count, c.expected.size()) << c.name;
        EXPECT_EQ(static_cast<long>(o.place_count), static_cast<long>(o.result.programs_found)) << c.name;
        ASSERT_EQ(o.places.size(), c.expected.size()) << c.name;
        for (size_t i = 0; i < c.expected.size(); ++i) {
            EXPECT_TRUE(same_position(o.places[i], c.expected[i]))
                << c.name << " place " << i << ": " << place_text(o.places[i]) << ", not " << place_text(c.expected[i]);
        }
    }
}

TEST(ProgramPlaces, PastTheRoomOnlyTheCountGoesOn) {
    // Three programs; rooms for all, fewer, one and none: the records that fit are those of the
    // whole report, nothing is written past them, and the count is always 3.
    const Program p = program({0x12, 0x34});
    Tape three;
    for (int i = 0; i < 3; ++i) three.levels.insert(three.levels.end(), p.tape.levels.begin(), p.tape.levels.end());
    const DecodeOutcome all = places_of(three.levels, 3);
    ASSERT_EQ(all.places.size(), 3u);
    EXPECT_EQ(all.places[2].sync_frame, frame_of(2 * p.tape.levels.size() + p.sync_frame));
    for (long capacity : {4L, 3L, 2L, 1L, 0L}) {
        const DecodeOutcome o = places_of(three.levels, capacity);
        EXPECT_EQ(o.place_count, 3u) << capacity;
        EXPECT_EQ(o.result.programs_found, 3) << capacity;
        ASSERT_EQ(o.places.size(), static_cast<size_t>(std::min(capacity, 3L))) << capacity;
        for (size_t i = 0; i < o.places.size(); ++i) {
            EXPECT_TRUE(same_place(o.places[i], all.places[i])) << capacity << " place " << i;
        }
        EXPECT_EQ(o.image, all.image) << capacity;
    }
    // No room asked for: the same decoding.
    Bytes data;
    for (int16_t l : three.levels) append_le16(&data, static_cast<uint16_t>(l));
    FrameLayout layout;
    layout.wide = true;
    const DecodeOutcome none =
        decode_data(REFERENCE, data.data(), layout, static_cast<uint32_t>(three.levels.size()), 10, 44100);
    EXPECT_EQ(none.image, all.image);
    EXPECT_EQ(none.result.programs_found, 3);
}

}  // namespace
