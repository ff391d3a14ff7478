#include "shell/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using korvel::command_tail;
using korvel::parse_command_line;
using korvel::parse_every_name;
using korvel::RunOptions;

namespace {

struct TailCase {
    const char* line;
    const char* tail;
};

TEST(CommandTail, SkipsProgramNameAndFollowingBlanks) {
    const TailCase cases[] = {
        {"korvel.exe tape.wav", "tape.wav"},
        {"korvel", ""},
        {"", ""},
        {"\"C:\\Program Files\\korvel.exe\"  \t tape.wav out", "tape.wav out"},
        {"\"C:\\my korvel.exe\"tape.wav", "tape.wav"},  // nothing needed after the quote
        {"\"unterminated name tape.wav", ""},           // to the end of the line
        {"korvel\x01\x02 \x1f-d x", "-d x"},            // control characters end the name
        {"k\xe9rvel.exe a", "a"},                       // bytes of 128 and above belong to it
        {"korvel   \"my tape\"", "\"my tape\""},
    };
    for (const TailCase& c : cases) EXPECT_EQ(command_tail(c.line), c.tail) << c.line;
}

bool lead_0x81(unsigned char b) { return b == 0x81; }

TEST(CommandTail, DoubleByteTrailIsNeverTheClosingQuote) {
    // 0x81 0x22 is one double-byte character: its second byte is not the closing quote.
    const std::string line = std::string("\"ab\x81\"c.exe\" tape");
    EXPECT_EQ(command_tail(line, lead_0x81), "tape");
    EXPECT_EQ(command_tail(line), "c.exe\" tape");
}

struct ParseCase {
    const char* tail;
    int names;
    const char* first;
    const char* second;
    bool debug;
};

TEST(ParseCommandLine, Table) {
    const ParseCase cases[] = {
        {"", 0, "", "", false},
        {"  \t  ", 0, "", "", false},
        {"-d /x", 0, "", "", false},
        {"-d", 0, "", "", true},
        {"\"\"", 1, "", "", false},
        {"-d in.wav", 1, "in.wav", "", true},
        {"in.wav /D", 1, "in.wav", "", true},
        {"-d in.wav -x", 1, "in.wav", "", false},
        {"-dx in.wav", 1, "in.wav", "", true},
        {"-xd in.wav", 1, "in.wav", "", false},
        {"-debug in.wav", 1, "in.wav", "", true},
        {"in.wav - ", 1, "in.wav", "", false},
        {"in.wav -d /", 1, "in.wav", "", false},
        {"in.wav /?", 1, "in.wav", "", false},
        {"-\xc4 in", 1, "in", "", false},  // only A to Z are folded
        {"one two three -d", 3, "one", "two", false},
        {"one two three four", 3, "one", "two", false},
        {"/in.wav", 0, "", "", false},
        {"\"/in.wav\"", 1, "/in.wav", "", false},
        {"\"my tape\"x", 2, "my tape", "x", false},
        {"\"my tape", 1, "my tape", "", false},
        {"a\"b c", 2, "a\"b", "c", false},  // quotes after the first character are ordinary
        {"a-d", 1, "a-d", "", false},
        {"in\x01.wav out", 2, "in\x01.wav", "out", false},
        {"in.wav\tout.cas", 2, "in.wav", "out.cas", false},
        {"\"D:\\rec\\tape.wav\" \"my out\" -D", 2, "D:\\rec\\tape.wav", "my out", true},
    };
    for (const ParseCase& c : cases) {
        const RunOptions o = parse_command_line(c.tail);
        EXPECT_EQ(o.name_count, c.names) << c.tail;
        if (c.names >= 1) {
            EXPECT_EQ(o.input_name, c.first) << c.tail;
        }
        if (c.names >= 2) {
            EXPECT_EQ(o.output_name, c.second) << c.tail;
        }
        EXPECT_EQ(o.debug_flag, c.debug) << c.tail;
    }
}

// Several recordings: the same words, read to the end of the tail.
TEST(ParseEveryName, PastTheThirdName) {
    const struct {
        const char* tail;
        std::vector<std::string> names;
        bool debug;
    } cases[] = {
        {"", {}, false},
        {"-d", {}, true},
        {"-d a.wav b.wav", {"a.wav", "b.wav"}, true},
        {"one two three four -d", {"one", "two", "three", "four"}, true},  // the flag after the third name too
        {"a -d b c -x d e", {"a", "b", "c", "d", "e"}, false},
        {"\"my tape.wav\"\"x.wav\" \"\" z", {"my tape.wav", "x.wav", "", "z"}, false},
        {"a\tb  c\x01d", {"a", "b", "c\x01d"}, false},
    };
    for (const auto& c : cases) {
        bool debug = !c.debug;
        EXPECT_EQ(parse_every_name(c.tail, &debug), c.names) << c.tail;
        EXPECT_EQ(debug, c.debug) << c.tail;
        // The first two names are those of the parse that stops at the third.
        const RunOptions o = parse_command_line(c.tail);
        if (c.names.size() >= 2) {
            EXPECT_EQ(o.input_name, c.names[0]) << c.tail;
            EXPECT_EQ(o.output_name, c.names[1]) << c.tail;
        }
    }
}

TEST(TailFromArguments, QuotesEmptyArgumentsAndBlanks) {
    const char* args1[] = {"korvel", "my tape.wav", "", "-d", "tab\there"};
    EXPECT_EQ(korvel::tail_from_arguments(5, args1), "\"my tape.wav\" \"\" -d \"tab\there\"");
    const char* args2[] = {"/usr/bin/korvel"};
    EXPECT_EQ(korvel::tail_from_arguments(1, args2), "");
    // What the parse sees is what a Windows start-up would have handed over.
    const char* args3[] = {"korvel", "", "out"};
    const RunOptions o = parse_command_line(korvel::tail_from_arguments(3, args3));
    EXPECT_EQ(o.name_count, 2);
    EXPECT_EQ(o.input_name, "");
    EXPECT_EQ(o.output_name, "out");
}

// Separate arguments on Linux: a word that begins with a slash is an absolute path and reaches
// the parse as a name; only the words that begin with a hyphen are options.
TEST(TailFromArguments, AbsolutePathsAreNames) {
    const struct {
        std::vector<const char*> args;
        int names;
        const char* input;
        const char* output;
        bool debug;
    } cases[] = {
        {{"/home/me/tape.wav"}, 1, "/home/me/tape.wav", "", false},
        {{"-d", "/home/me/tapes/side a.wav", "/media/usb/out.cas"},
         2,
         "/home/me/tapes/side a.wav",
         "/media/usb/out.cas",
         true},
        {{"/d"}, 1, "/d", "", false},
        {{"/data/t.wav", "/x"}, 2, "/data/t.wav", "/x", false},
        {{"-d", "/x.wav"}, 1, "/x.wav", "", true},  // /x would have turned the flag off
        {{"/a", "-D", "b"}, 2, "/a", "b", true},
        {{"/", "-x"}, 1, "/", "", false},
        {{"\"/quoted\""}, 1, "/quoted", "", false},  // quotes in the argument still work
    };
    for (const auto& c : cases) {
        std::vector<const char*> argv = {"korvel"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const std::string tail = korvel::tail_from_arguments(static_cast<int>(argv.size()), argv.data());
        const RunOptions o = parse_command_line(tail);
        EXPECT_EQ(o.name_count, c.names) << tail;
        EXPECT_EQ(o.input_name, c.input) << tail;
        if (c.names >= 2) {
            EXPECT_EQ(o.output_name, c.output) << tail;
        }
        EXPECT_EQ(o.debug_flag, c.debug) << tail;
    }
}

}  // namespace
