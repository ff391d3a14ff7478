// korvel-list --rescue as built, on shortened tapes of the damage set (tools/degrade): a tape the
// exact decoding loses, recovered with the tape's own bytes and told program by program; the
// files of --rescue --extract; a clean tape and a tape image listed byte for byte as without
// --rescue; a leader the rescue finds no program for still told; and korvel's box line that
// sends the user here.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "damage_set.h"
#include "e2e/run_program.h"
#include "e2e/tmpfs.h"
#include "analysis/analysis_support.h"
#include "test_support.h"

using namespace korvel_test;

namespace {

// The programs shortened to this part: a tape of eight takes about 15 s.
constexpr double SCALE = 0.3;

ProgramRun korvel_list(const TempDir& dir, const std::vector<std::string>& args) {
    return run_program(KORVEL_LIST_BINARY, args, dir.path());
}

degrade::DamageKind kind_named(const std::string& name) {
    degrade::DamageKind clean;
    clean.name = "clean";
    if (name == "clean") return clean;
    for (const degrade::DamageKind& k : degrade::damage_kinds()) {
        if (k.name == name) return k;
    }
    ADD_FAILURE() << "no damage kind " << name;
    return clean;
}

// The tape of `kind` and `seed` as `name` in the folder.
degrade::DamageCase put_tape(const TempDir& dir, const std::string& name, const std::string& kind, unsigned seed) {
    const degrade::DamageCase tape = degrade::make_case(kind_named(kind), seed, SCALE);
    write_file(dir.file(name), degrade::case_wav(tape));
    return tape;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return lines;
}

// The program rows of a text report: the lines that start with "  N ".
std::vector<std::string> program_rows(const std::string& report) {
    std::vector<std::string> rows;
    for (const std::string& line : lines_of(report)) {
        if (line.size() > 3 && line[0] == ' ' && line[1] == ' ' && line[2] >= '1' && line[2] <= '9')
            rows.push_back(line);
    }
    return rows;
}

size_t count_of(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// The tape image the machine would load of one of the tape's programs, as the synthesizer
// writes it.
Bytes image_of_program(const std::vector<uint8_t>& bytes) {
    tapesynth::Program p;
    p.data = bytes;
    p.framed = true;
    return tapesynth::expected_cas({p});
}

// What the state column may say of a program the rescue gave intact.
bool told_intact(const std::string& row) {
    const std::string intact = "  intact";
    const bool ends_intact =
        row.size() > intact.size() && row.compare(row.size() - intact.size(), intact.size(), intact) == 0;
    return ends_intact || row.find("  intact, verified by ") != std::string::npos ||
           row.find("  recovered by rescue (") != std::string::npos;
}

// Tapes whose every program the exact decoding loses or damages, and which the rescue recovers
// whole: each program with the tape's bytes, told as recovered with the pass that gave it, in
// the table, the JSON and the files of --extract.
TEST(Rescue, RecoversWhatTheExactDecodingLoses) {
    const struct {
        const char* kind;
        unsigned seed;
        bool leader_found;  // by the exact decoding; without one the passes look all the same
    } CASES[] = {
        {"noise 25 %", 1, true},
        {"50 Hz hum 80 %", 2, false},
        {"noise 40 %", 3, false},
    };
    for (const auto& c : CASES) {
        SCOPED_TRACE(std::string(c.kind) + ", seed " + std::to_string(c.seed));
        TempDir dir;
        const degrade::DamageCase tape = put_tape(dir, "worn.wav", c.kind, c.seed);
        const size_t programs = tape.programs.size();

        const ProgramRun exact = korvel_list(dir, {"worn.wav"});
        EXPECT_EQ(exact.exit_code, c.leader_found ? 1 : 2) << exact.out;
        EXPECT_EQ(exact.out.find("Unable detect header flanks correctly!") == std::string::npos, c.leader_found);
        EXPECT_EQ(count_of(exact.out, "recovered by rescue"), 0u);

        const ProgramRun text = korvel_list(dir, {"worn.wav", "--rescue"});
        EXPECT_EQ(text.exit_code, 0) << text.out << text.err;
        EXPECT_EQ(text.err, "");
        EXPECT_NE(text.out.find("\n  rescue: "), std::string::npos) << text.out;
        EXPECT_NE(text.out.find(" passes: exact; conditioned"), std::string::npos) << text.out;
        const std::vector<std::string> rows = program_rows(text.out);
        ASSERT_EQ(rows.size(), programs) << text.out;
        size_t recovered = 0;
        for (const std::string& row : rows) {
            EXPECT_TRUE(told_intact(row)) << row;
            recovered += row.find("recovered by rescue (") != std::string::npos ? 1 : 0;
        }
        // The exact decoding gave none of them intact here: each names the pass that did.
        EXPECT_GE(recovered + 1, programs) << text.out;
        EXPECT_EQ(text.out.find("damaged"), std::string::npos) << text.out;

        const ProgramRun json = korvel_list(dir, {"--json", "--rescue", "worn.wav"});
        EXPECT_EQ(json.exit_code, 0);
        EXPECT_NE(json.out.find("\"exit_code\": 0"), std::string::npos);
        EXPECT_NE(json.out.find("\"rescue_passes\": [\"exact\", \"conditioned\""), std::string::npos) << json.out;
        EXPECT_EQ(count_of(json.out, "\"rescue\": {\"pass\": \""), programs) << json.out;
        EXPECT_EQ(count_of(json.out, "\"how\": \"intact\""), programs) << json.out;

        const ProgramRun x = korvel_list(dir, {"--rescue", "--extract", "out", "worn.wav"});
        EXPECT_EQ(x.exit_code, 0) << x.out << x.err;
        const std::vector<std::string> files = names_in(dir.file("out"));
        for (size_t k = 0; k < programs; ++k) {
            SCOPED_TRACE("program " + std::to_string(k + 1));
            const std::string stem = "worn-" + std::to_string(k + 1) + "-";
            std::string cas;
            for (const std::string& f : files) {
                if (f.rfind(stem, 0) == 0 && f.size() > 4 && f.compare(f.size() - 4, 4, ".cas") == 0) cas = f;
            }
            ASSERT_NE(cas, "") << "no .cas among the files of --extract";
            EXPECT_EQ(cas.find("damaged"), std::string::npos) << cas;
            EXPECT_EQ(read_file(dir.file("out/" + cas)), image_of_program(tape.programs[k]));
            // A .bas and .txt of each BASIC program, a .cmd of each SYSTEM one.
            const std::string base = cas.substr(0, cas.size() - 4);
            if (tape.basic[k]) EXPECT_TRUE(file_exists(dir.file("out/" + base + ".bas")));
            else EXPECT_TRUE(file_exists(dir.file("out/" + base + ".cmd")));
            EXPECT_NE(x.out.find("worn.wav: program " + std::to_string(k + 1) + ": "), std::string::npos) << x.out;
        }
    }
}

// A tape the exact decoding gives whole, and a tape image: with --rescue every output is byte
// for byte what it is without, the table, the JSON, a listing and the files of --extract; of the
// image --rescue says once that it lists it as it is.
TEST(Rescue, LeavesWhatCameThroughAsItIs) {
    TempDir dir;
    put_tape(dir, "clean.wav", "clean", 2);
    const ProgramRun convert = run_built_korvel(dir.path(), {"clean.wav"});
    ASSERT_EQ(convert.exit_code, 0) << convert.out;
    EXPECT_EQ(convert.out.find("korvel-list --rescue"), std::string::npos) << convert.out;
    EXPECT_NE(convert.out.find("Every program came through intact."), std::string::npos) << convert.out;
    write_file(dir.file("copy.cas"), read_file(dir.file("clean.cas")));

    const std::vector<std::vector<std::string>> runs = {
        {"clean.wav"},
        {"--json", "clean.wav"},
        {"--basic", "1", "clean.wav"},
        {"--hex", "2", "--json", "clean.wav"},
        {"clean.wav", "clean.cas", "copy.cas"},
        {"--json", "clean.cas", "clean.wav"},
    };
    for (const std::vector<std::string>& args : runs) {
        std::string what;
        for (const std::string& a : args) what += a + " ";
        SCOPED_TRACE(what);
        const ProgramRun plain = korvel_list(dir, args);
        std::vector<std::string> with = args;
        // Anywhere among the other options: first, or last.
        with.insert(with.size() % 2 ? with.end() : with.begin(), "--rescue");
        const ProgramRun rescued = korvel_list(dir, with);
        EXPECT_EQ(plain.exit_code, 0) << plain.out << plain.err;
        EXPECT_EQ(rescued.exit_code, plain.exit_code);
        EXPECT_EQ(rescued.out, plain.out);
        const bool image = what.find(".cas") != std::string::npos;
        EXPECT_EQ(
            rescued.err,
            plain.err + (image ? "korvel-list: --rescue reads recordings; a tape image is listed as it is\n" : ""));
    }

    const ProgramRun x = korvel_list(dir, {"--extract", "plain", "clean.wav"});
    const ProgramRun y = korvel_list(dir, {"--extract", "rescued", "--rescue", "clean.wav"});
    EXPECT_EQ(x.exit_code, 0) << x.out << x.err;
    EXPECT_EQ(y.exit_code, 0) << y.out << y.err;
    std::string renamed = x.out;
    for (size_t at = renamed.find("plain/"); at != std::string::npos; at = renamed.find("plain/", at))
        renamed.replace(at, 6, "rescued/");
    EXPECT_EQ(y.out, renamed);
    const std::vector<std::string> files = names_in(dir.file("plain"));
    ASSERT_EQ(files.size(), 8u * 2u + 4u) << "4 BASIC programs (.cas, .bas, .txt), 4 SYSTEM (.cas, .cmd)";
    EXPECT_EQ(names_in(dir.file("rescued")), files);
    for (const std::string& f : files)
        EXPECT_EQ(read_file(dir.file("rescued/" + f)), read_file(dir.file("plain/" + f))) << f;
}

// A leader whose program no pass finds stays a leader without its program: the report warns of
// it and the exit code says something was lost, as without --rescue.
TEST(Rescue, ALeaderNoPassFindsAProgramForIsStillTold) {
    tapesynth::Program leader_only;
    leader_only.sync = false;
    tapesynth::Options o;
    o.sample_rate = 44100;
    o.bits = 16;
    TempDir dir;
    write_file(dir.file("lone.wav"), tapesynth::synthesize_wav({framed(hello_basic()), leader_only}, o));
    const ProgramRun plain = korvel_list(dir, {"lone.wav"});
    const ProgramRun rescued = korvel_list(dir, {"--rescue", "lone.wav"});
    EXPECT_EQ(plain.exit_code, 1) << plain.out;
    EXPECT_EQ(rescued.exit_code, 1) << rescued.out;
    const std::string warning = "  warning: a leader at ";
    ASSERT_EQ(count_of(plain.out, warning), 1u) << plain.out;
    EXPECT_EQ(count_of(rescued.out, warning), 1u) << rescued.out;
    const size_t at = plain.out.find(warning);
    EXPECT_NE(rescued.out.find(plain.out.substr(at, plain.out.find('\n', at) - at)), std::string::npos) << rescued.out;
    const ProgramRun json = korvel_list(dir, {"--rescue", "--json", "lone.wav"});
    EXPECT_EQ(count_of(json.out, "\"leaders_without_sync\": [\"0:0"), 1u) << json.out;
}

// korvel's box sends the user to the rescue when a program did not come through: its last line,
// with the recording's name; korvel's image stays the exact decoding's.
TEST(Rescue, KorvelsBoxTellsTheRescue) {
    TempDir dir;
    put_tape(dir, "worn.wav", "noise 25 %", 1);
    const ProgramRun r = run_built_korvel(dir.path(), {"worn"});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    const std::vector<std::string> lines = lines_of(r.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "korvel-list --rescue --extract FOLDER worn.wav may recover it") << r.out;
    EXPECT_EQ(count_of(r.out, "may recover it"), 1u);
    EXPECT_EQ(verdict_form(added_lines(r.out), "worn.cas"), "");
    // The image holds what the exact decoding read, as korvel-list reads it without --rescue.
    const ProgramRun image = korvel_list(dir, {"worn.cas"});
    const ProgramRun exact = korvel_list(dir, {"worn.wav"});
    EXPECT_EQ(program_rows(image.out).size(), program_rows(exact.out).size());
}

}  // namespace
