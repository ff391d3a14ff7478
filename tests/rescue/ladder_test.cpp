// The ladder of passes on recordings of the damage set (shortened), held to the bytes the tape
// synthesizer wrote: each pass recovers programs the others do not, nothing wrong is called
// intact, a clean tape is left as it is.
#include "rescue/ladder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "damage_set.h"
#include "rescue/rescue_support.h"
#include "tapesynth.h"

namespace {

using korvel_test::HeldRecording;
using korvel_test::Tally;

// The programs shortened to this part: a tape of eight takes about 15 s.
constexpr double SCALE = 0.3;

degrade::DamageKind kind_named(const std::string& name) {
    for (const degrade::DamageKind& k : degrade::damage_kinds()) {
        if (k.name == name) return k;
    }
    ADD_FAILURE() << "no damage kind " << name;
    return degrade::DamageKind();
}

struct Rescued {
    degrade::DamageCase tape;
    korvel::FileReport exact;
    korvel::RescueResult result;
    Tally tally;
};

Rescued rescue(const std::string& kind, unsigned seed, unsigned skipped = 0) {
    Rescued r;
    r.tape = degrade::make_case(kind_named(kind), seed, SCALE);
    const HeldRecording held = korvel_test::held(r.tape);
    r.exact = korvel_test::exact_report(held);
    r.result = korvel::rescue_recording(korvel_test::request_for(held, skipped), r.exact);
    r.tally = korvel_test::tally_of(r.result, r.exact, r.tape.programs);
    return r;
}

unsigned skip(korvel::PassKind kind) { return 1u << kind; }

// Each pass of the ladder recovers a program of the set that the ladder without it loses (itself,
// or as the second pass that proves another's reading); the ladder as a whole recovers at least
// `least` of the tape's eight. A pass that a later one has overtaken on the set is held to what it
// recovers in the ladder without that one (`also` left out of both).
TEST(Ladder, EachPassRecoversWhatTheOthersLose) {
    const struct {
        const char* kind;
        unsigned seed;
        korvel::PassKind pass;
        int least;
        unsigned also;
    } CASES[] = {
        {"dropouts 8 ms every 1.5 s", 2, korvel::PASS_CONDITIONED, 7, 0},
        {"noise 60 %", 2, korvel::PASS_INVERTED, 8, 0},
        {"two-pole 1.2 kHz loss", 1, korvel::PASS_SHELF, 8, 0},
        {"noise 60 %", 1, korvel::PASS_LOW_PASS, 3, skip(korvel::PASS_NO_HIGH_PASS)},
        {"noise 60 %", 1, korvel::PASS_NO_HIGH_PASS, 7, 0},
    };
    for (const auto& c : CASES) {
        const Rescued all = rescue(c.kind, c.seed, c.also);
        const Rescued without = rescue(c.kind, c.seed, c.also | skip(c.pass));
        const std::string name =
            std::string(c.kind) + ", seed " + std::to_string(c.seed) + ", without " + korvel::pass_kind_name(c.pass);
        EXPECT_GE(all.tally.recovered, c.least) << name;
        EXPECT_LT(without.tally.recovered, all.tally.recovered) << name;
        bool ran = false;
        for (const korvel::RescuePass& p : all.result.passes) ran = ran || p.kind == c.pass;
        EXPECT_TRUE(ran) << name;
        EXPECT_EQ(all.tally.wrong, 0) << name;
        EXPECT_EQ(without.tally.wrong, 0) << name;
    }
}

// Of every kind of the set, on one seed: no program reported intact, verified or voted holds other
// bytes than the tape's, and the rescue recovers at least as many as the exact decoding.
TEST(Ladder, CallsNothingIntactThatTheTapeDoesNotHold) {
    for (const degrade::DamageKind& kind : degrade::damage_kinds()) {
        const Rescued r = rescue(kind.name, 2);
        const Tally exact = korvel_test::tally_of(korvel::RescueResult(), r.exact, r.tape.programs);
        EXPECT_EQ(r.tally.wrong, 0) << kind.name;
        EXPECT_GE(r.tally.recovered, exact.recovered) << kind.name;
        for (const korvel::RescuedProgram& p : r.result.programs) {
            // A program is intact only as its pass gave it: its bytes are its report's.
            if (p.how != korvel::RESCUE_INTACT) continue;
            EXPECT_EQ(p.report.state, korvel::STATE_INTACT) << kind.name;
            EXPECT_GE(p.agreeing, 1) << kind.name;
            const std::vector<uint8_t> own(p.report.data.bytes.begin(),
                                           p.report.data.bytes.begin() + static_cast<long>(p.report.length));
            EXPECT_EQ(own, p.bytes) << kind.name;
        }
    }
}

TEST(Ladder, LeavesACleanTapeAsItIs) {
    degrade::DamageKind clean;
    clean.name = "clean";
    const degrade::DamageCase tape = degrade::make_case(clean, 1, SCALE);
    const HeldRecording held = korvel_test::held(tape);
    const korvel::FileReport exact = korvel_test::exact_report(held);
    ASSERT_EQ(exact.programs.size(), tape.programs.size());
    EXPECT_FALSE(korvel::needs_rescue(exact));
    const korvel::RescueResult result = korvel::rescue_recording(korvel_test::request_for(held), exact);
    EXPECT_EQ(result.code, korvel::RESCUE_NOT_NEEDED);
    EXPECT_TRUE(result.programs.empty());
    EXPECT_TRUE(result.passes.empty());
}

TEST(Ladder, FindsProgramsTheExactDecodingLostAndStopsWhenAllAreIntact) {
    const Rescued r = rescue("noise 25 %", 1);
    EXPECT_EQ(r.tally.recovered, 8);
    // The exact decoding read none of them; the first pass read them all, and the ladder stopped.
    ASSERT_EQ(r.result.passes.size(), 2u);
    EXPECT_EQ(r.result.passes[1].kind, korvel::PASS_CONDITIONED);
    int found = 0;
    uint32_t last_sync = 0;
    for (const korvel::RescuedProgram& p : r.result.programs) {
        if (p.how != korvel::RESCUE_INTACT) continue;
        ++found;
        EXPECT_EQ(p.pass.kind, korvel::PASS_CONDITIONED);
        EXPECT_GT(p.times.sync_frame, last_sync);  // in the order of the recording
        last_sync = p.times.sync_frame;
    }
    EXPECT_EQ(found, 8);
}

TEST(Ladder, DecodesEachChannelOfAStereoRecordingAlone) {
    const Rescued r = rescue("stereo 0.2 ms late, noise 40 %", 1);
    EXPECT_EQ(r.tally.recovered, 8);
    EXPECT_EQ(r.tally.wrong, 0);
    ASSERT_GE(r.result.passes.size(), 3u);
    EXPECT_EQ(r.result.passes[1].channel, 0);
    EXPECT_EQ(r.result.passes[2].channel, 1);
    EXPECT_EQ(korvel::pass_name(r.result.passes[2]), "conditioned, right channel");
}

// A tape whose last program stops inside its entry address (its last bits are missing), after a
// leader whose sync byte never comes so that the rescue runs: the zeros that complete its last
// byte give the entry the tape holds, but the recording does not show it: not intact.
TEST(Ladder, AProgramCutShortIsNotIntactWhereItsZerosCompleteIt) {
    tapesynth::Program lone;
    lone.sync = false;
    lone.framed = true;
    tapesynth::Program cut;
    cut.framed = true;
    cut.data = tapesynth::system_program("CUT", {{0x7000, std::vector<uint8_t>(40, 0x21)}}, 0x7000);
    // The entry's high byte, 70, is 0111 0000: its first four bits, and no more.
    cut.data_bits = static_cast<long>(cut.data.size() - 1) * 9 + 1 + 4;
    tapesynth::Options o;
    o.sample_rate = 44100;
    o.bits = 16;
    degrade::DamageCase tape;
    tape.frames = tapesynth::synthesize_frames({lone, cut}, o);
    const HeldRecording held = korvel_test::held(tape);
    const korvel::FileReport exact = korvel_test::exact_report(held);
    ASSERT_TRUE(korvel::needs_rescue(exact));
    const korvel::RescueResult result = korvel::rescue_recording(korvel_test::request_for(held), exact);
    bool seen = false;
    for (const korvel::RescuedProgram& p : result.programs) {
        if (p.report.type != korvel::TYPE_SYSTEM) continue;
        seen = true;
        // Damaged where no pass measured the bit; uncertain where the filters' ringing after the
        // signal gave it a cycle that proves nothing.
        EXPECT_TRUE(p.how == korvel::RESCUE_DAMAGED || p.how == korvel::RESCUE_UNCERTAIN) << p.how;
        EXPECT_NE(p.report.state, korvel::STATE_INTACT);
    }
    EXPECT_TRUE(seen);
}

// A pass's programs read whole in noise of 60 % doubt more often than a decoding notes by frame:
// their cycles taken through the rules again give every doubtful one, the noted first among them,
// in order, between the sync byte and the last bit.
TEST(Ladder, FindsEveryDoubtfulCycleOfAProgramAgain) {
    const degrade::DamageCase tape = degrade::make_case(kind_named("noise 60 %"), 1, SCALE);
    const HeldRecording noisy = korvel_test::held(tape);
    korvel::ConditionJob job;
    job.data = noisy.frames.data();
    job.layout = noisy.layout;
    job.frame_count = noisy.frame_count;
    job.sample_rate = noisy.sample_rate;
    job.settings = korvel::conditioning_of(korvel::PASS_CONDITIONED);
    HeldRecording conditioned = noisy;
    conditioned.frames.assign(size_t{noisy.frame_count} * 2, 0);
    ASSERT_TRUE(korvel::condition_channel(job, conditioned.frames.data()));
    const korvel::FileReport f = korvel_test::exact_report(conditioned);
    const korvel::TimingWindows windows = korvel::make_timing_windows(conditioned.sample_rate);
    int checked = 0;
    for (size_t k = 0; k < f.programs.size(); ++k) {
        const korvel::ProgramReport& p = f.programs[k];
        const korvel::Doubts& d = p.evidence.doubts;
        if (p.state != korvel::STATE_INTACT || !p.evidence.measured || d.count <= korvel::DOUBTFUL_NOTED) continue;
        ++checked;
        const korvel::ProgramTimes* t = korvel::times_for(f, k);
        ASSERT_NE(t, nullptr);
        const std::vector<uint32_t> all = korvel::doubtful_frames_before(
            conditioned.frames.data(), conditioned.layout, conditioned.frame_count, f.trigger_level, windows, f.scan,
            static_cast<size_t>(f.times_of[k]), p.evidence.bit);
        ASSERT_EQ(all.size(), d.count) << k;
        for (uint32_t i = 0; i < korvel::DOUBTFUL_NOTED; ++i) EXPECT_EQ(all[i], d.frames[i]) << k;
        for (size_t i = 1; i < all.size(); ++i) EXPECT_LT(all[i - 1], all[i]) << k;
        EXPECT_GT(all.front(), t->sync_frame) << k;
        EXPECT_LE(all.back(), p.evidence.frame) << k;
        // Not past the program's last bit: a bit after it is no bit of the walk.
        EXPECT_TRUE(korvel::doubtful_frames_before(
                        conditioned.frames.data(), conditioned.layout, conditioned.frame_count, f.trigger_level,
                        windows, f.scan, static_cast<size_t>(f.times_of[k]), f.image.size() * uint64_t{8} + 64)
                        .empty())
            << k;
    }
    EXPECT_GE(checked, 2);
}

TEST(Ladder, GivesAReportOfTheRescuedPrograms) {
    const Rescued r = rescue("dropouts 8 ms every 1.5 s", 1);
    const korvel::FileReport f = korvel::rescued_report(r.exact, r.result);
    ASSERT_EQ(f.programs.size(), r.result.programs.size());
    for (size_t k = 0; k < f.programs.size(); ++k) {
        const korvel::RescuedProgram& p = r.result.programs[k];
        EXPECT_EQ(f.programs[k].state, p.report.state) << k;
        EXPECT_EQ(f.programs[k].data.bytes, p.report.data.bytes) << k;
        const korvel::ProgramTimes* t = korvel::times_for(f, k);
        ASSERT_NE(t, nullptr) << k;
        EXPECT_EQ(t->sync_frame, p.times.sync_frame) << k;
        // A damaged program's problems have their times in the recording where its pass knew them.
        for (size_t i = 0; i < p.report.problems.size(); ++i) {
            if (p.problem_frames[i] < 0 || p.report.problems[i].at_cut) continue;
            EXPECT_EQ(korvel::time_of_problem(f, k, f.programs[k].problems[i]),
                      korvel::format_time(static_cast<uint32_t>(p.problem_frames[i]), f.format.sample_rate))
                << k;
        }
    }
}

void* refuse_large(void*, size_t size) { return size >= 100000 ? nullptr : malloc(size); }

TEST(Ladder, SaysSoWhenItsBuffersAreRefused) {
    const degrade::DamageCase tape = degrade::make_case(kind_named("noise 25 %"), 1, SCALE);
    const HeldRecording held = korvel_test::held(tape);
    const korvel::FileReport exact = korvel_test::exact_report(held);
    korvel::RescueRequest request = korvel_test::request_for(held);
    request.memory.allocate = refuse_large;
    EXPECT_EQ(korvel::rescue_recording(request, exact).code, korvel::RESCUE_NO_MEMORY);
}

}  // namespace

