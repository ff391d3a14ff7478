/*
 * Turns the way a run ended into the words, title, box style and exit code that the user gets.
 * Three constant tables hold the texts, each indexed directly by its enumerator, and checks at
 * compile time keep their order in step with the enumerations. A caller picks a row or a line,
 * fill_pattern puts the values into its placeholders, and report_outcome passes the finished text
 * to the platform's box and returns the row's exit code. Nothing here changes after start-up, so
 * the functions can be called in any order.
 */
#include "outcomes.h"

#include <cstdio>

#include "version.h"

namespace korvel {

// clang-format off
const char* const ABOUT_TEXT =
    "korvel TRS-80 highspeed cassette converter " KORVEL_VERSION "\n"
    "\n"
    "Use:\n"
    "korvel [options] InFile [OutFile]\n"
    "\n"
    "InFile filename and path of the prerecorded wav file\n"
    "   default extention .wav\n"
    "OutFile optional filename of output file\n"
    "   default same name with extention .cas\n"
    "options (place anywhere on the command line)\n"
    "   -d or /d tell korvel to make a debug.wav\n"
    "   You view this file in a wav editor to find out\n"
    "   why a wav won't decode correctly\n"
    "\n"
    "Tip: If you create a shortcut on the desktop you\n"
    "can use drag&drop, dropping wav files on the icon.";
// clang-format on

namespace {

// One row for each outcome, in the order of the enumeration, so that an outcome is its row's
// index; rows_in_order holds the table to that when it is compiled.
constexpr OutcomeRow OUTCOMES[] = {
    {OUTCOME_ABOUT, false, nullptr, ABOUT_TITLE, MB_OK, EXIT_OK},
    {OUTCOME_INPUT_NOT_OPENED, true, "\nUnable to open file!", ERROR_TITLE, MB_ICONERROR, EXIT_BAD_INPUT},
    {OUTCOME_NOT_WAV, true, "\nis not a proper wav file!", ERROR_TITLE, MB_ICONERROR, EXIT_BAD_INPUT},
    {OUTCOME_FMT_TOO_LONG, true, "\nextra data in the fmt header!", ERROR_TITLE, MB_ICONERROR, EXIT_BAD_INPUT},
    {OUTCOME_NO_MEMORY, false, "Unable to allocate buffers (0x%08x)", ERROR_TITLE, MB_ICONERROR, EXIT_NO_MEMORY},
    {OUTCOME_NO_LEADER, true, "\nUnable detect header flanks correctly!", ERROR_TITLE, MB_ICONERROR, EXIT_NO_LEADER},
    {OUTCOME_OUTPUT_NOT_CREATED, false, "Cannot open/create %s!", ERROR_TITLE, MB_ICONERROR, EXIT_CANNOT_CREATE},
    {OUTCOME_COMPLETE, false, "Conversion complete\nInput levels min:%d max:%d\n%d programs found\n%d bytes total",
     FINISHED_TITLE, MB_OK, EXIT_OK},
    {OUTCOME_OUTPUT_NOT_WRITTEN, false, "Cannot write %s!", ERROR_TITLE, MB_ICONERROR, EXIT_CANNOT_CREATE},
    {OUTCOME_OUTPUT_IS_RECORDING, false, "%s\nis a wav recording and is not overwritten!", ERROR_TITLE, MB_ICONERROR,
     EXIT_CANNOT_CREATE},
    {OUTCOME_RECORDINGS_CONVERTED, false, "%d of %d recordings converted", FINISHED_TITLE, MB_OK, EXIT_OK},
    {OUTCOME_RECORDINGS_NOT_CONVERTED, false, "%d of %d recordings converted", ERROR_TITLE, MB_ICONERROR,
     EXIT_BAD_INPUT},
};

// A row of a table of added lines: which line, its pattern.
template <typename Line>
struct LineRow {
    // Read only by the compile-time check, since the lookups go by index alone.
    Line line;
    const char* text;
};

// Whether a table has one row for each of `count` enumerators, in their order: the row of each
// is at its index.
template <typename Row, typename Key, size_t N>
constexpr bool rows_in_order(const Row (&rows)[N], Key Row::*key, size_t count) {
    // A table with a row too few or too many fails here, before any row is compared.
    if (N != count) return false;
    for (size_t i = 0; i < N; ++i) {
        // If rows 1 and 2 were swapped, index 1 would hold the key 2 and the check would fail.
        if (static_cast<size_t>(rows[i].*key) != i) return false;
    }
    return true;
}

// Values go in by position, so the order of the placeholders is a contract with the callers:
// VERDICT_DATA_DAMAGED_AT takes a number, two texts, a number and a text. Rewording that moves a
// placeholder needs the caller's array changed too, and no compile-time check notices a mismatch.
constexpr LineRow<VerdictLine> VERDICT_LINES[] = {
    {VERDICT_WRITTEN, "Written to %s"},
    {VERDICT_INTACT, "%d %s \"%s\": intact"},
    {VERDICT_DAMAGED_AT, "%d %s \"%s\": damaged at %s: %s"},
    {VERDICT_DAMAGED, "%d %s \"%s\": damaged: %s"},
    {VERDICT_UNCERTAIN_AT, "%d %s \"%s\": uncertain at %s: %s"},
    {VERDICT_INTACT_DOUBTFUL, "%d %s \"%s\": intact, %s"},
    {VERDICT_UNKNOWN, "%d unknown data (%d bytes)"},
    {VERDICT_UNKNOWN_BYTE, "%d unknown data (1 byte)"},
    {VERDICT_NO_PROGRAM, "%d a leader at %s without its program"},
    {VERDICT_MORE, "... %d more: korvel-list %s"},
    {VERDICT_ALL_INTACT, "Every program came through intact."},
    {VERDICT_RATE_TOO_HIGH,
     "At %d frames a second the first bit of every program is read wrong:\n"
     "resample the recording to 48000 (or record it at 44100) and convert it again."},
    {VERDICT_NO_TRACE_TOO_LONG, "No debug.wav was written: the recording is too long for a WAV file's sizes."},
    {VERDICT_NO_TRACE_IS_INPUT,
     "No debug.wav was written: the recording is the debug.wav of this folder and is not overwritten."},
    {VERDICT_NO_TRACE_IS_RECORDING,
     "No debug.wav was written: the debug.wav of this folder is a recording, not korvel's trace, and is not "
     "overwritten."},
    {VERDICT_NO_TRACE_NOT_CREATED, "No debug.wav was written: it cannot be created in this folder."},
    {VERDICT_NO_TRACE_NOT_WRITTEN,
     "No debug.wav was written: writing it failed (a full disk or a file size limit); an earlier one stays as it "
     "was."},
    {VERDICT_LOW_SPEED_TAPE, "It holds a %d-baud tape (%d programs): korvel-list --extract FOLDER %s writes them."},
    {VERDICT_LOW_SPEED_ONE, "It holds a %d-baud tape (1 program): korvel-list --extract FOLDER %s writes them."},
    {VERDICT_RESCUE, "korvel-list --rescue --extract FOLDER %s may recover it"},
    {VERDICT_DATA_INTACT, "%d data file (%s): intact"},
    {VERDICT_DATA_DAMAGED_AT, "%d data file (%s): damaged at %s: record %d: %s"},
    {VERDICT_DATA_DAMAGED, "%d data file (%s): damaged: record %d: %s"},
    {VERDICT_DATA_UNCERTAIN, "%d data file (%s): uncertain: record %d"},
    {VERDICT_DATA_RECORDS, "%d records"},
    {VERDICT_DATA_ONE_RECORD, "1 record"},
};

// Pieces that start with a comma are worded to follow another piece, as in "3 programs" and then
// ", all intact". run_recordings and its one_line use RECORDINGS_NO_TRACE and
// RECORDINGS_LINE_BREAK without fill_pattern, so a placeholder added to either would be shown as
// typed.
constexpr LineRow<RecordingsLine> RECORDINGS_LINES[] = {
    {RECORDINGS_LINE, "%s: %s"},
    {RECORDINGS_LINE_BREAK, ": "},
    {RECORDINGS_PROGRAMS, "%d programs"},
    {RECORDINGS_ONE_PROGRAM, "1 program"},
    {RECORDINGS_ALL_INTACT, ", all intact"},
    {RECORDINGS_ONE_INTACT, ", intact"},
    {RECORDINGS_DAMAGED_AT, ", %d damaged (%s at %s)"},
    {RECORDINGS_DAMAGED, ", %d damaged (%s)"},
    {RECORDINGS_UNNAMED, "program %d"},
    {RECORDINGS_UNKNOWN, ", %d unknown data"},
    {RECORDINGS_UNCERTAIN, ", %d uncertain"},
    {RECORDINGS_NO_PROGRAMS, ", %d leaders without their program"},
    {RECORDINGS_NO_PROGRAM, ", 1 leader without its program"},
    {RECORDINGS_MORE, "... %d more"},
    {RECORDINGS_STOPPED, "Stopped: %d more not converted."},
    {RECORDINGS_NO_TRACE, "No debug.wav was written: the trace is written for one recording at a time."},
};

static_assert(rows_in_order(OUTCOMES, &OutcomeRow::outcome, OUTCOME_COUNT), "a row for each outcome, in order");
static_assert(rows_in_order(VERDICT_LINES, &LineRow<VerdictLine>::line, VERDICT_LINE_COUNT),
              "a pattern for each verdict line, in order");
static_assert(rows_in_order(RECORDINGS_LINES, &LineRow<RecordingsLine>::line, RECORDINGS_LINE_COUNT),
              "a pattern for each piece of the box of several recordings, in order");

}  // namespace

// The index is not checked: the argument must be a real enumerator, not RECORDINGS_LINE_COUNT,
// which is one past the last row. The same holds for the two lookups below.
const char* recordings_line(RecordingsLine line) { return RECORDINGS_LINES[line].text; }

const char* verdict_line(VerdictLine line) { return VERDICT_LINES[line].text; }

const OutcomeRow& outcome_row(Outcome outcome) { return OUTCOMES[outcome]; }

std::string wide_samples_line(int bits) {
    const PatternValue value = PatternValue::of(bits);
    return fill_pattern(
        "The samples have %d bits, which korvel reads as 16-bit ones: convert the recording to "
        "16-bit samples first.",
        &value, 1);
}

// A recording that opened but could not be read shares the outcome of one that did not open, so
// both give the same box and exit code.
Outcome tape_outcome(TapeEnd end) {
    switch (end) {
    case TAPE_ANALYSED: return OUTCOME_COMPLETE;
    case TAPE_NOT_OPENED: return OUTCOME_INPUT_NOT_OPENED;
    case TAPE_NOT_WAV: return OUTCOME_NOT_WAV;
    case TAPE_FMT_TOO_LONG: return OUTCOME_FMT_TOO_LONG;
    case TAPE_NO_MEMORY: return OUTCOME_NO_MEMORY;
    case TAPE_NO_LEADER: return OUTCOME_NO_LEADER;
    case TAPE_NOT_READ: return OUTCOME_INPUT_NOT_OPENED;
    }
    // Reached only by a value that matches no case, which an enum can hold through a cast; without
    // it the function would end with no return value.
    return OUTCOME_INPUT_NOT_OPENED;
}

// Copies the pattern and replaces %d, %s and %08x with the next value in turn, so "%d of %d
// recordings converted" with 3 and 5 gives "3 of 5 recordings converted". Inserted text is not
// scanned again, so a file name that contains "%d" comes out unchanged.
std::string fill_pattern(const char* pattern, const PatternValue* values, size_t count) {
    std::string out;
    size_t next = 0;
    for (const char* p = pattern; *p; ++p) {
        if (*p != '%') {
            out += *p;
            continue;
        }
        // Stands in when the pattern has more placeholders than `count`, so that nothing is read
        // past the end of `values`.
        const PatternValue empty;
        const PatternValue& v = next < count ? values[next] : empty;
        // Room enough for the longest long long, 20 characters with its sign, and the closing
        // zero.
        char digits[32];
        if (p[1] == 'd') {
            snprintf(digits, sizeof digits, "%lld", v.number);
            out += digits;
            p += 1;
            ++next;
        } else if (p[1] == 's') {
            // Appended straight to the string, not through `digits`, so a path of any length fits.
            out += v.text;
            p += 1;
            ++next;
        } else if (p[1] == '0' && p[2] == '8' && p[3] == 'x') {
            // The cast to 32 bits comes first because unsigned long has 64 on some platforms: -1
            // gives ffffffff, not sixteen digits, and 4096 gives 00001000.
            snprintf(digits, sizeof digits, "%08lx", static_cast<unsigned long>(static_cast<uint32_t>(v.number)));
            out += digits;
            p += 3;
            ++next;
        } else {
            // A percent sign that starts no known placeholder stays in the text, and the character
            // after it is handled on the next pass.
            out += *p;
        }
    }
    return out;
}

// `text` must be complete already: the row's own pattern is not used here, which lets
// run_recordings add its lines below the filled sentence.
int report_outcome(const ShowBox& show_box, Outcome outcome, const std::string& text) {
    const OutcomeRow& row = outcome_row(outcome);
    show_box(text, row.title, row.style);
    return row.exit_code;
}

// Meant for the rows whose text starts with a line feed: "a.wav" gives "a.wav", then "Unable to
// open file!" on the next line. one_line in many_recordings.cpp relies on this shape to strip the
// path. The path is joined on, not filled in, and the row must have a text, which OUTCOME_ABOUT
// does not.
int report_input_error(const ShowBox& show_box, Outcome outcome, const std::string& input_path) {
    return report_outcome(show_box, outcome, input_path + outcome_row(outcome).text);
}

// Suits rows with a single placeholder; OUTCOME_COMPLETE has four and needs fill_pattern with an
// array of its own.
std::string outcome_message(Outcome outcome, const PatternValue& value) {
    return fill_pattern(outcome_row(outcome).text, &value, 1);
}

// With OUTCOME_OUTPUT_NOT_CREATED and the text "a.cas" the box says "Cannot open/create a.cas!"
// and the result is EXIT_CANNOT_CREATE.
int report_error(const ShowBox& show_box, Outcome outcome, const PatternValue& value) {
    return report_outcome(show_box, outcome, outcome_message(outcome, value));
}

}  // namespace korvel
