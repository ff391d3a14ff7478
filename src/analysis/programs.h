// What one program of a tape image is and whether it came through intact: its framing, type,
// name and length, the lines of a BASIC program or the blocks of a SYSTEM program, and every
// problem found, each with the byte where it lies.
//
// An image must hold every bit of a program, through the end marker's second 00 (BASIC) or the
// entry address's high byte (SYSTEM). korvel's images do, the last byte completed with 0 bits
// that the loader never reads. A converter that never measures a program's last bit (as korvel
// once did) leaves that bit out, and with it the rest of its byte: the program's last byte is
// short. Such a program is still read and counts as intact, as the fault lies in the conversion
// and not on the tape; but the machine's loader cannot finish it, so it gets a warning that says
// so and how to make a good image.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "../decoder/decoder.h"
#include "tape_scan.h"

namespace korvel {

// TYPE_DATA: a record of a BASIC data file (PRINT #-1), see DataRecordInfo.
enum ProgramType { TYPE_BASIC, TYPE_SYSTEM, TYPE_UNKNOWN, TYPE_DATA };
// STATE_UNCERTAIN: read whole, but a bit no checksum covers (the last bit of a SYSTEM program's
// entry address or of a BASIC program's end marker, a cycle of the entry address) is not proven by
// the recording.
enum ProgramState { STATE_INTACT, STATE_DAMAGED, STATE_UNKNOWN, STATE_UNCERTAIN };

const char* type_name(ProgramType type);     // "BASIC", "SYSTEM", "unknown", "data"
const char* state_name(ProgramState state);  // "intact", "damaged", "unknown", "uncertain"

// How a BASIC program ends.
enum EndMarker {
    END_PRESENT,  // 00 00 after the last line
    END_CUT,      // 00 and the last byte short or missing: the machine's loader cannot finish
    END_MISSING,  // nothing after the last line: the program is cut short
};

const char* end_marker_name(EndMarker end);  // "present", "cut", "missing"

// A stored byte as the reports show it: printable ASCII as itself, any other byte as {XX}.
std::string printable(uint8_t byte);

struct Problem {
    bool damage = true;  // false: a warning, the program still counts as intact
    int64_t byte = -1;   // the program byte where it lies, -1 when none
    std::string text;
    bool at_cut = false;  // the program is cut short: in a recording it lies where its signal stopped
    // A stretch of a recording the problem spans (frames), -1 when none: where a program may
    // have been lost.
    int64_t from_frame = -1;
    int64_t to_frame = -1;
};

struct BasicLine {
    uint32_t offset = 0;   // program byte of its line pointer
    uint16_t pointer = 0;  // address of the next line
    uint16_t number = 0;
    uint32_t text_begin = 0;  // program bytes of the text, the terminating 00 not included
    uint32_t text_end = 0;
};

struct BasicInfo {
    std::vector<BasicLine> lines;
    bool pointers_consistent = true;
    int64_t first_bad_pointer = -1;  // the line whose pointer does not follow the lengths
    uint16_t start_address = 0;      // where the first line lay in memory
    EndMarker end = END_MISSING;
};

struct SystemBlockInfo {
    uint32_t number = 0;  // from 1
    uint32_t offset = 0;  // program byte of its 3C
    uint16_t address = 0;
    uint16_t count = 0;     // 1 to 256
    uint8_t checksum = 0;   // as read
    uint8_t computed = 0;   // from the address and the data
    bool complete = false;  // false: the program is cut short inside this block
    bool checksum_ok = false;
};

struct SystemInfo {
    std::vector<SystemBlockInfo> blocks;
    int64_t first_bad_block = -1;  // index into blocks
    bool has_end = false;          // the 78 end record was found
    uint16_t entry = 0;
    uint8_t entry_high_bits = 0;  // bits of the entry's high byte known, from its top: 8 when whole
    uint32_t stray_bytes = 0;     // bytes between blocks that are neither 3C nor 78
};

// A record of a BASIC data file as PRINT #-1 writes it, each with a leader and sync of its own:
// text items separated by commas (a string in quotes may hold a comma), ended by 0D. Read as one
// when the bytes after the sync hold a 0D with at least DATA_TEXT_MIN bytes of text before the
// first, and at most one byte in DATA_NOT_TEXT_PART of them lies outside 20-7E (a bit lost or
// gained on the way, which is damage; a record that starts with 55 must be wholly text and show
// no SYSTEM block with a good checksum). Bytes without a 0D stay unknown data: there is no
// checksum, so the 0D is the only proof of a record's end.
//
// Records that follow one another at one speed, with no other section between them, are one data
// file: they share the file's number (ProgramReport::number), each knowing its place in it.
constexpr uint32_t DATA_TEXT_MIN = 1;
constexpr uint32_t DATA_NOT_TEXT_PART = 8;
constexpr uint8_t DATA_RECORD_END = 0x0D;

struct DataRecordInfo {
    uint32_t record = 0;      // from 1 within its data file
    uint32_t records = 0;     // the records of its data file
    uint32_t text_end = 0;    // the program byte of its 0D: the text is the bytes before it
    uint32_t items = 0;       // items separated by commas outside quotes
    uint32_t not_text = 0;    // bytes of the text outside 20-7E
    bool quote_open = false;  // the text ends inside a quoted string
};

// A stored byte of a data record's text: 20-7E, the quote among them.
inline bool is_data_text(uint8_t byte) { return byte >= 0x20 && byte < 0x7F; }

// What a recording shows of the bits of a program that no checksum covers. The program's last bit
// (the end marker's or the entry address's) has no edge of its own after it: it is decided from
// the first half of its cycle against the program's limit, whatever follows.
struct BitEvidence {
    bool measured = false;        // the last bit was found and decided from its first half
    uint64_t bit = 0;             // its image bit
    uint32_t frame = 0;           // the edge that began its cycle
    bool uncertain = false;       // its first half lies within the margin of the limit
    bool mended = false;          // the image held the other value, which an edge after it (noise) gave
    bool entry_doubtful = false;  // SYSTEM: a cycle of the entry address is doubtful
    // Low speed, BASIC or a data record: cells without any pulse (a dropout) inside bytes that no
    // checksum covers, their bits read as 0; `doubts` holds them.
    bool pulses_lost = false;
    Doubts doubts;  // the doubtful data cycles of the program up to its last bit
};

struct ProgramReport {
    uint32_t number = 0;  // from 1
    TapeSection section;
    ProgramBytes data;  // read with the framing found
    ProgramType type = TYPE_UNKNOWN;
    std::string name;             // as stored; a byte outside printable ASCII as {XX}
    uint32_t length = 0;          // bytes from the header to the end, a short last byte counted
    bool last_byte_cut = false;   // the last byte (end marker or entry address) is short or missing
    uint32_t trailing_bytes = 0;  // complete bytes after the end that do not belong to it
    uint32_t framing_errors = 0;  // framing bits inside the program that read 1
    BasicInfo basic;
    SystemInfo system;
    DataRecordInfo data_record;
    std::vector<Problem> problems;
    ProgramState state = STATE_UNKNOWN;
    BitEvidence evidence;  // recordings only
};

// The program in the framing under which it reads best: of the framings that show a known
// header the one with the fewest problems (the machine's start bits, then a zero after every
// byte, then aligned bytes, of equals); without a header, a 9-bit framing whose framing bits
// hold, else aligned bytes.
ProgramReport analyse_program(const unsigned char* image, const TapeSection& section, uint32_t number);

// The program as read in one framing.
ProgramReport analyse_bytes(const TapeSection& section, uint32_t number, ProgramBytes bytes);

// Every program of the image; the records of one data file share its number.
std::vector<ProgramReport> analyse_image(const unsigned char* image, size_t length);

// The number, and each record's place, of the data files among `programs` (in tape order): a
// data record that follows one at the same speed belongs to its file; every other program has a
// number of its own.
void number_programs(std::vector<ProgramReport>* programs);

// One past the last record of the data file whose first record is programs[k] (as numbered);
// k + 1 for any other program.
size_t data_file_end(const std::vector<ProgramReport>& programs, size_t k);

// The state of the data file of records programs[k] up to `end`: damaged when a record is
// damaged or unknown, else uncertain when one is, else intact. *told (when not null): the record
// that decides it, the first such, else k.
ProgramState data_file_state(const std::vector<ProgramReport>& programs, size_t k, size_t end, size_t* told);

// Whether `bytes` (those after a sync) read as a data record, 55 at the start allowed: a 0D with
// enough text before it, the text mostly 20-7E (wholly, when `strict`).
bool reads_as_data_record(const std::vector<uint8_t>& bytes, bool strict);

// The image offset of a program byte.
uint32_t image_offset_of(const ProgramReport& program, uint32_t byte);

}  // namespace korvel
