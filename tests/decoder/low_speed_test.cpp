// The low-speed decoder on synthesized 500- and 250-baud recordings: every program's bytes
// exactly, over the formats, polarities and speeds a rescuer meets; its kernels against their
// scalar twins; spans against one pass; dropouts, hum and rooms too small.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "decoder/decoder.h"
#include "decoder/low_speed.h"
#include "decoder/low_speed_support.h"
#include "input/levels.h"
#include "tapesynth.h"

using namespace korvel;
using namespace korvel_test;

namespace {

// A SYSTEM program whose block holds eight 55 bytes and 7F (a high-speed leader and sync byte,
// as data), and a BASIC program.
std::vector<tapesynth::LowProgram> two_programs(unsigned first_leader, unsigned second_leader) {
    std::vector<uint8_t> block = low_sample_bytes(30, 7);
    block.insert(block.begin() + 10, {0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x7F});
    tapesynth::LowProgram system;
    system.data = tapesynth::system_program("GAME", {{0x7000, block}}, 0x7000);
    system.leader_bytes = first_leader;
    system.silence_after_ms = 400;
    tapesynth::LowProgram basic;
    basic.data = tapesynth::basic_program('A', {"10 PRINT \"HELLO\"", "20 GOTO 10"}, 0x42E9);
    basic.leader_bytes = second_leader;
    basic.silence_after_ms = 200;
    return {system, basic};
}

struct LowCase {
    uint32_t rate;
    unsigned bits;
    bool inverted;
    double speed;
    unsigned baud;
};

std::string name_of(const LowCase& c) {
    return std::to_string(c.baud) + " baud, " + std::to_string(c.rate) + " Hz, " + std::to_string(c.bits) + "-bit, " +
           (c.inverted ? "inverted, " : "") + "speed " + std::to_string(c.speed);
}

TEST(LowSpeedDecoder, EveryFormatPolarityAndSpeedGivesEveryProgramsBytes) {
    std::vector<LowCase> cases;
    for (unsigned baud : {500u, 250u}) {
        for (uint32_t rate : {11025u, 22050u, 44100u, 48000u}) {
            for (unsigned bits : {8u, 16u}) {
                for (bool inverted : {false, true}) {
                    for (double speed : {0.95, 1.0, 1.05}) cases.push_back({rate, bits, inverted, speed, baud});
                }
            }
        }
    }
    const std::vector<tapesynth::LowProgram> programs = two_programs(255, 83);
    for (const LowCase& c : cases) {
        tapesynth::LowOptions o;
        o.sample_rate = c.rate;
        o.bits = c.bits;
        o.inverted = c.inverted;
        o.speed = c.speed;
        o.baud = c.baud;
        o.noise = 0.02;
        o.seed = c.rate + c.bits;
        const LowFound found = decode_low(programs, o);
        const LowRate rate = c.baud == 500 ? LOW_500 : LOW_250;
        const LowRate other = c.baud == 500 ? LOW_250 : LOW_500;
        ASSERT_EQ(found.result.programs[rate], 2u) << name_of(c);
        EXPECT_EQ(found.program_count[other], 0u) << name_of(c);
        EXPECT_EQ(found.result.leaders[rate], 0u) << name_of(c);
        for (size_t p = 0; p < 2; ++p) {
            const LowProgram& g = found.programs[rate][p];
            EXPECT_EQ(found.bytes_of(rate, p), tapesynth::low_expected_bytes(programs[p])) << name_of(c) << " #" << p;
            EXPECT_TRUE(g.has_sync) << name_of(c);
            EXPECT_EQ(g.last_bits, 8u) << name_of(c);
            EXPECT_EQ(g.lost_clocks, 0u) << name_of(c);
            EXPECT_EQ(g.leader_bits, 8u * programs[p].leader_bytes) << name_of(c) << " #" << p;
            // The period measured on the leader: the nominal cell, divided by the speed.
            const double nominal = c.rate * (c.baud == 500 ? 0.002 : 0.004) / c.speed;
            EXPECT_NEAR(g.period / 256.0, nominal, nominal * 0.01) << name_of(c);
        }
        EXPECT_TRUE(found.programs[rate][0].ended) << name_of(c);
        EXPECT_TRUE(found.guards_held) << name_of(c);
    }
}

TEST(LowSpeedDecoder, StereoAsTheLevelsOfBothChannels) {
    const std::vector<tapesynth::LowProgram> programs = two_programs(83, 83);
    for (tapesynth::SecondChannel second :
         {tapesynth::SecondChannel::same, tapesynth::SecondChannel::inverted, tapesynth::SecondChannel::silent}) {
        for (unsigned bits : {8u, 16u}) {
            tapesynth::LowOptions o;
            o.channels = 2;
            o.second_channel = second;
            o.bits = bits;
            o.noise = 0.02;
            const LowFound found = decode_low(programs, o);
            ASSERT_EQ(found.result.programs[LOW_500], 2u) << bits;
            for (size_t p = 0; p < 2; ++p)
                EXPECT_EQ(found.bytes_of(LOW_500, p), tapesynth::low_expected_bytes(programs[p])) << bits;
        }
    }
}

// Where the frames of each byte lie: the clock pulse of its first bit.
TEST(LowSpeedDecoder, EachByteCarriesTheFrameOfItsFirstClockPulse) {
    tapesynth::LowOptions o;
    o.speed = 1.03;
    const std::vector<tapesynth::LowProgram> programs = two_programs(83, 255);
    const LowFound found = decode_low(programs, o);
    ASSERT_EQ(found.result.programs[LOW_500], 2u);
    const std::vector<double> pulses = tapesynth::low_pulse_times(programs, o);
    // The pulses of each program's bytes, on the recording's time: every byte's first clock pulse
    // is the first pulse of its 8 cells.
    for (size_t p = 0; p < 2; ++p) {
        const LowProgram& g = found.programs[LOW_500][p];
        for (uint32_t k = 0; k < g.byte_count; ++k) {
            const double at = found.frames[LOW_500][g.first_byte + k] / static_cast<double>(o.sample_rate);
            // Some pulse of the synthesizer lies within a tenth of a millisecond before it.
            bool near = false;
            for (double t : pulses) near = near || (at - t / o.speed >= -0.00002 && at - t / o.speed < 0.0002);
            ASSERT_TRUE(near) << p << " " << k;
        }
        // Bytes 16 ms apart (a cell of 2 ms, divided by the speed).
        const double step = (found.frames[LOW_500][g.first_byte + 1] - found.frames[LOW_500][g.first_byte]) /
                            static_cast<double>(o.sample_rate);
        EXPECT_NEAR(step, 0.016 / o.speed, 0.0002);
    }
    // The sync byte's last clock pulse is 7 cells after its first, and the first data byte's clock
    // one cell after it.
    const LowProgram& first = found.programs[LOW_500][0];
    EXPECT_NEAR((found.frames[LOW_500][first.first_byte] - first.sync_frame) / static_cast<double>(o.sample_rate),
                0.002 / o.speed, 0.0002);
}

TEST(LowSpeedDecoder, HumAndAnOffsetDoNotMoveThePulses) {
    const std::vector<tapesynth::LowProgram> programs = two_programs(255, 83);
    for (double hum : {0.1, 0.25}) {
        for (double hz : {50.0, 60.0}) {
            tapesynth::LowOptions o;
            o.hum = hum;
            o.hum_hz = hz;
            o.dc_offset = 0.1;
            o.noise = 0.02;
            o.sample_rate = 22050;
            const LowFound found = decode_low(programs, o);
            ASSERT_EQ(found.result.programs[LOW_500], 2u) << hum << " " << hz;
            for (size_t p = 0; p < 2; ++p)
                EXPECT_EQ(found.bytes_of(LOW_500, p), tapesynth::low_expected_bytes(programs[p])) << hum;
        }
    }
}

// A dropout of a cell or two: the clock pulses are supplied from the period, a lost data pulse
// is a wrong bit, the bytes after it stay in place. A longer silence ends the program there.
TEST(LowSpeedDecoder, AShortDropoutKeepsTheBytesInPlaceALongOneEndsTheProgram) {
    tapesynth::LowProgram p;
    p.data = std::vector<uint8_t>(200, 0x00);  // zero bits: a dropout loses only clock pulses
    p.leader_bytes = 83;
    tapesynth::LowOptions o;
    o.noise = 0.01;
    const double data_start_ms = o.silence_before_ms + (83 + 1) * 8 * 2.0;
    // Cells 2 and 3 of byte 50, their clock pulses lost.
    o.dropouts.push_back({data_start_ms + 50 * 16 + 2 * 2 - 0.1, 4.0});
    LowFound found = decode_low({p}, o);
    ASSERT_EQ(found.result.programs[LOW_500], 1u);
    EXPECT_EQ(found.bytes_of(LOW_500, 0), p.data);
    EXPECT_EQ(found.programs[LOW_500][0].lost_clocks, 2u);

    // A 1 whose data pulse is lost reads 0; its clock supplied, the rest stays in place.
    tapesynth::LowProgram q = p;
    q.data = std::vector<uint8_t>(200, 0xFF);
    tapesynth::LowOptions lost = o;
    lost.dropouts = {{data_start_ms + 50 * 16 + 2 * 2 - 0.1, 1.8}};  // cell 2's clock and data pulse
    found = decode_low({q}, lost);
    ASSERT_EQ(found.result.programs[LOW_500], 1u);
    std::vector<uint8_t> expected = q.data;
    expected[50] = 0xDF;
    EXPECT_EQ(found.bytes_of(LOW_500, 0), expected);

    // Silence of 20 ms inside the data: two programs' worth of pieces, the first cut there.
    tapesynth::LowOptions gap = o;
    gap.dropouts = {{data_start_ms + 100 * 16 - 0.1, 20.0}};
    found = decode_low({p}, gap);
    ASSERT_GE(found.program_count[LOW_500], 1u);
    const LowProgram& cut = found.programs[LOW_500][0];
    EXPECT_TRUE(cut.has_sync);
    EXPECT_TRUE(cut.ended);
    EXPECT_EQ(cut.byte_count, 100u);
    EXPECT_EQ(cut.last_bits, 8u);
}

TEST(LowSpeedDecoder, ARecordingCutInsideAProgramCompletesItsLastByte) {
    tapesynth::LowProgram p;
    p.data = low_sample_bytes(40, 3);
    p.leader_bytes = 83;
    p.data_bits = 8 * 20 + 5;
    p.silence_after_ms = 0;
    tapesynth::LowOptions o;
    const LowFound found = decode_low({p}, o);
    ASSERT_EQ(found.program_count[LOW_500], 1u);
    const LowProgram& g = found.programs[LOW_500][0];
    EXPECT_FALSE(g.ended);
    EXPECT_EQ(g.last_bits, 5u);
    EXPECT_EQ(found.bytes_of(LOW_500, 0), tapesynth::low_expected_bytes(p));
}

TEST(LowSpeedDecoder, ALeaderWithoutItsSyncByteIsReportedAlone) {
    tapesynth::LowProgram lone;
    lone.leader_bytes = 40;
    lone.sync = false;
    std::vector<tapesynth::LowProgram> programs{lone};
    for (const tapesynth::LowProgram& p : two_programs(83, 83)) programs.push_back(p);
    const LowFound found = decode_low(programs, tapesynth::LowOptions());
    EXPECT_EQ(found.result.leaders[LOW_500], 1u);
    EXPECT_EQ(found.result.programs[LOW_500], 2u);
    ASSERT_EQ(found.program_count[LOW_500], 3u);
    EXPECT_FALSE(found.programs[LOW_500][0].has_sync);
    EXPECT_EQ(found.programs[LOW_500][0].byte_count, 0u);
    EXPECT_EQ(found.programs[LOW_500][0].leader_bits, 40u * 8);
    EXPECT_EQ(found.bytes_of(LOW_500, 1), tapesynth::low_expected_bytes(programs[1]));
}

// The sync byte counts only after 64 zero bits in a row: a leader of 7 zero bytes (56 bits) and
// A5 is no program.
TEST(LowSpeedDecoder, TheSyncByteNeedsSixtyFourZeroBitsBeforeIt) {
    for (unsigned leader : {7u, 8u}) {
        tapesynth::LowProgram p;
        p.leader_bytes = leader;
        p.data = {0xD3, 0xD3, 0xD3, 0x41, 0x00, 0x00, 0x00};
        const LowFound found = decode_low({p}, tapesynth::LowOptions());
        EXPECT_EQ(found.result.programs[LOW_500], leader == 8 ? 1u : 0u) << leader;
    }
}

// Rooms too small: everything is counted, only what fits is stored, nothing past the rooms.
TEST(LowSpeedDecoder, RoomsTooSmallAreFilledAndNotPassed) {
    const std::vector<tapesynth::LowProgram> programs = two_programs(83, 83);
    tapesynth::LowOptions o;
    const std::vector<uint8_t> data = tapesynth::low_synthesize_frames(programs, o);
    const LowFound whole = decode_low(data, layout_of_options(o), o.sample_rate);
    for (uint32_t rooms : {1u, 10u}) {
        const LowFound part = decode_low(data, layout_of_options(o), o.sample_rate, LowThreads(), rooms, 1);
        EXPECT_TRUE(part.guards_held) << rooms;
        EXPECT_TRUE(part.result.room_short) << rooms;
        EXPECT_EQ(part.byte_count[LOW_500], whole.byte_count[LOW_500]);
        EXPECT_EQ(part.program_count[LOW_500], 2u);
        EXPECT_EQ(part.result.programs[LOW_500], 2u);
        ASSERT_EQ(part.bytes[LOW_500].size(), rooms);
        EXPECT_EQ(part.bytes[LOW_500],
                  std::vector<unsigned char>(whole.bytes[LOW_500].begin(), whole.bytes[LOW_500].begin() + rooms));
        EXPECT_EQ(part.programs[LOW_500][0].byte_count, whole.programs[LOW_500][0].byte_count);
    }
    EXPECT_FALSE(whole.result.room_short);
}

// Spans decoded at the same time give what one pass gives: programs, bytes, frames, counts, on a
// recording whose spans start inside leaders, programs and silences, and that ends inside a
// program (which a span's end must not call ended).
TEST(LowSpeedDecoder, SpansGiveWhatOnePassGives) {
    std::vector<tapesynth::LowProgram> programs;
    for (int k = 0; k < 7; ++k) {
        tapesynth::LowProgram p;
        p.data = low_sample_bytes(20 + 15 * static_cast<size_t>(k), static_cast<uint32_t>(k));
        p.leader_bytes = k % 2 ? 83 : 100;
        p.inverted = k % 3 == 0;
        p.silence_after_ms = 50 + 30 * k;
        programs.push_back(p);
    }
    programs.back().data_bits = 8 * 30 + 3;
    programs.back().silence_after_ms = 0;
    for (unsigned bits : {8u, 16u}) {
        tapesynth::LowOptions o;
        o.bits = bits;
        o.sample_rate = 11025;
        o.noise = 0.02;
        const std::vector<uint8_t> data = tapesynth::low_synthesize_frames(programs, o);
        LowThreads one;
        one.spans = 1;
        const LowFound reference = decode_low(data, layout_of_options(o), o.sample_rate, one);
        ASSERT_EQ(reference.result.programs[LOW_500], 7u);
        EXPECT_FALSE(reference.programs[LOW_500].back().ended);
        for (int spans : {2, 3, 5, 9, LOW_SPANS_MAX}) {
            LowThreads threads;
            threads.spans = spans;
            const LowFound found = decode_low(data, layout_of_options(o), o.sample_rate, threads);
            for (int r = 0; r < LOW_RATE_COUNT; ++r) {
                EXPECT_EQ(found.bytes[r], reference.bytes[r]) << spans;
                EXPECT_EQ(found.frames[r], reference.frames[r]) << spans;
                ASSERT_EQ(found.programs[r].size(), reference.programs[r].size()) << spans;
                for (size_t p = 0; p < found.programs[r].size(); ++p) {
                    const LowProgram& a = found.programs[r][p];
                    const LowProgram& b = reference.programs[r][p];
                    EXPECT_TRUE(a.has_sync == b.has_sync && a.ended == b.ended && a.leader_frame == b.leader_frame &&
                                a.sync_frame == b.sync_frame && a.end_frame == b.end_frame && a.period == b.period &&
                                a.leader_bits == b.leader_bits && a.first_byte == b.first_byte &&
                                a.byte_count == b.byte_count && a.last_bits == b.last_bits &&
                                a.lost_clocks == b.lost_clocks)
                        << spans << " program " << p;
                }
            }
            EXPECT_EQ(found.result.pulses, reference.result.pulses) << spans;
            EXPECT_EQ(found.result.programs[LOW_500], 7u) << spans;
            EXPECT_TRUE(found.guards_held);
        }
    }
}

// The kernels: SSE2 where it is compiled, the scalar twins everywhere, over random levels and
// every layout.
TEST(LowSpeedDecoder, KernelsGiveWhatTheirScalarTwinsGive) {
    uint32_t x = 99;
    auto next = [&x]() {
        x = x * 1664525u + 1013904223u;
        return x >> 8;
    };
    for (int round = 0; round < 50; ++round) {
        const uint32_t n = 1 + next() % 700;
        const uint32_t lag = 1 + next() % LOW_LAG_MAX;
        std::vector<int16_t> levels(lag + n);
        // Extremes too, where the difference leaves 16 bits.
        for (int16_t& l : levels)
            l = next() % 5 == 0 ? static_cast<int16_t>(next() % 2 ? 32767 : -32768) : static_cast<int16_t>(next());
        const int16_t pulse_level = static_cast<int16_t>(next() % 32767);
        std::vector<uint64_t> fast((n + 63) / 64 + 1, 0xAAAAu), slow((n + 63) / 64 + 1, 0xAAAAu);
        low_pulse_mask(levels.data(), lag, n, pulse_level, fast.data());
        low_pulse_mask_scalar(levels.data(), lag, n, pulse_level, slow.data());
        EXPECT_EQ(fast, slow) << round;
        for (bool wide : {false, true}) {
            for (bool two : {false, true}) {
                FrameLayout layout;
                layout.wide = wide;
                layout.two_samples = two;
                std::vector<unsigned char> data((n + 20) * frame_bytes(layout));
                for (unsigned char& b : data) b = static_cast<unsigned char>(next());
                const uint32_t from = next() % 20;
                std::vector<int16_t> a(n + 1, 7), b(n + 1, 7);
                low_read_levels(data.data(), layout, from, n, a.data());
                low_read_levels_scalar(data.data(), layout, from, n, b.data());
                EXPECT_EQ(a, b) << round << wide << two;
                size_t cursor = from * frame_bytes(layout);
                for (uint32_t i = 0; i < n; ++i) ASSERT_EQ(b[i], read_level(data.data(), layout, &cursor));
            }
        }
    }
}

// A 1500-baud recording holds no low-speed program, nor a low-speed one a high-speed program: the
// two decoders on each other's tapes.
// A data chunk of no bytes: no frames and, from the reader, no data at all.
TEST(LowSpeedDecoder, ARecordingWithoutFramesHoldsNothing) {
    for (const bool wide : {false, true}) {
        for (const bool two : {false, true}) {
            korvel::FrameLayout layout;
            layout.wide = wide;
            layout.two_samples = two;
            const LowFound found = decode_low({}, layout, 8000);
            EXPECT_TRUE(found.guards_held);
            EXPECT_EQ(found.program_count[korvel::LOW_500] + found.program_count[korvel::LOW_250], 0u);
            EXPECT_EQ(found.result.pulses, 0u);
        }
    }
}

TEST(LowSpeedDecoder, HighSpeedTapesHoldNoLowSpeedProgram) {
    tapesynth::Program fast;
    fast.data = low_sample_bytes(300, 5);
    for (bool framed : {false, true}) {
        fast.framed = framed;
        tapesynth::Options o;
        o.bits = 16;
        o.noise = 0.02;
        const std::vector<uint8_t> data = tapesynth::synthesize_frames({fast, fast}, o);
        FrameLayout layout;
        layout.wide = true;
        const LowFound found = decode_low(data, layout, o.sample_rate);
        EXPECT_EQ(found.program_count[LOW_500], 0u);
        EXPECT_EQ(found.program_count[LOW_250], 0u);
    }
}

}  // namespace