namespace {

// A SYSTEM program of four blocks as an image, with the data byte `flipped` (a program byte;
// none when negative) read with one bit the other way.
std::vector<uint8_t> system_image(const std::vector<uint8_t>& program, long flipped) {
    tapesynth::Program p;
    p.framed = true;
    p.data = program;
    std::vector<uint8_t> image = tapesynth::expected_cas({p});
    if (flipped >= 0) {
        // After the leader and the sync byte, 9 bits a byte, the start bit first.
        const uint64_t bit = uint64_t{korvel::LEADER_BYTES_WRITTEN + 1} * 8 + static_cast<uint64_t>(flipped) * 9 + 4;
        image[bit / 8] = static_cast<uint8_t>(image[bit / 8] ^ (0x80u >> (bit % 8)));
    }
    return image;
}

std::vector<uint8_t> four_blocks() {
    std::vector<tapesynth::SystemBlock> blocks;
    for (int b = 0; b < 4; ++b) {
        tapesynth::SystemBlock block;
        block.address = static_cast<uint16_t>(0x7000 + 0x100 * b);
        for (int k = 0; k < 64; ++k) block.data.push_back(static_cast<uint8_t>(k * 7 + b));
        blocks.push_back(block);
    }
    return tapesynth::system_program("VOTE", blocks, 0x7000);
}

// The program byte of data byte `k` of block `b` (7 header bytes, 4 + 64 + 1 a block).
long in_block(int b, int k) { return 7 + b * 69 + 4 + k; }

korvel::ProgramReport reading_of(const std::vector<uint8_t>& image) {
    return korvel::analyse_image(image.data(), image.size()).front();
}

}  // namespace

