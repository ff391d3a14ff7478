// korvel-list's command line: --rescue anywhere among the other options, with the listing and
// with --extract alike, and what is not a usable command line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "list/list_command_line.h"

using korvel::ListOptions;
using korvel::parse_list_arguments;

// Runs a table of argument lists through parse_list_arguments and compares the resulting options
// with each row's expected values. The rows move --rescue before, between and after the other
// arguments, and also place it where it must count as a folder or file name. The usage text is
// then searched for the option.
TEST(ListCommandLine, RescueWithTheOtherOptions) {
    const struct {
        std::vector<std::string> args;
        bool rescue;
        bool extract;
        bool json;
        // Stays 0 in the rows without --basic; "--basic 2" gives 2.
        uint32_t listing;
        std::vector<std::string> files;
        const char* error;
    } CASES[] = {
        {{"--rescue", "a.wav"}, true, false, false, 0, {"a.wav"}, ""},
        {{"a.wav", "--rescue", "b.wav"}, true, false, false, 0, {"a.wav", "b.wav"}, ""},
        {{"--json", "--rescue", "a.wav"}, true, false, true, 0, {"a.wav"}, ""},
        {{"a.wav", "--basic", "2", "--rescue"}, true, false, false, 2, {"a.wav"}, ""},
        {{"--rescue", "--extract", "out", "a.wav"}, true, true, false, 0, {"a.wav"}, ""},
        {{"--extract", "out", "--speed", "500", "a.wav", "--rescue"}, true, true, false, 0, {"a.wav"}, ""},
        {{"-x", "--rescue", "a.wav"}, false, true, false, 0, {"a.wav"}, ""},  // the folder is named --rescue
        {{"a.wav"}, false, false, false, 0, {"a.wav"}, ""},
        {{"--", "--rescue"}, false, false, false, 0, {"--rescue"}, ""},
        {{"--rescue"}, true, false, false, 0, {}, "no file named"},
        {{"--rescued", "a.wav"}, false, false, false, 0, {}, "unknown option --rescued"},
        {{"--rescue", "--extract", "out", "--json", "a.wav"},
         true,
         true,
         true,
         0,
         {"a.wav"},
         "--extract goes with neither --json, --basic nor --hex"},
    };
    for (const auto& c : CASES) {
        std::string what;
        for (const std::string& a : c.args) what += a + " ";
        // The expectations don't stop the loop, so this trace tells which row failed.
        SCOPED_TRACE(what);
        const ListOptions o = parse_list_arguments(c.args);
        EXPECT_EQ(o.error, c.error);
        // A refused command line that yields no files is checked for its message alone; one that
        // still has files goes on to the comparisons below.
        if (!o.error.empty() && o.files.empty()) continue;
        EXPECT_EQ(o.rescue, c.rescue);
        EXPECT_EQ(o.extract, c.extract);
        EXPECT_EQ(o.json, c.json);
        EXPECT_EQ(o.listing_program, c.listing);
        EXPECT_EQ(o.files, c.files);
    }
    // The option is in the usage text: on its lines and with what it does.
    const std::string usage = korvel::LIST_USAGE;
    EXPECT_NE(usage.find("[--hex N] [--rescue] FILE..."), std::string::npos);
    EXPECT_NE(usage.find("[--speed 1500|500|250] [--rescue] FILE..."), std::string::npos);
    // The line break and the spaces match only a description line that starts with the option, not
    // the bracketed [--rescue] searched for above.
    EXPECT_NE(usage.find("\n  --rescue  "), std::string::npos);
}
