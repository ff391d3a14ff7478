// A program's last bit, which no edge of its own ends: decided from the first half of its cycle
// against the program's own limit wherever the layout says the program ends, mended in the image
// when an edge after it (noise) gave the other value, and called uncertain when that half lies
// close to the limit; the doubtful cycles of a BASIC program.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "analysis/analysis_support.h"
#include "analysis/file_analysis.h"
#include "analysis/recording_scan.h"
#include "decoder/decoder.h"
#include "list/report.h"
#include "pipeline/recording.h"
#include "shell/verdict.h"

using namespace korvel;
using namespace korvel_test;

namespace {

constexpr uint32_t RATE = 44100;

// A SYSTEM program whose entry's high byte is 71: its last bit is a 1.
Bytes odd_entry_system() {
    Bytes block(40);
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 13 + 5);
    return tapesynth::system_program("DEMO", {{0x7100, block}}, 0x7100);
}

// The levels of one program at 44,100 frames a second, and the frame after its last cycle.
struct Levels {
    std::vector<int16_t> levels;
    size_t end = 0;
};

Levels program_levels(const Bytes& data) {
    tapesynth::Options o;
    o.sample_rate = RATE;
    o.bits = 16;
    o.amplitude = 0.5;
    Levels l;
    l.levels = tapesynth::synthesize_levels({framed(data)}, o);
    for (size_t i = 0; i < l.levels.size(); ++i) {
        if (l.levels[i] > 500 || l.levels[i] < -500) l.end = i + 1;
    }
    return l;
}

// A half cycle of `frames` frames from frame `at`: upper (+) or lower (-).
void write_half(std::vector<int16_t>* levels, size_t at, int frames, int sign) {
    for (int k = 0; k < frames; ++k) {
        const double v = sign * 16384.0 * std::sin(3.14159265358979323846 * (k + 0.5) / frames);
        (*levels)[at + static_cast<size_t>(k)] = static_cast<int16_t>(std::lround(v));
    }
}

// Short spikes after the program, one every 30 frames for 600 frames: each an edge that ends the
// cycle before it, as noise does.
void spikes_after(std::vector<int16_t>* levels, size_t from) {
    for (size_t at = from; at + 2 < levels->size() && at < from + 600; at += 30) {
        (*levels)[at] = 12000;
        (*levels)[at + 1] = -12000;
    }
}

// The recording as korvel reads it: the fast decoder with its places, the analysis, the program
// ends settled.
struct Settled {
    FileReport file;
    Bytes image_before;  // as the decoder made it
};

Settled settle(const std::vector<int16_t>& levels) {
    Bytes frames;
    for (int16_t l : levels) append_le16(&frames, static_cast<uint16_t>(l));
    const Bytes wav = wav_bytes(1, RATE, 16, frames);
    MemoryBytes memory;
    Recording r{MemoryHooks()};
    TapeEnd refusal = TAPE_ANALYSED;
    Settled s;
    EXPECT_TRUE(read_recording(source_of(wav, &memory), false, 0, &r, &refusal));
    CasImage image;
    image.storage = r.cas.bytes();
    s.file.is_wav = true;
    s.file.path = "t.wav";
    s.file.format = r.format;
    s.file.frame_count = r.frame_count;
    s.file.trigger_level = r.scan.trigger_level;
    s.file.scan = scan_recording_fast(r.data.bytes(), r.layout, r.frame_count, r.scan.trigger_level, r.windows, &image,
                                      nullptr, DecodeThreads());
    s.file.image.assign(image.storage, image.storage + image.length);
    s.image_before = s.file.image;
    analyse_file(&s.file);
    settle_program_ends(&s.file, r.data.bytes(), r.layout, r.windows);
    return s;
}

uint16_t entry_of(const FileReport& f) { return f.programs.at(0).system.entry; }

