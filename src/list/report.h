// The report of korvel-list: what one file holds, as an aligned text table or as JSON, and a
// program's bytes as a hex dump.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "../analysis/file_analysis.h"
#include "../rescue/ladder.h"

namespace korvel {

// LIST_NOT_WRITTEN: a file of --extract was not written (one in the way, or a folder or file
// that cannot be made).
enum ListExit { LIST_INTACT = 0, LIST_DAMAGED = 1, LIST_UNREADABLE = 2, LIST_NOT_WRITTEN = 3 };

// 0 every program intact, 1 a program damaged or unknown (or none at all), 2 not readable.
int file_exit_code(const FileReport& file);

// What korvel-list --rescue tells of a recording it rescued: the passes that ran, and for each
// program of the (rescued) report the pass that gave it, how, and how many passes agree. Not
// `done`: the rescue did not run (nothing to rescue, a tape image, or no --rescue) and the
// report is the exact decoding's, shown as without --rescue.
struct RescueNotes {
    bool done = false;
    std::vector<std::string> passes;       // the names of the passes run, the exact decoding first
    std::vector<RescuedProgram> programs;  // one for each program of the report, in order
    bool low_speed_left = false;           // not done: the recording holds 500- or 250-baud programs
};

// The notes of a rescue's result (its programs' bytes and images left out).
RescueNotes rescue_notes(const RescueResult& result);

// A program's state as the rescue tells it: "intact", "intact, verified by 3 passes",
// "recovered by rescue (conditioned)", "recovered by rescue (voted by 3 passes)", "uncertain",
// "damaged", "damaged (passes read it intact with other bytes)".
std::string rescued_state(const RescuedProgram& p, ProgramState state);

// With `rescue` done, the state column holds rescued_state and a line after the file's says
// which passes ran.
// The table shows a line per program, and one for all the records of a data file (type "data";
// the records, their image offsets and lengths on the line below it, the problems of each after
// "record N:"); the JSON an object for each, a data file's with "records" its count and each
// record's place, times and text under "data".
std::string text_report(const FileReport& file, const RescueNotes* rescue = nullptr);

// The programs of the file as the report numbers them: a data file counts once.
size_t program_count(const FileReport& file);

// The index in file.programs of program `number` (a data file's first record), -1 when none.
int64_t program_index(const FileReport& file, uint32_t number);

// The bytes the hex dump of program k shows: those read after its sync; of a data file, those of
// every record, one after another.
std::vector<uint8_t> listed_bytes(const FileReport& file, size_t k);

// Options of the JSON objects: the listing and the dump of program `listing_program` and
// `hex_program` (numbers from 1; 0 for none).
struct JsonExtras {
    uint32_t listing_program = 0;
    uint32_t hex_program = 0;
    // With the rescue done, each program gets a "rescue" object (its pass, how, the passes that
    // agree) and the file its "rescue_passes".
    const RescueNotes* rescue = nullptr;
};

// One JSON object for the file (no line feed after it).
std::string json_report(const FileReport& file, const JsonExtras& extras);

// 16 bytes a line: the offset in the program, the bytes in hex, and the printable ones.
std::vector<std::string> hex_dump(const std::vector<uint8_t>& bytes);

}  // namespace korvel
