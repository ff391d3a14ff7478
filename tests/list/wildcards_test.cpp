// korvel-list's own expansion of `*` and `?` on Windows.
#include "list/wildcards.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

using korvel::expand_wildcards;
using korvel::matches_wildcards;

namespace {

// The pattern has to cover the whole name, ASCII case is ignored, and a question mark takes
// exactly one UTF-8 character, not one byte.
TEST(Wildcards, Match) {
    const struct {
        const char* pattern;
        const char* name;
        bool match;
    } cases[] = {
        {"*.wav", "tape.wav", true},
        {"*.wav", "TAPE.WAV", true},
        {"*.wav", "tape.wave", false},
        {"*.wav", ".wav", true},
        {"*.wav", "tape.wav.bak", false},
        {"*.wav", "a.wav.wav", true},  // the star takes one more character on a mismatch
        {"t?pe.wav", "tape.wav", true},
        {"t?pe.wav", "tpe.wav", false},
        {"t?pe.wav", "taape.wav", false},
        {"?", "\xe3\x83\x86", true},  // one character of three bytes
        {"??", "\xe3\x83\x86", false},
        {"*", "", true},
        {"", "", true},
        {"a*b*c", "axxbyyc", true},
        {"a*b*c", "axxbyy", false},
        {"**?", "x", true},
        {"side ?.wav", "side 1.wav", true},
    };
    for (const auto& c : cases) EXPECT_EQ(matches_wildcards(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
}

TEST(Wildcards, Expand) {
    // Keys are the folder part as typed, with its closing backslash or colon; the empty key stands
    // for a pattern without a folder. Names are out of order so that the sorting of the results
    // shows.
    const std::map<std::string, std::vector<std::string>> folders = {
        {"", {"b.wav", "\xe3\x83\x86.wav", "A.wav", "c.cas", "a.WAV"}},
        {"tapes\\", {"t2.wav", "t1.wav"}},
        {"C:", {"x.wav"}},
    };
    int listed = 0;
    // Stands in for the real directory listing: an unknown folder returns false and leaves the
    // names untouched, and every call is counted.
    const auto list = [&](const std::string& folder, std::vector<std::string>* names) {
        ++listed;
        const auto found = folders.find(folder);
        if (found == folders.end()) return false;
        *names = found->second;
        return true;
    };
    // Matches come back with the typed folder part in front: "C:*.wav" lists "C:", matches "x.wav"
    // and gives "C:x.wav". Each argument is expanded in its own place, so options and plain names
    // keep their order.
    const struct {
        std::vector<std::string> args;
        std::vector<std::string> out;
    } cases[] = {
        {{"*.wav"}, {"A.wav", "a.WAV", "b.wav", "\xe3\x83\x86.wav"}},
        {{"--json", "tapes\\t?.wav", "c.cas"}, {"--json", "tapes\\t1.wav", "tapes\\t2.wav", "c.cas"}},
        {{"C:*.wav"}, {"C:x.wav"}},
        {{"*.bas"}, {"*.bas"}},                    // nothing matches: as typed
        {{"nowhere\\*.wav"}, {"nowhere\\*.wav"}},  // a folder that cannot be read
        {{"t*\\x.wav"}, {"t*\\x.wav"}},            // a wildcard in the folder part
        {{"-x", "out*"}, {"-x", "out*"}},
        {{"--hex", "1", "*.cas"}, {"--hex", "1", "c.cas"}},
    };
    for (const auto& c : cases) EXPECT_EQ(expand_wildcards(c.args, list), c.out) << c.args.back();
    // The cases above have raised the counter, so it starts again from zero here.
    listed = 0;
    expand_wildcards({"tape.wav", "-d", "x"}, list);
    EXPECT_EQ(listed, 0);  // no wildcard, no listing
}

}  // namespace
