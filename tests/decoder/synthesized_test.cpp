// Synthesized tapes through the whole core: container, levels, decoder and image.
#include <gtest/gtest.h>

#include <algorithm>

#include "decoder/decoder.h"
#include "decoder/decoder_support.h"
#include "decoder/format_cases.h"
#include "input/levels.h"
#include "input/wav_reader.h"
#include "tapesynth.h"
#include "test_support.h"

using namespace korvel;
using namespace korvel_test;

namespace {

struct CoreRun {
    DecodeResult result;
    Bytes image;
};

CoreRun convert(const Bytes& wav) {
    const DecodeOutcome decoded = decode_wav(FAST_PATH, wav);
    CoreRun run;
    run.result = decoded.result;
    run.image = decoded.image;
    return run;
}

// What the decoder makes of the programs: every bit recorded, the last byte of each program
// completed with 0 bits. The sync byte is found on the edge that starts the first data bit, and
// the first bit is read on the edge after it: a program of no data bits is not found, and one
// of a single bit is its leader block alone.
Bytes decodable(const std::vector<tapesynth::Program>& programs) {
    Bytes out;
    for (const tapesynth::Program& p : programs) {
        const size_t bits = tapesynth::recorded_bits(p).size();
        if (!p.sync || bits == 0) continue;
        const Bytes image = bits == 1 ? cas_leader() : tapesynth::expected_cas({p});
        out.insert(out.end(), image.begin(), image.end());
    }
    return out;
}

TEST(SynthesizedTapes, EveryFormatDecodesToItsData) {
    for (const FormatCase& c : every_format()) {
        const CoreRun run = convert(tapesynth::synthesize_wav({c.program}, c.options));
        EXPECT_TRUE(run.result.leader_found) << c.name;
        EXPECT_EQ(run.result.programs_found, 1) << c.name;
        EXPECT_EQ(first_difference(run.image, decodable({c.program})), "same") << c.name;
    }
}

TEST(SynthesizedTapes, SeveralProgramsWithNoiseAndOffset) {
    // A sync search has no time limit, so a leader alone takes the next program's sync byte:
    // it comes last here.
    std::vector<tapesynth::Program> programs(4);
    programs[0].data = sample_data(0x00, 300);
    programs[1].data = sample_data(0xFF, 5);
    programs[1].inverted = true;
    programs[1].leader_bytes = 60;
    programs[2].data = sample_data(0x80, 64);
    programs[2].data_bits = 8 * 30 + 5;  // cut in the middle of a byte
    programs[2].inverted = true;
    programs[3].data = sample_data(0x55, 20);
    programs[3].sync = false;  // a leader alone
    for (auto& p : programs) p.silence_after_ms = 300;
    for (unsigned bits : {8u, 16u}) {
        tapesynth::Options o;
        o.bits = bits;
        o.noise = 0.02;
        o.dc_offset = 0.02;  // silence stays below the trigger level: no stray edge
        o.amplitude = 0.6;
        const CoreRun run = convert(tapesynth::synthesize_wav(programs, o));
        EXPECT_EQ(run.result.programs_found, 4) << bits;
        EXPECT_EQ(first_difference(run.image, decodable(programs)), "same") << bits;
    }
}

TEST(SynthesizedTapes, ProgramCutRightAfterTheSync) {
    tapesynth::Program p;
    p.data = {0x12};
    p.data_bits = 1;  // its edge completes the sync byte; nothing more
    const CoreRun run = convert(tapesynth::synthesize_wav({p}, tapesynth::Options()));
    EXPECT_EQ(run.result.programs_found, 1);
    EXPECT_EQ(run.image, decodable({p}));
    EXPECT_EQ(run.image.size(), 257u);
}

TEST(SynthesizedTapes, SilenceAndNoiseAloneHaveNoLeader) {
    tapesynth::Options o;
    o.noise = 0.3;
    o.silence_before_ms = 2000;
    const CoreRun run = convert(tapesynth::synthesize_wav({}, o));
    EXPECT_FALSE(run.result.leader_found);
    EXPECT_TRUE(run.image.empty());
}

}  // namespace
