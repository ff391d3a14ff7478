// Recordings decoded in memory: the same image as korvel's, and where each program and each
// problem lies in time.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "decoder/decoder.h"
#include "decoder/decoder_support.h"
#include "input/levels.h"
#include "analysis/recording_scan.h"
#include "list/report.h"
#include "pipeline/recording.h"
#include "analysis/analysis_support.h"

using namespace korvel;
using namespace korvel_test;

namespace {

// ---- recordings ----

struct Decoded {
    FileReport file;
    Bytes korvel_image;  // what korvel's own decoder makes of the same frames
};

// The frames of a recording made with `options`, read from a WAV file of them by the recording
// stage, as korvel and korvel-list read them.
void read_frames(const Bytes& frames, const tapesynth::Options& options, Recording* recording) {
    const Bytes wav = wav_bytes(static_cast<uint16_t>(options.channels), options.sample_rate,
                                static_cast<uint16_t>(options.bits), frames);
    MemoryBytes memory;
    TapeEnd refusal = TAPE_ANALYSED;
    ASSERT_TRUE(read_recording(source_of(wav, &memory), false, 0, recording, &refusal)) << refusal;
}

Decoded decode_frames(const Bytes& frames, const tapesynth::Options& options) {
    Decoded d;
    Recording r{MemoryHooks()};
    read_frames(frames, options, &r);
    CasImage image;
    image.storage = r.cas.bytes();
    d.file.is_wav = true;
    d.file.format = r.format;
    d.file.scan = scan_recording(r.data.bytes(), r.layout, r.frame_count, r.scan.trigger_level, r.windows, &image);
    d.file.image.assign(image.storage, image.storage + image.length);
    analyse_file(&d.file);

    d.korvel_image =
        decode_data(FAST_PATH, r.data.bytes(), r.layout, r.frame_count, r.scan.trigger_level, r.format.sample_rate)
            .image;
    return d;
}

Decoded decode(const std::vector<tapesynth::Program>& programs, const tapesynth::Options& options) {
    return decode_frames(tapesynth::synthesize_frames(programs, options), options);
}

double seconds(uint32_t frame, uint32_t rate) { return static_cast<double>(frame) / rate; }

double bits_seconds(const std::vector<bool>& bits) {
    double clocks = 0;
    for (bool b : bits) clocks += b ? tapesynth::kOneBitClocks : tapesynth::kZeroBitClocks;
    return clocks / tapesynth::kClockHz;
}

TEST(Recording, SameImageAsKorvelAndTheTimesOfEachProgram) {
    tapesynth::Options options;
    options.bits = 16;
    options.noise = 0.02;
    const std::vector<tapesynth::Program> tape = {framed(hello_basic()), framed(game_system())};
    const Decoded d = decode(tape, options);
    EXPECT_EQ(d.file.image, d.korvel_image);
    EXPECT_EQ(d.file.image, korvel_image(tape));
    ASSERT_EQ(d.file.programs.size(), 2u);
    ASSERT_EQ(d.file.scan.programs.size(), 2u);

    const double leader =
        256 * (4.0 * tapesynth::kOneBitClocks + 4.0 * tapesynth::kZeroBitClocks) / tapesynth::kClockHz;
    const double sync = (7.0 * tapesynth::kOneBitClocks + tapesynth::kZeroBitClocks) / tapesynth::kClockHz;
    double start = options.silence_before_ms / 1000;
    for (size_t k = 0; k < 2; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(d.file.programs[k].state, STATE_INTACT) << problems_of(d.file.programs[k]);
        ASSERT_EQ(d.file.times_of[k], static_cast<int64_t>(k));
        const ProgramTimes& t = d.file.scan.programs[k];
        EXPECT_TRUE(t.synced);
        const std::vector<bool> bits = tapesynth::recorded_bits(tape[k]);
        const double data = options.pause_ms / 1000 + bits_seconds(bits);
        EXPECT_NEAR(seconds(t.leader_frame, options.sample_rate), start, 0.002);
        EXPECT_NEAR(seconds(t.sync_frame, options.sample_rate), start + leader + sync, 0.002);
        // The last edge starts the last bit, which has none after it.
        const double last_bit = bits.back() ? 759.0 / tapesynth::kClockHz : 1536.0 / tapesynth::kClockHz;
        EXPECT_NEAR(seconds(t.end_frame, options.sample_rate), start + leader + sync + data - last_bit, 0.002);
        start += leader + sync + data + tape[k].silence_after_ms / 1000;
    }
}

TEST(Recording, EveryProgramEndsWholeAsInKorvelsImage) {
    // The last bit is measured from the first half of its cycle: a 1 or a 0 at the end of the
    // entry's high byte, and the bits ending at every place in a byte.
    const tapesynth::Program hello = framed(hello_basic());
    tapesynth::Program at_the_end = framed(system_of_residue(2, 0x7101));
    at_the_end.silence_after_ms = 0;  // the recording ends with its last cycle
    const std::vector<std::vector<tapesynth::Program>> tapes = {
        {hello},
        {hello, at_the_end},
        {framed(system_of_residue(0, 0x7101))},
        {framed(system_of_residue(5, 0x7000))},
        {framed(basic_of_residue(1)), framed(system_of_residue(3, 0x7101))},
        {framed(system_of_residue(7, 0x7000)), framed(basic_of_residue(6))},
    };
    for (size_t t = 0; t < tapes.size(); ++t) {
        SCOPED_TRACE(t);
        tapesynth::Options options;
        options.sample_rate = 22050;
        const Decoded d = decode(tapes[t], options);
        EXPECT_EQ(d.file.image, d.korvel_image);
        EXPECT_EQ(d.file.image, korvel_image(tapes[t]));
        ASSERT_EQ(d.file.programs.size(), tapes[t].size());
        ASSERT_EQ(d.file.scan.byte_frames.size(), d.file.image.size());
        for (size_t k = 0; k < tapes[t].size(); ++k) {
            const ProgramReport& p = d.file.programs[k];
            EXPECT_EQ(p.state, STATE_INTACT) << problems_of(p);
            EXPECT_TRUE(p.problems.empty()) << problems_of(p);
            EXPECT_FALSE(p.last_byte_cut);
            EXPECT_EQ(p.data.bytes, tapes[t][k].data);
            // The last image byte, which no edge completes, has the edge that began its last bit.
            ASSERT_EQ(d.file.times_of[k], static_cast<int64_t>(k));
            EXPECT_EQ(d.file.scan.byte_frames[p.section.data_end_bit / 8 - 1], d.file.scan.programs[k].end_frame);
        }
        EXPECT_EQ(file_exit_code(d.file), LIST_INTACT);
    }
}

TEST(Recording, NoiseThatFlipsBitsNamesTheFirstBadBlock) {
    tapesynth::Options options;
    options.sample_rate = 22050;
    options.noise = 0.15;
    options.seed = 1;
    const Bytes game = game_system();
    const Decoded d = decode({framed(game)}, options);
    ASSERT_EQ(d.file.programs.size(), 1u);
    const ProgramReport& p = d.file.programs[0];
    EXPECT_EQ(p.state, STATE_DAMAGED);
    ASSERT_GE(p.system.first_bad_block, 0) << problems_of(p);
    // Every block before the bad one came through as written; the bad one did not.
    const size_t bad = static_cast<size_t>(p.system.first_bad_block);
    const size_t bad_end = p.system.blocks[bad].offset + 4u + p.system.blocks[bad].count + 1;
    ASSERT_LE(bad_end, p.data.bytes.size());
    EXPECT_TRUE(std::equal(p.data.bytes.begin(), p.data.bytes.begin() + p.system.blocks[bad].offset, game.begin()));
    EXPECT_FALSE(std::equal(p.data.bytes.begin() + p.system.blocks[bad].offset, p.data.bytes.begin() + long(bad_end),
                            game.begin() + p.system.blocks[bad].offset));
    EXPECT_FALSE(time_of_byte(d.file, p, p.system.blocks[bad].offset).empty());

    options.noise = 0;
    const Decoded clean = decode({framed(game)}, options);
    ASSERT_EQ(clean.file.programs.size(), 1u);
    EXPECT_EQ(clean.file.programs[0].state, STATE_INTACT) << problems_of(clean.file.programs[0]);
}

TEST(Recording, CutRecordingAndOneBrokenProgramOfTwo) {
    tapesynth::Options options;
    tapesynth::Program cut = framed(game_system());
    cut.data_bits = 9 * 300;
    Bytes broken_data = game_system();
    broken_data[20] ^= 0x10;
    const Decoded d = decode({framed(hello_basic()), framed(broken_data), cut}, options);
    ASSERT_EQ(d.file.programs.size(), 3u);
    EXPECT_EQ(d.file.programs[0].state, STATE_INTACT) << problems_of(d.file.programs[0]);
    EXPECT_EQ(d.file.programs[1].state, STATE_DAMAGED);
    EXPECT_EQ(d.file.programs[1].system.first_bad_block, 0);
    EXPECT_EQ(d.file.programs[2].state, STATE_DAMAGED);
    EXPECT_TRUE(has_problem(d.file.programs[2], "cut short in block 2")) << problems_of(d.file.programs[2]);
    EXPECT_EQ(file_exit_code(d.file), LIST_DAMAGED);
}

TEST(Recording, LeaderWithoutSyncIsReported) {
    tapesynth::Options options;
    tapesynth::Program leader_only;
    leader_only.sync = false;
    // The sync search has no limit: only a leader at the end of the recording stays without one.
    const Decoded d = decode({framed(hello_basic()), leader_only}, options);
    ASSERT_EQ(d.file.scan.programs.size(), 2u);
    EXPECT_TRUE(d.file.scan.programs[0].synced);
    EXPECT_FALSE(d.file.scan.programs[1].synced);
    ASSERT_EQ(d.file.programs.size(), 1u);
    EXPECT_EQ(d.file.times_of[0], 0);
    const std::string leader = format_time(d.file.scan.programs[1].leader_frame, options.sample_rate);
    const double gap = seconds(d.file.scan.programs[1].leader_frame - d.file.scan.programs[0].end_frame, 44100);
    EXPECT_NEAR(gap, 0.2, 0.002);  // the silence after the first program
    EXPECT_NE(text_report(d.file).find("warning: a leader at " + leader + " without a sync byte"), std::string::npos)
        << text_report(d.file);
}

// The first program's sync byte is lost (a dropout in it, the programs back to back): korvel's
// decoder takes the second program's sync byte for the first leader's, and the first program is
// gone from the image. The report says a program may be lost, between the leader and the sync.
TEST(Recording, ASyncByteFarAfterItsLeaderSaysAProgramMayBeLost) {
    for (const uint32_t rate : {44100u, 22050u}) {
        SCOPED_TRACE(rate);
        const tapesynth::Options options = played_image_options(rate);
        const std::vector<tapesynth::Program> tape = example_back_to_back();
        const Decoded whole = decode(tape, options);
        ASSERT_EQ(whole.file.programs.size(), 2u);
        for (const ProgramReport& p : whole.file.programs) EXPECT_EQ(p.state, STATE_INTACT) << problems_of(p);

        const Decoded d = decode_frames(example_with_first_sync_lost(rate), options);
        EXPECT_EQ(d.file.image, d.korvel_image);
        EXPECT_EQ(d.file.image, korvel_image({tape[1]}));
        ASSERT_EQ(d.file.programs.size(), 1u);
        ASSERT_EQ(d.file.scan.programs.size(), 1u);
        const ProgramTimes& t = d.file.scan.programs[0];
        EXPECT_LT(seconds(t.leader_frame, rate), 0.002);
        // The sync byte read is the second program's.
        const double second_sync =
            2 * leader_and_sync_seconds() + 0.001 + bits_seconds(tapesynth::recorded_bits(tape[0]));
        EXPECT_NEAR(seconds(t.sync_frame, rate), second_sync, 0.002);

        const ProgramReport& p = d.file.programs[0];
        EXPECT_EQ(p.state, STATE_DAMAGED);
        ASSERT_FALSE(p.problems.empty());
        EXPECT_EQ(p.problems[0].from_frame, t.leader_frame);
        EXPECT_EQ(p.problems[0].to_frame, t.sync_frame);
        const std::string leader = format_time(t.leader_frame, rate), sync = format_time(t.sync_frame, rate);
        const std::string report = text_report(d.file);
        EXPECT_NE(
            report.find("damaged: the sync byte came 2.7 s after its leader began, later than the 2 s a leader "
                        "lasts at most (the machine's leaders last 1.2 s): a program may have been lost between " +
                        leader + " and " + sync + "\n"),
            std::string::npos)
            << report;
        const std::string json = json_report(d.file, {});
        EXPECT_NE(json.find("\"from\": \"" + leader + "\", \"to\": \"" + sync + "\""), std::string::npos) << json;
        EXPECT_EQ(file_exit_code(d.file), LIST_DAMAGED);
    }
}

// korvel's run and korvel-list take a recording's times from the fast decoder's places, and the
// frames of a program's bytes from its frames taken through the rules again from its leader:
// the same programs, times and byte frames as the scan that steps every frame.
TEST(Recording, TheFastScanGivesTheSameTimesAndByteFrames) {
    tapesynth::Options noisy;
    noisy.sample_rate = 22050;
    noisy.noise = 0.15;
    noisy.seed = 1;
    tapesynth::Options inverted;
    inverted.inverted = true;
    inverted.bits = 8;
    tapesynth::Program cut = framed(game_system());
    cut.data_bits = 9 * 300;
    tapesynth::Program at_the_end = framed(system_of_residue(2, 0x7101));
    at_the_end.silence_after_ms = 0;
    tapesynth::Program leader_only;
    leader_only.sync = false;
    struct Case {
        const char* name;
        Bytes frames;
        tapesynth::Options options;
    };
    const Case cases[] = {
        {"two programs", tapesynth::synthesize_frames({framed(hello_basic()), framed(game_system())}, {}), {}},
        {"noise", tapesynth::synthesize_frames({framed(game_system())}, noisy), noisy},
        {"inverted", tapesynth::synthesize_frames({framed(hello_basic()), cut}, inverted), inverted},
        {"ends with the recording", tapesynth::synthesize_frames({framed(hello_basic()), at_the_end}, {}), {}},
        {"leader without sync", tapesynth::synthesize_frames({framed(hello_basic()), leader_only}, {}), {}},
        {"sync lost", example_with_first_sync_lost(22050), played_image_options(22050)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Recording r{MemoryHooks()};
        read_frames(c.frames, c.options, &r);
        const unsigned char* data = r.data.bytes();
        const FrameLayout layout = r.layout;
        const uint32_t frame_count = r.frame_count;
        const LevelScan& levels = r.scan;
        const TimingWindows& windows = r.windows;
        Bytes reference_storage(frame_count), fast_storage(frame_count);
        CasImage reference_image, fast_image;
        reference_image.storage = reference_storage.data();
        fast_image.storage = fast_storage.data();
        const RecordingScan reference =
            scan_recording(data, layout, frame_count, levels.trigger_level, windows, &reference_image);
        // The trace korvel's run keeps with -d, a frame's entry beside each frame's.
        const Bytes reference_trace =
            decode_data(REFERENCE, data, layout, frame_count, levels.trigger_level, r.format.sample_rate, &levels.range)
                .trace;
        // Workers or none; and room for one place at first, so that a recording of several
        // programs is decoded a second time, with the trace too.
        const struct {
            int workers;
            uint32_t first_room;
            bool traced;
        } runs[] = {{0, PLACES_FIRST_ROOM, false}, {2, PLACES_FIRST_ROOM, false}, {2, 1, false}, {0, 1, true}};
        for (const auto& run : runs) {
            SCOPED_TRACE(std::to_string(run.workers) + " workers, first room " + std::to_string(run.first_room) +
                         (run.traced ? ", traced" : ""));
            DecodeThreads threads;
            threads.workers = run.workers;
            threads.block_chunks = 1;
            fast_image.length = 12345;  // not where the decoding starts
            DecodeBuffers traced(frame_count, levels.range);
            RecordingScan fast =
                scan_recording_fast(data, layout, frame_count, levels.trigger_level, windows, &fast_image,
                                    run.traced ? &traced.trace : nullptr, threads, run.first_room);
            if (run.traced) {
                EXPECT_EQ(traced.trace.entries, frame_count);
                EXPECT_TRUE(traced.guards_intact());
                EXPECT_EQ(first_difference(traced.trace_entries(), reference_trace), "same");
            }
            ASSERT_EQ(fast_image.length, reference_image.length);
            EXPECT_TRUE(
                std::equal(fast_storage.begin(), fast_storage.begin() + fast_image.length, reference_storage.begin()));
            EXPECT_EQ(fast.result.programs_found, reference.result.programs_found);
            ASSERT_EQ(fast.programs.size(), reference.programs.size());
            ASSERT_FALSE(fast.programs.empty());
            for (size_t k = 0; k < fast.programs.size(); ++k) {
                SCOPED_TRACE(k);
                EXPECT_EQ(fast.programs[k].leader_frame, reference.programs[k].leader_frame);
                EXPECT_EQ(fast.programs[k].found_frame, reference.programs[k].found_frame);
                EXPECT_EQ(fast.programs[k].synced, reference.programs[k].synced);
                EXPECT_EQ(fast.programs[k].sync_frame, reference.programs[k].sync_frame);
                EXPECT_EQ(fast.programs[k].end_frame, reference.programs[k].end_frame);
                EXPECT_EQ(fast.programs[k].sync_offset, reference.programs[k].sync_offset);
            }
            EXPECT_TRUE(fast.byte_frames.empty());
            // One program taken: its bytes have their frames, the others none yet.
            add_byte_frames(data, layout, frame_count, levels.trigger_level, windows, 0, fast_image.length, &fast);
            ASSERT_EQ(fast.byte_frames.size(), reference.byte_frames.size());
            const uint32_t first_end =
                fast.programs.size() > 1 && fast.programs[1].synced ? fast.programs[1].sync_offset - 256 : 0;
            if (first_end > 0) {
                EXPECT_EQ(fast.byte_frames[first_end], NO_FRAME);
            }
            for (size_t k = 1; k < fast.programs.size(); ++k)
                add_byte_frames(data, layout, frame_count, levels.trigger_level, windows, k, fast_image.length, &fast);
            EXPECT_EQ(fast.byte_frames, reference.byte_frames);
        }
    }
}

// m:ss.mmm back to seconds.
double parse_time(const std::string& text) {
    unsigned minutes = 0, secs = 0, ms = 0;
    EXPECT_EQ(sscanf(text.c_str(), "%u:%u.%u", &minutes, &secs, &ms), 3) << text;
    return minutes * 60.0 + secs + ms / 1000.0;
}

// The time a problem shows, in the text and the JSON: the one of its byte, or for a cut program
// the one of its last edge, where the signal stopped.
TEST(Recording, EachProblemGivesTheTimeOfItsPlace) {
    const double data_begin = 0.1 + leader_and_sync_seconds() + 0.001;  // silence, leader, sync, pause

    Bytes broken = game_system();
    broken[7 + 4 + 256 + 1 + 20] ^= 0x10;  // in block 2
    // The machine's framing by hand, a start bit of 1 before byte 30.
    const Bytes hello = hello_basic();
    std::vector<bool> stream;
    for (size_t k = 0; k < hello.size(); ++k) {
        stream.push_back(k == 30);
        for (int i = 7; i >= 0; --i) stream.push_back((hello[k] >> i) & 1);
    }
    tapesynth::Program bad_start;
    for (size_t i = 0; i < stream.size(); i += 8) {
        uint8_t v = 0;
        for (size_t j = 0; j < 8; ++j) v = static_cast<uint8_t>((v << 1) | (i + j < stream.size() && stream[i + j]));
        bad_start.data.push_back(v);
    }
    bad_start.data_bits = static_cast<long>(stream.size());

    tapesynth::Program cut_basic = framed(hello);
    cut_basic.data_bits = 9 * 30;  // in line 20, which begins at byte 18
    tapesynth::Program cut_system = framed(game_system());
    cut_system.data_bits = 9 * 300;  // in block 2, which begins at byte 268

    struct Case {
        const char* name;
        tapesynth::Program program;
        std::string problem;
        double bits;  // data bits before the place
        double away;  // bits before where the problem's byte begins, which must not be its time (0: none)
    };
    const Case cases[] = {
        {"cut in a line", cut_basic, "cut short in line 20", 9 * 30 - 1, 9 * 18},
        {"cut in a block", cut_system, "cut short in block 2", 9 * 300 - 1, 9 * 268},
        {"bad block", framed(broken), "block 2: checksum", 9 * 268, 0},
        {"start bit", bad_start, "a start bit reads 1", 9 * 30, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tapesynth::Options options;
        const Decoded d = decode({c.program}, options);
        ASSERT_EQ(d.file.programs.size(), 1u);
        const ProgramReport& p = d.file.programs[0];
        const Problem* problem = nullptr;
        for (const Problem& q : p.problems) problem = q.text.find(c.problem) == 0 ? &q : problem;
        ASSERT_NE(problem, nullptr) << problems_of(p);
        const std::string report = text_report(d.file);
        const size_t line = report.find(c.problem);
        ASSERT_NE(line, std::string::npos) << report;
        const size_t close = report.find(")\n", line);
        const std::string time = report.substr(report.rfind(", ", close) + 2, close - report.rfind(", ", close) - 2);
        const std::vector<bool> bits = tapesynth::recorded_bits(c.program);
        const double at = data_begin + bits_seconds({bits.begin(), bits.begin() + long(c.bits)});
        // A byte's time is the frame that completes its image byte: up to 8 bits later.
        EXPECT_GE(parse_time(time) + 0.001, at) << report;
        EXPECT_LE(parse_time(time), at + 0.007) << report;
        if (c.away > 0) {
            const double begins = data_begin + bits_seconds({bits.begin(), bits.begin() + long(c.away)});
            EXPECT_GT(parse_time(time), begins + 0.02) << report;
        }
        EXPECT_NE(json_report(d.file, {}).find(c.problem), std::string::npos);
        EXPECT_NE(json_report(d.file, {}).find("\"time\": \"" + time + "\""), std::string::npos);
    }
}

TEST(Recording, TimesAsMinutesSecondsAndMilliseconds) {
    EXPECT_EQ(format_time(0, 44100), "0:00.000");
    EXPECT_EQ(format_time(44099, 44100), "0:00.999");
    EXPECT_EQ(format_time(44100 * 61 + 441, 44100), "1:01.010");
    EXPECT_EQ(format_time(22050u * 600, 22050), "10:00.000");
}

// From an hour on the hours stand before the minutes, which then take two digits; the hours do
// not wrap at a day, and the last frame a header can claim still has its time.
TEST(Recording, TimesPastAnHourAsHoursMinutesSecondsAndMilliseconds) {
    const struct {
        uint32_t frame, rate;
        const char* time;
    } cases[] = {
        {158759956u, 44100, "59:59.999"},    // the last millisecond before the hour
        {158760000u, 44100, "1:00:00.000"},  // the hour itself
        {44100u * 3661 + 441, 44100, "1:01:01.010"},
        {57511416u, 8000, "1:59:48.927"},         // not 119:48.927
        {48000u * 36000, 48000, "10:00:00.000"},  // ten hours
        {0xFFFFFFFFu, 44100, "27:03:11.548"},     // past a day
        {0xFFFFFFFFu, 1, "1193046:28:15.000"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_time(c.frame, c.rate), c.time) << c.frame << " at " << c.rate;
}

}  // namespace
