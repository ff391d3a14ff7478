// korvel-list as built: korvel converts synthesized tapes, korvel-list reports on the recording
// and on the image; damaged, cut and unreadable files; the JSON as Python's json module reads it;
// the files of --extract, and a file in their way.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "e2e/run_program.h"
#include "e2e/tmpfs.h"
#include "analysis/analysis_support.h"
#include "test_support.h"

using namespace korvel_test;

namespace {

// Runs with the temporary folder as the working directory, so plain names in `args` are found
// there, a folder given to --extract is made there, and reports begin with the bare name, which
// the tests compare word for word.
ProgramRun korvel_list(const TempDir& dir, const std::vector<std::string>& args,
                       const RunLimits& limits = RunLimits()) {
    return run_program(KORVEL_LIST_BINARY, args, dir.path(), limits);
}

// Synthesizes a tape at 22050 Hz, the rate the report and the JSON are later checked for. Noise is
// 0 unless a test asks for it, so a damaged state in the other recordings comes from the program
// bytes or the cut, not from the signal.
void record(const TempDir& dir, const std::string& name, const std::vector<tapesynth::Program>& programs,
            double noise = 0) {
    tapesynth::Options o;
    o.sample_rate = 22050;
    o.noise = noise;
    write_file(dir.file(name), tapesynth::synthesize_wav(programs, o));
}

// korvel's conversion of `wav` into `cas`, in the folder.
void convert(const TempDir& dir, const std::string& wav, const std::string& cas) {
    // A failed ASSERT returns from this helper alone; the calling test goes on, so the output of
    // korvel is attached here, where the cause can still be seen.
    const ProgramRun r = run_built_korvel(dir.path(), {wav, cas});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
}

size_t count_of(const std::string& text, const std::string& part) {
    size_t n = 0;
    // The search goes on one character after each match, so overlapping matches count too: "aa" is
    // found twice in "aaa". The texts counted in these tests cannot overlap themselves.
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// The program rows of a text report: the lines that start with "  N ".
std::vector<std::string> program_rows(const std::string& report) {
    std::vector<std::string> rows;
    size_t start = 0;
    while (start < report.size()) {
        // On a last line without a newline `end` is npos; substr then cuts the huge length down to
        // what is left, so that line is looked at as well.
        const size_t end = report.find('\n', start);
        const std::string line = report.substr(start, end - start);
        // Two spaces and then a digit from 1 to 9 mark a row. Detail lines such as "     warning:
        // ..." have a space in the third place and are passed over, and so is the table's header.
        if (line.size() > 3 && line[0] == ' ' && line[1] == ' ' && line[2] >= '1' && line[2] <= '9')
            rows.push_back(line);
        // Needed before the step to the next line: npos + 1 wraps to 0, and the loop would start
        // again at the top of the report.
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return rows;
}

// The files --extract says it wrote, in its order.
std::vector<std::string> written(const std::string& out) {
    std::vector<std::string> names;
    // Later matches are looked for with the newline in front, so a "wrote " inside a file name or
    // a description does not count as a new entry. Empty output gives an empty list.
    for (size_t at = out.find("wrote "); at != std::string::npos; at = out.find("\nwrote ", at)) {
        // A match at offset 0 has the six characters of "wrote " to skip, a later one seven
        // because of its newline. The name then runs up to " (", which keeps spaces in it: "wrote
        // out/my tape-1-H.cas (..." gives "out/my tape-1-H.cas".
        at += at == 0 ? 6 : 7;
        names.push_back(out.substr(at, out.find(" (", at) - at));
    }
    return names;
}

// Prefers the system's interpreter where it can be executed and otherwise passes on the bare name.
// The scripts need nothing beyond the json module of the standard library.
std::string python() { return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3"; }

// One tape is reported twice, from the recording and from korvel's image of it, and the details of
// the programs must be the same in both; what differs is the first line and the times, which
// belong to a recording.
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
        // Counted over the whole report, not just the rows, so the word must appear once per
        // program and in no other line.
        EXPECT_EQ(count_of(r->out, "intact"), 2u) << r->out;
        EXPECT_NE(r->out.find("4 lines (10 to 40), from 43E9, pointers consistent, end marker 00 00\n"),
                  std::string::npos)
            << r->out;
        EXPECT_NE(r->out.find("3 blocks: 7000 (256), 7100 (256), 7200 (5); entry 7000\n"), std::string::npos) << r->out;
        EXPECT_EQ(r->out.find("warning"), std::string::npos) << r->out;
    }
    // rfind with position 0 compares at the very start and nowhere else, so this asks whether the
    // report begins with the text. The same idiom is used below.
    EXPECT_EQ(wav.out.rfind("tape.wav: recording, 22050 Hz, 8-bit mono, levels ", 0), 0u) << wav.out;
    EXPECT_NE(wav.out.find("leader    sync      end       state"), std::string::npos) << wav.out;
    // The leader begins 0.1 s into the recording and the sync comes 1.162 s after that; both times
    // stand in the program's own row.
    EXPECT_NE(program_rows(wav.out)[0].find("0:00.100  0:01.262  "), std::string::npos) << wav.out;
    EXPECT_EQ(cas.out.rfind("tape.cas: tape image, 2 programs in ", 0), 0u) << cas.out;

    const ProgramRun listing = korvel_list(dir, {"--basic", "1", "tape.cas"});
    EXPECT_EQ(listing.exit_code, 0);
    EXPECT_EQ(listing.out,
              "10 REM KORVEL\n20 PRINT \"HELLO\";:GOTO 20\n30 IF A THEN 10 ELSE 20\n40 DATA 1,PRINT,3:END\n");
    // The listing is checked word for word on the image; here it is enough that the recording
    // gives the same one.
    const ProgramRun same = korvel_list(dir, {"--basic", "1", "tape.wav"});
    EXPECT_EQ(same.out, listing.out);

    const ProgramRun dump = korvel_list(dir, {"--hex", "2", "tape.cas"});
    EXPECT_EQ(dump.exit_code, 0);
    // The first row of the dump shows how a SYSTEM program is laid out: 55, the name filled up
    // with spaces to six characters, 3C for a block, the count 00 standing for 256, and the
    // address 00 70, low byte first, for 7000. Five data bytes fill the row to 16.
    EXPECT_EQ(dump.out.rfind("0000  55 47 41 4D 45 20 20 3C 00 00 70 00 01 02 03 04  |UGAME  <..p.....|\n", 0), 0u)
        << dump.out;

    // Asking for a listing of a SYSTEM program is an error of the request, not damage on the tape:
    // exit code 2, with the message on the error output instead of in the report.
    const ProgramRun not_basic = korvel_list(dir, {"--basic", "2", "tape.cas"});
    EXPECT_EQ(not_basic.exit_code, 2);
    EXPECT_EQ(not_basic.err, "tape.cas: program 2 is not a BASIC program\n");
}

TEST(List, KorvelsImageHoldsEveryBitOfEachProgram) {
    // SYSTEM programs whose entry's high byte ends in a 0 and in a 1, with each program's bits
    // ending at another place in its last byte.
    const tapesynth::Program low = framed(tapesynth::system_program("LOW", {{0x5200, {1, 2, 3}}}, 0x5200));
    // The entry is stored low byte first, so its high byte is the last byte on the tape and its
    // lowest bit the last bit. 0x53 ends in a 1 and 0x52 in a 0. With a start bit each byte takes
    // 9 bits: this program's 16 bytes make 144 bits, 18 whole image bytes, while the 18 bytes of
    // LOW make 162 and leave 2 over.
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
    // Each tape goes the whole way: recording, conversion, comparison of the image, then a report
    // on both files. The case name is the file name, which keeps the cases apart in one folder.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = c.name;
        record(dir, name + ".wav", c.tape);
        convert(dir, name + ".wav", name + ".cas");
        // Compares the whole image, so a missing last bit, a wrong padding or a byte too many
        // fails here even where the report would hide it.
        EXPECT_EQ(read_file(dir.file(name + ".cas")), korvel_image(c.tape));
        for (const std::string& file : {name + ".wav", name + ".cas"}) {
            const ProgramRun r = korvel_list(dir, {file});
            EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
            EXPECT_EQ(program_rows(r.out).size(), c.tape.size()) << r.out;
            for (const char* d : c.details) EXPECT_NE(r.out.find(d), std::string::npos) << r.out;
            // A program whose last bits were lost would still be called intact and give exit code
            // 0, so the absence of a warning has to be checked on its own.
            EXPECT_EQ(r.out.find("warning"), std::string::npos) << r.out;
        }
    }
}

TEST(List, ImageWithShortLastBytesIsListedWithTheWayOut) {
    // As a converter makes it that never measures a program's last bit: the BASIC program's end
    // marker lacks 4 bits, the SYSTEM program's entry 6.
    TempDir dir;
    // The lacking bits follow from the lengths. The BASIC program has 76 bytes, 684 bits with
    // start bits, which leaves 4 past the last whole image byte; GAME has 542 bytes, 4878 bits,
    // which leaves 6. An image that drops the unfinished byte loses just these.
    write_file(dir.file("old.cas"), short_image({framed(hello_basic()), framed(game_system())}));
    const ProgramRun r = korvel_list(dir, {"old.cas"});
    // A warning leaves the state at intact and the exit code at 0; damage is what raises it to 1.
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    const std::vector<std::string> rows = program_rows(r.out);
    ASSERT_EQ(rows.size(), 2u) << r.out;
    EXPECT_EQ(count_of(r.out, "intact"), 2u) << r.out;
    // The searched text begins with the end of the detail line, which proves that the warning
    // stands directly below the program it belongs to. Byte 75 is the last of 76, counted from 0.
    // The image offset is left open.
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
    // Unpacking into [f] and [problem] is a check in itself: Python raises an error unless the
    // list has exactly one element. An uncaught error or a failed assert ends the script with a
    // nonzero exit code.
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
    // The script prints this as its last step, so it shows that all its asserts were reached, not
    // just that the interpreter ended without an error.
    EXPECT_EQ(check.out, "ok\n");
}

// Exit code 1 means that the file was read but a program in it is not whole. Three causes are
// tried: a wrong byte, a recording that stops early and noise.
TEST(List, DamagedCutAndBrokenProgramsGiveExitCodeOne) {
    TempDir dir;
    Bytes broken = game_system();
    // The sum walks through the program: 7 bytes of type and name, then block 1 with its 4-byte
    // head, 256 data bytes and checksum, the head of block 2, and 9 data bytes further. One
    // flipped bit changes the sum of the block, so its checksum no longer fits.
    broken[7 + 4 + 256 + 1 + 4 + 9] ^= 0x20;  // a data byte of block 2
    tapesynth::Program cut = framed(game_system());
    // The recording ends after 400 framed bytes of 9 bits. Block 2 starts at 7 + 4 + 256 + 1 = 268
    // and needs 261 bytes, up to 528, so the cut falls inside it; the report names 268, the
    // block's start, not the place of the cut.
    cut.data_bits = 9 * 400;
    record(dir, "two.wav", {framed(hello_basic()), framed(broken)});
    record(dir, "cut.wav", {cut});
    record(dir, "noisy.wav", {framed(game_system())}, 0.15);
    for (const char* name : {"two", "cut", "noisy"}) {
        convert(dir, std::string(name) + ".wav", std::string(name) + ".cas");
    }

    // The damage lies in the second program alone: the first must stay intact, while the file as a
    // whole already gives exit code 1.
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

    // Both files go into a single run, and the count of 2 stands for one message each: the
    // conversion carries the misread bytes into the image instead of hiding them.
    const ProgramRun noisy = korvel_list(dir, {"noisy.wav", "noisy.cas"});
    EXPECT_EQ(noisy.exit_code, 1);
    EXPECT_EQ(count_of(noisy.out, "damaged: block 1: checksum"), 2u) << noisy.out;

    // The worst of several files decides.
    record(dir, "good.wav", {framed(hello_basic())});
    EXPECT_EQ(korvel_list(dir, {"good.wav"}).exit_code, 0);
    EXPECT_EQ(korvel_list(dir, {"good.wav", "two.cas"}).exit_code, 1);
    // The codes are ranked 0, 1, 2 by how bad they are. A file that cannot be opened outweighs a
    // damaged program, and the good file named first does not bring the code down.
    EXPECT_EQ(korvel_list(dir, {"good.wav", "two.cas", "missing.cas"}).exit_code, 2);
}

TEST(List, FilesKorvelRefusesGetKorvelsReason) {
    TempDir dir;
    // Has the RIFF tag but ends right behind it, so the file is refused for its form and not for a
    // missing tag alone.
    write_file(dir.file("text.wav"), Bytes{'R', 'I', 'F', 'F', 'x'});
    // 0x80 is the middle level of unsigned 8-bit samples, which makes this true silence: a proper
    // WAV file without a single flank to find a leader by.
    Bytes silence(4000, 0x80);
    write_file(dir.file("quiet.wav"), wav_bytes(1, 22050, 8, silence));
    // The fmt block has 20 bytes where plain PCM has 16. It is refused for those extra bytes,
    // before the samples matter.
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
        // The reason goes to the standard output, as the report on that file, and it is all that
        // is said about it. Wrong command lines are answered on the error output instead.
        EXPECT_EQ(r.out, std::string(c.file) + ": " + c.reason + "\n");
    }
    const ProgramRun usage = korvel_list(dir, {});
    EXPECT_EQ(usage.exit_code, 2);
    EXPECT_NE(usage.err.find("usage: korvel-list [--json] [--basic N] [--hex N] [--rescue] FILE..."),
              std::string::npos);
    // Programs are numbered from 1, as in the rows of the report, so 0 names none and is refused.
    EXPECT_EQ(korvel_list(dir, {"--basic", "0", "x.cas"}).exit_code, 2);
    EXPECT_EQ(korvel_list(dir, {"--frobnicate", "x.cas"}).exit_code, 2);
}