TEST(ProgramEnds, NoiseAfterTheLastBitNeitherChangesItNorHidesIt) {
    Levels l = program_levels(odd_entry_system());
    // The last 1's cycle would end on the first spike, 25 frames after its edge: a 0 by its
    // length, a 1 by its first half.
    spikes_after(&l.levels, l.end + 8);
    const Settled s = settle(l.levels);
    ASSERT_EQ(s.file.programs.size(), 1u);
    const ProgramReport& p = s.file.programs[0];
    EXPECT_GT(p.trailing_bytes, 0u) << "the spikes are bytes after the program";
    EXPECT_EQ(entry_of(s.file), 0x7100);
    EXPECT_NE(s.file.image, s.image_before) << "the decoder's length of the cycle gave 0";
    EXPECT_TRUE(p.evidence.measured);
    EXPECT_TRUE(p.evidence.mended);
    EXPECT_FALSE(p.evidence.uncertain);
    EXPECT_EQ(p.state, STATE_INTACT) << problems_of(p);
    // Every byte but the one of the last bit as the decoder made them.
    size_t differing = 0;
    for (size_t i = 0; i < s.file.image.size(); ++i) differing += s.file.image[i] != s.image_before[i];
    EXPECT_EQ(differing, 1u);
}

TEST(ProgramEnds, TheLastBitsFirstHalfDecidesItAndItsMargin) {
    // The entry's last cycle rewritten: its upper half of `half` frames, then a lower half of 8.
    // The program's own halves are about 8 (a 1) and 16 (a 0), its limit 12: a half within 2
    // frames of it is uncertain.
    const struct {
        int half;
        uint16_t entry;
        ProgramState state;
        const char* uncertain;
    } cases[] = {
        {8, 0x7100, STATE_INTACT, ""},
        {9, 0x7100, STATE_INTACT, ""},
        {11, 0x7100, STATE_UNCERTAIN, "entry 7100 or 7000"},
        {12, 0x7100, STATE_UNCERTAIN, "entry 7100 or 7000"},
        {13, 0x7000, STATE_UNCERTAIN, "entry 7000 or 7100"},
        {14, 0x7000, STATE_UNCERTAIN, "entry 7000 or 7100"},
        {15, 0x7000, STATE_INTACT, ""},
        {17, 0x7000, STATE_INTACT, ""},
    };
    for (bool spikes : {false, true}) {
        for (const auto& c : cases) {
            Levels l = program_levels(odd_entry_system());
            const size_t start = l.end - 17;  // the last 1's cycle: 16.5 frames
            for (size_t i = start; i < l.levels.size(); ++i) l.levels[i] = 0;
            write_half(&l.levels, start, c.half, +1);
            write_half(&l.levels, start + static_cast<size_t>(c.half), 8, -1);
            if (spikes) spikes_after(&l.levels, start + static_cast<size_t>(c.half) + 14);
            const Settled s = settle(l.levels);
            const std::string what = std::to_string(c.half) + (spikes ? " with spikes after" : "");
            ASSERT_EQ(s.file.programs.size(), 1u) << what;
            const ProgramReport& p = s.file.programs[0];
            EXPECT_EQ(entry_of(s.file), c.entry) << what;
            EXPECT_EQ(p.state, c.state) << what << "\n" << problems_of(p);
            EXPECT_EQ(uncertain_text(p), c.uncertain) << what;
        }
    }
}

TEST(ProgramEnds, AnEndMarkerWhoseLastBitAnEarlyEdgeMadeOne) {
    const Bytes basic = hello_basic();
    Levels l = program_levels(basic);
    // The end marker's last bit is a 0: its cycle of 33.4 frames. A spike 20 frames after its edge
    // ends it early, a 1 by its length: the end marker reads 00 01.
    const size_t start = l.end - 34;
    for (size_t i = start + 20; i < l.levels.size(); ++i) l.levels[i] = 0;
    spikes_after(&l.levels, start + 20);
    const Settled s = settle(l.levels);
    ASSERT_EQ(s.file.programs.size(), 1u);
    const ProgramReport& p = s.file.programs[0];
    const std::vector<ProgramReport> before = analyse(s.image_before);
    ASSERT_EQ(before.size(), 1u);
    EXPECT_NE(before[0].basic.end, END_PRESENT) << "the decoder read the end marker as 00 01";
    EXPECT_TRUE(p.evidence.mended);
    EXPECT_EQ(p.basic.end, END_PRESENT);
    EXPECT_EQ(p.state, STATE_INTACT) << problems_of(p);
    EXPECT_EQ(p.length, basic.size());
}

