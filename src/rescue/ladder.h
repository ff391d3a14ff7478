// The rescue of a worn recording: when the exact decoding leaves a program not intact (or a
// leader without its program), a ladder of passes over the recording, each conditioned
// otherwise (conditioning.h) and decoded and analysed by the same rules as the exact decoding.
// Each pass's programs are matched to the others' by their sync byte's time; a program is taken
// from the first pass that gives it intact, and counted verified by every pass that gives the
// same bytes intact. Where none gives it intact, its bytes are voted byte by byte across the
// passes and the vote analysed again; failing that, the reading with the longest good start is
// kept, damaged. A tape whose every program the exact decoding gave intact is left as it is.
//
// The passes, in order: the exact decoding (given), then for each channel on its own (a
// recording of two channels is never mixed down: tracks out of azimuth cancel in a mix)
//   conditioned           clicks out, high-pass 300 Hz, low-pass 4 kHz, the level followed
//   conditioned, inverted the same upside down: the decoder times each cycle from its other
//                         half, a second opinion on every bit
//   high-frequency shelf  the same with a high shelf of +6 dB
//   low-pass alone        a low-pass of 4 kHz, nothing else
//   high-pass 500 Hz      the conditioning with its high-pass at 500 Hz
//   channel alone         a channel of a two-channel recording as it is
//   without high-pass     the conditioning without its high-pass, whose phase moves the edges of
//                         1 and 0 cycles apart unevenly: in heavy noise that makes doubtful cycles
// and each stops the ladder once every program has been given intact.
//
// The analysis allocates from the heap, which tells of a block it cannot give only by
// std::bad_alloc: run the rescue inside analyse_within_memory, as the exact analysis. The two
// large buffers (two bytes and one byte a frame) come through the request's hooks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "../analysis/file_analysis.h"
#include "../common/memory.h"
#include "../input/levels.h"
#include "conditioning.h"

namespace korvel {

enum PassKind {
    PASS_EXACT,
    PASS_CONDITIONED,
    PASS_INVERTED,
    PASS_SHELF,
    PASS_LOW_PASS,
    PASS_HIGH_PASS_500,
    PASS_CHANNEL_ALONE,
    PASS_NO_HIGH_PASS
};
constexpr int PASS_KINDS = 8;

// "exact", "conditioned", "conditioned, inverted", "high-frequency shelf", "low-pass alone",
// "high-pass 500 Hz", "channel alone", "without high-pass".
const char* pass_kind_name(PassKind kind);

// What a pass of `kind` does to a channel (PASS_EXACT and PASS_CHANNEL_ALONE: nothing).
Conditioning conditioning_of(PassKind kind);

struct RescuePass {
    PassKind kind = PASS_EXACT;
    // -1: the recording as korvel reads it (its one channel, or both read as one); 0 the left,
    // 1 the right channel of a two-channel recording.
    int channel = -1;
};

// "exact", "conditioned", "conditioned, left channel", "channel alone, right channel".
std::string pass_name(const RescuePass& pass);

enum RescueHow {
    RESCUE_INTACT,     // a pass gave it intact: the first that did
    RESCUE_VOTED,      // no pass gave it intact; their bytes voted byte by byte are intact
    RESCUE_UNCERTAIN,  // read whole, its last bit not proven by the recording (no pass gave it intact)
    RESCUE_DISPUTED,   // passes gave it intact with different bytes: none of them is trusted
    RESCUE_DAMAGED,    // the reading with the longest good start
};

struct RescuedProgram {
    RescuePass pass;  // the pass whose reading it is (for a vote, the first of the voters)
    RescueHow how = RESCUE_DAMAGED;
    // RESCUE_INTACT: the passes that gave these bytes intact, this one included ("verified by N
    // passes" from 2 on); RESCUE_VOTED: the passes voted; RESCUE_UNCERTAIN: those that read the
    // same bytes; otherwise 1.
    int agreeing = 1;
    int exact_program = -1;  // its index in the exact decoding's programs, -1: that one lacks it
    // The program's bytes as read: from its header to its end (RESCUE_INTACT, RESCUE_VOTED,
    // RESCUE_UNCERTAIN), else every byte read.
    std::vector<uint8_t> bytes;
    // The program alone as a tape image: 256 x 55, 7F and its bits as read (rebuilt from the
    // bytes after a vote), the last byte completed with 0 bits.
    std::vector<uint8_t> image;
    ProgramReport report;  // analysed on `image`, with the evidence of its pass's recording
    ProgramTimes times;    // where it lies in the recording (sync_offset: 256, in `image`)
    // The frame in the recording of each of report.problems' bytes (or, for a cut program, of
    // its last edge); -1 where none is known.
    std::vector<int64_t> problem_frames;
};

enum RescueCode {
    RESCUE_NOT_NEEDED,  // every program intact and none lost: nothing was done
    RESCUE_DONE,
    RESCUE_NO_MEMORY,  // a buffer was refused by the hooks
};

struct RescueResult {
    RescueCode code = RESCUE_NOT_NEEDED;
    std::vector<RescuedProgram> programs;  // in the order of the recording
    std::vector<RescuePass> passes;        // the passes run, the exact decoding first
};

struct RescueRequest {
    // The recording as read_recording leaves it: the data chunk, its layout, frames and rate.
    const unsigned char* data = nullptr;
    FrameLayout layout;
    uint32_t frame_count = 0;
    uint32_t sample_rate = 0;
    unsigned processors = 0;  // 0: as many as the system has
    MemoryHooks memory;
    unsigned skipped = 0;  // bit (1 << kind) set: the passes of that kind are left out
};

// Whether the exact decoding leaves anything to rescue: a program not intact, a leader without
// its sync byte, or a sync byte so late that a program may have been lost before it.
bool needs_rescue(const FileReport& exact);

// The ladder over the recording, `exact` being its exact decoding, analysed and its program ends
// settled (as korvel-list reads a recording). RESCUE_NOT_NEEDED at once when !needs_rescue.
RescueResult rescue_recording(const RescueRequest& request, const FileReport& exact);

// The readings of one program by several passes (their reports) voted byte by byte: of those of
// the commonest type and framing, three at least, each gives only the bytes its own analysis
// vouches for (none from its first framing bit that reads 1 on; of a SYSTEM program those before
// its first damage, those of its blocks whose checksums hold and of an end record right after
// one; of any other those before its
// first damage; of one whose last bit is unproven, not those of that bit), and at each place the
// value two of them at least give, more than give any other, is taken, up to the first place
// without one. The vote's program is analysed alone again: true when it is intact and ends within
// the bytes voted, with *image the program alone as a tape image and *voted its report; *first
// the index of the first reading voted and *voters how many were (either may be null).
bool vote_readings(const std::vector<ProgramReport>& readings, std::vector<uint8_t>* image, ProgramReport* voted,
                   size_t* first = nullptr, int* voters = nullptr);

// The rescued programs as one file's report, as korvel-list's report and --extract take it: the
// image their images make one after the other, each program's state, problems and evidence as
// the rescue found them, its times in the recording, and the frames of its problems' bytes.
FileReport rescued_report(const FileReport& exact, const RescueResult& result);

}  // namespace korvel