// A plain fmt block of 24- or 32-bit samples: korvel reads them as 16-bit, finds no leader and
// says so in its exact words, then names the cause and the fix; korvel-list adds what the samples
// are. Its title and exit code stay those of no leader.
TEST(List, WideSamplesAreNamed) {
    // A good 16-bit tape is widened by hand, so the signal itself is still whole, and the failure
    // to find a leader comes from the sample width alone.
    TempDir dir;
    tapesynth::Program program;
    program.data = {1, 2, 3, 4, 5};
    tapesynth::Options o;
    o.bits = 16;
    const Bytes tape = tapesynth::synthesize_wav({program}, o);
    for (const uint16_t bits : {24, 32}) {
        Bytes data;
        // The samples begin after the 44 bytes of a plain WAV header. They are taken two bytes at
        // a time, and the condition leaves out a single byte at the end.
        for (size_t at = 44; at + 1 < tape.size(); at += 2) {
            // WAV samples are little-endian, so the added zeros go in front: 34 12 becomes 00 34
            // 12 with 24 bits and 00 00 34 12 with 32. The loop runs once for 24 and twice for 32,
            // and the value keeps its place at the top of the sample.
            for (uint16_t b = 16; b < bits; b += 8) data.push_back(0);  // the low bytes below the 16 bits
            data.push_back(tape[at]);
            data.push_back(tape[at + 1]);
        }
        const std::string name = "w" + std::to_string(bits) + ".wav";
        write_file(dir.file(name), wav_bytes(1, 44100, bits, data));
        const std::string note =
            "samples of " + std::to_string(bits) + " bits: korvel reads them as 16-bit; convert them first";
        ProgramRun r = korvel_list(dir, {name});
        EXPECT_EQ(r.exit_code, 2) << name;
        // The whole output is compared, so the note must follow the unchanged reason on a line of
        // its own, and nothing else may be said.
        EXPECT_EQ(r.out, name + ": Unable detect header flanks correctly!\n  warning: " + note + "\n");
        r = korvel_list(dir, {"--json", name});
        EXPECT_NE(r.out.find("\"format_note\": \"" + note + "\""), std::string::npos) << r.out;
        r = run_built_korvel(dir.path(), {name});
        // The two programs number the same failure differently: korvel ends with 5 for a missing
        // leader, korvel-list with 2 as for any file it cannot report on.
        EXPECT_EQ(r.exit_code, 5) << name;
        EXPECT_EQ(r.err,
                  console_box("korvel Error", name + "\nUnable detect header flanks correctly!\nThe samples have " +
                                                  std::to_string(bits) +
                                                  " bits, which korvel reads as 16-bit ones: convert the "
                                                  "recording to 16-bit samples first."));
    }
    // 16-bit samples get no note.
    write_file(dir.file("w16.wav"), tape);
    // In the JSON the key is there with null rather than left out, so a reader can ask for it
    // without testing first.
    const ProgramRun r = korvel_list(dir, {"--json", "w16.wav"});
    EXPECT_NE(r.out.find("\"format_note\": null"), std::string::npos) << r.out;
    EXPECT_EQ(korvel_list(dir, {"w16.wav"}).out.find("samples of"), std::string::npos);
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
    // The 24 bytes are 7 for type and name, 4 + 3 + 1 for the first block, 4 + 1 + 1 for the
    // second and 3 for the entry with its mark.
    EXPECT_NE(rows[0].find("aligned  SYSTEM  HAND     24  1500  intact"), std::string::npos) << rows[0];
    EXPECT_NE(r.out.find("2 blocks: 5200 (3), 5203 (1); entry 5200\n"), std::string::npos) << r.out;

    write_file(dir.file("junk.cas"), Bytes{1, 2, 3});
    const ProgramRun junk = korvel_list(dir, {"junk.cas"});
    // Three bytes that hold no program give 1, not 2: the file could be read, there was just
    // nothing in it to list.
    EXPECT_EQ(junk.exit_code, 1);
    EXPECT_NE(junk.out.find("no program found"), std::string::npos) << junk.out;
}