TEST(ProgramEnds, TheBoxAndTheReportSayWhatIsUncertain) {
    Levels l = program_levels(odd_entry_system());
    const size_t start = l.end - 17;
    for (size_t i = start; i < l.levels.size(); ++i) l.levels[i] = 0;
    write_half(&l.levels, start, 12, +1);
    write_half(&l.levels, start + 12, 8, -1);
    const Settled s = settle(l.levels);
    ASSERT_EQ(s.file.programs.size(), 1u);
    const std::string time = uncertain_time(s.file, s.file.programs[0]);
    EXPECT_EQ(time, format_time(s.file.programs[0].evidence.frame, RATE));
    // The edge that began the last bit's cycle.
    EXPECT_LE(s.file.programs[0].evidence.frame, start + 1);
    EXPECT_GE(s.file.programs[0].evidence.frame + 2, start);
    const std::string box = verdict_text(s.file, "t.cas");
    EXPECT_NE(box.find("\n1 SYSTEM \"DEMO\": uncertain at " + time + ": entry 7100 or 7000"), std::string::npos) << box;
    EXPECT_EQ(box.find("Every program came through intact."), std::string::npos) << box;
    const std::string report = text_report(s.file);
    EXPECT_NE(report.find("uncertain: entry 7100 or 7000 (" + time + ")"), std::string::npos) << report;
    EXPECT_EQ(file_exit_code(s.file), LIST_DAMAGED);
    const std::string json = json_report(s.file, JsonExtras());
    EXPECT_NE(json.find("\"state\": \"uncertain\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"uncertain\": \"entry 7100 or 7000\""), std::string::npos) << json;
}

TEST(ProgramEnds, ABasicProgramsDoubtfulBitsAreCountedAndShown) {
    const Bytes basic = hello_basic();
    Levels l = program_levels(basic);
    const Settled clean = settle(l.levels);
    ASSERT_EQ(clean.file.programs.size(), 1u);
    EXPECT_EQ(clean.file.programs[0].evidence.doubts.count, 0u);
    EXPECT_EQ(doubtful_text(clean.file, clean.file.programs[0]), "");

    // A 1 bit near the end of the program stretched to 23 frames, one past bit_split: read as a
    // 0, a wrong character in a line's text, which the structure does not see.
    Levels worn = program_levels(basic);
    // The upward crossings of the trigger level (a tenth of the largest level): the edges.
    std::vector<size_t> edges;
    for (size_t i = 0; i + 1 < worn.levels.size(); ++i) {
        if (worn.levels[i] <= 1638 && worn.levels[i + 1] > 1638) edges.push_back(i + 1);
    }
    // A 1 some 40 bytes before the end: a cycle of at most 20 frames.
    size_t k = 0;
    while (k + 1 < edges.size() && (edges[k] < worn.end - 40 * 9 * 25 || edges[k + 1] - edges[k] > 20)) ++k;
    ASSERT_LT(k + 1, edges.size());
    std::vector<int16_t> levels(worn.levels.begin(), worn.levels.begin() + static_cast<long>(edges[k]));
    std::vector<int16_t> cycle(23);
    write_half(&cycle, 0, 11, +1);
    write_half(&cycle, 11, 12, -1);
    levels.insert(levels.end(), cycle.begin(), cycle.end());
    levels.insert(levels.end(), worn.levels.begin() + static_cast<long>(edges[k + 1]), worn.levels.end());
    const Settled s = settle(levels);
    ASSERT_EQ(s.file.programs.size(), 1u);
    const ProgramReport& p = s.file.programs[0];
    EXPECT_GE(p.evidence.doubts.count, 1u);
    const std::string doubtful = doubtful_text(s.file, p);
    EXPECT_EQ(doubtful.find(std::to_string(p.evidence.doubts.count) + " doubtful bit"), 0u) << doubtful;
    const std::string box = verdict_text(s.file, "t.cas");
    ASSERT_EQ(p.state, STATE_INTACT) << "the structure misses the wrong character\n" << problems_of(p);
    EXPECT_NE(s.file.image, settle(l.levels).file.image);
    EXPECT_NE(box.find("\n1 BASIC \"H\": intact, " + doubtful), std::string::npos) << box;
    EXPECT_EQ(box.find("Every program came through intact."), std::string::npos) << box;
    EXPECT_NE(text_report(s.file).find(doubtful), std::string::npos);
}

}  // namespace
