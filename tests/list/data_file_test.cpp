// A BASIC data file (PRINT #-1) in korvel-list: one line of the table and one JSON object for all
// its records, and --extract's .txt (a line per record) and .cas (every record, each with its
// leader and sync), from tape images and from a 1500-baud recording.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analysis/analysis_support.h"
#include "analysis/file_analysis.h"
#include "list/extract.h"
#include "list/list_run.h"
#include "list/report.h"

using namespace korvel;
using namespace korvel_test;

namespace {

// The sizes and counts the tests expect follow from these three texts: 11, 16 and 3 characters,
// and 3, 2 and 1 items. The comma inside the quotes of the second text does not separate items, so
// a count of 7 in place of 6 would mean the quotes were ignored.
const std::vector<std::string> TEXTS = {" 1 , 2 , 3 ", "\"SMITH, JOHN\",42", "USA"};

// The order matters to the tests that index the sections: programs[0] is the BASIC program,
// programs[1] to programs[3] are the records in the order of TEXTS, and programs[4] is the SYSTEM
// program. The programs at both ends show where the data file begins and stops.
std::vector<tapesynth::Program> records_between_programs() {
    std::vector<tapesynth::Program> programs = {framed(hello_basic())};
    for (const std::string& t : TEXTS) programs.push_back(framed(record(t)));
    programs.push_back(framed(game_system()));
    return programs;
}

// The image is handed over in memory. The path still counts for the extraction tests, as the names
// of the extracted files are built from it: "dir/tape.cas" gives "tape-1.txt".
FileReport image_file(const std::string& path, const Bytes& image) {
    FileReport file;
    file.path = path;
    file.image = image;
    analyse_file(&file);
    return file;
}

// The line of the table whose first column is `number` (of one digit: the table's lines begin
// with two blanks, the lines below them with more), and the line after it.
std::string row_of(const std::string& report, const std::string& number, std::string* details) {
    // The newline and exactly two blanks tie the match to the start of a table line: a line
    // indented further has a blank where the digit must be. When there is no such line the result
    // is empty and *details keeps what it held.
    const std::string start = "\n  " + number + " ";
    const size_t at = report.find(start);
    if (at == std::string::npos) return "";
    // `at` is the newline before the row, so the search for the row's end starts one past it; from
    // `at` itself it would find that same newline.
    const size_t end = report.find('\n', at + 1);
    *details = report.substr(end + 1, report.find('\n', end + 1) - end - 1);
    return report.substr(at + 1, end - at - 1);
}

// The words of a line, split at blanks.
std::vector<std::string> words(const std::string& line) {
    std::vector<std::string> out;
    size_t at = 0;
    // After the last word `end` is npos: substr then takes the rest of the line, and the next
    // search from npos finds nothing, which ends the loop. Runs of blanks give no empty words, so
    // an empty column simply disappears from the result.
    while ((at = line.find_first_not_of(' ', at)) != std::string::npos) {
        const size_t end = line.find(' ', at);
        out.push_back(line.substr(at, end - at));
        at = end;
    }
    return out;
}

TEST(DataFile, OneLineOfTheTable) {
    const Bytes image = korvel_image(records_between_programs());
    const FileReport file = image_file("tape.cas", image);
    // The analysis keeps a section for each record, five in all, while the report counts three
    // programs, because the three records share one number.
    ASSERT_EQ(file.programs.size(), 5u);
    const std::string report = text_report(file);
    EXPECT_NE(report.find("tape image, 3 programs in " + std::to_string(image.size()) + " image bytes"),
              std::string::npos)
        << report;
    std::string details;
    const std::string row = row_of(report, "2", &details);
    // #, offset, framing (two words), type, bytes, baud, state: the name column is empty.
    const std::string offset = std::to_string(file.programs[1].section.leader_bit / 8);
    // Each record takes one byte more than its text: 11 + 16 + 3 + 3 = 33. The same extra byte
    // makes the sizes (12), (17) and (4) in the details below.
    const std::string bytes = std::to_string(TEXTS[0].size() + TEXTS[1].size() + TEXTS[2].size() + 3);
    EXPECT_EQ(words(row), (std::vector<std::string>{"2", offset, "start", "bit", "data", bytes, "1500", "intact"}))
        << report;
    const std::string second = std::to_string(file.programs[2].section.leader_bit / 8);
    const std::string third = std::to_string(file.programs[3].section.leader_bit / 8);
    EXPECT_EQ(words(details), (std::vector<std::string>{"3", "records,", "6", "items:", offset, "(12),", second,
                                                        "(17),", third, "(4)"}))
        << report;
    // The SYSTEM program is the fifth section but has number 3, and there is no row 4: the second
    // and third records use up no numbers.
    EXPECT_NE(row_of(report, "3", &details).find("SYSTEM"), std::string::npos) << report;
    EXPECT_EQ(row_of(report, "4", &details), "") << report;
}

TEST(DataFile, ADamagedRecordsProblemUnderItsFile) {
    std::vector<tapesynth::Program> programs = {framed(record("A,B")), framed(record("CDEFGHI\xC1"))};
    const FileReport file = image_file("tape.cas", korvel_image(programs));
    const std::string report = text_report(file);
    std::string details;
    const std::vector<std::string> row = words(row_of(report, "1", &details));
    ASSERT_FALSE(row.empty()) << report;
    EXPECT_EQ(row.back(), "damaged");
    const uint32_t offset = image_offset_of(file.programs[1], 7);
    EXPECT_NE(report.find("damaged: record 2: a byte of the record is not text: {C1} (byte 7, image offset " +
                          std::to_string(offset) + ")"),
              std::string::npos)
        << report;
    EXPECT_EQ(file_exit_code(file), LIST_DAMAGED);
}

TEST(DataFile, JsonObject) {
    const Bytes image = korvel_image(records_between_programs());
    const FileReport file = image_file("tape.cas", image);
    const std::string json = json_report(file, JsonExtras());
    const std::string second = std::to_string(file.programs[2].section.leader_bit / 8);
    // One "type" for each numbered object, so the records inside the data file must not carry a
    // type of their own.
    EXPECT_EQ(count_of_text(json, "\"type\": "), 3u) << json;
    // The text stops where the array of records opens, so it pins the fields of the whole file:
    // offset and sync are those of the first record, length (33) and items (6) are sums over all
    // three.
    const std::string expected =
        "{\"number\": 2, \"offset\": " + std::to_string(file.programs[1].section.leader_bit / 8) +
        ", \"sync_offset\": " + std::to_string(file.programs[1].section.sync_bit / 8) +
        ", \"sync_bit\": " + std::to_string(file.programs[1].section.sync_bit) +
        ", \"speed\": 1500, \"framing\": \"start_bit\", \"type\": \"data\", \"name\": \"\", \"length\": 33"
        ", \"state\": \"intact\", \"last_byte_cut\": false, \"trailing_bytes\": 0, \"framing_errors\": 0"
        ", \"records\": 3, \"data\": {\"items\": 6, \"records\": [";
    EXPECT_NE(json.find(expected), std::string::npos) << json;
    EXPECT_NE(json.find("{\"record\": 2, \"offset\": " + second +
                        ", \"sync_offset\": " + std::to_string(file.programs[2].section.sync_bit / 8)),
              std::string::npos)
        << json;
    EXPECT_NE(json.find("\"text\": \"\\\"SMITH, JOHN\\\",42\"}"), std::string::npos) << json;
    EXPECT_NE(json.find("{\"number\": 3, "), std::string::npos) << json;
}

// A 1500-baud recording through korvel-list's reading: the same records, each with its times,
// and the file's line from the first record's leader to the last one's end.
TEST(DataFile, RecordingWithTimes) {
    TempDir dir;
    const std::vector<tapesynth::Program> programs = records_between_programs();
    write_file(dir.file("tape.wav"), tapesynth::synthesize_wav(programs, tapesynth::Options()));
    const FileReport file = read_list_file(dir.file("tape.wav"), true, MemoryHooks());
    ASSERT_EQ(file.error, "");
    ASSERT_EQ(file.programs.size(), 5u);
    for (size_t k = 1; k <= 3; ++k) {
        EXPECT_EQ(file.programs[k].type, TYPE_DATA);
        EXPECT_EQ(file.programs[k].state, STATE_INTACT);
        // The times are dereferenced further down, so a missing one has to end the test here.
        ASSERT_NE(times_for(file, k), nullptr);
    }
    const uint32_t rate = file.format.sample_rate;
    const std::string report = text_report(file);
    std::string details;
    const std::vector<std::string> row = words(row_of(report, "2", &details));
    // A row from an image has 8 words; a recording adds leader, sync and end times after the baud,
    // at 7, 8 and 9. The assertion also keeps those indexes within the row.
    ASSERT_EQ(row.size(), 11u) << report;
    EXPECT_EQ(row[7], format_time(times_for(file, 1)->leader_frame, rate)) << report;
    EXPECT_EQ(row[8], format_time(times_for(file, 1)->sync_frame, rate)) << report;
    EXPECT_EQ(row[9], format_time(times_for(file, 3)->end_frame, rate)) << report;
    const std::string json = json_report(file, JsonExtras());
    // k is both the record's number and its index in file.programs, which agree only because
    // exactly one program comes before the records.
    for (size_t k = 1; k <= 3; ++k) {
        const ProgramTimes* t = times_for(file, k);
        EXPECT_NE(json.find("\"record\": " + std::to_string(k) +
                            ", \"offset\": " + std::to_string(file.programs[k].section.leader_bit / 8)),
                  std::string::npos);
        EXPECT_NE(json.find("\"times\": {\"leader\": \"" + format_time(t->leader_frame, rate) + "\", \"sync\": \"" +
                            format_time(t->sync_frame, rate) + "\", \"end\": \"" + format_time(t->end_frame, rate) +
                            "\"}, \"text\": "),
                  std::string::npos)
            << json;
    }
}

// The pointer leads into x.files, so the Extraction must outlive it; a temporary one would leave
// it dangling.
const ExtractedFile* file_named(const Extraction& x, const std::string& name) {
    for (const ExtractedFile& f : x.files) {
        if (f.name == name) return &f;
    }
    return nullptr;
}

// The extracted files: the .txt a line per record; the .cas every record with its leader and
// sync at the tape's speed (or the one asked for), byte for byte the image the machine would
// make of them alone, which reads back as the same data file.
TEST(DataFile, ExtractedTextAndTape) {
    std::vector<tapesynth::Program> records;
    Bytes slow;
    // The 500-baud tape is the records' separate images laid end to end; korvel_image below takes
    // all the records at once.
    for (const std::string& t : TEXTS) {
        records.push_back(framed(record(t)));
        const Bytes s = slow_image(record(t));
        slow.insert(slow.end(), s.begin(), s.end());
    }
    const Bytes fast = korvel_image(records);
    std::string text;
    for (const std::string& t : TEXTS) text += t + "\n";
    // `speed` matters only when keep_speed is false: the second case passes SPEED_1500 and still
    // expects the 500-baud image.
    const struct {
        const char* what;
        Bytes tape;
        bool keep_speed;
        Speed speed;
        Bytes cas;
    } cases[] = {
        {"1500 baud", korvel_image(records_between_programs()), true, SPEED_1500, fast},
        {"500 baud", slow, true, SPEED_1500, slow},
        {"500 baud written at 1500", slow, false, SPEED_1500, fast},
        {"1500 baud written at 500", fast, false, SPEED_500, slow},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const FileReport file = image_file("dir/tape.cas", c.tape);
        const Extraction x = extract_programs(file, c.keep_speed, c.speed);
        // Only the first tape has a BASIC program ahead of the records, which makes the data file
        // number 2; the other tapes begin with a record, so it is number 1.
        const std::string stem = file.programs[0].type == TYPE_DATA ? "tape-1" : "tape-2";
        const ExtractedFile* txt = file_named(x, stem + ".txt");
        const ExtractedFile* cas = file_named(x, stem + ".cas");
        ASSERT_NE(txt, nullptr);
        ASSERT_NE(cas, nullptr);
        EXPECT_EQ(std::string(txt->bytes.begin(), txt->bytes.end()), text);
        EXPECT_EQ(cas->bytes, c.cas);
        const FileReport back = image_file("back.cas", cas->bytes);
        // The written tape must come back as three sections that again share number 1; separate
        // numbers would mean the records were no longer joined into one file.
        ASSERT_EQ(back.programs.size(), 3u);
        for (const ProgramReport& p : back.programs) {
            EXPECT_EQ(p.type, TYPE_DATA);
            EXPECT_EQ(p.number, 1u);
            EXPECT_EQ(p.state, STATE_INTACT);
        }
        EXPECT_EQ(file_named(x, stem + ".bin"), nullptr);
    }
}

// The bad byte does not end the extraction: the text shows it as {C1} and goes on with ",IJ",
// while the .cas keeps the raw byte and so equals the source image. Both names carry "-damaged",
// although the first record is intact.
TEST(DataFile, DamagedExtractedAsFarAsItGoes) {
    const FileReport file = image_file("t.cas", korvel_image({framed(record("A,B")), framed(record("CDEFGH\xC1,IJ"))}));
    const Extraction x = extract_programs(file, true, SPEED_1500);
    ASSERT_EQ(x.files.size(), 2u);
    EXPECT_EQ(x.files[0].name, "t-1-damaged.cas");
    EXPECT_EQ(x.files[1].name, "t-1-damaged.txt");
    EXPECT_EQ(std::string(x.files[1].bytes.begin(), x.files[1].bytes.end()), "A,B\nCDEFGH{C1},IJ\n");
    EXPECT_EQ(x.files[0].bytes, korvel_image({framed(record("A,B")), framed(record("CDEFGH\xC1,IJ"))}));
}

}  // namespace