TEST(Vote, MendsAProgramEachPassDamagedElsewhere) {
    const std::vector<uint8_t> program = four_blocks();
    std::vector<korvel::ProgramReport> readings;
    for (int b : {1, 2, 3}) {
        readings.push_back(reading_of(system_image(program, in_block(b, 10))));
        ASSERT_EQ(readings.back().state, korvel::STATE_DAMAGED);
    }
    std::vector<uint8_t> image;
    korvel::ProgramReport voted;
    size_t first = 9;
    int voters = 0;
    ASSERT_TRUE(korvel::vote_readings(readings, &image, &voted, &first, &voters));
    EXPECT_EQ(voted.state, korvel::STATE_INTACT);
    EXPECT_EQ(std::vector<uint8_t>(voted.data.bytes.begin(), voted.data.bytes.begin() + voted.length), program);
    EXPECT_EQ(image, system_image(program, -1));
    EXPECT_EQ(first, 0u);
    EXPECT_EQ(voters, 3);
}

TEST(Vote, TakesNoByteThatNoPassVouchesFor) {
    const std::vector<uint8_t> program = four_blocks();
    std::vector<uint8_t> image;
    korvel::ProgramReport voted;
    // The same block damaged in every pass (a fault of the tape itself): each reads it alike.
    std::vector<korvel::ProgramReport> same(3, reading_of(system_image(program, in_block(2, 5))));
    EXPECT_FALSE(korvel::vote_readings(same, &image, &voted));
    // Two readings are too few, however they differ.
    const std::vector<korvel::ProgramReport> two = {reading_of(system_image(program, in_block(1, 3))),
                                                    reading_of(system_image(program, in_block(3, 3)))};
    EXPECT_FALSE(korvel::vote_readings(two, &image, &voted));
    // One damaged block, and a second damaged in two of three.
    const std::vector<korvel::ProgramReport> mostly = {reading_of(system_image(program, in_block(0, 1))),
                                                       reading_of(system_image(program, in_block(0, 1))),
                                                       reading_of(system_image(program, in_block(3, 3)))};
    EXPECT_FALSE(korvel::vote_readings(mostly, &image, &voted));
}
