// What one tape holds, as korvel-list reports it and korvel's run tells it in its box: the
// programs of its image, and for a recording where each lies in time. The analysis allocates
// (strings and vectors); it runs after decoding, which obtains nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "../input/levels.h"
#include "../input/wav_reader.h"
#include "programs.h"
#include "recording_scan.h"

namespace korvel {

// The machine writes 256 leader bytes, about 1.2 s from the leader's start to its sync byte; a
// sync byte later than this after the leader began is not the leader's own.
constexpr uint32_t LEADER_LIMIT_MS = 2000;

struct FileReport {
    std::string path;
    bool is_wav = false;
    std::string error;  // not empty: the file could not be read, and why

    // Recordings only.
    WaveFormat format;
    bool format_read = false;  // the container walk reached the data chunk: `format` is the file's
    uint32_t frame_count = 0;
    LevelRange levels;
    int16_t trigger_level = 0;
    RecordingScan scan;

    std::vector<uint8_t> image;
    std::vector<ProgramReport> programs;
    std::vector<int64_t> times_of;  // for every program, its entry in scan.programs, or -1
    int64_t lone_leader = -1;       // image offset of a leader at the end without a sync byte
    // Recordings the low-speed decoder read: the programs it found with their sync byte, at 500
    // and at 250 baud.
    uint32_t low_speed_programs[2] = {0, 0};
};

// Fills programs and times_of from the image (and the scan of a recording).
void analyse_file(FileReport* file);

// A last bit is uncertain when its first half lies closer to the program's limit than this part
// of the distance between the mean first halves of the program's 1 and 0 cycles (with too few
// of them measured, of 6/16 of bit_split, about that distance at the machine's speed).
constexpr uint32_t UNCERTAIN_PART = 4;

// The last bit of every BASIC and SYSTEM program of a recording, decided from the first half of
// its cycle against the program's limit whatever follows it (noise after a program makes that
// bit's cycle end on a noise edge), and mended in file->image where the image holds the other
// value (the analysis is then made again); the evidence of each program (BitEvidence), and the
// state uncertain for a program read whole whose last bit, or a cycle of its entry address, the
// recording does not prove. `data` is the recording's data chunk, read with `layout`.
void settle_program_ends(FileReport* file, const unsigned char* data, const FrameLayout& layout,
                         const TimingWindows& windows);

// What is uncertain of a program in state uncertain, in a few words: "entry 7000 or 7100" (the
// entry address as the image holds it, then with its last bit the other way), "the end marker's
// last bit", "a cycle of the entry address is doubtful".
std::string uncertain_text(const ProgramReport& p);

// Where it lies in the recording: the time of the edge that began the last bit's cycle.
std::string uncertain_time(const FileReport& file, const ProgramReport& p);

// The doubtful cycles of a BASIC program up to its end: "N doubtful bits at T1, T2, T3", with
// ", ..." after the third when there are more; "1 doubtful bit at T"; "" when none.
std::string doubtful_text(const FileReport& file, const ProgramReport& p);

// Runs work(data): the decoding and analysis of a tape, whose strings and vectors come from the
// heap, which tells of a block it cannot give only by throwing std::bad_alloc. This is the one
// place that catches it, so that a memory limit ends the analysis, not the process: false then,
// with what the work had obtained given back by its owners on the way out (what it filled in is
// not to be used).
bool analyse_within_memory(void (*work)(void* data), void* data);

// The byte times a report shows: those of every problem at a byte of every program and, with
// block_times, those of every SYSTEM program's blocks (korvel-list's report and its JSON); or,
// with first_damage_only, those of the first damage of each damaged program among those numbered
// up to `programs` (korvel's box; the records of a data file share its number).
struct TimesWanted {
    bool block_times = false;
    bool first_damage_only = false;
    size_t programs = SIZE_MAX;
};

// The first problem of p that is damage; null when it has none.
const Problem* first_damage(const ProgramReport& p);

// Whether the time of `problem` of program k is the time of its byte, which a scan from the fast
// decoder lacks: a problem at a byte, but for a cut program's, whose time is where its signal
// stopped (its last edge, which the scan has).
bool needs_byte_time(const FileReport& file, size_t k, const Problem& problem);

// The frames of the bytes of program k, which a scan from the fast decoder lacks: those of the
// scan's program its bytes are.
void add_byte_times(FileReport* file, size_t k, const unsigned char* data, const FrameLayout& layout,
                    const TimingWindows& windows);

// The byte times a scan from the fast decoder lacks, for every program whose `wanted` times need
// them; `data` is the recording's data chunk, read with `layout`.
void add_wanted_byte_times(FileReport* file, const unsigned char* data, const FrameLayout& layout,
                           const TimingWindows& windows, const TimesWanted& wanted);

// The time of program byte `byte` in the recording, or "" for an image file (or a byte whose
// time the scan does not have).
std::string time_of_byte(const FileReport& file, const ProgramReport& program, uint32_t byte);

// The time of a problem in a recording: where a cut program's signal stopped (its last edge),
// else the time of its byte; "" for an image file or a problem at no byte.
std::string time_of_problem(const FileReport& file, size_t program, const Problem& problem);

// The scan's times of program k, null when it has none.
const ProgramTimes* times_for(const FileReport& file, size_t program);

}  // namespace korvel