TEST(List, TheBundledExample) {
    TempDir dir;
    const std::string examples = std::string(KORVEL_SOURCE_DIR) + "/examples/";
    // The recording and the image that come with the program must give the same two rows, so a
    // change to one example file without the other shows up here.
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
        // Compared byte for byte with the source text, line ends included, so these files must
        // keep the exact form in which korvel-list prints a listing.
        EXPECT_EQ(r.out, std::string(text.begin(), text.end()));
    }
}

// The example's programs back to back as a player of tape images records them, with a dropout in
// one sync byte. In the first: korvel converts one program of two, and korvel-list says that a
// program may be lost, from the leader's start to the sync byte it took. In the second: the
// second program's leader lies in the bytes after the first's end, shown as a hidden program.
TEST(List, AProgramLostOrHiddenByALostSyncByte) {
    TempDir dir;
    const uint32_t rate = 44100;
    write_file(dir.file("lost.wav"), tapesynth::wav_file(example_with_first_sync_lost(rate), rate, 8, 1));
    // The same two programs serve both halves: tape[1] is the one that survives in the first
    // recording, and the length of tape[0] gives the place of the dropout in the second.
    const std::vector<tapesynth::Program> tape = example_back_to_back();
    Bytes frames = tapesynth::synthesize_frames(tape, played_image_options(rate));
    // At this time the first program's leader and sync are over and its data begins; the length of
    // the data is added below. The 0.001 s is the small offset at the start of the recording.
    const double first_end = leader_and_sync_seconds() + 0.001;
    double data_seconds = 0;
    // A one and a zero last a different number of clocks, so the length depends on the bits
    // themselves and has to be summed over the bits as recorded.
    for (bool b : tapesynth::recorded_bits(tape[0]))
        data_seconds += (b ? tapesynth::kOneBitClocks : tapesynth::kZeroBitClocks) / tapesynth::kClockHz;
    const double second_leader = first_end + data_seconds;
    // The dropout starts 3 ms before the second program's sync ends, which puts it in the sync
    // byte. Its leader stays readable, and that is what the report later finds.
    drop_out(&frames, second_leader + leader_and_sync_seconds() - 0.003, 1.5, rate);
    write_file(dir.file("hidden.wav"), tapesynth::wav_file(frames, rate, 8, 1));

    const ProgramRun korvel = run_built_korvel(dir.path(), {"lost.wav", "lost.cas"});
    EXPECT_EQ(korvel.exit_code, 0) << korvel.err;
    // The image holds the second program alone.
    EXPECT_NE(korvel.out.find("1 programs found"), std::string::npos) << korvel.out;
    EXPECT_EQ(read_file(dir.file("lost.cas")), korvel_image({tape[1]}));

    const ProgramRun lost = korvel_list(dir, {"lost.wav"});
    // korvel itself ended with 0 on this recording, since it converted what it found; korvel-list
    // gives 1 for the same file because a program may be missing.
    EXPECT_EQ(lost.exit_code, 1);
    ASSERT_EQ(program_rows(lost.out).size(), 1u) << lost.out;
    // The text ends just before the second time, which depends on the length of the first program
    // and is read from the report below.
    const std::string said =
        "damaged: the sync byte came 2.7 s after its leader began, later than the 2 s a leader "
        "lasts at most (the machine's leaders last 1.2 s): a program may have been lost between 0:00.000 "
        "and ";
    const size_t at = lost.out.find(said);
    ASSERT_NE(at, std::string::npos) << lost.out;
    // A time such as 0:01.262 has eight characters. The row must show the same time as the
    // message, next to the leader's start at 0:00.000.
    const std::string sync_time = lost.out.substr(at + said.size(), 8);
    EXPECT_NE(program_rows(lost.out)[0].find("0:00.000  " + sync_time), std::string::npos) << lost.out;
    // Drops the "0:" of the minutes, which leaves plain seconds; this holds as long as the
    // recording is shorter than a minute.
    const double sync_seconds = std::stod(sync_time.substr(2));
    // The sync that was taken is the second program's, so its time can be predicted from the
    // lengths above. The 3 ms leave room for where in the byte the time is taken and for rounding.
    EXPECT_NEAR(sync_seconds, second_leader + leader_and_sync_seconds(), 0.003);

    const ProgramRun hidden = korvel_list(dir, {"hidden.wav"});
    EXPECT_EQ(hidden.exit_code, 1);
    ASSERT_EQ(program_rows(hidden.out).size(), 1u) << hidden.out;
    const std::string hidden_said = "damaged: a program may be hidden here: a leader in the ";
    const size_t found = hidden.out.find(hidden_said);
    ASSERT_NE(found, std::string::npos) << hidden.out;
    const size_t close = hidden.out.find(")\n", found);
    // The message ends with a time and a closing bracket; the six characters before the bracket
    // are the seconds, such as 01.262.
    const double hidden_at = std::stod(hidden.out.substr(close - 6, 6));
    // The leader is found where its image byte is complete, a few bits after it begins.
    EXPECT_GE(hidden_at + 0.001, second_leader);
    EXPECT_LE(hidden_at, second_leader + 0.01);
}

