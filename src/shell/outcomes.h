// The table of outcomes: every message, title, box style and exit code of the program. A run
// ends in exactly one of these rows.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "../pipeline/recording.h"

namespace korvel {

enum ExitCode {
    EXIT_OK = 0,
    EXIT_BAD_INPUT = 2,
    EXIT_CANNOT_CREATE = 3,
    EXIT_NO_MEMORY = 4,
    EXIT_NO_LEADER = 5,
};

// Box styles, with the values of the Windows message box.
#ifndef MB_OK
constexpr unsigned MB_OK = 0x00;
#endif
#ifndef MB_ICONERROR
constexpr unsigned MB_ICONERROR = 0x10;
#endif

constexpr const char* ABOUT_TITLE = "About korvel";
constexpr const char* ERROR_TITLE = "korvel Error";
constexpr const char* FINISHED_TITLE = "korvel finished";

extern const char* const ABOUT_TEXT;

enum Outcome {
    OUTCOME_ABOUT,
    OUTCOME_INPUT_NOT_OPENED,
    OUTCOME_NOT_WAV,
    OUTCOME_FMT_TOO_LONG,
    OUTCOME_NO_MEMORY,
    OUTCOME_NO_LEADER,
    OUTCOME_OUTPUT_NOT_CREATED,
    OUTCOME_COMPLETE,
    OUTCOME_OUTPUT_NOT_WRITTEN,
    OUTCOME_OUTPUT_IS_RECORDING,
    // Several recordings named at once: one box for all of them. Its exit code is the highest
    // of the recordings' codes.
    OUTCOME_RECORDINGS_CONVERTED,      // every recording converted
    OUTCOME_RECORDINGS_NOT_CONVERTED,  // some recording not converted
    OUTCOME_COUNT                      // the rows of the table: one for each outcome above, in order
};

struct OutcomeRow {
    Outcome outcome;
    bool after_input_path;  // the text follows input_path directly
    const char* text;       // fixed text or pattern (%d, %s, %08x)
    const char* title;
    unsigned style;
    int exit_code;
};

const OutcomeRow& outcome_row(Outcome outcome);

// The outcome of a reading that did not end with the programs analysed (TAPE_NOT_READ, a tape
// image's read that failed, is told as an input that cannot be opened).
Outcome tape_outcome(TapeEnd end);

// One value for a pattern's placeholder.
struct PatternValue {
    long long number = 0;  // for %d and %08x
    std::string text;      // for %s
    static PatternValue of(long long n) {
        PatternValue v;
        v.number = n;
        return v;
    }
    static PatternValue of(const std::string& s) {
        PatternValue v;
        v.text = s;
        return v;
    }
};

// The lines korvel adds to the summary box after its first four, each a pattern: what came
// through, program by program, as the analysis of the image judges it.
enum VerdictLine {
    VERDICT_WRITTEN,          // the CAS file's path
    VERDICT_INTACT,           // number, type, name
    VERDICT_DAMAGED_AT,       // number, type, name, time, the first problem in a few words
    VERDICT_DAMAGED,          // number, type, name, the first problem in a few words
    VERDICT_UNCERTAIN_AT,     // number, type, name, time, what is uncertain
    VERDICT_INTACT_DOUBTFUL,  // number, type, name, its doubtful bits and their times
    VERDICT_UNKNOWN,          // number, bytes
    VERDICT_UNKNOWN_BYTE,     // number (one byte)
    VERDICT_NO_PROGRAM,       // number, the leader's time
    VERDICT_MORE,             // lines not shown, the CAS file's path
    VERDICT_ALL_INTACT,       // the programs shown
    VERDICT_RATE_TOO_HIGH,    // the sample rate
    // With -d, why no debug.wav was written:
    VERDICT_NO_TRACE_TOO_LONG,      // its sizes would not fit a WAV file's
    VERDICT_NO_TRACE_IS_INPUT,      // the recording is the debug.wav of the current folder
    VERDICT_NO_TRACE_IS_RECORDING,  // the debug.wav of the current folder is another recording
    VERDICT_NO_TRACE_NOT_CREATED,   // it cannot be created
    VERDICT_NO_TRACE_NOT_WRITTEN,   // its write failed
    VERDICT_LOW_SPEED_TAPE,         // after no leader: the low speed, its programs, the recording's name
    VERDICT_LOW_SPEED_ONE,          // the same with one program: the low speed, the recording's name
    // The box's last line when something did not come through that korvel-list's rescue reads
    // again: the recording's path as korvel opened it.
    VERDICT_RESCUE,
    // A BASIC data file, its records on one line:
    VERDICT_DATA_INTACT,      // number, its records
    VERDICT_DATA_DAMAGED_AT,  // number, its records, time, the record, its first problem in a few words
    VERDICT_DATA_DAMAGED,     // number, its records, the record, its first problem in a few words
    VERDICT_DATA_UNCERTAIN,   // number, its records, the record read whole but not proven
    VERDICT_DATA_RECORDS,     // a piece of the four above: the records of the file
    VERDICT_DATA_ONE_RECORD,  // the same piece of a file of one record
    VERDICT_LINE_COUNT        // the rows of VERDICT_LINES
};

// The pattern of a verdict line.
const char* verdict_line(VerdictLine line);

// The line the box of no leader adds after its text when the recording's samples are wider than
// 16 bits (a plain fmt block of 24- or 32-bit samples, read as 16-bit ones that do not line up with
// the file's): the cause and the fix. Its one value is the bits of a sample.
std::string wide_samples_line(int bits);

// The lines of the box that tells several recordings, after its first: one per recording, its
// outcome's text made one line or its verdict in short, put together from these pieces.
enum RecordingsLine {
    RECORDINGS_LINE,         // the input path, its result
    RECORDINGS_LINE_BREAK,   // what a line feed of an outcome's text becomes
    RECORDINGS_PROGRAMS,     // programs in the image
    RECORDINGS_ONE_PROGRAM,  // one program in the image
    RECORDINGS_ALL_INTACT,   // after RECORDINGS_PROGRAMS, every one intact
    RECORDINGS_ONE_INTACT,   // after RECORDINGS_ONE_PROGRAM, and it is intact
    RECORDINGS_DAMAGED_AT,   // damaged programs; the first one's name and the time of its damage
    RECORDINGS_DAMAGED,      // damaged programs; the first one's name
    RECORDINGS_UNNAMED,      // the first damaged program when its name is blank: its number
    RECORDINGS_UNKNOWN,      // programs of unknown data
    RECORDINGS_UNCERTAIN,    // programs read whole whose last bit the recording does not prove
    RECORDINGS_NO_PROGRAMS,  // leaders without their program
    RECORDINGS_NO_PROGRAM,   // one leader without its program
    RECORDINGS_MORE,         // recordings not shown
    RECORDINGS_STOPPED,      // recordings not converted because the run was stopped
    RECORDINGS_NO_TRACE,     // with -d: why no debug.wav was written
    RECORDINGS_LINE_COUNT    // the rows of RECORDINGS_LINES
};

// The pattern of a piece of the box that tells several recordings.
const char* recordings_line(RecordingsLine line);

// Recording lines shown at most; the rest are told by RECORDINGS_MORE.
constexpr size_t RECORDINGS_SHOWN = 20;

// Program lines shown at most; the rest are told by VERDICT_MORE.
constexpr size_t VERDICT_PROGRAM_LINES = 12;
// Above this many frames a second the first bit of every program is read wrong.
constexpr uint32_t VERDICT_RATE_LIMIT = 150000;

// Fills a pattern: each %d a signed decimal, %s a text, %08x eight lower-case hex digits.
std::string fill_pattern(const char* pattern, const PatternValue* values, size_t count);

// Shows one modal box and returns once it has been dismissed.
using ShowBox = std::function<void(const std::string& text, const std::string& title, unsigned style)>;

// Shows the row's box with its composed text and returns its exit code.
int report_outcome(const ShowBox& show_box, Outcome outcome, const std::string& text);
// input_path followed by the row's fixed text.
int report_input_error(const ShowBox& show_box, Outcome outcome, const std::string& input_path);
// The row's pattern with its one value filled in: the total of the buffers asked for, or the path
// of the output. korvel-list says the same.
std::string outcome_message(Outcome outcome, const PatternValue& value);
// The box of outcome_message.
int report_error(const ShowBox& show_box, Outcome outcome, const PatternValue& value);

}  // namespace korvel
