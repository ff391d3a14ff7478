// korvel-list as built: korvel converts synthesized tapes, korvel-list reports on the recording
// and on the image; damaged, cut and unreadable files; the JSON as Python's json module reads it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "e2e/run_program.h"
#include "list/list_support.h"
#include "test_support.h"

using namespace korvel_test;

namespace {

ProgramRun korvel_list(const TempDir& dir, const std::vector<std::string>& args) {
    return run_program(KORVEL_LIST_BINARY, args, dir.path());
}

void record(const TempDir& dir, const std::string& name, const std::vector<tapesynth::Program>& programs,
            double noise = 0) {
    tapesynth::Options o;
    o.sample_rate = 22050;
    o.noise = noise;
    write_file(dir.file(name), tapesynth::synthesize_wav(programs, o));
}

// korvel's conversion of `wav` into `cas`, in the folder.
void convert(const TempDir& dir, const std::string& wav, const std::string& cas) {
    const ProgramRun r = run_built_korvel(dir.path(), {wav, cas});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
}

size_t count_of(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// The program rows of a text report: the lines that start with "  N ".
std::vector<std::string> program_rows(const std::string& report) {
    std::vector<std::string> rows;
    size_t start = 0;
    while (start < report.size()) {
        const size_t end = report.find('\n', start);
        const std::string line = report.substr(start, end - start);
        if (line.size() > 3 && line[0] == ' ' && line[1] == ' ' && line[2] >= '1' && line[2] <= '9')
            rows.push_back(line);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return rows;
}

std::string python() { return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3"; }

TEST(List, TapeAndImageOfABasicAndASystemProgram) {
    TempDir dir;
    record(dir, "tape.wav", {framed(hello_basic()), framed(game_system())});
    convert(dir, "tape.wav", "tape.cas");
    const ProgramRun wav = korvel_list(dir, {"tape.wav"});
    const ProgramRun cas = korvel_list(dir, {"tape.cas"});
    for (const ProgramRun* r : {&wav, &cas}) {
        EXPECT_EQ(r->exit_code, 0) << r->out << r->err;
        EXPECT_EQ(r->err, "");
        const std::vector<std::string> rows = program_rows(r->out);
        ASSERT_EQ(rows.size(), 2u) << r->out;
        EXPECT_NE(rows[0].find("start bit  BASIC   H "), std::string::npos) << rows[0];
        EXPECT_NE(rows[1].find("start bit  SYSTEM  GAME"), std::string::npos) << rows[1];
        EXPECT_EQ(count_of(r->out, "intact"), 2u) << r->out;
        EXPECT_NE(r->out.find("4 lines (10 to 40), from 43E9, pointers consistent, end marker 00 00\n"),
                  std::string::npos)
            << r->out;
        EXPECT_NE(r->out.find("3 blocks: 7000 (256), 7100 (256), 7200 (5); entry 7000\n"), std::string::npos) << r->out;
        EXPECT_EQ(r->out.find("warning"), std::string::npos) << r->out;
    }
    EXPECT_EQ(wav.out.rfind("tape.wav: recording, 22050 Hz, 8-bit mono, levels ", 0), 0u) << wav.out;
    EXPECT_NE(wav.out.find("leader    sync      end       state"), std::string::npos) << wav.out;
    EXPECT_NE(program_rows(wav.out)[0].find("0:00.100  0:01.262  "), std::string::npos) << wav.out;
    EXPECT_EQ(cas.out.rfind("tape.cas: tape image, 2 programs in ", 0), 0u) << cas.out;

    const ProgramRun listing = korvel_list(dir, {"--basic", "1", "tape.cas"});
    EXPECT_EQ(listing.exit_code, 0);
    EXPECT_EQ(listing.out,
              "10 REM KORVEL\n20 PRINT \"HELLO\";:GOTO 20\n30 IF A THEN 10 ELSE 20\n40 DATA 1,PRINT,3:END\n");
    const ProgramRun same = korvel_list(dir, {"--basic", "1", "tape.wav"});
    EXPECT_EQ(same.out, listing.out);

    const ProgramRun dump = korvel_list(dir, {"--hex", "2", "tape.cas"});
    EXPECT_EQ(dump.exit_code, 0);
    EXPECT_EQ(dump.out.rfind("0000  55 47 41 4D 45 20 20 3C 00 00 70 00 01 02 03 04  |UGAME  <..p.....|\n", 0), 0u)
        << dump.out;

    const ProgramRun not_basic = korvel_list(dir, {"--basic", "2", "tape.cas"});
    EXPECT_EQ(not_basic.exit_code, 2);
    EXPECT_EQ(not_basic.err, "tape.cas: program 2 is not a BASIC program\n");
}

TEST(List, KorvelsImageHoldsEveryBitOfEachProgram) {
    // SYSTEM programs whose entry's high byte ends in a 0 and in a 1, with each program's bits
    // ending at another place in its last byte.
    const tapesynth::Program low = framed(tapesynth::system_program("LOW", {{0x5200, {1, 2, 3}}}, 0x5200));
    const tapesynth::Program high = framed(tapesynth::system_program("HIGH", {{0x5300, {0xC9}}}, 0x5301));
    const struct {
        const char* name;
        std::vector<tapesynth::Program> tape;
        std::vector<const char*> details;
    } cases[] = {
        {"basic", {framed(hello_basic())}, {"end marker 00 00\n"}},
        {"low", {low}, {"1 block: 5200 (3); entry 5200\n"}},
        {"high", {high}, {"1 block: 5300 (1); entry 5301\n"}},
        {"two", {framed(hello_basic()), high}, {"end marker 00 00\n", "1 block: 5300 (1); entry 5301\n"}},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = c.name;
        record(dir, name + ".wav", c.tape);
        convert(dir, name + ".wav", name + ".cas");
        EXPECT_EQ(read_file(dir.file(name + ".cas")), korvel_image(c.tape));
        for (const std::string& file : {name + ".wav", name + ".cas"}) {
            const ProgramRun r = korvel_list(dir, {file});
            EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
            EXPECT_EQ(program_rows(r.out).size(), c.tape.size()) << r.out;
            for (const char* d : c.details) EXPECT_NE(r.out.find(d), std::string::npos) << r.out;
            EXPECT_EQ(r.out.find("warning"), std::string::npos) << r.out;
        }
    }
}

TEST(List, ImageWithShortLastBytesIsListedWithTheWayOut) {
    // As a converter makes it that never measures a program's last bit: the BASIC program's end
    // marker lacks 4 bits, the SYSTEM program's entry 6.
    TempDir dir;
    write_file(dir.file("old.cas"), short_image({framed(hello_basic()), framed(game_system())}));
    const ProgramRun r = korvel_list(dir, {"old.cas"});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    const std::vector<std::string> rows = program_rows(r.out);
    ASSERT_EQ(rows.size(), 2u) << r.out;
    EXPECT_EQ(count_of(r.out, "intact"), 2u) << r.out;
    EXPECT_NE(r.out.find(", end marker cut\n"
                         "     warning: the end marker lacks its last 4 bits: the machine's loader will take them "
                         "from the leader that follows and read on past the end of the program; convert the "
                         "recording again with this version of korvel (byte 75, image offset "),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("; entry ??00 (cut)\n"
                         "     warning: the entry address is incomplete (the last 6 bits of its high byte are "
                         "missing): the machine's loader will wait for ever at the end of the program; convert the "
                         "recording again with this version of korvel (byte 541, image offset "),
              std::string::npos)
        << r.out;
    // The listing is whole.
    const ProgramRun listing = korvel_list(dir, {"--basic", "1", "old.cas"});
    EXPECT_EQ(listing.exit_code, 0);
    EXPECT_EQ(listing.out,
              "10 REM KORVEL\n20 PRINT \"HELLO\";:GOTO 20\n30 IF A THEN 10 ELSE 20\n40 DATA 1,PRINT,3:END\n");

    const ProgramRun json = korvel_list(dir, {"--json", "old.cas"});
    EXPECT_EQ(json.exit_code, 0);
    write_file(dir.file("report.json"), Bytes(json.out.begin(), json.out.end()));
    write_file(dir.file("check.py"), [] {
        const std::string script =
            "import json\n"
            "[f] = json.load(open('report.json'))\n"
            "assert f['exit_code'] == 0\n"
            "basic, system = f['programs']\n"
            "for p in (basic, system):\n"
            "    assert p['state'] == 'intact' and p['last_byte_cut'] and p['trailing_bytes'] == 0, p\n"
            "    [problem] = p['problems']\n"
            "    assert problem['severity'] == 'warning', problem\n"
            "    assert problem['text'].endswith('; convert the recording again with this version of korvel')\n"
            "    assert problem['byte'] == p['length'] - 1, problem\n"
            "assert basic['basic']['end_marker'] == 'cut'\n"
            "assert basic['problems'][0]['text'].startswith('the end marker lacks its last 4 bits: ')\n"
            "assert system['system']['entry'] == '??00'\n"
            "assert 'will wait for ever' in system['problems'][0]['text']\n"
            "print('ok')\n";
        return Bytes(script.begin(), script.end());
    }());
    const ProgramRun check = run_program(python(), {"check.py"}, dir.path());
    EXPECT_EQ(check.exit_code, 0) << check.out << check.err << json.out;
    EXPECT_EQ(check.out, "ok\n");
}

TEST(List, DamagedCutAndBrokenProgramsGiveExitCodeOne) {
    TempDir dir;
    Bytes broken = game_system();
    broken[7 + 4 + 256 + 1 + 4 + 9] ^= 0x20;  // a data byte of block 2
    tapesynth::Program cut = framed(game_system());
    cut.data_bits = 9 * 400;
    record(dir, "two.wav", {framed(hello_basic()), framed(broken)});
    record(dir, "cut.wav", {cut});
    record(dir, "noisy.wav", {framed(game_system())}, 0.15);
    for (const char* name : {"two", "cut", "noisy"}) {
        convert(dir, std::string(name) + ".wav", std::string(name) + ".cas");
    }

    const ProgramRun two = korvel_list(dir, {"two.cas"});
    EXPECT_EQ(two.exit_code, 1);
    const std::vector<std::string> rows = program_rows(two.out);
    ASSERT_EQ(rows.size(), 2u) << two.out;
    EXPECT_NE(rows[0].find("intact"), std::string::npos);
    EXPECT_NE(rows[1].find("damaged"), std::string::npos);
    EXPECT_NE(two.out.find("damaged: block 2: checksum "), std::string::npos) << two.out;

    const ProgramRun cut_run = korvel_list(dir, {"cut.wav"});
    EXPECT_EQ(cut_run.exit_code, 1);
    EXPECT_NE(cut_run.out.find("damaged: cut short in block 2 (byte 268, image offset "), std::string::npos)
        << cut_run.out;

    const ProgramRun noisy = korvel_list(dir, {"noisy.wav", "noisy.cas"});
    EXPECT_EQ(noisy.exit_code, 1);
    EXPECT_EQ(count_of(noisy.out, "damaged: block 1: checksum"), 2u) << noisy.out;

    // The worst of several files decides.
    record(dir, "good.wav", {framed(hello_basic())});
    EXPECT_EQ(korvel_list(dir, {"good.wav"}).exit_code, 0);
    EXPECT_EQ(korvel_list(dir, {"good.wav", "two.cas"}).exit_code, 1);
    EXPECT_EQ(korvel_list(dir, {"good.wav", "two.cas", "missing.cas"}).exit_code, 2);
}

TEST(List, FilesKorvelRefusesGetKorvelsReason) {
    TempDir dir;
    write_file(dir.file("text.wav"), Bytes{'R', 'I', 'F', 'F', 'x'});
    Bytes silence(4000, 0x80);
    write_file(dir.file("quiet.wav"), wav_bytes(1, 22050, 8, silence));
    write_file(dir.file("long.wav"), wav_with_fmt(Bytes(20, 1), silence));
    const struct {
        const char* file;
        const char* reason;
    } cases[] = {
        {"missing.wav", "Unable to open file!"},
        {"missing.cas", "Unable to open file!"},
        {"text.wav", "is not a proper wav file!"},
        {"long.wav", "extra data in the fmt header!"},
        {"quiet.wav", "Unable detect header flanks correctly!"},
    };
    for (const auto& c : cases) {
        const ProgramRun r = korvel_list(dir, {c.file});
        EXPECT_EQ(r.exit_code, 2) << c.file;
        EXPECT_EQ(r.out, std::string(c.file) + ": " + c.reason + "\n");
    }
    const ProgramRun usage = korvel_list(dir, {});
    EXPECT_EQ(usage.exit_code, 2);
    EXPECT_NE(usage.err.find("usage: korvel-list [--json] [--basic N] [--hex N] FILE..."), std::string::npos);
    EXPECT_EQ(korvel_list(dir, {"--basic", "0", "x.cas"}).exit_code, 2);
    EXPECT_EQ(korvel_list(dir, {"--frobnicate", "x.cas"}).exit_code, 2);
}

TEST(List, HandWrittenImage) {
    TempDir dir;
    // A SYSTEM program of two blocks written byte for byte, the bytes aligned, the end whole.
    write_file(dir.file("hand.cas"),
               aligned_image(tapesynth::system_program("HAND", {{0x5200, {1, 2, 3}}, {0x5203, {0xC9}}}, 0x5200)));
    const ProgramRun r = korvel_list(dir, {"hand.cas"});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    const std::vector<std::string> rows = program_rows(r.out);
    ASSERT_EQ(rows.size(), 1u) << r.out;
    EXPECT_NE(rows[0].find("aligned  SYSTEM  HAND     24  1500  intact"), std::string::npos) << rows[0];
    EXPECT_NE(r.out.find("2 blocks: 5200 (3), 5203 (1); entry 5200\n"), std::string::npos) << r.out;

    write_file(dir.file("junk.cas"), Bytes{1, 2, 3});
    const ProgramRun junk = korvel_list(dir, {"junk.cas"});
    EXPECT_EQ(junk.exit_code, 1);
    EXPECT_NE(junk.out.find("no program found"), std::string::npos) << junk.out;
}

TEST(List, TheBundledExample) {
    TempDir dir;
    const std::string examples = std::string(KORVEL_SOURCE_DIR) + "/examples/";
    for (const char* name : {"tape.wav", "tape.cas"}) {
        const ProgramRun r = korvel_list(dir, {examples + name});
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        const std::vector<std::string> rows = program_rows(r.out);
        ASSERT_EQ(rows.size(), 2u) << r.out;
        EXPECT_NE(rows[0].find("  0  start bit  BASIC  H  "), std::string::npos) << rows[0];
        EXPECT_NE(rows[1].find("start bit  BASIC  S  "), std::string::npos) << rows[1];
        EXPECT_EQ(count_of(r.out, "intact"), 2u) << r.out;
        EXPECT_EQ(r.out.find("warning"), std::string::npos) << r.out;
    }
    // The listings are the texts the recording was made from.
    const struct {
        const char* program;
        const char* text;
    } listings[] = {{"1", "hello.bas"}, {"2", "squares.bas"}};
    for (const auto& l : listings) {
        const ProgramRun r = korvel_list(dir, {"--basic", l.program, examples + "tape.wav"});
        EXPECT_EQ(r.exit_code, 0);
        const Bytes text = read_file(examples + l.text);
        EXPECT_EQ(r.out, std::string(text.begin(), text.end()));
    }
}

TEST(List, TheReadmeShowsTheReportAsItIs) {
    const Bytes readme_bytes = read_file(std::string(KORVEL_SOURCE_DIR) + "/README.md");
    const std::string readme(readme_bytes.begin(), readme_bytes.end());
    const std::string command = "    $ korvel-list examples/tape.wav\n";
    const size_t begin = readme.find(command);
    ASSERT_NE(begin, std::string::npos);
    const size_t end = readme.find("    $ ", begin + command.size());
    ASSERT_NE(end, std::string::npos);
    std::string shown;
    for (size_t at = begin + command.size(); at < end;) {
        const size_t line_end = readme.find('\n', at);
        shown += readme.substr(at + 4, line_end - at - 4) + "\n";
        at = line_end + 1;
    }
    const ProgramRun r = run_program(KORVEL_LIST_BINARY, {"examples/tape.wav"}, KORVEL_SOURCE_DIR);
    EXPECT_EQ(r.out, shown);
}

TEST(List, JsonParsesWithPython) {
    TempDir dir;
    Bytes broken = game_system();
    broken[30] ^= 1;
    record(dir, "tape.wav", {framed(hello_basic()), framed(broken)});
    convert(dir, "tape.wav", "tape.cas");
    const ProgramRun r = korvel_list(dir, {"--json", "--basic", "1", "--hex", "2", "tape.wav", "tape.cas", "gone.wav"});
    EXPECT_EQ(r.exit_code, 2);
    write_file(dir.file("report.json"), Bytes(r.out.begin(), r.out.end()));
    write_file(dir.file("check.py"), [] {
        const std::string script =
            "import json\n"
            "files = json.load(open('report.json'))\n"
            "assert [f['file'] for f in files] == ['tape.wav', 'tape.cas', 'gone.wav'], files\n"
            "wav, cas, gone = files\n"
            "assert gone['error'] == 'Unable to open file!' and gone['exit_code'] == 2\n"
            "assert wav['kind'] == 'wav' and cas['kind'] == 'cas'\n"
            "assert wav['sample_rate'] == 22050 and wav['levels']['max'] > 0\n"
            "for f in (wav, cas):\n"
            "    assert f['exit_code'] == 1\n"
            "    basic, system = f['programs']\n"
            "    assert basic['type'] == 'BASIC' and basic['name'] == 'H' and basic['state'] == 'intact'\n"
            "    assert basic['framing'] == 'start_bit' and not basic['last_byte_cut']\n"
            "    assert basic['basic'] == {'lines': 4, 'first_line': 10, 'last_line': 40,\n"
            "        'start_address': '43E9', 'pointers_consistent': True, 'end_marker': 'present'}, basic['basic']\n"
            "    assert basic['problems'] == [], basic['problems']\n"
            "    assert basic['listing'][1] == '20 PRINT \"HELLO\";:GOTO 20'\n"
            "    assert system['type'] == 'SYSTEM' and system['name'] == 'GAME' and system['state'] == 'damaged'\n"
            "    assert system['system']['first_bad_block'] == 1 and system['system']['entry'] == '7000'\n"
            "    assert [b['address'] for b in system['system']['blocks']] == ['7000', '7100', '7200']\n"
            "    assert system['hex'].startswith('5547414D4520203C')\n"
            "    assert system['problems'][0]['severity'] == 'damage'\n"
            "assert wav['programs'][0]['times']['leader'] == '0:00.100'\n"
            "assert 'times' not in cas['programs'][0]\n"
            "assert 'time' in wav['programs'][1]['system']['blocks'][0]\n"
            "print('ok')\n";
        return Bytes(script.begin(), script.end());
    }());
    const ProgramRun check = run_program(python(), {"check.py"}, dir.path());
    EXPECT_EQ(check.exit_code, 0) << check.out << check.err << r.out;
    EXPECT_EQ(check.out, "ok\n");
}

}  // namespace