// A recording and an image read from a FIFO, which cannot seek back, give the report they give
// from a file: the bytes that tell a recording from an image are read once.
TEST(List, AFifoReadsAsAFileDoes) {
    signal(SIGPIPE, SIG_IGN);  // a reader that stops early makes the writes fail, not the test
    TempDir dir;
    record(dir, "tape.wav", {framed(hello_basic()), framed(game_system())});
    convert(dir, "tape.wav", "tape.cas");
    for (const char* name : {"tape.wav", "tape.cas"}) {
        // File and FIFO take turns under one name, such as plain-fifo-tape.wav. The name is part
        // of the report, so with two names the outputs could never be equal.
        const std::string fifo = std::string("fifo-") + name;
        // The report names the file it read: the same name for both.
        const Bytes bytes = read_file(dir.file(name));
        write_file(dir.file("plain-" + fifo), bytes);
        const ProgramRun from_file = korvel_list(dir, {"plain-" + fifo});
        // The plain file has to go first: mkfifo fails where the name is already taken.
        ASSERT_EQ(unlink(dir.file("plain-" + fifo).c_str()), 0);
        ASSERT_EQ(mkfifo(dir.file("plain-" + fifo).c_str(), 0600), 0);
        // Opening a FIFO for writing blocks until somebody reads it, and the run below blocks
        // until korvel-list ends, so the two need a thread each.
        std::thread writer([&] {
            FILE* f = fopen(dir.file("plain-" + fifo).c_str(), "wb");  // waits for korvel-list to open it
            if (!f) return;
            // Writing and flushing 1000 bytes at a time makes the reader get its input in pieces,
            // as from a pipe, so a reader that took a short read for the end of the file would be
            // found out.
            for (size_t at = 0; at < bytes.size(); at += 1000) {
                const size_t n = std::min<size_t>(1000, bytes.size() - at);
                if (fwrite(bytes.data() + at, 1, n, f) != n || fflush(f) != 0) break;  // the reader is gone
            }
            fclose(f);
        });
        const ProgramRun from_fifo = korvel_list(dir, {"plain-" + fifo});
        // The thread uses `bytes`, `fifo` and `dir` by reference, so it must have ended before the
        // next round or the end of the test destroys them.
        writer.join();
        EXPECT_EQ(from_fifo.exit_code, from_file.exit_code) << name << from_fifo.err;
        EXPECT_EQ(from_fifo.out, from_file.out) << name;
        // Without this, two equal reports of a failure would pass as well.
        EXPECT_NE(from_fifo.out.find("2 programs"), std::string::npos) << from_fifo.out;
        ASSERT_EQ(unlink(dir.file("plain-" + fifo).c_str()), 0);
    }
}

TEST(List, TheGuideShowsTheReportAsItIs) {
    const Bytes readme_bytes = read_file(std::string(KORVEL_SOURCE_DIR) + "/docs/korvel-list.md");
    const std::string readme(readme_bytes.begin(), readme_bytes.end());
    const std::string command = "    $ korvel-list examples/tape.wav\n";
    const size_t begin = readme.find(command);
    ASSERT_NE(begin, std::string::npos);
    // The report itself holds blank lines or may come to hold them, so its end is taken from the
    // next command shown in the guide, not from the first gap.
    const size_t end = readme.find("    $ ", begin + command.size());
    ASSERT_NE(end, std::string::npos);
    std::string shown;
    for (size_t at = begin + command.size(); at < end;) {
        const size_t line_end = readme.find('\n', at);
        // Takes off the four spaces by which the guide indents its examples. Each line of the
        // block must have these four characters, an empty one too, since the cut does not look at
        // what it removes.
        shown += readme.substr(at + 4, line_end - at - 4) + "\n";
        at = line_end + 1;
    }
    // Run from the source folder and with the relative path, because the report repeats the name
    // as given and the guide shows examples/tape.wav.
    const ProgramRun r = run_program(KORVEL_LIST_BINARY, {"examples/tape.wav"}, KORVEL_SOURCE_DIR);
    EXPECT_EQ(r.out, shown);
}

