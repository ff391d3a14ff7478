// The report of korvel-list: what one file holds, as an aligned text table or as JSON, and a
// program's bytes as a hex dump.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "../input/levels.h"
#include "../input/wav_reader.h"
#include "programs.h"
#include "recording_scan.h"

namespace korvel {

// LIST_NOT_WRITTEN: a file of --extract was not written (one in the way, or a folder or file
// that cannot be made).
// The machine writes 256 leader bytes, about 1.2 s from the leader's start to its sync byte; a
// sync byte later than this after the leader began is not the leader's own.
constexpr uint32_t LEADER_LIMIT_MS = 2000;

enum ListExit { LIST_INTACT = 0, LIST_DAMAGED = 1, LIST_UNREADABLE = 2, LIST_NOT_WRITTEN = 3 };

struct FileReport {
    std::string path;
    bool is_wav = false;
    std::string error;  // not empty: the file could not be read, and why

    // Recordings only.
    WaveFormat format;
    uint32_t frame_count = 0;
    LevelRange levels;
    int16_t trigger_level = 0;
    RecordingScan scan;

    std::vector<uint8_t> image;
    std::vector<ProgramReport> programs;
    std::vector<int64_t> times_of;  // for every program, its entry in scan.programs, or -1
    int64_t lone_leader = -1;       // image offset of a leader at the end without a sync byte
};

// Fills programs and times_of from the image (and the scan of a recording).
void analyse_file(FileReport* file);

// 0 every program intact, 1 a program damaged or unknown (or none at all), 2 not readable.
int file_exit_code(const FileReport& file);

std::string text_report(const FileReport& file);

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

// The time of program byte `byte` in the recording, or "" for an image file.
std::string time_of_byte(const FileReport& file, const ProgramReport& program, uint32_t byte);

}  // namespace korvel
