// The lister of BASIC programs: the token table, and stored lines as LIST shows them.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "list/basic_listing.h"
#include "analysis/analysis_support.h"

using namespace korvel;
using namespace korvel_test;

namespace {

// Walks tokens 80 to FA, as k runs from 0 to 122, and checks each keyword both ways: keyword to
// stored bytes, then stored bytes back to text. FB, the apostrophe, is left to the last check
// because it is stored as three bytes.
TEST(Tokens, TableAgreesWithTheSynthesizersTokenizer) {
    for (unsigned k = 0; k < 123; ++k) {
        const uint8_t token = static_cast<uint8_t>(0x80 + k);
        const std::string keyword = tapesynth::basic_keyword(k);
        // Must stop the test on null, since the next line compares the pointer with a std::string,
        // which would read through it.
        ASSERT_NE(token_text(token), nullptr) << std::hex << unsigned(token);
        EXPECT_EQ(token_text(token), keyword) << std::hex << unsigned(token);
        const Bytes stored = tapesynth::tokenize_basic(keyword);
        // ELSE is stored with a colon in front, so k = 21 gives 3A 95, and listing those two bytes
        // must give ELSE alone.
        const Bytes want = token == 0x95 ? Bytes{0x3A, 0x95} : Bytes{token};
        EXPECT_EQ(stored, want) << keyword;
        EXPECT_EQ(list_text(stored.data(), stored.size()), keyword);
    }
    EXPECT_EQ(tapesynth::tokenize_basic("'"), (Bytes{0x3A, 0x93, 0xFB}));
}

TEST(Tokens, EntriesOfTheRomTable) {
    const struct {
        uint8_t token;
        const char* text;
    } cases[] = {{0x80, "END"},  {0x8D, "GOTO"},    {0x93, "REM"},  {0x95, "ELSE"}, {0xB2, "PRINT"},
                 {0xBC, "TAB("}, {0xC4, "STRING$"}, {0xCA, "THEN"}, {0xD1, "["},    {0xDD, "SQR"},
                 {0xF5, "VAL"},  {0xFA, "MID$"},    {0xFB, "'"}};
    for (const auto& c : cases) {
        ASSERT_NE(token_text(c.token), nullptr);
        EXPECT_STREQ(token_text(c.token), c.text);
    }
    // 7F and FC lie just outside the token range 80 to FB; a byte that is no token gives a null
    // pointer, not an empty string.
    for (uint8_t none : {0x00, 0x41, 0x7F, 0xFC, 0xFF}) EXPECT_EQ(token_text(none), nullptr) << unsigned(none);
}

// The same byte lists differently by context: B2 is PRINT in program text but {B2} inside a
// string, a remark or DATA. Only the colon directly before ELSE is dropped, so 3A 3A 95 keeps its
// first one.
TEST(Listing, LiteralTextAndSpecialForms) {
    const struct {
        Bytes stored;
        const char* listed;
    } cases[] = {
        {{0xB2, ' ', '"', 'A', 0xB2, '"', 0xB2}, "PRINT \"A{B2}\"PRINT"},  // strings as they are
        {{0x93, ' ', 'X', 0xB2, ':', 0x80}, "REM X{B2}:{80}"},             // REM to the end
        {{0x88, ' ', 'A', 0xB2, ':', 0xB2}, "DATA A{B2}:PRINT"},           // DATA to the colon
        {{0x88, '"', ':', 0xB2, '"', ':', 0x80}, "DATA\":{B2}\":END"},     // a colon in a string
        {{'A', 0xD5, '1', 0x3A, 0x93, 0xFB, 'X', 0xB2}, "A=1'X{B2}"},      // ' is :REM'
        {{0x8F, 'A', 0xCA, '1', 0x3A, 0x95, '2'}, "IFATHEN1ELSE2"},        // the colon before ELSE
        {{0x3A, 0x3A, 0x95}, ":ELSE"},                                     // a typed :ELSE
        {{'A', 0xFC, 0x0D, 0x7F}, "A{FC}{0D}{7F}"},                        // no token, not printable
    };
    for (const auto& c : cases) EXPECT_EQ(list_text(c.stored.data(), c.stored.size()), c.listed);
}

TEST(Listing, ProgramListsAsTyped) {
    const std::vector<ProgramReport> programs = analyse(korvel_image({framed(hello_basic())}));
    // The next check indexes the first program, so an empty result has to end the test here.
    ASSERT_EQ(programs.size(), 1u);
    EXPECT_EQ(basic_listing(programs[0]),
              (std::vector<std::string>{"10 REM KORVEL", "20 PRINT \"HELLO\";:GOTO 20", "30 IF A THEN 10 ELSE 20",
                                        "40 DATA 1,PRINT,3:END"}));
}

}  // namespace
