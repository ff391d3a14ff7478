// korvel-list --extract over byte buffers: the files made of each program. The /CMD and disk
// BASIC files are read back by readers written here from the layouts of those files, the tape
// images by korvel-list's own analysis, and all of it held to the programs the tapes were made of.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "list/basic_listing.h"
#include "list/extract.h"
#include "analysis/analysis_support.h"
#include "analysis/programs.h"
#include "list/report.h"

using namespace korvel;
using namespace korvel_test;

namespace {

// ---- a /CMD reader, from the layout of TRSDOS load modules ----
//
// Records of a type byte, a length byte and that many bytes. 01: a load record, the address (low,
// high) and the data; its length counts the two address bytes, and 00, 01, 02 stand for 256, 257,
// 258. 02: the transfer address, length 2, the end. 05: the module's name.
struct LoadModule {
    bool ok = false;
    std::string error;
    std::string name;
    bool has_name = false;
    std::map<uint32_t, uint8_t> memory;
    std::vector<std::pair<uint32_t, uint32_t>> records;  // address, data bytes
    uint16_t transfer = 0;
};

LoadModule read_load_module(const Bytes& f) {
    LoadModule m;
    size_t i = 0;
    while (i + 2 <= f.size()) {
        const uint8_t type = f[i];
        const uint8_t length_byte = f[i + 1];
        i += 2;
        if (type == 0x01) {
            const size_t length = length_byte < 3 ? length_byte + 256u : length_byte;
            if (i + length > f.size()) {
                m.error = "load record past the end";
                return m;
            }
            const uint32_t address = f[i] | (f[i + 1] << 8);
            const uint32_t count = static_cast<uint32_t>(length - 2);
            if (address < 0x4000 && address + count > 0x4000) {
                m.error = "a load record crosses 3FFF/4000";
                return m;
            }
            for (uint32_t k = 0; k < count; ++k) m.memory[address + k] = f[i + 2 + k];
            m.records.push_back({address, count});
            i += length;
        } else if (type == 0x02) {
            if (length_byte != 2 || i + 2 != f.size()) {
                m.error = "the transfer record is not 02 02 lo hi at the end";
                return m;
            }
            m.transfer = static_cast<uint16_t>(f[i] | (f[i + 1] << 8));
            m.ok = true;
            return m;
        } else if (type == 0x05 || type == 0x1F) {
            if (length_byte == 0) {
                m.error = "a text record of length 00";
                return m;
            }
            if (i + length_byte > f.size()) break;
            if (type == 0x05) {
                m.name.assign(f.begin() + static_cast<std::ptrdiff_t>(i),
                              f.begin() + static_cast<std::ptrdiff_t>(i + length_byte));
                m.has_name = true;
            }
            i += length_byte;
        } else {
            m.error = "record type " + std::to_string(type);
            return m;
        }
    }
    m.error = "no transfer record";
    return m;
}

// What loading the blocks in tape order leaves in memory.
std::map<uint32_t, uint8_t> memory_of(const std::vector<tapesynth::SystemBlock>& blocks) {
    std::map<uint32_t, uint8_t> memory;
    for (const tapesynth::SystemBlock& b : blocks) {
        for (size_t k = 0; k < b.data.size(); ++k) memory[b.address + static_cast<uint32_t>(k)] = b.data[k];
    }
    return memory;
}

// ---- a disk BASIC reader, from the layout of a tokenized BASIC file ----
//
// FF, then lines: next-line pointer (2 bytes, low first; 0 ends the program), line number (2
// bytes), the text, 00.
struct DiskBasic {
    bool ok = false;
    std::vector<std::pair<uint16_t, Bytes>> lines;  // number, stored text
};

DiskBasic read_disk_basic(const Bytes& f) {
    DiskBasic d;
    if (f.empty() || f[0] != 0xFF) return d;
    size_t i = 1;
    for (;;) {
        if (i + 2 > f.size()) return d;
        const uint16_t pointer = static_cast<uint16_t>(f[i] | (f[i + 1] << 8));
        if (pointer == 0) {
            d.ok = i + 2 == f.size();
            return d;
        }
        if (i + 4 > f.size()) return d;
        const uint16_t number = static_cast<uint16_t>(f[i + 2] | (f[i + 3] << 8));
        size_t e = i + 4;
        while (e < f.size() && f[e] != 0) ++e;
        if (e == f.size()) return d;
        d.lines.push_back({number, Bytes(f.begin() + static_cast<std::ptrdiff_t>(i + 4),
                                         f.begin() + static_cast<std::ptrdiff_t>(e))});
        i = e + 1;
    }
}

// The lines a BASIC program was typed as: number and stored text.
std::vector<std::pair<uint16_t, Bytes>> typed_lines(const std::vector<std::string>& lines) {
    std::vector<std::pair<uint16_t, Bytes>> out;
    for (const std::string& line : lines) {
        const size_t space = line.find(' ');
        out.push_back({static_cast<uint16_t>(std::stoi(line.substr(0, space))),
                       tapesynth::tokenize_basic(line.substr(space + 1))});
    }
    return out;
}

FileReport report_of(const std::string& path, const Bytes& image) {
    FileReport file;
    file.path = path;
    file.image = image;
    analyse_file(&file);
    return file;
}

Extraction extract(const std::string& path, const Bytes& image, bool keep_speed = true, Speed speed = SPEED_1500) {
    return extract_programs(report_of(path, image), keep_speed, speed);
}

const ExtractedFile* find(const Extraction& x, const std::string& name) {
    for (const ExtractedFile& f : x.files) {
        if (f.name == name) return &f;
    }
    return nullptr;
}

std::vector<std::string> names_of(const Extraction& x) {
    std::vector<std::string> names;
    for (const ExtractedFile& f : x.files) names.push_back(f.name);
    return names;
}

std::string text_of(const Bytes& b) { return std::string(b.begin(), b.end()); }

// The one program of a tape image, which must be intact.
ProgramReport only_program(const Bytes& image) {
    const std::vector<ProgramReport> programs = analyse_image(image.data(), image.size());
    EXPECT_EQ(programs.size(), 1u);
    if (programs.empty()) return ProgramReport();
    return programs[0];
}

const std::vector<std::string> HELLO_LINES = {"10 REM KORVEL", "20 PRINT \"HELLO\";:GOTO 20", "30 IF A THEN 10 ELSE 20",
                                              "40 DATA 1,PRINT,3:END"};

std::vector<tapesynth::SystemBlock> game_blocks() {
    Bytes first(256), second(256), third{0xC3, 0x00, 0x70, 0x3E, 0x01};
    for (size_t i = 0; i < 256; ++i) {
        first[i] = static_cast<uint8_t>(i);
        second[i] = static_cast<uint8_t>(i * 7 + 3);
    }
    return {{0x7000, first}, {0x7100, second}, {0x7200, third}};
}

// ---- the tests ----

TEST(Extract, EveryKindOfProgramAtEitherSpeed) {
    const Bytes basic = tapesynth::basic_program('H', HELLO_LINES, 0x43E9);
    const Bytes game = tapesynth::system_program("GAME", game_blocks(), 0x7000);
    Bytes junk_bytes;  // long enough for its start bits to show the framing
    for (unsigned k = 0; k < 40; ++k) junk_bytes.push_back(static_cast<uint8_t>(0x12 + k * 37));
    const Bytes junk = junk_bytes;
    const std::vector<tapesynth::Program> tape = {framed(basic), framed(game), framed(junk)};
    Bytes slow = slow_image(basic);
    for (const Bytes* b : {&game, &junk}) {
        const Bytes more = slow_image(*b);
        slow.insert(slow.end(), more.begin(), more.end());
    }
    const struct {
        const char* what;
        Bytes image;
        Speed speed;
    } cases[] = {{"1500 baud", korvel_image(tape), SPEED_1500}, {"500 baud", slow, SPEED_500}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Extraction x = extract("dir/tape.cas", c.image);
        EXPECT_EQ(names_of(x),
                  (std::vector<std::string>{"tape-1-H.cas", "tape-1-H.bas", "tape-1-H.txt", "tape-2-GAME.cas",
                                            "tape-2-GAME.cmd", "tape-3.cas", "tape-3.bin"}));
        EXPECT_TRUE(x.notes.empty());

        // Each tape image holds its one program, intact, at the source's speed.
        const Bytes* programs[] = {&basic, &game, &junk};
        const char* images[] = {"tape-1-H.cas", "tape-2-GAME.cas", "tape-3.cas"};
        for (size_t k = 0; k < 3; ++k) {
            const ExtractedFile* f = find(x, images[k]);
            ASSERT_NE(f, nullptr);
            const ProgramReport p = only_program(f->bytes);
            EXPECT_EQ(p.section.speed, c.speed) << images[k];
            EXPECT_EQ(p.data.bytes, *programs[k]) << images[k];
            EXPECT_EQ(p.state, k == 2 ? STATE_UNKNOWN : STATE_INTACT) << images[k];
            EXPECT_TRUE(p.problems.empty()) << images[k];
            EXPECT_EQ(p.data.framing, c.speed == SPEED_1500 ? FRAMING_START_BEFORE : FRAMING_ALIGNED);
        }

        const DiskBasic bas = read_disk_basic(find(x, "tape-1-H.bas")->bytes);
        EXPECT_TRUE(bas.ok);
        EXPECT_EQ(bas.lines, typed_lines(HELLO_LINES));

        const LoadModule cmd = read_load_module(find(x, "tape-2-GAME.cmd")->bytes);
        ASSERT_TRUE(cmd.ok) << cmd.error;
        EXPECT_EQ(cmd.name, "GAME");
        EXPECT_EQ(cmd.transfer, 0x7000);
        EXPECT_EQ(cmd.memory, memory_of(game_blocks()));
        EXPECT_EQ(cmd.records.size(), 3u);  // one per block

        EXPECT_EQ(text_of(find(x, "tape-1-H.txt")->bytes),
                  "10 REM KORVEL\n20 PRINT \"HELLO\";:GOTO 20\n30 IF A THEN 10 ELSE 20\n40 DATA 1,PRINT,3:END\n");
        EXPECT_EQ(find(x, "tape-3.bin")->bytes, junk);
    }
}

TEST(Extract, SpeedChangedBothWays) {
    const Bytes basic = tapesynth::basic_program('H', HELLO_LINES, 0x42E9);
    const Bytes game = tapesynth::system_program("GAME", game_blocks(), 0x7000);
    for (const Bytes* data : {&basic, &game}) {
        SCOPED_TRACE(data == &basic ? "BASIC" : "SYSTEM");
        // 500 -> 1500 -> 500: the same program, loadable at each speed.
        const Extraction fast = extract("slow.cas", slow_image(*data), false, SPEED_1500);
        ASSERT_FALSE(fast.files.empty());
        const ProgramReport at_1500 = only_program(fast.files[0].bytes);
        EXPECT_EQ(at_1500.section.speed, SPEED_1500);
        EXPECT_EQ(at_1500.data.framing, FRAMING_START_BEFORE);
        EXPECT_EQ(at_1500.state, STATE_INTACT);
        EXPECT_EQ(at_1500.data.bytes, *data);
        EXPECT_NE(fast.files[0].what.find("a 1500-baud tape image (from 500 baud)"), std::string::npos);

        const Extraction slow = extract("fast.cas", fast.files[0].bytes, false, SPEED_500);
        const ProgramReport at_500 = only_program(slow.files[0].bytes);
        EXPECT_EQ(at_500.section.speed, SPEED_500);
        EXPECT_EQ(at_500.state, STATE_INTACT);
        EXPECT_EQ(at_500.data.bytes, *data);
        EXPECT_EQ(slow.files[0].bytes, slow_image(*data));  // 256 zeros, A5, the bytes

        // The other files do not depend on the speed.
        const Extraction kept = extract("slow.cas", slow_image(*data));
        ASSERT_EQ(kept.files.size(), fast.files.size());
        for (size_t k = 1; k < kept.files.size(); ++k) EXPECT_EQ(kept.files[k].bytes, fast.files[k].bytes);
    }
}

TEST(Extract, OtherFramingsWrittenAsTheMachineWrites) {
    const Bytes game = tapesynth::system_program("GAME", game_blocks(), 0x7000);
    for (const Bytes& image : {aligned_image(game), zero_after_image(game)}) {
        const Extraction x = extract("other.cas", image);
        const ProgramReport p = only_program(x.files[0].bytes);
        EXPECT_EQ(p.data.framing, FRAMING_START_BEFORE);
        EXPECT_EQ(p.state, STATE_INTACT);
        EXPECT_EQ(p.data.bytes, game);
        EXPECT_EQ(x.files[0].bytes, korvel_image({framed(game)}));
    }
}

TEST(Extract, TheSecondSystemProgramOfATape) {
    // The machine's SYSTEM reads the programs of one image without a new leader search, so the
    // second is loadable only from an image of its own.
    const std::vector<tapesynth::SystemBlock> first_blocks = {{0x5200, {1, 2, 3}}};
    const Bytes first = tapesynth::system_program("FIRST", first_blocks, 0x5200);
    const Bytes second = tapesynth::system_program("SECOND", game_blocks(), 0x7000);
    const Extraction x = extract("two.cas", korvel_image({framed(first), framed(second)}));
    const ExtractedFile* cas = find(x, "two-2-SECOND.cas");
    ASSERT_NE(cas, nullptr);
    const ProgramReport p = only_program(cas->bytes);
    EXPECT_EQ(p.data.bytes, second);
    EXPECT_EQ(p.state, STATE_INTACT);
    // The image is leader, sync and the program's 9-bit groups, nothing more.
    EXPECT_EQ(cas->bytes.size(), 257 + (second.size() * 9 + 7) / 8);
    const LoadModule cmd = read_load_module(find(x, "two-2-SECOND.cmd")->bytes);
    ASSERT_TRUE(cmd.ok) << cmd.error;
    EXPECT_EQ(cmd.name, "SECOND");
    EXPECT_EQ(cmd.memory, memory_of(game_blocks()));
    EXPECT_EQ(cmd.transfer, 0x7000);
    const LoadModule one = read_load_module(find(x, "two-1-FIRST.cmd")->bytes);
    EXPECT_EQ(one.memory, memory_of(first_blocks));
}

TEST(Extract, LoadRecordsOfEveryBlockLength) {
    // Lengths 254, 255 and 256 give length bytes 00, 01, 02; a block across 3FFF/4000 is split.
    const Bytes b254(254, 0x11), b255(255, 0x22), b256(256, 0x33), b1{0xC9}, across(16, 0x44);
    const std::vector<tapesynth::SystemBlock> blocks = {
        {0x6000, b254}, {0x6100, b255}, {0x6200, b256}, {0x6300, b1}, {0x3FF8, across}};
    const Bytes game = tapesynth::system_program("SIZES", blocks, 0x6000);
    const Extraction x = extract("sizes.cas", korvel_image({framed(game)}));
    const ExtractedFile* f = find(x, "sizes-1-SIZES.cmd");
    ASSERT_NE(f, nullptr);
    const LoadModule cmd = read_load_module(f->bytes);
    ASSERT_TRUE(cmd.ok) << cmd.error;
    EXPECT_EQ(cmd.memory, memory_of(blocks));
    const std::vector<std::pair<uint32_t, uint32_t>> records = {{0x6000, 254}, {0x6100, 255}, {0x6200, 256},
                                                                {0x6300, 1},   {0x3FF8, 8},   {0x4000, 8}};
    EXPECT_EQ(cmd.records, records);
    // The length bytes themselves, past the 05 record (2 + 5 bytes).
    const Bytes& m = f->bytes;
    EXPECT_EQ(m[7 + 1], 0x00);
    EXPECT_EQ(m[7 + 2 + 256 + 1], 0x01);
    EXPECT_EQ(m[7 + 2 + 256 + 2 + 257 + 1], 0x02);
    EXPECT_EQ(x.files[1].what,
              "program 1: load module, 6 load records, entry 6000; it loads at 3FF8, below 5200: for an emulator's "
              "quickload, not for a TRSDOS disk");
    // Where a program loads decides where its load module can run.
    const struct {
        uint16_t address;
        const char* said;
    } places[] = {{0x5200, ""},
                  {0x4A00, "; it loads at 4A00, below 5200: for an emulator's quickload, not for a TRSDOS disk"},
                  {0x3800, "; it loads into the ROM or the keyboard at 3800, which emulators refuse"}};
    for (const auto& place : places) {
        const Bytes one = tapesynth::system_program("AT", {{0x7000, {1}}, {place.address, {2}}}, 0x7000);
        const Extraction at = extract("at.cas", korvel_image({framed(one)}));
        EXPECT_EQ(find(at, "at-1-AT.cmd")->what,
                  std::string("program 1: load module, 2 load records, entry 7000") + place.said);
    }
}

TEST(Extract, NamesMadeSafe) {
    const struct {
        Bytes program;
        const char* stem;
    } cases[] = {
        {tapesynth::basic_program('*', {"10 END"}), "t-1-_"},
        {tapesynth::basic_program('7', {"10 END"}), "t-1-7"},
        {tapesynth::system_program("A.B", {{0x7000, {1}}}, 0x7000), "t-1-A_B"},
        {tapesynth::system_program("x/y\\z:", {{0x7000, {1}}}, 0x7000), "t-1-x_y_z_"},
        {tapesynth::system_program("", {{0x7000, {1}}}, 0x7000), "t-1"},  // six blanks: no name
        {tapesynth::system_program("A B", {{0x7000, {1}}}, 0x7000), "t-1-A_B"},
    };
    for (const auto& c : cases) {
        const Extraction x = extract("in/t.wav", korvel_image({framed(c.program)}));
        ASSERT_FALSE(x.files.empty());
        EXPECT_EQ(x.files[0].name, std::string(c.stem) + ".cas");
    }
    // A byte outside ASCII in a name.
    Bytes odd = tapesynth::system_program("AB", {{0x7000, {1}}}, 0x7000);
    odd[2] = 0xC2;
    const Extraction x = extract("t.cas", korvel_image({framed(odd)}));
    EXPECT_EQ(x.files[0].name, "t-1-A_.cas");
    const LoadModule cmd = read_load_module(find(x, "t-1-A_.cmd")->bytes);
    ASSERT_TRUE(cmd.ok) << cmd.error;
    EXPECT_EQ(cmd.name, std::string("A\xC2"));  // the name record keeps the tape's bytes
    // No name: no name record (never one of length 00).
    const Extraction blank = extract("t.cas", korvel_image({framed(cases[4].program)}));
    const LoadModule none = read_load_module(find(blank, "t-1.cmd")->bytes);
    ASSERT_TRUE(none.ok) << none.error;
    EXPECT_FALSE(none.has_name);

    const struct {
        const char* path;
        const char* base;
    } bases[] = {{"tape.cas", "tape"}, {"a/b/tape.two.wav", "tape.two"}, {"c:\\x\\T.CAS", "T"},
                 {"noext", "noext"},   {"dir.d/noext", "noext"},         {".hidden", ".hidden"}};
    for (const auto& b : bases) EXPECT_EQ(file_base(b.path), b.base) << b.path;
}

TEST(Extract, DamagedProgramsAsFarAsTheyGo) {
    const Bytes basic = tapesynth::basic_program('H', HELLO_LINES, 0x43E9);
    Bytes bad_sum = tapesynth::system_program("GAME", game_blocks(), 0x7000);
    bad_sum[7 + 4 + 10] ^= 0x01;  // a data byte of block 1
    const Bytes game = tapesynth::system_program("GAME", game_blocks(), 0x7000);
    Bytes no_end(game.begin(), game.end() - 3);          // cut before the end record
    Bytes cut_basic(basic.begin(), basic.begin() + 45);  // lines of 13 and 20 bytes, then 8 of the third

    // A bad checksum: every file, named damaged; the block is loaded as it reads.
    {
        const Extraction x = extract("d.cas", korvel_image({framed(bad_sum)}));
        EXPECT_EQ(names_of(x), (std::vector<std::string>{"d-1-GAME-damaged.cas", "d-1-GAME-damaged.cmd"}));
        EXPECT_EQ(only_program(x.files[0].bytes).data.bytes, bad_sum);
        const LoadModule cmd = read_load_module(x.files[1].bytes);
        ASSERT_TRUE(cmd.ok) << cmd.error;
        EXPECT_EQ(cmd.memory.at(0x700A), bad_sum[7 + 4 + 10]);
        EXPECT_NE(x.files[0].what.find("program 1, damaged: SYSTEM GAME"), std::string::npos) << x.files[0].what;
        EXPECT_EQ(x.files[1].what,
                  "program 1, damaged: load module, 3 load records, entry 7000; 1 block with a bad checksum, as it "
                  "reads");
    }
    // No end record: no .cmd, and a note why.
    {
        const Extraction x = extract("d.cas", korvel_image({framed(no_end)}));
        EXPECT_EQ(names_of(x), (std::vector<std::string>{"d-1-GAME-damaged.cas"}));
        ASSERT_EQ(x.notes.size(), 1u);
        EXPECT_EQ(x.notes[0], "program 1: no d-1-GAME-damaged.cmd: there is no end record");
        EXPECT_EQ(only_program(x.files[0].bytes).data.bytes, no_end);
    }
    // BASIC cut in its third line: the lines read, and the end written.
    {
        const Extraction x = extract("d.cas", korvel_image({framed(cut_basic)}));
        EXPECT_EQ(names_of(x),
                  (std::vector<std::string>{"d-1-H-damaged.cas", "d-1-H-damaged.bas", "d-1-H-damaged.txt"}));
        EXPECT_EQ(only_program(x.files[0].bytes).data.bytes, cut_basic);
        const DiskBasic bas = read_disk_basic(x.files[1].bytes);
        EXPECT_TRUE(bas.ok);
        std::vector<std::pair<uint16_t, Bytes>> typed = typed_lines(HELLO_LINES);
        typed.resize(2);
        EXPECT_EQ(bas.lines, typed);
        EXPECT_EQ(text_of(x.files[2].bytes), "10 REM KORVEL\n20 PRINT \"HELLO\";:GOTO 20\n");
    }
}

TEST(Extract, AShortLastByte) {
    // An image that lacks each program's last bit: the BASIC end marker is completed, as its
    // missing bits are 0; the entry address is not whole, so there is no .cmd.
    const Bytes basic = tapesynth::basic_program('H', HELLO_LINES, 0x43E9);
    const Bytes game = tapesynth::system_program("GAME", game_blocks(), 0x7101);
    const Extraction x = extract("s.cas", short_image({framed(basic), framed(game)}));
    EXPECT_EQ(names_of(x), (std::vector<std::string>{"s-1-H.cas", "s-1-H.bas", "s-1-H.txt", "s-2-GAME.cas"}));
    const ProgramReport b = only_program(x.files[0].bytes);
    EXPECT_EQ(b.data.bytes, basic);
    EXPECT_EQ(b.state, STATE_INTACT);
    EXPECT_TRUE(b.problems.empty());
    EXPECT_TRUE(read_disk_basic(x.files[1].bytes).ok);
    ASSERT_EQ(x.notes.size(), 1u);
    EXPECT_EQ(x.notes[0], "program 2: no s-2-GAME.cmd: the entry address is incomplete");
    EXPECT_NE(x.files[3].what.find("missing bits written as 0"), std::string::npos) << x.files[3].what;
}

TEST(Extract, TapeImageBits) {
    // 1500 baud: a 0 start bit before each byte, the last byte completed with 0 bits.
    const Bytes fast = tape_image_of({0xFF, 0x01}, SPEED_1500);
    Bytes want = cas_leader();
    for (uint8_t b : {0x7F, 0x80, 0x40}) want.push_back(b);  // 0 11111111 0 00000001 000000
    EXPECT_EQ(fast, want);
    EXPECT_EQ(tape_image_of({}, SPEED_500), slow_image({}));
}

}  // namespace
