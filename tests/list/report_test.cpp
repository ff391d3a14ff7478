// korvel-list's report: the exit code of a file and the hex dump.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "analysis/file_analysis.h"
#include "list/report.h"
#include "analysis/analysis_support.h"

using namespace korvel;
using namespace korvel_test;

namespace {

TEST(Programs, ExitCodes) {
    FileReport intact;
    intact.image = korvel_image({framed(hello_basic()), framed(game_system())});
    analyse_file(&intact);
    EXPECT_EQ(file_exit_code(intact), LIST_INTACT);
    FileReport empty;
    analyse_file(&empty);
    EXPECT_EQ(file_exit_code(empty), LIST_DAMAGED);
    FileReport unreadable;
    unreadable.error = "Unable to open file!";
    EXPECT_EQ(file_exit_code(unreadable), LIST_UNREADABLE);
    // A leader without its program: a program lost, at the end of an image or in a recording.
    FileReport image_lone = intact;
    image_lone.image.insert(image_lone.image.end(), 100, 0x55);
    analyse_file(&image_lone);
    ASSERT_GE(image_lone.lone_leader, 0);
    EXPECT_EQ(file_exit_code(image_lone), LIST_DAMAGED);
    FileReport recording_lone = intact;
    recording_lone.scan.programs.resize(3);
    recording_lone.scan.programs[0].synced = recording_lone.scan.programs[1].synced = true;
    EXPECT_EQ(file_exit_code(recording_lone), LIST_DAMAGED);
    recording_lone.scan.programs[2].synced = true;
    EXPECT_EQ(file_exit_code(recording_lone), LIST_INTACT);
}

TEST(Report, HexDump) {
    Bytes bytes;
    // Eighteen bytes, 0x40 to 0x51, make one full row of sixteen and a second row of two.
    for (int i = 0; i < 18; ++i) bytes.push_back(static_cast<uint8_t>(0x40 + i));
    // A carriage return in place of the letter A must show as a dot in the text column.
    bytes[1] = 0x0D;
    const std::vector<std::string> lines = hex_dump(bytes);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "0000  40 0D 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F  |@.BCDEFGHIJKLMNO|");
    EXPECT_EQ(lines[1], "0010  50 51" + std::string(14 * 3, ' ') + "  |PQ|");
}

}  // namespace

// What the state column says of a program korvel-list --rescue gave: by the pass and how, and
// the state its report holds (a reading called intact whose report is not says the report's).
TEST(Report, RescuedState) {
    const struct {
        PassKind kind;
        int channel;
        RescueHow how;
        int agreeing;
        ProgramState state;
        const char* text;
    } CASES[] = {
        {PASS_EXACT, -1, RESCUE_INTACT, 1, STATE_INTACT, "intact"},
        {PASS_EXACT, -1, RESCUE_INTACT, 3, STATE_INTACT, "intact, verified by 3 passes"},
        {PASS_CONDITIONED, -1, RESCUE_INTACT, 1, STATE_INTACT, "recovered by rescue (conditioned)"},
        {PASS_SHELF, 1, RESCUE_INTACT, 2, STATE_INTACT,
         "recovered by rescue (high-frequency shelf, right channel), verified by 2 passes"},
        {PASS_INVERTED, -1, RESCUE_VOTED, 3, STATE_INTACT, "recovered by rescue (voted by 3 passes)"},
        {PASS_LOW_PASS, -1, RESCUE_UNCERTAIN, 2, STATE_UNCERTAIN, "uncertain"},
        {PASS_CONDITIONED, -1, RESCUE_DISPUTED, 1, STATE_DAMAGED, "damaged (passes read it intact with other bytes)"},
        {PASS_EXACT, -1, RESCUE_DAMAGED, 1, STATE_DAMAGED, "damaged"},
        {PASS_CONDITIONED, -1, RESCUE_INTACT, 1, STATE_DAMAGED, "damaged"},
    };
    for (const auto& c : CASES) {
        RescuedProgram p;
        p.pass.kind = c.kind;
        p.pass.channel = c.channel;
        p.how = c.how;
        p.agreeing = c.agreeing;
        EXPECT_EQ(rescued_state(p, c.state), c.text);
    }
}
