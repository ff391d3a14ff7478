// korvel-list --extract: every program of a tape as files of its own, made in memory here and
// written by run control.
//
// For program N of a file whose name without folder and extension is BASE, with NAME the name on
// the tape made safe for every file system:
//   BASE-N-NAME.cas  the program alone as a tape image the machine loads: leader, sync and the
//                    program's bytes, at the speed of the source or the one asked for;
//   BASE-N-NAME.bas  BASIC: the tokenized disk BASIC file (FF, the lines, 00 00);
//   BASE-N-NAME.txt  BASIC: the listing, as --basic prints it;
//   BASE-N-NAME.cmd  SYSTEM: the TRSDOS load module (name, load records, transfer address);
//   BASE-N.bin       unknown data: the program's bytes;
//   BASE-N.cas       a data file (PRINT #-1): every record, each with its leader and sync;
//   BASE-N.txt       a data file: a line per record, its text without the 0D.
// A damaged program gets "-damaged" before the extension of each of its files; a SYSTEM program
// whose entry address is not whole gets no .cmd.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "../analysis/programs.h"
#include "report.h"

namespace korvel {

struct ExtractedFile {
    std::string name;  // the file's name, without a folder
    std::vector<uint8_t> bytes;
    std::string what;  // for the report: the program and what the file holds
};

struct Extraction {
    std::vector<ExtractedFile> files;
    std::vector<std::string> notes;  // what was not made, and why
};

// The name of a file without its folder and its extension ("tape" for "dir/tape.cas").
std::string file_base(const std::string& path);

// The name on the tape with every byte that is not an ASCII letter or digit as '_'; the blanks
// that fill a SYSTEM name out to 6 characters dropped. Empty when the program has no name.
std::string safe_name(const ProgramReport& program);

// The program's bytes as the machine's loader reads them, from its header to its end: a last
// byte the image lacks in part completed with 0 bits. A damaged program: every byte it has.
std::vector<uint8_t> program_bytes(const ProgramReport& program);

// A tape image of `bytes` alone: 256 x 55, 7F and every byte after a 0 start bit, the last byte
// completed with 0 bits (1500 baud); 256 x 00, A5 and the bytes (500 baud, and 250 baud alike).
std::vector<uint8_t> tape_image_of(const std::vector<uint8_t>& bytes, Speed speed);

// The TRSDOS load module of a SYSTEM program whose entry address is whole: a 05 record with the
// name (left out when there is none), a 01 record per complete block (split at 4000, which a
// record may not cross), and the 02 record of the entry address.
std::vector<uint8_t> load_module_of(const ProgramReport& program);

// The disk BASIC file of a BASIC program: FF, every line read as stored on the tape, 00 00.
std::vector<uint8_t> disk_basic_of(const ProgramReport& program);

// The text of a data file's records, a line each ending in a line feed: each record's bytes
// before its 0D, a byte that is not text (a damaged record's) as {XX}.
std::vector<uint8_t> data_file_text(const std::vector<ProgramReport>& records);

// A tape image of every record of a data file, one after another, each with the leader and sync
// of its speed: its own speed, or `speed` unless `keep_speed`.
std::vector<uint8_t> data_file_image(const std::vector<ProgramReport>& records, bool keep_speed, Speed speed);

// Every file of every program of `file`. The tape images at `speed`, or at each program's own
// speed when `keep_speed`.
Extraction extract_programs(const FileReport& file, bool keep_speed, Speed speed);

}  // namespace korvel
