// The checks of BASIC and SYSTEM programs, the end of a program and what follows it.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "analysis/programs.h"
#include "list/report.h"
#include "analysis/analysis_support.h"

using namespace korvel;
using namespace korvel_test;

namespace {

// ---- BASIC ----

TEST(Basic, IntactProgramOfKorvelsImage) {
    // The image starts with 257 bytes of leader and sync, then each program byte takes 9 bits, a
    // start bit and 8 data bits. The checks below need that framing to be recognised before a name
    // or a line can be right.
    const std::vector<ProgramReport> programs = analyse(korvel_image({framed(hello_basic())}));
    ASSERT_EQ(programs.size(), 1u);
    const ProgramReport& p = programs[0];
    EXPECT_EQ(p.type, TYPE_BASIC);
    EXPECT_EQ(p.name, "H");
    EXPECT_EQ(p.state, STATE_INTACT) << problems_of(p);
    EXPECT_TRUE(p.problems.empty()) << problems_of(p);
    ASSERT_EQ(p.basic.lines.size(), 4u);
    EXPECT_EQ(p.basic.lines.front().number, 10);
    EXPECT_EQ(p.basic.lines.back().number, 40);
    EXPECT_EQ(p.basic.start_address, 0x43E9);
    EXPECT_TRUE(p.basic.pointers_consistent);
    EXPECT_EQ(p.basic.end, END_PRESENT);
    EXPECT_FALSE(p.last_byte_cut);
    // The length leaves out the 0 bits that fill up the image's last byte. At 9 bits a byte this
    // program ends 4 bits into an image byte, so 4 filler bits follow that must not count as
    // program data.
    EXPECT_EQ(p.length, hello_basic().size());
}

TEST(Basic, EveryEndingOfTheProgram) {
    const Bytes full = hello_basic();
    const Bytes one_short(full.begin(), full.end() - 1);
    const Bytes two_short(full.begin(), full.end() - 2);
    const Bytes mid_line(full.begin(), full.end() - 8);
    const struct {
        const char* what;
        // The same program appears in both framings because the loss differs: an aligned image
        // loses whole bytes, a short image in machine framing loses single bits. The length is 4
        // over a multiple of 8, so its 9-bit groups end 4 bits into a byte and those 4 bits are
        // dropped.
        Bytes image;
        EndMarker end;
        ProgramState state;
        const char* problem;  // a damage, or with the state intact a warning
    } cases[] = {
        {"00 00 whole", aligned_image(full), END_PRESENT, STATE_INTACT, nullptr},
        {"machine framing, every bit", korvel_image({framed(full)}), END_PRESENT, STATE_INTACT, nullptr},
        {"last byte missing", aligned_image(one_short), END_CUT, STATE_INTACT, "the end marker lacks its last byte"},
        {"machine framing, last bits missing", short_image({framed(full)}), END_CUT, STATE_INTACT,
         "the end marker lacks its last 4 bits"},
        {"both bytes missing", aligned_image(two_short), END_MISSING, STATE_DAMAGED, "cut short after line 40"},
        {"cut in a line", aligned_image(mid_line), END_MISSING, STATE_DAMAGED, "cut short in line 40"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<ProgramReport> programs = analyse(c.image);
        ASSERT_EQ(programs.size(), 1u);
        EXPECT_EQ(programs[0].basic.end, c.end);
        EXPECT_EQ(programs[0].state, c.state) << problems_of(programs[0]);
        // The flag for a short last byte goes with a marker that is partly there. With the marker
        // wholly gone the last byte present is complete, so the flag must stay off.
        EXPECT_EQ(programs[0].last_byte_cut, c.end == END_CUT);
        if (c.problem) {
            // The expected severity follows from the state: a damaged case must show its text as
            // damage, an intact one as a warning.
            EXPECT_TRUE(has_problem(programs[0], c.problem, c.state == STATE_DAMAGED)) << problems_of(programs[0]);
        } else {
            EXPECT_TRUE(programs[0].problems.empty()) << problems_of(programs[0]);
        }
    }
}

TEST(Basic, LineOrderIsDamagePointersOnlyAWarning) {
    Bytes order = hello_basic();
    order[6] = 30;  // line 10 becomes 30, ahead of line 20
    const std::vector<ProgramReport> reordered = analyse(aligned_image(order));
    ASSERT_EQ(reordered.size(), 1u);
    EXPECT_EQ(reordered[0].state, STATE_DAMAGED);
    EXPECT_TRUE(has_problem(reordered[0], "line 20 follows line 30")) << problems_of(reordered[0]);

    Bytes pointer = hello_basic();
    const size_t second = 4 + 4 + tapesynth::tokenize_basic("REM KORVEL").size() + 1;
    pointer[second] = static_cast<uint8_t>(pointer[second] + 1);  // line 20's pointer one off
    const std::vector<ProgramReport> relinked = analyse(aligned_image(pointer));
    ASSERT_EQ(relinked.size(), 1u);
    // A wrong pointer leaves the line numbers and texts readable, so the state stays intact and
    // the finding is a warning.
    EXPECT_EQ(relinked[0].state, STATE_INTACT) << problems_of(relinked[0]);
    EXPECT_FALSE(relinked[0].basic.pointers_consistent);
    EXPECT_EQ(relinked[0].basic.first_bad_pointer, 1);
    EXPECT_TRUE(has_problem(relinked[0], "pointer of line 20", false)) << problems_of(relinked[0]);
}

TEST(Basic, StartBitThatReadsOneIsDamage) {
    Bytes image = korvel_image({framed(hello_basic())});
    // Leader and sync fill 257 bytes, and a start bit leads each 9-bit group. For byte 12 that
    // gives 2056 + 108 = bit 2164, which is mask 08 in image byte 270. Without the start bits in
    // the sum, a data bit would be set instead.
    const uint64_t start_bit_of_byte_12 = 257 * 8 + 9 * 12;
    image[start_bit_of_byte_12 / 8] =
        static_cast<uint8_t>(image[start_bit_of_byte_12 / 8] | (0x80 >> (start_bit_of_byte_12 % 8)));
    const std::vector<ProgramReport> programs = analyse(image);
    ASSERT_EQ(programs.size(), 1u);
    EXPECT_EQ(programs[0].state, STATE_DAMAGED);
    ASSERT_FALSE(programs[0].problems.empty());
    EXPECT_TRUE(has_problem(programs[0], "a start bit reads 1")) << problems_of(programs[0]);
    // The place of a problem is the index of a byte in the program, not an offset in the image, so
    // the start bit is reported at the byte it leads.
    EXPECT_EQ(programs[0].problems.back().byte, 12);
}

// ---- SYSTEM ----

TEST(System, BlocksAndEntry) {
    // One program in two framings has to give the same blocks, offsets and entry, since these are
    // counted in program bytes and not in image bits.
    for (bool machine : {true, false}) {
        SCOPED_TRACE(machine ? "korvel's image" : "aligned image");
        const Bytes image = machine ? korvel_image({framed(game_system())}) : aligned_image(game_system());
        const std::vector<ProgramReport> programs = analyse(image);
        ASSERT_EQ(programs.size(), 1u);
        const ProgramReport& p = programs[0];
        EXPECT_EQ(p.type, TYPE_SYSTEM);
        EXPECT_EQ(p.name, "GAME");
        EXPECT_EQ(p.state, STATE_INTACT) << problems_of(p);
        EXPECT_TRUE(p.problems.empty()) << problems_of(p);
        ASSERT_EQ(p.system.blocks.size(), 3u);
        const uint16_t addresses[] = {0x7000, 0x7100, 0x7200};
        // A block's count is a single byte on tape, where 0 stands for 256. The first two blocks
        // are of that size, so a count taken literally would make them empty.
        const uint16_t counts[] = {256, 256, 5};
        for (size_t k = 0; k < 3; ++k) {
            EXPECT_EQ(p.system.blocks[k].address, addresses[k]);
            EXPECT_EQ(p.system.blocks[k].count, counts[k]);
            EXPECT_TRUE(p.system.blocks[k].checksum_ok);
            EXPECT_EQ(p.system.blocks[k].number, k + 1);
        }
        // The SYSTEM header takes 7 bytes, 55 and a name of six characters. A block is 4 bytes of
        // marker, count and address, its data and a checksum, so block 2 begins at 7 + 261 = 268.
        EXPECT_EQ(p.system.blocks[1].offset, 7u + 4 + 256 + 1);
        EXPECT_TRUE(p.system.has_end);
        EXPECT_EQ(p.system.entry, 0x7000);
        // All 8 bits of the entry's high byte were read; fewer would mean that the image stops
        // inside it.
        EXPECT_EQ(p.system.entry_high_bits, 8);
        // The index counts from 0, so -1 is free to mean that no block has a bad checksum.
        EXPECT_EQ(p.system.first_bad_block, -1);
        EXPECT_FALSE(p.last_byte_cut);
    }
}

TEST(System, DamageNamedByBlockAndPlace) {
    Bytes bad_sum = game_system();
    // The index is 268, the start of block 2, plus its 4 leading bytes plus 10. Flipping one bit
    // changes the byte by 4, so the 8-bit sum cannot agree with the stored checksum.
    bad_sum[7 + 4 + 256 + 1 + 4 + 10] ^= 0x04;  // a data byte of block 2, its checksum as it was
    Bytes cut = game_system();
    // The end record takes 3 bytes, so 6 bytes off the end also remove block 3's checksum and two
    // of its five data bytes.
    cut.resize(cut.size() - 6);  // into block 3
    Bytes stray = game_system();
    // The insertion point is the first byte after block 1, where a block marker is expected. Block
    // 2 must still be found behind the two strays, and the problem is placed at the first of them,
    // byte 268.
    stray.insert(stray.begin() + 7 + 4 + 256 + 1, {0x00, 0x11});  // before block 2
    const struct {
        const char* what;
        Bytes data;
        const char* problem;
        int64_t byte;
        // Counted from 0, so "block 2" in the text goes with 1 here. A block cut short and stray
        // bytes leave it at -1, as neither is a failed checksum.
        int64_t bad_block;
    } cases[] = {
        {"checksum", bad_sum, "block 2: checksum", 7 + 4 + 256 + 1, 1},
        {"cut", cut, "cut short in block 3", 7 + 2 * (4 + 256 + 1), -1},
        {"stray bytes", stray, "2 stray bytes before block 2", 7 + 4 + 256 + 1, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        tapesynth::Program p = framed(c.data);
        const std::vector<ProgramReport> programs = analyse(korvel_image({p}));
        ASSERT_EQ(programs.size(), 1u);
        EXPECT_EQ(programs[0].state, STATE_DAMAGED);
        EXPECT_EQ(programs[0].system.first_bad_block, c.bad_block);
        bool found = false;
        // A damaged program may carry further problems, so the expected one is searched for by its
        // text, and its place is checked where it is found.
        for (const Problem& problem : programs[0].problems) {
            if (problem.text.find(c.problem) == std::string::npos) continue;
            found = true;
            EXPECT_EQ(problem.byte, c.byte);
        }
        EXPECT_TRUE(found) << problems_of(programs[0]);
    }
}

// ---- the end of a program ----

TEST(ProgramEnd, KorvelsImagesHoldTheWholeEnd) {
    // Every length of the 0 bits that complete the last byte, alone and before or after another
    // program, with an entry whose high byte ends in a 0 and in a 1.
    for (size_t residue = 0; residue < 8; ++residue) {
        // A program of n bytes takes 9n bits, so n modulo 8 is also the number of bits it reaches
        // into the last image byte. Residues 0 to 7 thus cover each possible amount of filler.
        const Bytes programs[] = {basic_of_residue(residue), system_of_residue(residue, 0x7000),
                                  system_of_residue(residue, 0x7101)};
        for (const Bytes& data : programs) {
            const std::vector<std::vector<tapesynth::Program>> tapes = {
                {framed(data)}, {framed(data), framed(hello_basic())}, {framed(hello_basic()), framed(data)}};
            for (size_t t = 0; t < tapes.size(); ++t) {
                SCOPED_TRACE(testing::Message()
                             << "residue " << residue << ", type " << std::hex << unsigned(data[0]) << ", tape " << t);
                const std::vector<ProgramReport> found = analyse(korvel_image(tapes[t]));
                ASSERT_EQ(found.size(), tapes[t].size());
                for (const ProgramReport& p : found) {
                    EXPECT_EQ(p.state, STATE_INTACT) << problems_of(p);
                    EXPECT_TRUE(p.problems.empty()) << problems_of(p);
                    EXPECT_FALSE(p.last_byte_cut);
                    // Up to 7 filler bits follow the last byte, and in two of the tapes another
                    // program is involved. Neither filler nor the next leader may be counted as
                    // bytes after the end.
                    EXPECT_EQ(p.trailing_bytes, 0u);
                    EXPECT_EQ(p.data.framing, FRAMING_START_BEFORE);
                }
                // In the third tape the program under test comes second, behind the BASIC one; in
                // the other two it is the first.
                const ProgramReport& p = found[t == 2 ? 1 : 0];
                EXPECT_EQ(p.data.bytes, data);
                if (p.type == TYPE_BASIC) {
                    EXPECT_EQ(p.basic.end, END_PRESENT);
                } else {
                    // The entry is the last two bytes of the data, low byte first, so a lost or
                    // shifted last byte would show up here in the high half.
                    EXPECT_EQ(p.system.entry, le16_at(data, data.size() - 2));
                    EXPECT_EQ(p.system.entry_high_bits, 8);
                }
            }
        }
    }
}

TEST(ProgramEnd, ShortLastByteIsAWarningThatNamesTheWayOut) {
    const std::string way_out = "; convert the recording again with this version of korvel";
    // This is the consequence when nothing follows the program: the loader gets no more bits to
    // complete the byte. The cases with a second program spell out their own, since there the next
    // leader supplies the bits.
    const std::string wait = ": the machine's loader will wait for ever at the end of the program" + way_out;
    const tapesynth::Program hello = framed(hello_basic());
    // A short image of a program of residue r lacks r bits of its last byte, 8 for r = 0 (its
    // start bit is there). A leader after it gives the machine the bits 0 1 0 1...
    const struct {
        const char* what;
        std::vector<tapesynth::Program> tape;
        const char* details;
        // What the leader's bits 0101... make of the cut byte decides the text. Four of them turn
        // the marker's last 00 into 05, so the loader reads on; a single 0 completes it correctly;
        // eight of them make 55, hence the entry 5501.
        std::string warning;
    } cases[] = {
        {"BASIC, in part",
         {framed(basic_of_residue(4))},
         "end marker cut",
         "the end marker lacks its last 4 bits" + wait},
        {"BASIC, wholly", {framed(basic_of_residue(0))}, "end marker cut", "the end marker lacks its last byte" + wait},
        {"SYSTEM, in part",
         {framed(system_of_residue(3, 0x7000))},
         "; entry 7?00 (cut)",
         "the entry address is incomplete (the last 3 bits of its high byte are missing)" + wait},
        {"SYSTEM, one bit",
         {framed(system_of_residue(1, 0x7101))},
         "; entry 7?01 (cut)",
         "the entry address is incomplete (the last bit of its high byte is missing)" + wait},
        {"SYSTEM, wholly",
         {framed(system_of_residue(0, 0x7101))},
         "; entry ??01 (cut)",
         "the entry address is incomplete (its high byte is missing)" + wait},
        {"BASIC, a program after it",
         {framed(basic_of_residue(4)), hello},
         "end marker cut",
         "the end marker lacks its last 4 bits: the machine's loader will take them from the leader that follows "
         "and read on past the end of the program" +
             way_out},
        {"BASIC, its last bit 0 from the leader after it",
         {framed(basic_of_residue(1)), hello},
         "end marker cut",
         "the end marker lacks its last bit: the machine's loader will take it from the leader that follows, which "
         "happens to complete it" +
             way_out},
        // 71 = 01110 001: the top five bits, then 010 from the leader: 72.
        {"SYSTEM, a program after it",
         {framed(system_of_residue(3, 0x7101)), hello},
         "; entry 7?01 (cut)",
         "the entry address is incomplete (the last 3 bits of its high byte are missing): the machine's loader will "
         "take them from the leader that follows and store the entry address 7201" +
             way_out},
        {"SYSTEM, wholly, a program after it",
         {framed(system_of_residue(0, 0x7101)), hello},
         "; entry ??01 (cut)",
         "the entry address is incomplete (its high byte is missing): the machine's loader will take it from the "
         "leader that follows and store the entry address 5501" +
             way_out},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FileReport file;
        // Bits are dropped down to a whole number of bytes, and at least one goes. The SYSTEM
        // program of residue 3 has 19 bytes, so 171 bits become 168 and 3 are lost; with residue 0
        // it has 16 bytes, and 144 bits become 136.
        file.image = short_image(c.tape);
        analyse_file(&file);
        ASSERT_EQ(file.programs.size(), c.tape.size());
        const ProgramReport& p = file.programs[0];
        EXPECT_EQ(p.data.framing, FRAMING_START_BEFORE);
        EXPECT_EQ(p.state, STATE_INTACT) << problems_of(p);
        EXPECT_TRUE(p.last_byte_cut);
        // The cut byte still counts towards the length, as its place in the program is known even
        // if some or all of its data bits are missing.
        EXPECT_EQ(p.length, c.tape[0].data.size());
        EXPECT_EQ(p.trailing_bytes, 0u);
        ASSERT_EQ(p.problems.size(), 1u) << problems_of(p);
        EXPECT_FALSE(p.problems[0].damage);
        EXPECT_EQ(p.problems[0].text, c.warning);
        EXPECT_EQ(p.problems[0].byte, static_cast<int64_t>(p.length) - 1);
        EXPECT_TRUE(p.type != TYPE_BASIC || p.basic.end == END_CUT);
        // The report places the short byte where its first data bit lies.
        const uint64_t first_bit = p.section.data_begin_bit + 9 * (p.length - 1) + 1;
        // Each earlier byte takes 9 bits, and the 1 steps over the last byte's own start bit. With
        // 16 bytes the bit is 2056 + 135 + 1 = 2192, image offset 274, while the start bit lies in
        // byte 273. With no program after it, that offset is just past the end of the image.
        const std::string report = text_report(file);
        EXPECT_NE(report.find(c.details), std::string::npos) << report;
        EXPECT_NE(report.find("warning: " + c.warning + " (byte " + std::to_string(p.length - 1) + ", image offset " +
                              std::to_string(first_bit / 8) + ")\n"),
                  std::string::npos)
            << report;
        // A short last byte is a warning, and warnings leave the exit code at intact.
        EXPECT_EQ(file_exit_code(file), LIST_INTACT);
    }
}

TEST(Programs, BytesAfterTheEndAreCountedNotDamage) {
    Bytes data = game_system();
    // The size is taken before the extra bytes go in, because the reported length must stop at the
    // entry address and not at the end of the image.
    const size_t own = data.size();
    data.insert(data.end(), {0x12, 0x34, 0x56, 0x78, 0x9A});
    const std::vector<ProgramReport> programs = analyse(aligned_image(data));
    ASSERT_EQ(programs.size(), 1u);
    EXPECT_EQ(programs[0].length, own);
    EXPECT_EQ(programs[0].trailing_bytes, 5u);
    EXPECT_EQ(programs[0].state, STATE_INTACT);
    EXPECT_TRUE(has_problem(programs[0], "5 bytes after the end", false)) << problems_of(programs[0]);
}

// Bytes after the end that hold what only a program holds (a leader, a BASIC header, a sync
// byte and a SYSTEM header) are not noise: a program may be hidden there, and that is damage.
TEST(Programs, BytesAfterTheEndThatHoldAProgramAreDamage) {
    // The leader is followed by 3F where a sync byte would be 7F, so the search opens no new
    // section there. The leader stays among the bytes after the first program's end, where the
    // check has to notice it.
    Bytes leader(24, 0x55);
    leader.insert(leader.end(), {0x3F, 0x12, 0x9A});  // a sync byte that did not come through
    struct Case {
        const char* name;
        Bytes after;
        const char* found;  // nullptr: noise, a warning only
    };
    // The first byte, 12, sets a header off from the program's end. In the case with start bits,
    // 69 B4 DA 60 reads as 0 11010011 three times over, which is D3 D3 D3 with a 0 before each, so
    // the header must be found in that framing too.
    const Case cases[] = {
        {"noise", {0x12, 0x9A, 0x33, 0xC4, 0x07, 0xE1, 0x5B, 0x90}, nullptr},
        {"leader", leader, "a leader"},
        {"BASIC header", {0x12, 0xD3, 0xD3, 0xD3, 'X', 0x12}, "a BASIC header"},
        {"BASIC header with start bits", {0x12, 0x69, 0xB4, 0xDA, 0x60}, "a BASIC header"},
        {"SYSTEM header", {0x12, 0x7F, 0x55, 'G', 'A', 'M', 'E'}, "a SYSTEM header"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FileReport file;
        file.image = korvel_image({framed(hello_basic())});
        // This is the image offset of the first added byte, so it has to be taken before the
        // insertion.
        const size_t after = file.image.size();
        file.image.insert(file.image.end(), c.after.begin(), c.after.end());
        analyse_file(&file);
        ASSERT_EQ(file.programs.size(), 1u);
        const ProgramReport& p = file.programs[0];
        // The program is read in 9-bit groups and the added bytes are packed 8 bits each, so the
        // count need not equal the number added. The message below is therefore built from the
        // reported count.
        ASSERT_GT(p.trailing_bytes, 0u);
        ASSERT_EQ(p.problems.size(), 1u) << problems_of(p);
        const Problem& problem = p.problems[0];
        if (!c.found) {
            EXPECT_FALSE(problem.damage);
            EXPECT_EQ(p.state, STATE_INTACT);
            EXPECT_EQ(file_exit_code(file), LIST_INTACT);
            continue;
        }
        EXPECT_TRUE(problem.damage);
        EXPECT_EQ(problem.text, "a program may be hidden here: " + std::string(c.found) + " in the " +
                                    std::to_string(p.trailing_bytes) + " bytes after the end of the program");
        // It lies where the leader or header begins, not where the bytes after the end do.
        const size_t skip = c.after[0] == 0x12 ? 1 : 0;
        const uint32_t offset = image_offset_of(p, static_cast<uint32_t>(problem.byte));
        // The problem sits on a byte of the 9-bit reading, which can begin a few bits before the
        // image byte where the header or leader starts. The offset may therefore be that image
        // byte or the one before it.
        EXPECT_GE(offset + 1, after + skip);
        EXPECT_LE(offset, after + skip);
        EXPECT_EQ(p.state, STATE_DAMAGED);
        EXPECT_EQ(file_exit_code(file), LIST_DAMAGED);
        EXPECT_NE(text_report(file).find("damaged: a program may be hidden here: "), std::string::npos);
    }
}

TEST(Programs, UnknownData) {
    // The data begins with neither D3 nor 55, so it is taken for neither a BASIC nor a SYSTEM
    // program. It is still reported as one program of unknown type, not dropped.
    const std::vector<ProgramReport> programs = analyse(aligned_image({0x01, 0x02, 0x03, 0x04}));
    ASSERT_EQ(programs.size(), 1u);
    EXPECT_EQ(programs[0].type, TYPE_UNKNOWN);
    EXPECT_EQ(programs[0].state, STATE_UNKNOWN);
    FileReport file;
    file.image = aligned_image({0x01, 0x02, 0x03, 0x04});
    analyse_file(&file);
    // Data of unknown type gives the same exit code as damage, since nothing shows that it came
    // through whole.
    EXPECT_EQ(file_exit_code(file), LIST_DAMAGED);
    EXPECT_NE(text_report(file).find("first bytes: 01 02 03 04"), std::string::npos) << text_report(file);
}

}  // namespace