TEST(List, TheGuideShowsTheExtractionAsItIs) {
    const Bytes readme_bytes = read_file(std::string(KORVEL_SOURCE_DIR) + "/docs/korvel-list.md");
    const std::string readme(readme_bytes.begin(), readme_bytes.end());
    const std::string command = "    $ korvel-list --extract out examples/tape.wav\n";
    const size_t begin = readme.find(command);
    ASSERT_NE(begin, std::string::npos);
    // The list of written files has no gaps, so here the first blank line ends the example. `end`
    // is the newline that closes its last line, and the loop stops at the character after it.
    const size_t end = readme.find("\n\n", begin);
    ASSERT_NE(end, std::string::npos);
    std::string shown;
    for (size_t at = begin + command.size(); at < end + 1;) {
        const size_t line_end = readme.find('\n', at);
        shown += readme.substr(at + 4, line_end - at - 4) + "\n";
        at = line_end + 1;
    }
    TempDir dir;
    // The guide's command would write into the source folder. Here the tape is named by its full
    // path and the run starts in the temporary folder, so that is where `out` is made.
    const ProgramRun r = korvel_list(dir, {"--extract", "out", std::string(KORVEL_SOURCE_DIR) + "/examples/tape.wav"});
    EXPECT_EQ(r.out, shown);
}

TEST(List, JsonParsesWithPython) {
    TempDir dir;
    Bytes broken = game_system();
    // Byte 30 lies in the data of block 1, which covers bytes 11 to 266. That is why the script
    // expects first_bad_block to be 1, while the addresses and the entry are still read.
    broken[30] ^= 1;
    record(dir, "tape.wav", {framed(hello_basic()), framed(broken)});
    convert(dir, "tape.wav", "tape.cas");
    // --basic and --hex apply to each file of the run, so both the recording and the image must
    // carry the listing and the dump. The missing file stands last and still gets an entry of its
    // own, with its own exit code, while the run ends with the worst of them, 2.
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
            "    assert basic['speed'] == 1500 and f['programs'][1]['speed'] == 1500\n"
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

// A recording of 100 programs under limits of address space from where korvel-list reports it
// down to where its buffers cannot be had: in between, where the heap runs out in the analysis,
// the file is reported as one whose buffers cannot be had (exit 2), never with an abort.
TEST(ListRecording, NeverAnAbortAsTheAnalysisRunsOut) {
    // Sanitizers reserve huge ranges of address space for their own records, so a limit would stop
    // the program before its own code runs.
    if (SANITIZED) GTEST_SKIP() << "an address-space limit cannot be used under AddressSanitizer or ThreadSanitizer";
    tapesynth::Options o;
    o.sample_rate = 11025;
    const std::vector<tapesynth::Program> programs(100, framed(hello_basic()));
    const Bytes wav = tapesynth::synthesize_wav(programs, o);
    TempDir dir;
    write_file(dir.file("t.wav"), wav);
    // The limit is in bytes. The first run passes 0 and must succeed; its output is the measure
    // for the limited runs.
    const auto run_under = [&](unsigned long long limit) {
        RunLimits limits;
        limits.address_space = limit;
        return run_program(KORVEL_LIST_BINARY, {"t.wav"}, dir.path(), limits);
    };
    const ProgramRun whole = run_under(0);
    ASSERT_EQ(whole.exit_code, 0) << whole.err;
    // The predicate tells whether a limit is enough for a full report, and the limits to try are
    // chosen around the least one that is. All numbers are bytes: 1 MiB, 256 MiB, 16 KiB, 1 MiB
    // and 256 KiB.
    const std::vector<unsigned long long> limits =
        limits_around_the_least([&](unsigned long long limit) { return run_under(limit).exit_code == 0; }, 1ull << 20,
                                256ull << 20, 16ull << 10, 1ull << 20, 256ull << 10);
    ASSERT_FALSE(limits.empty());
    char buffers[80];
    // The message names twice the number of sample bytes, which is the file without its 44-byte
    // header. It must be the same whether the buffers themselves fail or the heap runs out later
    // in the analysis.
    snprintf(buffers, sizeof buffers, "t.wav: Unable to allocate buffers (0x%08x)\n",
             2 * static_cast<unsigned>(wav.size() - 44));
    int refused = 0;
    for (unsigned long long limit : limits) {
        const ProgramRun r = run_under(limit);
        const std::string what = std::to_string(limit >> 10) + " KiB";
        // An abort would show up as a signal; a refusal is an ordinary exit.
        EXPECT_EQ(r.signal, 0) << what << ": " << r.err;
        if (r.exit_code == 0) {
            // A run that succeeds under a tight limit must give the full report, not one shortened
            // for lack of memory.
            EXPECT_EQ(r.out, whole.out) << what;
            continue;
        }
        ++refused;
        EXPECT_EQ(r.exit_code, 2) << what << ": " << r.err;
        EXPECT_EQ(r.out, buffers) << what;
    }
    // Makes sure that at least one limit was too small; otherwise the loop would have compared
    // successful runs only.
    EXPECT_GT(refused, 0);
}

}  // namespace

