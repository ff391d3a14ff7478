// The one way from an input to what is judged of it, which korvel's run and korvel-list both take:
// the input opened and read through the platform's hooks (a recording, or for korvel-list a tape
// image too), a recording decoded with room for the place of every leader, its programs analysed,
// each program's last bit settled from the recording, and the times of the bytes the caller
// shows. korvel's run turns what it leaves into its image, trace and box; korvel-list into its
// report, JSON and extracted files. Nothing here opens a file or shows anything.
#pragma once

#include <cstdint>
#include <string>

#include "../analysis/file_analysis.h"
#include "../common/memory.h"
#include "../decoder/cas_image.h"
#include "../decoder/debug_trace.h"
#include "../input/byte_source.h"
#include "../rescue/ladder.h"
#include "recording.h"

namespace korvel {

// When a recording is also read at low speed (500 and 250 baud): never; when the high-speed
// decoding found no leader (korvel, whose time on an ordinary tape stays as it was: the programs
// found are analysed, for their count, and the reading ends with no leader); always, every
// program of both speeds listed (korvel-list).
enum LowSpeedLook { LOW_LOOK_NEVER, LOW_LOOK_WITHOUT_LEADER, LOW_LOOK_ALWAYS };

// What the reading of one tape is asked for.
struct TapeRequest {
    std::string path;
    InputHooks input;
    unsigned processors = 0;  // the threads are sized for them (0: as many as the system has)
    // korvel takes every input for a recording; korvel-list (`images_too`) takes one for a
    // recording by its .wav name (`wav_name`) or its first four bytes ("RIFF"), and for a tape
    // image otherwise.
    bool images_too = false;
    bool wav_name = false;
    bool with_trace = false;  // the decoder's trace, for debug.wav
    LowSpeedLook low_speed = LOW_LOOK_NEVER;
    // korvel's run: when the reading ends with the programs analysed or no leader found, the input
    // stays open and the buffers held, the image's storage with every program's last bit as
    // settled, until the caller lets them go (it writes its outputs from them and tells by the
    // open input whether an output is the input). Otherwise the input is closed once read, the
    // image's storage given back once the report has the image, and every buffer when the
    // reading ends.
    bool hold = false;
    TimesWanted times;  // the byte times found while the data are held
    // korvel-list --rescue: a recording whose exact decoding leaves something to rescue
    // (needs_rescue) goes through the rescue's passes while its data are held, and the report
    // becomes the rescued one (Tape::rescue). A tape the exact decoding gives whole is left as it
    // is, byte times and all.
    bool rescue = false;
    // Called once the byte times are found, while the data are still held and within the same
    // catch of a heap that runs out: where korvel's run makes the lines of its box. Null: none.
    void (*analysed)(void* analysed_data, const FileReport& tape) = nullptr;
    void* analysed_data = nullptr;
};

// What the reading of a tape holds and makes. What is still held when it goes is let go in one
// order: the data buffer, the trace, the image's storage, then the input.
struct Tape {
    explicit Tape(const MemoryHooks& memory) : recording(memory) {}
    ~Tape() { release_all(); }
    Tape(const Tape&) = delete;
    Tape& operator=(const Tape&) = delete;

    void close_input();
    void release_all() {
        recording.release_buffers();
        close_input();
    }

    InputHooks input;  // the request's, while the input is open
    bool input_open = false;
    Recording recording;  // its memory hooks are where every block of the reading comes from
    CasImage image;       // over recording.cas: the image as decoded, then as settled
    DebugTrace trace;     // over recording.trace, with the trace
    FileReport report;    // the analysis: for an input that ends otherwise, what was known by then
    // With TapeRequest::rescue: what the rescue made of the recording. RESCUE_DONE: `report` is
    // rescued_report's, a program for each of rescue.programs, in order; RESCUE_NO_MEMORY (a
    // buffer or a block of the heap refused to the rescue alone): `report` is the exact decoding's.
    RescueResult rescue;
    // The rescue was asked for a recording with 500- or 250-baud programs, which its passes do
    // not read: `report` is the exact decoding's.
    bool rescue_left_low_speed = false;
    // With TAPE_NO_MEMORY, the bytes its outcome shows: a recording's buffers, modulo 2^32, or the
    // bytes of a tape image read by then.
    uint32_t asked = 0;
};

// Reads the tape request.path names into *tape, which is new, and analyses it. Where it ended;
// a heap that runs out on the way (std::bad_alloc, caught once in analyse_within_memory) ends it
// as TAPE_NO_MEMORY, after what the reading had obtained is given back: the input closed first,
// then every buffer. A recording whose read or whose buffers are refused ends the same way.
TapeEnd read_tape(const TapeRequest& request, Tape* tape);

}  // namespace korvel
