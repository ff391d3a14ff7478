// The report of korvel-list: what one file holds, as an aligned text table or as JSON, and a
// program's bytes as a hex dump.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "../analysis/file_analysis.h"

namespace korvel {

// LIST_NOT_WRITTEN: a file of --extract was not written (one in the way, or a folder or file
// that cannot be made).
enum ListExit { LIST_INTACT = 0, LIST_DAMAGED = 1, LIST_UNREADABLE = 2, LIST_NOT_WRITTEN = 3 };

// 0 every program intact, 1 a program damaged or unknown (or none at all), 2 not readable.
int file_exit_code(const FileReport& file);

// The table shows a line per program, and one for all the records of a data file (type "data";
// the records, their image offsets and lengths on the line below it, the problems of each after
// "record N:"); the JSON an object for each, a data file's with "records" its count and each
// record's place, times and text under "data".
std::string text_report(const FileReport& file);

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
};

// One JSON object for the file (no line feed after it).
std::string json_report(const FileReport& file, const JsonExtras& extras);

// 16 bytes a line: the offset in the program, the bytes in hex, and the printable ones.
std::vector<std::string> hex_dump(const std::vector<uint8_t>& bytes);

}  // namespace korvel