namespace {

TEST(ListExtract, EveryProgramOfARecordingAsFilesOfItsOwn) {
    TempDir dir;
    Bytes junk;
    // The bytes step by 37 and wrap at 256, so they start with 0x12 and are neither BASIC nor
    // SYSTEM. The program is written out as unknown.
    for (unsigned k = 0; k < 40; ++k) junk.push_back(static_cast<uint8_t>(0x12 + k * 37));
    // The slash in the name cannot stand in a file name and is replaced by an underscore there.
    // The data makes 7 + (4 + 256 + 1) + (4 + 1 + 1) + 3 = 277 bytes, the length expected below.
    const Bytes game = tapesynth::system_program("A/B", {{0x7000, Bytes(300 - 44, 0x3E)}, {0x7100, {0xC9}}}, 0x7000);
    record(dir, "my tape.wav", {framed(hello_basic()), framed(game), framed(junk)});
    const ProgramRun r = korvel_list(dir, {"--extract", "out", "my tape.wav"});
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;  // the unknown program
    EXPECT_EQ(r.err, "");
    // The type decides which files are made: a BASIC program gives .cas, .bas and .txt, a SYSTEM
    // program .cas and .cmd, an unknown one .cas and .bin. A program without a name has just its
    // number.
    const std::vector<std::string> want = {"out/my tape-1-H.cas",   "out/my tape-1-H.bas",   "out/my tape-1-H.txt",
                                           "out/my tape-2-A_B.cas", "out/my tape-2-A_B.cmd", "out/my tape-3.cas",
                                           "out/my tape-3.bin"};
    EXPECT_EQ(written(r.out), want) << r.out;
    std::vector<std::string> sorted;
    // Drops "out/", since the folder is listed by bare names, and sorts them, since the order of
    // writing is by program and not by name.
    for (const std::string& w : want) sorted.push_back(w.substr(4));
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(names_in(dir.file("out")), sorted);

    // Each tape image, listed by korvel-list, is its one program, intact, at 1500 baud.
    const struct {
        const char* image;
        const char* row;
        int exit_code;
    } images[] = {{"out/my tape-1-H.cas", "start bit  BASIC  H        76  1500  intact", 0},
                  {"out/my tape-2-A_B.cas", "start bit  SYSTEM  A/B     277  1500  intact", 0},
                  {"out/my tape-3.cas", "start bit  unknown           40  1500  unknown", 1}};
    // The images are read back by korvel-list itself. The name inside is still A/B, so the
    // underscore changed the file name alone; the unknown program gives exit code 1 here as on the
    // tape.
    for (const auto& i : images) {
        const ProgramRun listed = korvel_list(dir, {i.image});
        EXPECT_EQ(listed.exit_code, i.exit_code) << listed.out;
        const std::vector<std::string> rows = program_rows(listed.out);
        ASSERT_EQ(rows.size(), 1u) << listed.out;
        EXPECT_NE(rows[0].find(i.row), std::string::npos) << rows[0];
    }
    EXPECT_EQ(read_file(dir.file("out/my tape-3.bin")), junk);
    const ProgramRun listing = korvel_list(dir, {"--basic", "1", "my tape.wav"});
    const Bytes txt = read_file(dir.file("out/my tape-1-H.txt"));
    EXPECT_EQ(std::string(txt.begin(), txt.end()), listing.out);
}

TEST(ListExtract, TheSecondSystemProgramOfATapeWhole) {
    TempDir dir;
    const Bytes first = tapesynth::system_program("FIRST", {{0x5200, {0x3E, 0x01, 0xC9}}}, 0x5200);
    record(dir, "two.wav", {framed(first), framed(game_system())});
    const ProgramRun r = korvel_list(dir, {"-x", "out", "two.wav"});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(names_in(dir.file("out")),
              (std::vector<std::string>{"two-1-FIRST.cas", "two-1-FIRST.cmd", "two-2-GAME.cas", "two-2-GAME.cmd"}));
    // In its own image the program is number 1, on the tape it was number 2; equal dumps show that
    // all its bytes came over and none of the first program's.
    const ProgramRun listed = korvel_list(dir, {"--hex", "1", "out/two-2-GAME.cas"});
    EXPECT_EQ(listed.exit_code, 0);
    EXPECT_EQ(listed.out, korvel_list(dir, {"--hex", "2", "two.wav"}).out);
    const ProgramRun report = korvel_list(dir, {"out/two-2-GAME.cas"});
    EXPECT_NE(report.out.find("3 blocks: 7000 (256), 7100 (256), 7200 (5); entry 7000\n"), std::string::npos)
        << report.out;
    // The load module: 05 06 GAME, then a load record per block, then 02 02 00 70.
    const Bytes cmd = read_file(dir.file("out/two-2-GAME.cmd"));
    // The parts are a 2-byte head with the 4 letters of the name, two records of 4 + 256 bytes,
    // one of 4 + 5, and 4 bytes for the entry: 539 in all.
    ASSERT_EQ(cmd.size(), 2 + 4 + (4 + 256) * 2 + (4 + 5) + 4);
    // The 04 is the length of the name. A load record's length counts the two address bytes too,
    // so 256 data bytes give 258, of which one byte keeps 02. The address 00 70 is low byte first.
    EXPECT_EQ(Bytes(cmd.begin(), cmd.begin() + 10), (Bytes{0x05, 0x04, 'G', 'A', 'M', 'E', 0x01, 0x02, 0x00, 0x70}));
    EXPECT_EQ(Bytes(cmd.end() - 4, cmd.end()), (Bytes{0x02, 0x02, 0x00, 0x70}));
}

TEST(ListExtract, AFileInTheWayIsNotOverwritten) {
    TempDir dir;
    record(dir, "tape.wav", {framed(hello_basic()), framed(game_system())});
    ASSERT_EQ(mkdir(dir.file("out").c_str(), 0777), 0);
    const Bytes mine = {'m', 'i', 'n', 'e'};
    write_file(dir.file("out/tape-2-GAME.cmd"), mine);
    const ProgramRun r = korvel_list(dir, {"-x", "out", "tape.wav"});
    EXPECT_EQ(r.exit_code, 3) << r.out << r.err;
    // One blocked file does not stop the others: its message goes to the error output, the four
    // that could be written are reported as usual, and the exit code 3 says that something was
    // left out.
    EXPECT_EQ(r.err, "out/tape-2-GAME.cmd: a file is in the way; not written\n");
    EXPECT_EQ(read_file(dir.file("out/tape-2-GAME.cmd")), mine);
    EXPECT_EQ(written(r.out), (std::vector<std::string>{"out/tape-1-H.cas", "out/tape-1-H.bas", "out/tape-1-H.txt",
                                                        "out/tape-2-GAME.cas"}));
    // Again: every file is in the way, and none changes.
    const Bytes cas = read_file(dir.file("out/tape-1-H.cas"));
    // With other content in place of the tape image, a second run that wrote the file again would
    // be noticed even if it wrote the same bytes as before.
    write_file(dir.file("out/tape-1-H.cas"), mine);
    const ProgramRun again = korvel_list(dir, {"-x", "out", "tape.wav"});
    EXPECT_EQ(again.exit_code, 3);
    EXPECT_EQ(again.out, "");
    EXPECT_EQ(count_of(again.err, "a file is in the way; not written\n"), 5u) << again.err;
    EXPECT_EQ(read_file(dir.file("out/tape-1-H.cas")), mine);
    EXPECT_EQ(read_file(dir.file("out/tape-2-GAME.cmd")), mine);
    // The recording itself in the way: never written.
    const Bytes recording = read_file(dir.file("tape.wav"));
    // With "." as the folder this is the very path the first image would get, next to the
    // recording that is being read.
    write_file(dir.file("tape-1-H.cas"), recording);
    EXPECT_EQ(korvel_list(dir, {"-x", ".", "tape.wav"}).exit_code, 3);
    EXPECT_EQ(read_file(dir.file("tape-1-H.cas")), recording);
    EXPECT_EQ(read_file(dir.file("tape.wav")), recording);
    // A folder that cannot be made.
    const ProgramRun nowhere = korvel_list(dir, {"-x", "no/such/folder", "tape.wav"});
    EXPECT_EQ(nowhere.exit_code, 3);
    EXPECT_EQ(nowhere.err, "korvel-list: no/such/folder: the folder cannot be made\n");
}

// No room for a file of --extract, by a file-size limit (ulimit -f) or on a full file system: the
// file is reported and not written, nothing of it stays under its name nor as a temporary, the
// files that fit are written, and the run ends with its exit code 3 instead of being killed by
// SIGXFSZ. Run again with room, only the files written before are in the way.
enum Room { FILE_SIZE_LIMIT, SMALL_TMPFS };

void expect_files_that_fit(Room room) {
    TempDir dir;
    Bytes big;
    // 10000 bytes are more than the limit of 4096 and fill three pages of 4 KiB, both as the plain
    // .bin and as the tape image, while the files of the small BASIC program fit.
    for (int i = 0; i < 10000; ++i) big.push_back(static_cast<uint8_t>(i * 7 + 3));
    record(dir, "tape.wav", {framed(hello_basic()), framed(big)});
    ASSERT_EQ(mkdir(dir.file("out").c_str(), 0777), 0);
    RunLimits limits;
    // A write past this limit raises SIGXFSZ, which ends a process that does nothing about it; the
    // check for no signal below depends on that.
    if (room == FILE_SIZE_LIMIT) limits.file_size = 4096;
    {
        // Three pages of 4 KiB hold the small files, the big ones need three each.
        Mount tmpfs(dir.file("out"), room == SMALL_TMPFS ? 16 << 10 : 0);
        if (room == SMALL_TMPFS && !tmpfs.mounted()) {
            // Skipping returns from this helper and marks the calling test as skipped. Both
            // callers consist of this call alone, so nothing runs on after it.
            GTEST_SKIP() << "a tmpfs cannot be mounted here (needs root and a system that lets it): "
                         << strerror(tmpfs.error());
        }
        const ProgramRun r = korvel_list(dir, {"--extract", "out", "tape.wav"}, limits);
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.exit_code, 3) << r.out << r.err;
        // The small program comes first on the tape, so its files are written before the room runs
        // out.
        EXPECT_EQ(written(r.out),
                  (std::vector<std::string>{"out/tape-1-H.cas", "out/tape-1-H.bas", "out/tape-1-H.txt"}));
        EXPECT_EQ(r.err,
                  "out/tape-2.cas: writing it failed (a full disk or a file size limit); not written\n"
                  "out/tape-2.bin: writing it failed (a full disk or a file size limit); not written\n");
        // Listing the folder shows leftovers of any name, so neither a part of tape-2 nor a
        // temporary file may be there.
        EXPECT_EQ(names_in(dir.file("out")),
                  (std::vector<std::string>{"tape-1-H.bas", "tape-1-H.cas", "tape-1-H.txt"}));
        // Again, with no more room: the files written are in the way, the others fail again.
        const ProgramRun again = korvel_list(dir, {"--extract", "out", "tape.wav"}, limits);
        EXPECT_EQ(again.exit_code, 3);
        EXPECT_EQ(again.out, "");
        EXPECT_EQ(count_of(again.err, "a file is in the way; not written\n"), 3u) << again.err;
        EXPECT_EQ(count_of(again.err, "writing it failed"), 2u) << again.err;
        EXPECT_EQ(names_in(dir.file("out")),
                  (std::vector<std::string>{"tape-1-H.bas", "tape-1-H.cas", "tape-1-H.txt"}));
    }
    if (room == SMALL_TMPFS) return;  // its files went with it
    // Without the limit the two big files can be written. The exit code is still 3, because the
    // three small ones from the first run are now in the way.
    const ProgramRun with_room = korvel_list(dir, {"--extract", "out", "tape.wav"});
    EXPECT_EQ(with_room.exit_code, 3);
    EXPECT_EQ(written(with_room.out), (std::vector<std::string>{"out/tape-2.cas", "out/tape-2.bin"}));
    EXPECT_EQ(read_file(dir.file("out/tape-2.bin")), big);
}

