// Failure injection on the built program: recordings cut short at every byte of their header and
// at points in their data, data chunks that claim more than the file holds, buffers that cannot be
// had, outputs that cannot be created or written, outputs and traces that would overwrite the
// recording, and names that are long or hold unusual bytes. Every run must end in one defined
// outcome with its exact text and exit code, and the recording must never be touched.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/run_program.h"
#include "tapesynth.h"
#include "test_support.h"

using namespace korvel_test;

namespace {

const char* const NOT_OPENED = "Unable to open file!";
const char* const NOT_WAV = "is not a proper wav file!";
const char* const FMT_TOO_LONG = "extra data in the fmt header!";
const char* const NO_LEADER = "Unable detect header flanks correctly!";

// `args`, with -d in front when `debug`.
std::vector<std::string> with_debug(bool debug, std::vector<std::string> args) {
    if (debug) args.insert(args.begin(), "-d");
    return args;
}

std::string error_box(const std::string& text) { return console_box("korvel Error", text); }

std::string input_error(const std::string& in_path, const char* text) { return error_box(in_path + "\n" + text); }

std::string summary(int min_level, int max_level, int programs, size_t bytes) {
    return console_box("korvel finished", "Conversion complete\nInput levels min:" + std::to_string(min_level) +
                                              " max:" + std::to_string(max_level) + "\n" + std::to_string(programs) +
                                              " programs found\n" + std::to_string(bytes) + " bytes total");
}

struct Levels {
    int min_level = 32767;
    int max_level = -32768;
};

// The smallest and largest single sample of the first `frames` frames (1 or 2 channels).
Levels levels_of(const Bytes& data, unsigned bits, unsigned channels, size_t frames) {
    Levels lv;
    const size_t sample_bytes = bits > 8 ? 2 : 1;
    const size_t samples = frames * (channels >= 2 ? 2 : 1);
    for (size_t i = 0; i < samples; ++i) {
        const uint8_t* p = data.data() + i * sample_bytes;
        const int s = sample_bytes == 2 ? static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8))) : p[0] - 128;
        lv.min_level = std::min(lv.min_level, s);
        lv.max_level = std::max(lv.max_level, s);
    }
    return lv;
}

// What the decoder makes of a program: the leader block, the sync byte and the data bytes but
// the last, whose final bit has no closing edge in a synthesized recording.
// A program's leader block and its data bytes, every bit of them, as korvel writes it.
Bytes cas_block(const Bytes& data) {
    Bytes out = cas_leader();
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

Bytes concat(const Bytes& a, const Bytes& b) {
    Bytes out = a;
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

Bytes prefix(const Bytes& b, size_t n) { return Bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n)); }

bool is_prefix(const Bytes& head, const Bytes& whole) {
    return head.size() <= whole.size() && std::equal(head.begin(), head.end(), whole.begin());
}

tapesynth::Program program(const Bytes& data, unsigned leader_bytes = 256) {
    tapesynth::Program p;
    p.data = data;
    p.leader_bytes = leader_bytes;
    return p;
}

// A short recording at a low rate, for runs that only need some tape that converts.
struct SmallTape {
    Bytes wav;
    Bytes cas;
    std::string summary_text;   // the box's title and first four lines
    std::string program_lines;  // its lines after "Written to OUT"
};

// The summary box's last added lines, as many as `expected` has, when the added lines begin with
// a blank line and "Written to "; else what they are.
std::string program_lines(const std::string& out, const std::string& expected) {
    const std::string added = added_lines(out);
    if (added.rfind("\nWritten to ", 0) != 0 || added.size() < expected.size()) return "not a verdict: " + added;
    return added.substr(added.size() - expected.size());
}
// The box's last line for a tape that did not come through (the small tape's never does): the
// recording as korvel opened it, the first name of `args` with ".wav" when it has no extension.
std::string rescue_line(const std::vector<std::string>& args) {
    std::string name;
    for (const std::string& a : args) {
        if (a != "-d") {
            name = a;
            break;
        }
    }
    const size_t slash = name.rfind('/');
    if (name.find('.', slash == std::string::npos ? 0 : slash) == std::string::npos) name += ".wav";
    return "korvel-list --rescue --extract FOLDER " + name + " may recover it\n";
}

SmallTape small_tape(bool with_sync = true) {
    tapesynth::Options o;
    o.sample_rate = 8000;
    tapesynth::Program p = program({0x42, 0x99, 0x07}, 60);
    p.sync = with_sync;
    SmallTape t;
    t.wav = tapesynth::synthesize_wav({p}, o);
    t.cas = with_sync ? cas_block(p.data) : Bytes();
    const Bytes samples(t.wav.begin() + 44, t.wav.end());
    const Levels lv = levels_of(samples, 8, 1, samples.size());
    t.summary_text = summary(lv.min_level, lv.max_level, 1, t.cas.size());
    // Three bytes of no known header; a leader whose sync byte never came was found at 0.1 s.
    t.program_lines = with_sync ? "1 unknown data (3 bytes)\n" : "1 a leader at 0:00.100 without its program\n";
    return t;
}

