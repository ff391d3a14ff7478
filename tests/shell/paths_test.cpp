/*
 * Checks how path text is split into drive, directory, base name and extension, how those parts
 * are joined again, and how a command line becomes a run's input and output names. The tables
 * compare exact text, so the kind of slash and a lone dot matter. No file is touched: folders are
 * simulated by a function handed to the output side.
 */
#include "shell/paths.h"

#include <gtest/gtest.h>

#include <vector>

using namespace korvel;

namespace {

// Joined in order, the four expected parts give back the name: separators stay with the directory
// and the dot with the extension.
struct SplitCase {
    const char* name;
    const char* drive;
    const char* dir;
    const char* base;
    const char* ext;
};

TEST(SplitPath, Table) {
    const SplitCase cases[] = {
        {"tape", "", "", "tape", ""},
        {"tape.wav", "", "", "tape", ".wav"},
        {"tape.wav.bak", "", "", "tape.wav", ".bak"},
        {"tape.", "", "", "tape", "."},
        {"old.dir\\tape", "", "old.dir\\", "tape", ""},
        {".\\tape", "", ".\\", "tape", ""},
        {"C:tape", "C:", "", "tape", ""},
        {"D:\\rec\\tape.wav", "D:", "\\rec\\", "tape", ".wav"},
        {"a/b\\c.x", "", "a/b\\", "c", ".x"},
        {"dir/", "", "dir/", "", ""},
        {".wav", "", "", "", ".wav"},
        {"", "", "", "", ""},
        {":x", "", "", ":x", ""},
        {"C:", "C:", "", "", ""},
    };
    for (const SplitCase& c : cases) {
        const PathParts p = split_path(c.name);
        EXPECT_EQ(p.drive, c.drive) << c.name;
        EXPECT_EQ(p.dir, c.dir) << c.name;
        EXPECT_EQ(p.base_name, c.base) << c.name;
        EXPECT_EQ(p.ext, c.ext) << c.name;
    }
}

bool lead_0x81(unsigned char b) { return b == 0x81; }

TEST(SplitPath, DoubleByteTrailIsNoSeparatorOrDot) {
    // Each 0x81 is followed by a byte that looks like a separator or a dot. Read bytewise, the
    // last backslash ends the directory; with the lead-byte test, 0x81 and its follower form one
    // character, so only the backslash after "dir" splits and no extension is left.
    const std::string name = "dir\\a\x81\\b\x81.c";
    const PathParts single = split_path(name);
    EXPECT_EQ(single.dir, "dir\\a\x81\\");
    EXPECT_EQ(single.ext, ".c");
    const PathParts dbcs = split_path(name, lead_0x81);
    EXPECT_EQ(dbcs.dir, "dir\\");
    EXPECT_EQ(dbcs.base_name, "a\x81\\b\x81.c");
    EXPECT_EQ(dbcs.ext, "");
}

TEST(SplitPath, LongComponentsAreCutTo255) {
    const std::string long_dir = std::string(300, 'd') + "\\";
    // The directory is 301 characters with its backslash, so the cut drops the backslash too. The
    // extension's dot counts towards its 255, leaving room for 254 letters.
    const PathParts p = split_path(long_dir + std::string(400, 'b') + "." + std::string(300, 'e'));
    EXPECT_EQ(p.dir, std::string(255, 'd'));
    EXPECT_EQ(p.base_name, std::string(255, 'b'));
    EXPECT_EQ(p.ext, "." + std::string(254, 'e'));
    // The cut directory has lost its separator and gets a backslash when joined...
    EXPECT_EQ(join_path(p), std::string(255, 'd') + "\\" + std::string(255, 'b') + "." + std::string(254, 'e'));
    // ...unless its 255th character is a separator itself.
    const PathParts q = split_path(std::string(254, 'd') + "/" + std::string(10, 'x') + "\\f");
    // The directory was 254 + 1 + 10 + 1 = 266 characters; the cut falls right after the slash, so
    // joining adds nothing.
    EXPECT_EQ(q.dir.size(), 255u);
    EXPECT_EQ(join_path(q), q.dir + "f");
}

TEST(JoinPath, AddsOnlyWhatIsMissing) {
    // A missing dot is added, but no separator follows a bare drive, since "C:\tape.wav" would
    // name a different place.
    EXPECT_EQ(join_path(PathParts{"C:", "", "tape", "wav"}), "C:tape.wav");
    // Only the drive's first character is used, and the colon is supplied.
    EXPECT_EQ(join_path(PathParts{"Cx", "dir", "tape", ".wav"}), "C:dir\\tape.wav");
    EXPECT_EQ(join_path(PathParts{"", "dir/", "", ""}), "dir/");
    EXPECT_EQ(join_path(PathParts{"", "", "", ""}), "");
}

struct PathCase {
    const char* tail;
    const char* in;
    const char* out;
};

// The folder test reaches only the output name; the input name is worked out without it.
void expect_paths(const std::vector<PathCase>& cases, const FolderTest& folders = FolderTest()) {
    for (const PathCase& c : cases) {
        const RunOptions o = parse_command_line(c.tail);
        EXPECT_EQ(input_path(o), c.in) << c.tail;
        EXPECT_EQ(output_path(o, nullptr, folders), c.out) << c.tail;
    }
}

TEST(RunPaths, InputAndOutput) {
    // An input without an extension gets .wav, and a lone dot counts as an extension, so "tape."
    // stays. The default output keeps the input's drive and directory and swaps only the last
    // extension. An output that is given stands by itself: "out" does not move to D:\rec. A third
    // name is ignored.
    expect_paths({
        {"tape", "tape.wav", "tape.cas"},
        {"tape.WAV", "tape.WAV", "tape.cas"},
        {"tape.wav.bak", "tape.wav.bak", "tape.wav.cas"},
        {"tape.", "tape.", "tape.cas"},
        {"old.dir\\tape", "old.dir\\tape.wav", "old.dir\\tape.cas"},
        {".\\tape", ".\\tape.wav", ".\\tape.cas"},
        {"C:tape", "C:tape.wav", "C:tape.cas"},
        {"\"\"", ".wav", ".cas"},
        {"D:\\rec\\tape.wav out", "D:\\rec\\tape.wav", "out.cas"},
        {"D:\\rec\\tape.wav out.bin", "D:\\rec\\tape.wav", "out.bin"},
        {"D:\\rec\\tape.wav \"my out\"", "D:\\rec\\tape.wav", "my out.cas"},
        {"rec/tape.wav sub/x.", "rec/tape.wav", "sub/x."},
        {"a b c", "a.wav", "b.cas"},
    });
}

// The folders this test's file system holds, as the run's folder test would find them.
bool is_test_folder(const std::string& path) {
    // Matches exact text, so "out/" is not in the list and its case below rests on the trailing
    // separator alone.
    for (const char* folder : {"out", "D:\\cas", "C:", ".", "tapes/old.dir", "sub/"})
        if (path == folder) return true;
    return false;
}

TEST(RunPaths, AnOutputThatIsAFolderGetsTheDefaultNameInIt) {
    FolderTest folders;
    folders.is_folder = is_test_folder;
    // Set explicitly so that the expected names are the same on every system.
    folders.separator = '\\';
    expect_paths(
        {
            // A separator at the end means a folder, whether it is there or not.
            {"in.wav out/", "in.wav", "out/in.cas"},
            {"D:\\rec\\tape.wav D:\\new\\", "D:\\rec\\tape.wav", "D:\\new\\tape.cas"},
            {"rec/tape.wav.bak \"/\"", "rec/tape.wav.bak", "/tape.wav.cas"},
            {"C:tape -d sub/", "C:tape.wav", "sub/tape.cas"},
            // An existing folder named without one.
            {"rec/tape.wav out", "rec/tape.wav", "out\\tape.cas"},
            {"tape D:\\cas", "tape.wav", "D:\\cas\\tape.cas"},
            {"tape .", "tape.wav", ".\\tape.cas"},
            {"tape tapes/old.dir", "tape.wav", "tapes/old.dir\\tape.cas"},
            {"tape C:", "tape.wav", "C:tape.cas"},
            // Names that are no folders keep their meaning.
            {"tape outside", "tape.wav", "outside.cas"},
            {"tape out.bin", "tape.wav", "out.bin"},
            {"tape \"\"", "tape.wav", ".cas"},
            {"tape", "tape.wav", "tape.cas"},
        },
        folders);
    // The separator added is the one the system's names use.
    folders.separator = '/';
    // Only the input's base name moves into the folder; its own directory "x/" is dropped.
    EXPECT_EQ(output_path(parse_command_line("x/tape.wav out"), nullptr, folders), "out/tape.cas");
}

TEST(RunPaths, LongNamesAreKeptWhole) {
    // Components are cut at 255, but the joined path has no limit of its own.
    const std::string name = std::string(200, 'd') + "/" + std::string(200, 'n');
    // Each part has 200 or 201 characters, under the cut, while the whole name has 401.
    RunOptions o = parse_command_line(name);
    EXPECT_EQ(input_path(o), name + ".wav");
    EXPECT_EQ(output_path(o), name + ".cas");
    // Guards the test itself: a name within the limit would prove nothing.
    EXPECT_GT(input_path(o).size(), MAX_PATH_TEXT);
}

}  // namespace
