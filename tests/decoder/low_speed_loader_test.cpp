// 500-baud images held to what the machine's low-speed loader reads. The loader waits for the
// cassette latch to catch a pulse (the clock pulse), waits, clears the latch, waits again and
// reads it: a pulse in that window is a 1. The Model I's ROM 1.2 waits about 0.47 ms and then
// 0.86 ms, the Model III's (and ROM 1.3's) about 0.70 ms and 0.97 ms. The Model III wants 64
// zero bits in a row before it shifts bits in until they read A5; the Model I shifts them in
// from the start. The bytes follow, 8 bits each, the most significant first: CLOAD through three
// 00 in a row, SYSTEM through the entry address.
//
// A model of that loader reads each program twice: from the pulses the synthesizer wrote on the
// tape, and from a 500-baud image made of the bytes the low-speed decoder found (zero bytes, A5,
// the bytes), played as the machine writes (a clock pulse every 2 ms, a data pulse 1 ms after
// it for a 1). Both must load, the same bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "decoder/decoder.h"
#include "decoder/low_speed.h"
#include "decoder/low_speed_loader.h"
#include "decoder/low_speed_support.h"
#include "input/levels.h"
#include "tapesynth.h"

using namespace korvel;
using namespace korvel_test;

namespace {

// The image of one program as it is extracted: 255 zero bytes (as the Model I writes), A5 and
// the program's bytes.
std::vector<uint8_t> image_of(const std::vector<unsigned char>& bytes) {
    std::vector<uint8_t> image(255, 0x00);
    image.push_back(LOW_SYNC_BYTE);
    image.insert(image.end(), bytes.begin(), bytes.end());
    return image;
}

std::vector<tapesynth::LowProgram> tape_programs() {
    std::vector<tapesynth::LowProgram> programs(3);
    std::vector<uint8_t> code = low_sample_bytes(300, 21);
    code.insert(code.begin() + 100, {0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x7F, 0x00});
    programs[0].data = tapesynth::system_program("INVADE",
                                                 {{0x5000, std::vector<uint8_t>(code.begin(), code.begin() + 256)},
                                                  {0x5100, std::vector<uint8_t>(code.begin() + 256, code.end())}},
                                                 0x5000);
    programs[1].data =
        tapesynth::basic_program('S', {"10 REM A TAPE AT 500 BAUD", "20 FOR I=1 TO 10:PRINT I:NEXT", "30 END"}, 0x42E9);
    programs[1].leader_bytes = 83;
    programs[2].data = tapesynth::system_program("X", {{0x7000, {0x3E, 0x00, 0xC9}}}, 0x7000);
    return programs;
}

TEST(LowSpeedLoader, ImagesOfTheDecodedBytesLoadAsTheTapeItself) {
    const std::vector<tapesynth::LowProgram> programs = tape_programs();
    struct Case {
        uint32_t rate;
        unsigned bits;
        bool inverted;
        double speed;
    };
    const Case cases[] = {{11025, 8, false, 1.0}, {22050, 16, true, 0.95}, {44100, 16, false, 1.05},
                          {48000, 8, true, 1.03}, {44100, 8, true, 0.97},  {22050, 8, false, 1.05}};
    for (const Case& c : cases) {
        tapesynth::LowOptions o;
        o.sample_rate = c.rate;
        o.bits = c.bits;
        o.inverted = c.inverted;
        o.speed = c.speed;
        o.noise = 0.02;
        const LowFound found = decode_low(programs, o);
        ASSERT_EQ(found.result.programs[LOW_500], programs.size()) << c.rate;
        for (size_t p = 0; p < programs.size(); ++p) {
            const bool system = programs[p].data[0] == 0x55;
            // The tape's own pulses, on the recording's time.
            std::vector<double> tape = tapesynth::low_pulse_times({programs[p]}, o);
            for (double& t : tape) t /= c.speed;
            const std::vector<double> image = play(image_of(found.bytes_of(LOW_500, p)));
            for (const LoaderTiming& timing : {MODEL_I, MODEL_III}) {
                const Loaded from_tape = load(tape, timing, system);
                const Loaded from_image = load(image, timing, system);
                ASSERT_TRUE(from_tape.done && from_tape.header) << timing.name << " " << c.rate << " #" << p;
                EXPECT_TRUE(from_image.done) << timing.name << " " << c.rate << " #" << p;
                EXPECT_TRUE(from_image.header) << timing.name;
                EXPECT_TRUE(from_image.checksums_good) << timing.name;
                EXPECT_EQ(from_image.bytes, from_tape.bytes) << timing.name << " " << c.rate << " #" << p;
                EXPECT_EQ(from_image.entry, from_tape.entry) << timing.name;
            }
        }
    }
}

// The model itself: an image whose last byte is short makes the loader wait for ever, one with a
// bad block is loaded with its checksum wrong, and a Model III loader wants its 64 zero bits.
TEST(LowSpeedLoader, TheModelRefusesWhatTheMachineRefuses) {
    const std::vector<uint8_t> program = tapesynth::system_program("X", {{0x7000, {1, 2, 3}}}, 0x7000);
    std::vector<uint8_t> image = image_of(program);
    Loaded whole = load(play(image), MODEL_III, true);
    EXPECT_TRUE(whole.done && whole.checksums_good);
    EXPECT_EQ(whole.entry, 0x7000);
    std::vector<double> cut = play(image);
    cut.pop_back();  // the clock pulses of the last three bits of the entry's high byte (70)
    cut.pop_back();
    cut.pop_back();
    EXPECT_FALSE(load(cut, MODEL_III, true).done);
    std::vector<uint8_t> bad = image;
    bad[256 + 12] ^= 0x01;  // a data byte of the block
    const Loaded wrong = load(play(bad), MODEL_I, true);
    EXPECT_TRUE(wrong.done);
    EXPECT_FALSE(wrong.checksums_good);
    std::vector<uint8_t> short_leader(7, 0x00);  // 56 zero bits
    short_leader.push_back(LOW_SYNC_BYTE);
    short_leader.insert(short_leader.end(), program.begin(), program.end());
    EXPECT_FALSE(load(play(short_leader), MODEL_III, true).done);
    EXPECT_TRUE(load(play(short_leader), MODEL_I, true).done);
    // A data pulse outside the window is no 1: the Model I's window closes at 1.33 ms.
    const std::vector<double> late = play(image);
    std::vector<double> shifted;
    double previous_clock = -1;
    for (size_t i = 0; i < late.size(); ++i) {
        const bool data_pulse = previous_clock >= 0 && late[i] - previous_clock < 0.0015;
        shifted.push_back(data_pulse ? previous_clock + 0.0014 : late[i]);
        if (!data_pulse) previous_clock = late[i];
    }
    EXPECT_FALSE(load(shifted, MODEL_I, true).done && load(shifted, MODEL_I, true).header);
    EXPECT_TRUE(load(shifted, MODEL_III, true).done);
}

// ---- A mixed tape ------------------------------------------------------------------------------

// A 500-baud and a 1500-baud program on one recording, either first: the low-speed decoder finds
// the 500-baud program and the high-speed decoder still finds its own.
TEST(LowSpeedLoader, AMixedTapeGivesEachDecoderItsOwnProgram) {
    tapesynth::LowProgram slow;
    slow.data = tapesynth::basic_program('L', {"10 PRINT \"LOW\"", "20 END"}, 0x42E9);
    slow.leader_bytes = 83;
    tapesynth::Program fast;
    fast.data = tapesynth::basic_program('H', {"10 PRINT \"HIGH\"", "20 END"});
    fast.framed = true;
    for (unsigned bits : {8u, 16u}) {
        for (bool slow_first : {true, false}) {
            tapesynth::LowOptions lo;
            lo.bits = bits;
            lo.noise = 0.01;
            tapesynth::Options ho;
            ho.bits = bits;
            ho.noise = 0.01;
            const std::vector<uint8_t> a = tapesynth::low_synthesize_frames({slow}, lo);
            const std::vector<uint8_t> b = tapesynth::synthesize_frames({fast}, ho);
            std::vector<uint8_t> data = slow_first ? a : b;
            data.insert(data.end(), slow_first ? b.begin() : a.begin(), slow_first ? b.end() : a.end());
            FrameLayout layout;
            layout.wide = bits == 16;
            const LowFound found = decode_low(data, layout, 44100);
            ASSERT_EQ(found.result.programs[LOW_500], 1u) << bits << slow_first;
            EXPECT_EQ(found.program_count[LOW_500], 1u);
            EXPECT_EQ(found.program_count[LOW_250], 0u);
            EXPECT_EQ(found.bytes_of(LOW_500, 0), slow.data);
            const uint32_t frames = static_cast<uint32_t>(data.size() / frame_bytes(layout));
            const LevelScan scan = scan_levels(data.data(), frames, layout);
            std::vector<unsigned char> storage(frames);
            CasImage image;
            image.storage = storage.data();
            const DecodeResult high = decode_recording(data.data(), layout, frames, scan.trigger_level,
                                                       make_timing_windows(44100), &image, nullptr);
            EXPECT_EQ(high.programs_found, 1) << bits << slow_first;
            EXPECT_EQ(std::vector<uint8_t>(storage.begin(), storage.begin() + image.length),
                      tapesynth::expected_cas({fast}))
                << bits << slow_first;
        }
    }
}

}  // namespace