bool same_inode(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool is_directory(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// ---------------------------------------------------------------------------------------------
// Recordings cut short

// Two programs, 16-bit mono at 22050 Hz: a RIFF size above 64 KiB, so that every byte of the
// size fields takes part in the header cuts.
struct CutRecording {
    tapesynth::Options options;
    std::vector<tapesynth::Program> programs;
    Bytes samples;
    Bytes full_cas;
};

CutRecording cut_recording() {
    CutRecording r;
    r.options.sample_rate = 22050;
    r.options.bits = 16;
    r.programs = {program({0x10, 0x20, 0x30, 0x40}), program({0xA1, 0xB2, 0xC3})};
    r.samples = tapesynth::synthesize_frames(r.programs, r.options);
    r.full_cas = concat(cas_block(r.programs[0].data), cas_block(r.programs[1].data));
    return r;
}

enum CutOutcome { CUT_NOT_WAV, CUT_FMT_TOO_LONG, CUT_NO_LEADER };

struct HeaderCut {
    size_t from, to;  // cut lengths, both included
    CutOutcome outcome;
};

// Runs `file` as cut.wav, once with -d and once without, over a debug.wav that must stay as it was.
void expect_header_cut_outcome(const TempDir& dir, const Bytes& file, CutOutcome outcome, const std::string& what) {
    const Bytes sentinel = korvel_trace(100);
    write_file(dir.file("cut.wav"), file);
    for (bool debug : {false, true}) {
        write_file(dir.file("debug.wav"), sentinel);
        const ProgramRun r = run_built_korvel(dir.path(), with_debug(debug, {"cut"}));
        const char* text = outcome == CUT_NOT_WAV ? NOT_WAV : outcome == CUT_FMT_TOO_LONG ? FMT_TOO_LONG : NO_LEADER;
        const int code = outcome == CUT_NO_LEADER ? 5 : 2;
        EXPECT_EQ(r.exit_code, code) << what << (debug ? " -d" : "");
        EXPECT_EQ(r.err, input_error("cut.wav", text)) << what;
        EXPECT_EQ(r.out, "") << what;
        EXPECT_FALSE(file_exists(dir.file("cut.cas"))) << what;
        EXPECT_EQ(read_file(dir.file("debug.wav")), sentinel) << what;
    }
}

TEST(CutRecordings, EveryPrefixOfTheHeader) {
    const CutRecording rec = cut_recording();
    Bytes fmt18 = fmt_body(1, 22050, 16);
    fmt18.push_back(0);  // extra_size 0
    fmt18.push_back(0);
    const Bytes with_fmt16 = wav_with_fmt(fmt_body(1, 22050, 16), rec.samples);
    const Bytes with_fmt18 = wav_with_fmt(fmt18, rec.samples);

    // The walk reads every chunk header into one record, and a short read changes only the bytes
    // it delivered. So a cut right after "fmt " leaves the RIFF size as the fmt length (far more
    // than 18 bytes); one or two bytes later its upper bytes still stand; after three the upper
    // byte is 0 in both and the length is right. A cut inside the fmt block or the "data" id
    // leaves the record without "data"; once "data" is read, its size is whatever the record
    // holds (at first the fmt length), never more than the file claims, and every missing byte
    // is silence: a tape without a leader.
    const uint32_t riff_size =
        static_cast<uint32_t>(with_fmt16[4] | with_fmt16[5] << 8 | with_fmt16[6] << 16 | with_fmt16[7] << 24);
    ASSERT_GE(riff_size, 0x10000u);
    ASSERT_LT(riff_size, 0x1000000u);

    struct Header {
        const char* name;
        const Bytes* file;
        std::vector<HeaderCut> cuts;
    };
    const Header headers[] = {
        {"fmt 16",
         &with_fmt16,
         {{0, 15, CUT_NOT_WAV}, {16, 18, CUT_FMT_TOO_LONG}, {19, 39, CUT_NOT_WAV}, {40, 44, CUT_NO_LEADER}}},
        {"fmt 18",
         &with_fmt18,
         {{0, 15, CUT_NOT_WAV}, {16, 18, CUT_FMT_TOO_LONG}, {19, 41, CUT_NOT_WAV}, {42, 46, CUT_NO_LEADER}}},
    };
    TempDir dir;
    for (const Header& h : headers) {
        size_t covered = 0;
        for (const HeaderCut& c : h.cuts) {
            ASSERT_EQ(c.from, covered) << h.name;  // the table leaves no length out
            for (size_t n = c.from; n <= c.to; ++n) {
                expect_header_cut_outcome(dir, prefix(*h.file, n), c.outcome,
                                          std::string(h.name) + " cut at " + std::to_string(n));
            }
            covered = c.to + 1;
        }
        EXPECT_EQ(covered, h.file->size() - rec.samples.size() + 1) << h.name;  // up to the first sample
    }
}

TEST(CutRecordings, AtPointsInTheData) {
    const CutRecording rec = cut_recording();
    const Bytes wav = wav_with_fmt(fmt_body(1, 22050, 16), rec.samples);
    const size_t data_frames = rec.samples.size() / 2;

    // Frame counts of the recording's beginnings, made by the synthesizer with nothing after them.
    auto frames_of = [&](std::vector<tapesynth::Program> programs) {
        programs.back().silence_after_ms = 0;
        return static_cast<size_t>(tapesynth::frame_count(programs, rec.options));
    };
    auto leader_only = [](unsigned bytes) {
        tapesynth::Program p = program({}, bytes);
        p.sync = false;
        return p;
    };
    tapesynth::Program first_bits = rec.programs[0];
    first_bits.data_bits = 17;  // two bytes and the first bit of the third, a 0: the 0 bits after it

    const Bytes first_block = cas_block(rec.programs[0].data);
    struct DataCut {
        const char* where;
        size_t frames;
        int programs;  // 0: no leader
        Bytes cas;
    };
    const DataCut cuts[] = {
        {"in the silence before the tape", 10, 0, {}},
        {"8 bytes into the first leader", frames_of({leader_only(8)}), 0, {}},
        {"100 bytes into the first leader", frames_of({leader_only(100)}), 1, {}},
        {"in the first program's data", frames_of({first_bits}), 1, concat(cas_block({}), {0x10, 0x20, 0x00})},
        {"100 bytes into the second leader", frames_of({rec.programs[0], leader_only(100)}), 2, first_block},
        {"at the end", data_frames, 2, rec.full_cas},
    };
    TempDir dir;
    for (const DataCut& c : cuts) {
        ASSERT_LE(c.frames, data_frames) << c.where;
        // At a frame boundary, and one byte later: half a sample.
        for (size_t extra : {0, 1}) {
            const size_t length = std::min(wav.size(), 44 + 2 * c.frames + extra);
            write_file(dir.file("cut.wav"), prefix(wav, length));
            std::remove(dir.file("cut.cas").c_str());
            const ProgramRun r = run_built_korvel(dir.path(), {"cut"});
            const std::string what = std::string(c.where) + (extra ? " and a half sample" : "");
            if (c.programs == 0) {
                EXPECT_EQ(r.exit_code, 5) << what;
                EXPECT_EQ(r.err, input_error("cut.wav", NO_LEADER)) << what;
                EXPECT_FALSE(file_exists(dir.file("cut.cas"))) << what;
                continue;
            }
            Bytes data = prefix(wav, length);
            data.erase(data.begin(), data.begin() + 44);
            data.resize(rec.samples.size(), 0);  // missing bytes are silence
            const Levels lv = levels_of(data, 16, 1, data_frames);
            EXPECT_EQ(r.exit_code, 0) << what << r.err;
            EXPECT_EQ(first_four_lines(r.out), summary(lv.min_level, lv.max_level, c.programs, c.cas.size())) << what;
            EXPECT_EQ(verdict_form(added_lines(r.out), "cut.cas"), "") << what;
            EXPECT_TRUE(file_exists(dir.file("cut.cas"))) << what;
            EXPECT_EQ(first_difference(read_file(dir.file("cut.cas")), c.cas), "same") << what;
        }
    }
}

// Cuts all over the data, with the debug flag: every one ends in no leader (nothing written, the
// old debug.wav kept) or in a complete conversion whose image, but for its last byte, is a
// beginning of the whole tape's, growing with the cut. (The last byte holds the bits up to the
// cut and 0 bits after them.)
TEST(CutRecordings, SweepOverTheData) {
    const CutRecording rec = cut_recording();
    const Bytes wav = wav_with_fmt(fmt_body(1, 22050, 16), rec.samples);
    const size_t data_frames = rec.samples.size() / 2;
    const Bytes sentinel = korvel_trace(100);
    TempDir dir;
    int last_programs = 0;
    size_t last_size = 0;
    size_t no_leader = 0, complete = 0;
    const size_t steps = 48;
    for (size_t k = 0; k <= steps; ++k) {
        const size_t length = 44 + (rec.samples.size() * k) / steps + (k % 2);  // some cuts in mid-sample
        const std::string what = "cut at " + std::to_string(length);
        write_file(dir.file("cut.wav"), prefix(wav, std::min(length, wav.size())));
        write_file(dir.file("debug.wav"), sentinel);
        std::remove(dir.file("cut.cas").c_str());
        const ProgramRun r = run_built_korvel(dir.path(), {"cut", "-d"});
        if (r.exit_code == 5) {
            ++no_leader;
            EXPECT_EQ(last_programs, 0) << what << ": no leader after a cut that had one";
            EXPECT_EQ(r.err, input_error("cut.wav", NO_LEADER)) << what;
            EXPECT_FALSE(file_exists(dir.file("cut.cas"))) << what;
            EXPECT_EQ(read_file(dir.file("debug.wav")), sentinel) << what;
            continue;
        }
        ++complete;
        ASSERT_EQ(r.exit_code, 0) << what << r.err;
        const Bytes cas = read_file(dir.file("cut.cas"));
        EXPECT_TRUE(is_prefix(Bytes(cas.begin(), cas.end() - (cas.empty() ? 0 : 1)), rec.full_cas)) << what;
        EXPECT_GE(cas.size(), last_size) << what;
        Bytes data = prefix(wav, std::min(length, wav.size()));
        data.erase(data.begin(), data.begin() + 44);
        data.resize(rec.samples.size(), 0);
        const Levels lv = levels_of(data, 16, 1, data_frames);
        int programs = 0;
        for (int p : {1, 2}) {
            if (first_four_lines(r.out) == summary(lv.min_level, lv.max_level, p, cas.size())) programs = p;
        }
        EXPECT_EQ(verdict_form(added_lines(r.out), "cut.cas"), "") << what;
        EXPECT_NE(programs, 0) << what << ": " << r.out;
        EXPECT_GE(programs, last_programs) << what;
        EXPECT_EQ(read_file(dir.file("debug.wav")).size(), 46 + 2 * data_frames) << what;
        last_programs = programs;
        last_size = cas.size();
    }
    EXPECT_GT(no_leader, 0u);
    EXPECT_GT(complete, 0u);
    EXPECT_EQ(last_programs, 2);
    EXPECT_EQ(last_size, rec.full_cas.size());
}

// ---------------------------------------------------------------------------------------------
// Data chunks that claim more than the file holds

Bytes with_claimed_size(Bytes wav, uint32_t claimed) {
    set_le32(&wav, 40, claimed);
    return wav;
}

// A tape of 16-bit stereo (or of 8-bit mono, whose frames are its bytes) whose data chunk claims
// `extra_bytes` more than the file holds, up to 0xFFFFFFFF in all (or, given, `total` bytes).
void expect_claim_converts(uint32_t extra_bytes, bool debug, bool narrow_mono = false, uint32_t total = 0) {
    tapesynth::Options o;
    o.sample_rate = 11025;
    o.bits = narrow_mono ? 8 : 16;
    o.channels = narrow_mono ? 1 : 2;
    const unsigned frame = narrow_mono ? 1 : 4;
    const tapesynth::Program p = program({0x5A, 0xC3, 0x01}, 80);
    const Bytes wav = tapesynth::synthesize_wav({p}, o);
    const uint32_t held = static_cast<uint32_t>(wav.size() - 44);
    const uint32_t claimed = total ? total : extra_bytes > 0xFFFFFFFFu - held ? 0xFFFFFFFFu : held + extra_bytes;
    const std::string what = "claimed " + std::to_string(claimed) + " of " + std::to_string(held);

    TempDir dir;
    write_file(dir.file("claim.wav"), with_claimed_size(wav, claimed));
    const ProgramRun r = run_built_korvel(dir.path(), with_debug(debug, {"claim"}));
    const Bytes samples(wav.begin() + 44, wav.end());
    // The silence adds only level 0, which the tape has.
    const Levels lv = levels_of(samples, o.bits, o.channels, held / frame);
    const Bytes cas = cas_block(p.data);
    EXPECT_EQ(r.exit_code, 0) << what << r.err;
    EXPECT_EQ(first_four_lines(r.out), summary(lv.min_level, lv.max_level, 1, cas.size())) << what;
    EXPECT_EQ(verdict_form(added_lines(r.out), "claim.cas"), "") << what;
    EXPECT_EQ(first_difference(read_file(dir.file("claim.cas")), cas), "same") << what;
    if (debug) {
        // Every frame past the end of the file is level 0, scaled into the trace like any other.
        const Bytes trace = read_file(dir.file("debug.wav"));
        const size_t frames = claimed / frame;
        ASSERT_EQ(trace.size(), 46 + 2 * frames) << what;
        const int silence = 256 * (0 - lv.min_level) / (lv.max_level - lv.min_level);
        size_t wrong = 0;
        for (size_t f = held / frame; f < frames; ++f) wrong += trace[46 + 2 * f] != silence;
        EXPECT_EQ(wrong, 0u) << what << ": frames past the file are not silence in the trace";
    }
}

TEST(ClaimedData, MissingBytesAreSilence) {
    const struct {
        uint32_t extra;
        bool debug;
    } cases[] = {{1, false}, {2, true}, {3, false}, {4, true}, {1000, false}, {1u << 24, true}};
    for (const auto& c : cases) expect_claim_converts(c.extra, c.debug);
}

// 0xFFFFFFFF bytes claimed and no limit: 4 GiB of silence read and a billion frames decoded, and
// as 8-bit mono the most frames there can be, 2^32 - 1 (and 0xFFFFF001, one more than a whole
// number of the decoder's chunks), which takes seconds; run with KORVEL_SLOW_TESTS=1.
TEST(ClaimedData, FourGigabytesWithoutALimit) {
    if (SANITIZED) GTEST_SKIP() << "4 GiB through a sanitized build takes minutes";
    const char* slow = std::getenv("KORVEL_SLOW_TESTS");
    if (!slow || std::string(slow) != "1") GTEST_SKIP() << "takes 10 s and 4 GiB of memory; set KORVEL_SLOW_TESTS=1";
    expect_claim_converts(0xFFFFFFFFu, false);
    expect_claim_converts(0xFFFFFFFFu, false, true);
    expect_claim_converts(0, false, true, 0xFFFFF001u);
}

// ---------------------------------------------------------------------------------------------
// Buffers that cannot be obtained

TEST(NoMemory, TotalOfTheBuffersAsked) {
    if (SANITIZED) GTEST_SKIP() << "an address-space limit cannot be used under AddressSanitizer or ThreadSanitizer";
    // data_size + frame_count (+ 2 * frame_count more with -d), modulo 2^32. Under a 512 MiB
    // limit: the rows up to the last fail at the first buffer, the last two rows get their
    // 320 MiB data buffer and fail at the next.
    struct Case {
        uint16_t channels, bits, block_align;
        uint32_t data_size;
        const char* total;
        const char* total_debug;
    };
    const Case cases[] = {
        {1, 8, 1, 0xFFFFFFFFu, "fffffffe", "fffffffc"},   // 0x1FFFFFFFE, 0x3FFFFFFFC
        {2, 16, 4, 0xF0000000u, "2c000000", "a4000000"},  // frames 0x3C000000
        {2, 16, 0, 0x40000000u, "50000000", "70000000"},  // block_align 0: 4 bytes a frame
        {2, 16, 1, 0x7FFFFFFCu, "9ffffffb", "dffffff9"},  // block_align too small: 4 bytes a frame
        {1, 8, 3, 0x30000000u, "40000000", "60000000"},   // block_align larger than the frame
        {3, 16, 6, 0x60000000u, "70000000", "90000000"},  // three channels
        {1, 24, 3, 0x3000000Cu, "40000010", "60000018"},  // 24-bit: read as 16-bit, 3-byte frames
        {1, 16, 2, 0x20000001u, "30000001", "50000001"},  // an odd size
        {1, 8, 1, 0x14000000u, "28000000", "50000000"},   // data buffer obtained
        {1, 8, 0, 0x14000000u, "28000000", "50000000"},
    };
    TempDir dir;
    RunLimits limits;
    limits.address_space = 512ull << 20;
    for (const Case& c : cases) {
        Bytes wav = wav_with_fmt(fmt_body(c.channels, 8000, c.bits, c.block_align), Bytes(16, 0x80));
        if (c.block_align == 0) {
            wav[32] = 0;  // fmt_body takes 0 for "work it out"
            wav[33] = 0;
        }
        write_file(dir.file("big.wav"), with_claimed_size(wav, c.data_size));
        for (bool debug : {false, true}) {
            const std::string what = std::to_string(c.channels) + "x" + std::to_string(c.bits) + " align " +
                                     std::to_string(c.block_align) + " size " + std::to_string(c.data_size) +
                                     (debug ? " -d" : "");
            const ProgramRun r = run_built_korvel(dir.path(), with_debug(debug, {"big"}), limits);
            EXPECT_EQ(r.exit_code, 4) << what;
            const std::string total = debug ? c.total_debug : c.total;
            EXPECT_EQ(r.err, error_box("Unable to allocate buffers (0x" + total + ")")) << what;
            EXPECT_EQ(r.out, "") << what;
            EXPECT_FALSE(file_exists(dir.file("big.cas"))) << what;
            EXPECT_FALSE(file_exists(dir.file("debug.wav"))) << what;
        }
    }
}

// A tape of 100 programs under limits of address space from where korvel completes down to where
// its buffers cannot be had: in between, where the heap runs out in the analysis of what came
// through, the run ends as when a buffer cannot be had, never with an abort.
TEST(NoMemory, NeverAnAbortAsTheAnalysisRunsOut) {
    if (SANITIZED) GTEST_SKIP() << "an address-space limit cannot be used under AddressSanitizer or ThreadSanitizer";
    tapesynth::Options o;
    o.sample_rate = 11025;
    std::vector<tapesynth::Program> programs(100, program({0x5A, 0xC3, 0x01, 0x20, 0x30}));
    const Bytes wav = tapesynth::synthesize_wav(programs, o);
    TempDir dir;
    write_file(dir.file("t.wav"), wav);
    const auto run_under = [&](unsigned long long limit) {
        remove(dir.file("t.cas").c_str());
        RunLimits limits;
        limits.address_space = limit;
        return run_built_korvel(dir.path(), {"t"}, limits);
    };
    const ProgramRun whole = run_under(0);
    ASSERT_EQ(whole.exit_code, 0) << whole.err;
    const std::vector<unsigned long long> limits =
        limits_around_the_least([&](unsigned long long limit) { return run_under(limit).exit_code == 0; }, 1ull << 20,
                                256ull << 20, 16ull << 10, 1ull << 20, 256ull << 10);
    ASSERT_FALSE(limits.empty());
    const uint32_t frames = static_cast<uint32_t>(wav.size() - 44);
    char buffers[64];
    snprintf(buffers, sizeof buffers, "Unable to allocate buffers (0x%08x)", 2 * frames);
    int refused = 0;
    for (unsigned long long limit : limits) {
        const ProgramRun r = run_under(limit);
        const std::string what = std::to_string(limit >> 10) + " KiB";
        EXPECT_EQ(r.signal, 0) << what << ": " << r.err;
        if (r.exit_code == 0) {
            EXPECT_EQ(r.out, whole.out) << what;
            EXPECT_TRUE(file_exists(dir.file("t.cas"))) << what;
            continue;
        }
        ++refused;
        EXPECT_EQ(r.exit_code, 4) << what << ": " << r.err;
        EXPECT_EQ(r.err, error_box(buffers)) << what;
        EXPECT_EQ(r.out, "") << what;
        EXPECT_FALSE(file_exists(dir.file("t.cas"))) << what;
    }
    EXPECT_GT(refused, 0);
}

// ---------------------------------------------------------------------------------------------
// Outputs that cannot be created or written

TEST(Output, DiskFull) {
    if (!file_exists("/dev/full")) GTEST_SKIP() << "no /dev/full on this system";
    const SmallTape tape = small_tape();
    const SmallTape leader_only = small_tape(false);
    struct Case {
        std::vector<std::string> args;
        const char* full_name;  // the name that leads to /dev/full
        int exit_code;
        std::string err;        // empty: the conversion completes
        bool image_in_t_cas;    // t.cas holds the whole image afterwards
        bool trace_written;     // debug.wav holds the whole trace afterwards
        std::string last_line;  // of the box, after the programs' lines
    };
    const Case cases[] = {
        {{"t", "full"}, "full.cas", 3, error_box("Cannot write full.cas!"), false, false, ""},
        {{"t"}, "t.cas", 3, error_box("Cannot write t.cas!"), false, false, ""},
        {{"-d", "t", "full.cas"}, "full.cas", 3, error_box("Cannot write full.cas!"), false, true, ""},
        // A trace that cannot be written is no reason to fail.
        {{"-d", "t"},
         "debug.wav",
         0,
         "",
         true,
         false,
         "No debug.wav was written: writing it failed (a full disk or a file size limit); an earlier one stays as it "
         "was.\n"},
        // No byte to write, so nothing is lost.
        {{"lead", "full"}, "full.cas", 0, "", false, false, ""},
    };
    for (const Case& c : cases) {
        TempDir dir;
        write_file(dir.file("t.wav"), tape.wav);
        write_file(dir.file("lead.wav"), leader_only.wav);
        ASSERT_EQ(symlink("/dev/full", dir.file(c.full_name).c_str()), 0);
        const std::string what = c.args[0] + " " + c.args.back();
        const ProgramRun r = run_built_korvel(dir.path(), c.args);
        EXPECT_EQ(r.exit_code, c.exit_code) << what;
        EXPECT_EQ(r.err, c.err) << what;
        if (c.exit_code != 0) {
            EXPECT_EQ(r.out, "") << what;
        } else {
            const SmallTape& expected = c.args[0] == "lead" ? leader_only : tape;
            EXPECT_EQ(first_four_lines(r.out), expected.summary_text) << what;
            EXPECT_EQ(verdict_form(added_lines(r.out), ""), "") << what;
            const std::string ending = expected.program_lines + c.last_line + rescue_line(c.args);
            EXPECT_EQ(program_lines(r.out, ending), ending) << what;
        }
        if (c.image_in_t_cas) {
            EXPECT_EQ(read_file(dir.file("t.cas")), tape.cas) << what;
        }
        if (c.trace_written) {
            EXPECT_EQ(read_file(dir.file("debug.wav")).size(), 46 + 2 * (tape.wav.size() - 44)) << what;
        }
        EXPECT_EQ(read_file(dir.file("t.wav")), tape.wav) << what;
    }
}

TEST(Output, CannotBeCreated) {
    const SmallTape tape = small_tape();
    struct Case {
        std::vector<std::string> args;
        const char* out_path;
    };
    const Case cases[] = {
        {{"t", "missing/x"}, "missing/x.cas"},
        {{"-d", "t", "missing/x.out"}, "missing/x.out"},
        {{"t", "missing/"}, "missing/t.cas"},                 // a folder that is not there
        {{"t", "folder"}, "folder.cas"},                      // a folder of that name: "folder" names none
        {{"t", "missing/%s%d%08x"}, "missing/%s%d%08x.cas"},  // taken as it is, never as a pattern
    };
    for (const Case& c : cases) {
        TempDir dir;
        write_file(dir.file("t.wav"), tape.wav);
        ASSERT_EQ(mkdir(dir.file("folder.cas").c_str(), 0755), 0);
        const bool debug = c.args[0] == "-d";
        const ProgramRun r = run_built_korvel(dir.path(), c.args);
        EXPECT_EQ(r.exit_code, 3) << c.out_path;
        EXPECT_EQ(r.err, error_box(std::string("Cannot open/create ") + c.out_path + "!"));
        EXPECT_EQ(r.out, "") << c.out_path;
        EXPECT_EQ(file_exists(dir.file("debug.wav")), debug) << c.out_path;  // the trace comes first
        EXPECT_TRUE(is_directory(dir.file("folder.cas")));
        EXPECT_EQ(read_file(dir.file("t.wav")), tape.wav) << c.out_path;
    }
}

// The output is the recording itself, however it is named: nothing is written to it.
TEST(Output, NeverTheInputItself) {
    const SmallTape tape = small_tape();
    struct Case {
        std::vector<std::string> args;
        const char* out_path;
    };
    const Case cases[] = {
        {{"t", "t.wav"}, "t.wav"},
        {{"t.wav", "./t.wav"}, "./t.wav"},
        {{"./t.wav", "t"}, "t.cas"},  // t.cas leads to t.wav
        {{"t"}, "t.cas"},             // the output formed from the input name
        {{"-d", "t", "sub/../t.wav"}, "sub/../t.wav"},
        {{"t", "link.wav"}, "link.wav"},  // a symbolic link to it
        {{"link", "t.wav"}, "t.wav"},     // the input through the link
        {{"t", "hard.wav"}, "hard.wav"},  // a second name of the same file
        {{"hard.wav", "t.wav", "-d"}, "t.wav"},
        {{"rec.cas"}, "rec.cas"},  // a recording that is named .cas
        {{"-d", "rec.cas", "rec"}, "rec.cas"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        write_file(dir.file("t.wav"), tape.wav);
        ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);
        ASSERT_EQ(symlink("t.wav", dir.file("link.wav").c_str()), 0);
        ASSERT_EQ(symlink("t.wav", dir.file("t.cas").c_str()), 0);
        ASSERT_EQ(link(dir.file("t.wav").c_str(), dir.file("hard.wav").c_str()), 0);
        ASSERT_EQ(link(dir.file("t.wav").c_str(), dir.file("rec.cas").c_str()), 0);
        const bool debug = std::find(c.args.begin(), c.args.end(), "-d") != c.args.end();
        const ProgramRun r = run_built_korvel(dir.path(), c.args);
        EXPECT_EQ(r.exit_code, 3) << c.out_path;
        EXPECT_EQ(r.err, error_box(std::string(c.out_path) + "\nis a wav recording and is not overwritten!"));
        EXPECT_EQ(r.out, "") << c.out_path;
        EXPECT_EQ(read_file(dir.file("t.wav")), tape.wav) << c.out_path;
        EXPECT_TRUE(same_inode(dir.file("t.wav"), dir.file("hard.wav")));
        EXPECT_TRUE(same_inode(dir.file("t.wav"), dir.file("link.wav")));
        EXPECT_EQ(file_exists(dir.file("debug.wav")), debug) << c.out_path;
    }
}

// A debug.wav that cannot be created is skipped; the conversion still completes.
TEST(DebugTrace, UncreatableIsSkipped) {
    const SmallTape tape = small_tape();
    for (int variant = 0; variant < 2; ++variant) {
        TempDir dir;
        write_file(dir.file("t.wav"), tape.wav);
        if (variant == 0) {
            ASSERT_EQ(mkdir(dir.file("debug.wav").c_str(), 0755), 0);
        } else {
            ASSERT_EQ(symlink("missing/trace.wav", dir.file("debug.wav").c_str()), 0);
        }
        const ProgramRun r = run_built_korvel(dir.path(), {"-d", "t"});
        EXPECT_EQ(r.exit_code, 0) << variant << r.err;
        EXPECT_EQ(r.err, "") << variant;
        EXPECT_EQ(first_four_lines(r.out), tape.summary_text) << variant;
        const std::string ending = tape.program_lines +
                                   "No debug.wav was written: it cannot be created in this folder.\n" +
                                   rescue_line({"t"});
        EXPECT_EQ(program_lines(r.out, ending), ending) << variant;
        EXPECT_EQ(read_file(dir.file("t.cas")), tape.cas) << variant;
        if (variant == 0) {
            EXPECT_TRUE(is_directory(dir.file("debug.wav")));
        } else {
            EXPECT_FALSE(file_exists(dir.file("missing")));
        }
    }
}

// A recording that is itself the debug.wav of the current folder is never overwritten by the trace,
// nor is another recording named debug.wav there, or one a symbolic link of that name leads to.
// A trace korvel wrote before is replaced, and through a link the file it leads to.
TEST(DebugTrace, InputNamedDebugWav) {
    const SmallTape tape = small_tape();
    enum Folder {
        TAPE_IS_DEBUG_WAV,         // debug.wav is the tape, also as link.wav (symbolic) and hard.wav
        DEBUG_WAV_LEADS_TO_SUB,    // debug.wav is a symbolic link to sub/t.wav, the tape
        TAPE_IN_SUB,               // sub/debug.wav is the tape; the current folder has no debug.wav
        OTHER_IS_DEBUG_WAV,        // t.wav is the tape; debug.wav is another recording
        DEBUG_WAV_LEADS_TO_OTHER,  // t.wav is the tape; debug.wav is a symbolic link to sub/other.wav, another
        TRACE_IS_DEBUG_WAV,        // t.wav is the tape; debug.wav is the trace of an earlier run
        LEADS_TO_A_TRACE,          // t.wav is the tape; debug.wav is a symbolic link to sub/old.wav, a trace
    };
    struct Case {
        std::vector<std::string> args;
        Folder folder;
        const char* cas;  // where the image goes
    };
    const Case cases[] = {
        {{"debug", "-d"}, TAPE_IS_DEBUG_WAV, "debug.cas"},
        {{"-d", "./debug.wav"}, TAPE_IS_DEBUG_WAV, "debug.cas"},
        {{"-d", "link"}, TAPE_IS_DEBUG_WAV, "link.cas"},
        {{"-d", "sub/../debug.wav"}, TAPE_IS_DEBUG_WAV, "debug.cas"},
        {{"-d", "hard.wav", "out"}, TAPE_IS_DEBUG_WAV, "out.cas"},
        {{"-d", "sub/t"}, DEBUG_WAV_LEADS_TO_SUB, "sub/t.cas"},
        {{"-d", "sub/debug"}, TAPE_IN_SUB, "sub/debug.cas"},  // just a recording: the trace is made
        {{"-d", "t"}, OTHER_IS_DEBUG_WAV, "t.cas"},
        {{"-d", "t"}, DEBUG_WAV_LEADS_TO_OTHER, "t.cas"},
        {{"-d", "t"}, TRACE_IS_DEBUG_WAV, "t.cas"},
        {{"-d", "t"}, LEADS_TO_A_TRACE, "t.cas"},
    };
    // The trace of an earlier run: korvel's own, of another recording.
    Bytes earlier_trace;
    {
        TempDir first;
        write_file(first.file("e.wav"), small_tape().wav);
        const ProgramRun r = run_built_korvel(first.path(), {"-d", "e"});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        earlier_trace = read_file(first.file("debug.wav"));
        ASSERT_GT(earlier_trace.size(), 46u);
        earlier_trace.resize(46 + 2 * 3000);  // shorter: not this recording's
        const uint32_t data_size = 2 * 3000;
        for (int i = 0; i < 4; ++i) {
            earlier_trace[4 + i] = static_cast<uint8_t>((38 + data_size) >> (8 * i));
            earlier_trace[42 + i] = static_cast<uint8_t>(data_size >> (8 * i));
        }
    }
    const size_t trace_size = 46 + 2 * (tape.wav.size() - 44);
    for (const Case& c : cases) {
        TempDir dir;
        ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);
        switch (c.folder) {
        case TAPE_IS_DEBUG_WAV:
            write_file(dir.file("debug.wav"), tape.wav);
            ASSERT_EQ(symlink("debug.wav", dir.file("link.wav").c_str()), 0);
            ASSERT_EQ(link(dir.file("debug.wav").c_str(), dir.file("hard.wav").c_str()), 0);
            break;
        case DEBUG_WAV_LEADS_TO_SUB:
            write_file(dir.file("sub/t.wav"), tape.wav);
            ASSERT_EQ(symlink("sub/t.wav", dir.file("debug.wav").c_str()), 0);
            break;
        case TAPE_IN_SUB: write_file(dir.file("sub/debug.wav"), tape.wav); break;
        case OTHER_IS_DEBUG_WAV:
            write_file(dir.file("t.wav"), tape.wav);
            write_file(dir.file("debug.wav"), tape.wav);
            break;
        case DEBUG_WAV_LEADS_TO_OTHER:
            write_file(dir.file("t.wav"), tape.wav);
            write_file(dir.file("sub/other.wav"), tape.wav);
            ASSERT_EQ(symlink("sub/other.wav", dir.file("debug.wav").c_str()), 0);
            break;
        case TRACE_IS_DEBUG_WAV:
            write_file(dir.file("t.wav"), tape.wav);
            write_file(dir.file("debug.wav"), earlier_trace);
            break;
        case LEADS_TO_A_TRACE:
            write_file(dir.file("t.wav"), tape.wav);
            write_file(dir.file("sub/old.wav"), earlier_trace);
            ASSERT_EQ(symlink("sub/old.wav", dir.file("debug.wav").c_str()), 0);
            break;
        }
        const bool is_input = c.folder == TAPE_IS_DEBUG_WAV || c.folder == DEBUG_WAV_LEADS_TO_SUB;
        const bool other = c.folder == OTHER_IS_DEBUG_WAV || c.folder == DEBUG_WAV_LEADS_TO_OTHER;
        const bool guarded = is_input || other;
        const ProgramRun r = run_built_korvel(dir.path(), c.args);
        EXPECT_EQ(r.exit_code, 0) << c.cas << r.err;
        EXPECT_EQ(first_four_lines(r.out), tape.summary_text) << c.cas;
        const std::string ending =
            tape.program_lines +
            (is_input ? "No debug.wav was written: the recording is the debug.wav of this folder and is not "
                        "overwritten.\n"
             : other  ? "No debug.wav was written: the debug.wav of this folder is a recording, not korvel's trace, "
                        "and is not overwritten.\n"
                      : "") +
            rescue_line(c.args);
        EXPECT_EQ(program_lines(r.out, ending), ending) << c.cas;
        EXPECT_EQ(read_file(dir.file(c.cas)), tape.cas) << c.cas;
        if (guarded) {
            EXPECT_EQ(read_file(dir.file("debug.wav")), tape.wav) << c.cas;
            if (c.folder == DEBUG_WAV_LEADS_TO_OTHER) {
                EXPECT_EQ(read_file(dir.file("sub/other.wav")), tape.wav);
            }
            continue;
        }
        const Bytes trace = read_file(dir.file("debug.wav"));
        EXPECT_EQ(trace.size(), trace_size) << c.cas;
        switch (c.folder) {
        case TAPE_IN_SUB: EXPECT_EQ(read_file(dir.file("sub/debug.wav")), tape.wav); break;
        case LEADS_TO_A_TRACE:
            EXPECT_TRUE(std::filesystem::is_symlink(dir.file("debug.wav")));  // the link stays
            EXPECT_EQ(read_file(dir.file("sub/old.wav")), trace);             // the trace it led to is replaced
            break;
        default: EXPECT_EQ(read_file(dir.file("t.wav")), tape.wav); break;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Names

// Names of 300 characters: a path of that length whose parts are short is found; a part longer
// than 255 characters is cut to 255 when the path is formed, and the run ends in a defined outcome.
TEST(Names, ThreeHundredCharacters) {
    const SmallTape tape = small_tape();
    TempDir dir;
    const std::string d1(120, 'd'), d2(120, 'e'), base(54, 'b');
    ASSERT_EQ(mkdir(dir.file(d1).c_str(), 0755), 0);
    ASSERT_EQ(mkdir(dir.file(d1 + "/" + d2).c_str(), 0755), 0);
    const std::string deep = d1 + "/" + d2 + "/" + base;  // 296 characters, with ".wav" 300
    ASSERT_EQ((deep + ".wav").size(), 300u);
    write_file(dir.file(deep + ".wav"), tape.wav);
    write_file(dir.file("t.wav"), tape.wav);

    {
        const ProgramRun r = run_built_korvel(dir.path(), {deep + ".wav"});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(first_four_lines(r.out), tape.summary_text);
        const std::string ending = tape.program_lines + rescue_line({deep + ".wav"});
        EXPECT_EQ(program_lines(r.out, ending), ending);
        EXPECT_EQ(read_file(dir.file(deep + ".cas")), tape.cas);
    }
    {
        const ProgramRun r = run_built_korvel(dir.path(), {"t", deep + "-out"});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(read_file(dir.file(deep + "-out.cas")), tape.cas);
    }

    const std::string a255(255, 'a');
    struct Case {
        std::vector<std::string> args;
        int exit_code;
        std::string err;
    };
    const Case cases[] = {
        {{std::string(300, 'a')}, 2, input_error(a255 + ".wav", NOT_OPENED)},
        {{std::string(300, 'a') + ".wav"}, 2, input_error(a255 + ".wav", NOT_OPENED)},
        {{"t." + std::string(299, 'x')}, 2, input_error("t." + std::string(254, 'x'), NOT_OPENED)},
        // The folder part is cut too and no longer ends in a slash; a backslash is put after it.
        {{std::string(300, 'f') + "/t"}, 2, input_error(std::string(255, 'f') + "\\t.wav", NOT_OPENED)},
        {{"t", std::string(300, 'o')}, 3, error_box("Cannot open/create " + std::string(255, 'o') + ".cas!")},
        {{"t", "o." + std::string(298, 'c')}, 3, error_box("Cannot open/create o." + std::string(254, 'c') + "!")},
    };
    for (const Case& c : cases) {
        const ProgramRun r = run_built_korvel(dir.path(), c.args);
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.exit_code, c.exit_code) << c.args.back().substr(0, 8);
        EXPECT_EQ(r.err, c.err) << c.args.back().substr(0, 8);
        EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(read_file(dir.file("t.wav")), tape.wav);
}

// How a name is put on the command line so that it arrives whole: a blank in it makes the
// start-up quote it; a leading - or / would make it an option word and a leading control
// character would be taken for the blanks after the program's name, so those are quoted here.
std::string argument_for(const std::string& name) {
    const unsigned char first = static_cast<unsigned char>(name[0]);
    if (first == '-' || first == '/' || (first < 32 && first != '\t')) return "\"" + name + "\"";
    return name;
}

// Converts `name` + ".wav", found in the current folder, and expects `name` + ".cas" beside it.
// Returns false when the file system does not take the name.
bool expect_name_converts(const TempDir& dir, const std::string& name, const SmallTape& tape, const std::string& what) {
    const std::string in = dir.file(name + ".wav");
    write_file(in, tape.wav);
    if (!file_exists(in)) return false;
    const ProgramRun r = run_built_korvel(dir.path(), {argument_for(name + ".wav")});
    EXPECT_EQ(r.exit_code, 0) << what << ": " << r.err;
    EXPECT_EQ(first_four_lines(r.out), tape.summary_text) << what;
    const std::string ending = tape.program_lines + rescue_line({name + ".wav"});
    EXPECT_EQ(program_lines(r.out, ending), ending) << what;
    EXPECT_EQ(read_file(dir.file(name + ".cas")), tape.cas) << what;
    EXPECT_EQ(read_file(in), tape.wav) << what;
    std::remove(in.c_str());
    std::remove(dir.file(name + ".cas").c_str());
    return true;
}

std::string byte_name(int b) {
    char hex[8];
    snprintf(hex, sizeof hex, "0x%02x", b);
    return hex;
}

// Every byte but NUL and '/', at the start of a name and inside it. A name cannot begin with a
// double quote: it would open a quoted name.
TEST(Names, EveryByte) {
    const SmallTape tape = small_tape();
    TempDir dir;
    int converted = 0;
    for (int b = 1; b <= 255; ++b) {
        if (b == '/') continue;
        const char c = static_cast<char>(b);
        const std::string name = (b == '"' ? std::string() : std::string(1, c)) + "n" + c + "m";
        if (expect_name_converts(dir, name, tape, "byte " + byte_name(b))) ++converted;
    }
    EXPECT_EQ(converted, 254);
}

}  // namespace