TEST(ListExtract, FileSizeLimit) { expect_files_that_fit(FILE_SIZE_LIMIT); }

TEST(ListExtract, FullFilesystem) { expect_files_that_fit(SMALL_TMPFS); }

// Stopped (SIGTERM, SIGINT, SIGHUP) while it waits for the second recording, from a FIFO: it ends
// by the signal, as without its handler, and the files of the first are there whole, with no
// temporary beside them.
TEST(ListExtract, StoppedBetweenFiles) {
    for (int stop : {SIGTERM, SIGINT, SIGHUP}) {
        TempDir dir;
        record(dir, "a.wav", {framed(hello_basic())});
        // The second input is a FIFO in which nothing ever arrives, so the program stays at a
        // known place: the first tape is done, the second cannot be.
        ASSERT_EQ(mkfifo(dir.file("b.wav").c_str(), 0600), 0);
        int fd = -1;
        RunLimits limits;
        limits.while_running = [&](int pid) {
            // Open once the program reads it, then hold it open without a byte.
            for (int tries = 0; tries < 10000 && fd < 0; ++tries) {
                // With O_NONBLOCK, opening a FIFO for writing fails as long as nobody has it open
                // for reading. Success therefore proves that korvel-list has finished a.wav and
                // reached b.wav. The tries last at least 10 seconds.
                fd = open(dir.file("b.wav").c_str(), O_WRONLY | O_NONBLOCK);
                if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            // Gives the program time to get from opening the FIFO into the read that waits for
            // data.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            kill(pid, stop);
        };
        limits.give_up_after = 60;
        const ProgramRun r = korvel_list(dir, {"-x", "out", "a.wav", "b.wav"}, limits);
        // Closed only after the run: an earlier close would give the reader an end of file, and it
        // would go on instead of waiting for the signal.
        if (fd >= 0) close(fd);
        EXPECT_EQ(r.signal, stop);
        const std::vector<std::string> files = {"a-1-H.bas", "a-1-H.cas", "a-1-H.txt"};
        EXPECT_EQ(names_in(dir.file("out")), files) << stop;
        // An undisturbed extraction of the same recording gives the files to compare with, since
        // being there under the right name does not prove them whole.
        EXPECT_EQ(korvel_list(dir, {"-x", "alone", "a.wav"}).exit_code, 0);
        for (const std::string& f : files)
            EXPECT_EQ(read_file(dir.file("out/" + f)), read_file(dir.file("alone/" + f))) << f;
    }
}

// SIGTERM at moments spread over a whole extraction of many files, while they are written too:
// whenever it comes, every file under its name is whole and no temporary is left.
TEST(ListExtract, StoppedAnywhere) {
    TempDir dir;
    std::vector<tapesynth::Program> programs;
    for (int k = 0; k < 40; ++k) programs.push_back(framed(k % 2 ? hello_basic() : game_system()));
    record(dir, "tape.wav", programs);
    // Times an undisturbed run, so the signals below are spread over its real length on this
    // machine, however fast it is.
    const auto start = std::chrono::steady_clock::now();
    const ProgramRun whole = korvel_list(dir, {"-x", "whole", "tape.wav"});
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_EQ(whole.exit_code, 0) << whole.err;
    const std::vector<std::string> all = names_in(dir.file("whole"));
    // Of 40 programs the odd k are BASIC with three files each and the even ones SYSTEM with two:
    // 60 + 40 = 100 files.
    ASSERT_EQ(all.size(), 20u * 3 + 20u * 2);
    for (int step = 0; step <= 24; ++step) {
        const std::string out = "out" + std::to_string(step);
        RunLimits limits;
        limits.while_running = [&](int pid) {
            // Step 0 signals at once, step 10 at half the measured time, step 24 at 1.2 times it,
            // so the last steps may come after the run has ended.
            std::this_thread::sleep_for(took * step / 20);
            kill(pid, SIGTERM);
        };
        limits.give_up_after = 60;
        const ProgramRun r = korvel_list(dir, {"-x", out, "tape.wav"}, limits);
        // Which of the two happens depends on timing, so both are accepted: ended by the signal or
        // finished normally. Another exit code or another signal is a failure.
        EXPECT_TRUE(r.signal == SIGTERM || (r.signal == 0 && r.exit_code == 0)) << step << " " << r.signal;
        for (const std::string& f : names_in(dir.file(out))) {
            // How many files there are depends on the moment, but each must bear a name from the
            // whole run. A temporary left behind has none of these names and fails here.
            ASSERT_NE(std::find(all.begin(), all.end(), f), all.end()) << step << ": " << f;
            EXPECT_EQ(read_file(dir.file(out + "/" + f)), read_file(dir.file("whole/" + f))) << step << ": " << f;
        }
    }
}

TEST(ListExtract, TheBundledExampleAtBothSpeeds) {
    TempDir dir;
    const std::string examples = std::string(KORVEL_SOURCE_DIR) + "/examples/";
    const Bytes image = read_file(examples + "tape.cas");
    const std::vector<std::string> files = {"tape-1-H.bas", "tape-1-H.cas", "tape-1-H.txt",
                                            "tape-2-S.bas", "tape-2-S.cas", "tape-2-S.txt"};
    // From the recording and from the image the same six files must come out, so the result
    // depends on the programs and not on the kind of source.
    for (const char* source : {"tape.wav", "tape.cas"}) {
        const std::string out = std::string("from-") + source;
        const ProgramRun r = korvel_list(dir, {"--extract", out, examples + source});
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        EXPECT_EQ(names_in(dir.file(out)), files);
        // Each program's image is its part of the whole image (korvel's images are leader, sync
        // and the 9-bit groups, padded), and its listing the text it was made from.
        const Bytes first = read_file(dir.file(out + "/tape-1-H.cas"));
        const Bytes second = read_file(dir.file(out + "/tape-2-S.cas"));
        Bytes both = first;
        both.insert(both.end(), second.begin(), second.end());
        // Joined in tape order, the two images give the bundled one byte for byte, so nothing
        // between or around the programs is lost or added.
        EXPECT_EQ(both, image);
        const Bytes hello = read_file(examples + "hello.bas");
        const Bytes squares = read_file(examples + "squares.bas");
        EXPECT_EQ(read_file(dir.file(out + "/tape-1-H.txt")), hello);
        EXPECT_EQ(read_file(dir.file(out + "/tape-2-S.txt")), squares);
    }
    // 1500 -> 500 -> 1500: the 500-baud images list as the same programs, and give back the
    // same 1500-baud images.
    const ProgramRun slow = korvel_list(dir, {"--extract", "slow", "--speed", "500", examples + "tape.cas"});
    EXPECT_EQ(slow.exit_code, 0) << slow.err;
    // The line on each written file names the speed of the image and, where it was changed, the
    // speed it came from.
    EXPECT_NE(slow.out.find("(program 1: BASIC H, a 500-baud tape image (from 1500 baud))"), std::string::npos)
        << slow.out;
    for (const char* name : {"tape-1-H", "tape-2-S"}) {
        const std::string cas = std::string("slow/") + name + ".cas";
        const ProgramRun listed = korvel_list(dir, {cas});
        EXPECT_EQ(listed.exit_code, 0);
        const std::vector<std::string> rows = program_rows(listed.out);
        ASSERT_EQ(rows.size(), 1u) << listed.out;
        // The 500-baud images hold plain aligned bytes, while the 1500-baud ones above are shown
        // with start bits, so the change of speed rewrites the framing too.
        EXPECT_NE(rows[0].find("aligned  BASIC"), std::string::npos) << rows[0];
        EXPECT_NE(rows[0].find("   500  intact"), std::string::npos) << rows[0];
        // The BASIC file holds the program itself, so the speed of the image must make no
        // difference to it. The folder from-tape.cas was filled by the loop above.
        EXPECT_EQ(read_file(dir.file(std::string("slow/") + name + ".bas")),
                  read_file(dir.file(std::string("from-tape.cas/") + name + ".bas")));
        const ProgramRun back = korvel_list(dir, {"-x", "back", "--speed", "1500", cas});
        EXPECT_EQ(back.exit_code, 0) << back.err;
        // The source's file name goes into the new one: tape-1-H.cas holds one program H and gives
        // tape-1-H-1-H.cas. Character 7 of the name is that program letter, H or S.
        EXPECT_EQ(read_file(dir.file(std::string("back/") + name + "-1-" + std::string(1, name[7]) + ".cas")),
                  read_file(dir.file(std::string("from-tape.cas/") + name + ".cas")));
    }
}

TEST(ListExtract, CommandLinesThatAreNotUsable) {
    TempDir dir;
    const struct {
        std::vector<std::string> args;
        const char* error;
    } cases[] = {
        {{"--extract"}, "--extract needs a folder"},
        {{"-x", "out", "--json", "a.cas"}, "--extract goes with neither --json, --basic nor --hex"},
        {{"-x", "out", "--basic", "1", "a.cas"}, "--extract goes with neither --json, --basic nor --hex"},
        {{"--speed", "500", "a.cas"}, "--speed is the speed of --extract's images"},
        {{"-x", "out", "--speed", "300", "a.cas"}, "--speed needs 250, 500 or 1500"},
        {{"-x", "out", "--speed"}, "--speed needs 250, 500 or 1500"},
    };
    // Each line is refused for its options before any file is opened: a.cas does not exist, yet
    // the message is about the option.
    for (const auto& c : cases) {
        const ProgramRun r = korvel_list(dir, c.args);
        EXPECT_EQ(r.exit_code, 2) << c.error;
        EXPECT_EQ(r.err.rfind(std::string("korvel-list: ") + c.error + "\nusage: ", 0), 0u) << r.err;
        // The folder for the output must not have been made either, so a refused command leaves
        // nothing behind.
        EXPECT_TRUE(names_in(dir.path()).empty()) << c.error;
    }
}

}  // namespace
