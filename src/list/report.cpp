/*
 * Turns the analysis of one file, a recording or a tape image, into an aligned text table, a JSON
 * object, an exit code or a hex dump. text_report and json_report walk file.programs, where each
 * record of a data file has an entry of its own; starts_entry skips the later records, and
 * data_file_end and data_totals gather them under the first. The helpers take an index into
 * file.programs, not the printed program number, because times, rescue notes and neighbouring
 * records are found by position. Rescue notes must therefore come from the same rescue as the
 * report they are shown with. The FileReport is only read, so the calls can come in any order.
 */
#include "report.h"

#include <cstdio>

#include "basic_listing.h"

namespace korvel {

namespace {

// The mask keeps the low byte, so the result is two digits whatever is passed; hex4 counts on
// this.
std::string hex2(unsigned v) {
    char text[8];
    snprintf(text, sizeof text, "%02X", v & 0xFF);
    return text;
}

// Bits above the low 16 are dropped by hex2's mask: 0x14300 gives "43" and "00", so "4300".
std::string hex4(unsigned v) { return hex2(v >> 8) + hex2(v); }

// No separators between the bytes; first_bytes is the spaced form, for reading.
std::string hex_of(const std::vector<uint8_t>& bytes) {
    std::string text;
    for (const uint8_t b : bytes) text += hex2(b);
    return text;
}

// The entry address in hex, a digit whose bits are not all in the image as '?'.
std::string entry_text(const SystemInfo& s) {
    std::string text = hex4(s.entry);
    if (s.entry_high_bits < 8) text[1] = '?';
    if (s.entry_high_bits < 4) text[0] = '?';
    return text;
}

// Text already as wide as the column is returned whole. The test also keeps the unsigned
// subtraction from wrapping round to a huge count.
std::string pad_right(const std::string& s, size_t width) {
    return s.size() >= width ? s : s + std::string(width - s.size(), ' ');
}

std::string pad_left(const std::string& s, size_t width) {
    return s.size() >= width ? s : std::string(width - s.size(), ' ') + s;
}

// The first 16 bytes of a program of unknown data in hex, a space between two.
std::string first_bytes(const ProgramReport& p) {
    std::string text;
    // The separator goes before every byte but the first, so the text never ends in a space.
    // Shorter programs give what they have, and an empty one gives "".
    for (size_t k = 0; k < p.data.bytes.size() && k < 16; ++k) text += (k ? " " : "") + hex2(p.data.bytes[k]);
    return text;
}

std::string channels_text(uint16_t channels) {
    return channels == 1 ? "mono" : channels == 2 ? "stereo" : std::to_string(channels) + " channels";
}

// The line under a program's row in the table. It describes what the type's own parser found;
// damage and doubts are added by text_report after it. A data file's line is made by data_details.
std::string details(const ProgramReport& p) {
    switch (p.type) {
    case TYPE_BASIC: {
        const BasicInfo& b = p.basic;
        std::string text = std::to_string(b.lines.size()) + (b.lines.size() == 1 ? " line" : " lines");
        if (!b.lines.empty()) {
            text += " (" + std::to_string(b.lines.front().number) + " to " + std::to_string(b.lines.back().number) +
                    "), from " + hex4(b.start_address);
        }
        text += b.pointers_consistent ? ", pointers consistent" : ", pointers inconsistent";
        text += ", end marker ";
        // A marker that was found is spelled out as its bytes; the other cases use the name, which
        // the JSON uses for all of them.
        text += b.end == END_PRESENT ? "00 00" : end_marker_name(b.end);
        return text;
    }
    case TYPE_SYSTEM: {
        const SystemInfo& s = p.system;
        std::string text = std::to_string(s.blocks.size()) + (s.blocks.size() == 1 ? " block" : " blocks");
        // Eight blocks at most, to keep the line short; each is its load address in hex with its
        // byte count in decimal. The JSON lists them all.
        for (size_t k = 0; k < s.blocks.size() && k < 8; ++k) {
            text += (k == 0 ? ": " : ", ") + hex4(s.blocks[k].address) + " (" + std::to_string(s.blocks[k].count) + ")";
        }
        // Exactly eight blocks have all been shown, so the dots come only from the ninth on.
        if (s.blocks.size() > 8) text += ", ...";
        if (s.has_end) {
            text += "; entry " + entry_text(s);
            // The same test that puts the first '?' in entry_text, so the mark and the word appear
            // together.
            if (s.entry_high_bits < 8) text += " (cut)";
        } else {
            text += "; no end record";
        }
        return text;
    }
    case TYPE_UNKNOWN: return "first bytes: " + (p.data.bytes.empty() ? std::string("none") : first_bytes(p));
    case TYPE_DATA: return "";  // a data file's are its records', data_details
    }
    return "";
}

// ---- data files: a line for all the records of one ----

// The records of the data file whose first record is program k: k to the index returned.

// Whether program k is shown on a line of its own: all but the second and later records of a
// data file, which are shown on their file's.
bool starts_entry(const FileReport& file, size_t k) {
    const ProgramReport& p = file.programs[k];
    // A record number of 0 or 1 opens a data file, and so does every program of another type. Both
    // reports use this one test, which keeps the table and the JSON at the same entries.
    return p.type != TYPE_DATA || p.data_record.record <= 1;
}

// The figures of a whole data file, put where a single program would show its own fields. Counts
// are added up, last_byte_cut is set when it is set for at least one record, and the state is
// worked out by data_file_state.
struct DataTotals {
    uint32_t length = 0;
    uint32_t items = 0;
    uint32_t trailing_bytes = 0;
    uint32_t framing_errors = 0;
    bool last_byte_cut = false;
    ProgramState state = STATE_INTACT;  // damaged when a record is, else uncertain when one is
};

// k must be the file's first record, since the sum runs from k up to, but not including, the index
// data_file_end returns. Two records of 250 and 30 bytes give a length of 280. The records are
// walked anew on each call; nothing is kept between calls.
DataTotals data_totals(const FileReport& file, size_t k) {
    DataTotals t;
    const size_t end = data_file_end(file.programs, k);
    for (size_t j = k; j < end; ++j) {
        const ProgramReport& r = file.programs[j];
        t.length += r.length;
        t.items += r.data_record.items;
        t.trailing_bytes += r.trailing_bytes;
        t.framing_errors += r.framing_errors;
        t.last_byte_cut = t.last_byte_cut || r.last_byte_cut;
    }
    t.state = data_file_state(file.programs, k, end, nullptr);
    return t;
}

// The line under a data file's row, such as "2 records, 12 items: 0 (250), 512 (30)": for each
// record the image offset of its leader and its length, for the first eight.
std::string data_details(const FileReport& file, size_t k) {
    const size_t end = data_file_end(file.programs, k);
    const DataTotals t = data_totals(file, k);
    std::string text = std::to_string(end - k) + (end - k == 1 ? " record" : " records");
    text += ", " + std::to_string(t.items) + (t.items == 1 ? " item" : " items") + ": ";
    for (size_t j = k; j < end && j < k + 8; ++j) {
        const ProgramReport& r = file.programs[j];
        // leader_bit counts bits from the start of the image; the division gives the byte that
        // holds the bit, so bit 2051 is shown as 256.
        text += (j == k ? "" : ", ") + std::to_string(r.section.leader_bit / 8) + " (" + std::to_string(r.length) + ")";
    }
    if (end - k > 8) text += ", ...";
    return text;
}

std::string where(const FileReport& file, size_t program, const Problem& problem) {
    // A negative byte means the problem has no single place. It has to be tested before the cast
    // below, which would turn -1 into a huge offset. The empty result lets callers append the text
    // without a test of their own.
    if (problem.byte < 0) return "";
    const ProgramReport& p = file.programs[program];
    const uint32_t at = static_cast<uint32_t>(problem.byte);
    std::string text = " (byte " + std::to_string(at) + ", image offset " + std::to_string(image_offset_of(p, at));
    const std::string time = time_of_problem(file, program, problem);
    // The time is added only when one is known, so the brackets may hold just the two offsets.
    if (!time.empty()) text += ", " + time;
    return text + ")";
}

// Gives null when no rescue was asked for, when it did not run, or when it has no entry at this
// index; callers then show the plain state. The pointer leads into rescue->programs and holds only
// as long as that vector is left alone.
const RescuedProgram* rescued_of(const RescueNotes* rescue, size_t program) {
    return rescue && rescue->done && program < rescue->programs.size() ? &rescue->programs[program] : nullptr;
}

// These words are values of "how" in the JSON, so changing one changes what readers of the output
// must match. The switch has no default, which lets a compiler warn when a new RescueHow has no
// word.
const char* how_key(RescueHow how) {
    switch (how) {
    case RESCUE_INTACT: return "intact";
    case RESCUE_VOTED: return "voted";
    case RESCUE_UNCERTAIN: return "uncertain";
    case RESCUE_DISPUTED: return "disputed";
    case RESCUE_DAMAGED: return "damaged";
    }
    return "";
}

// ---- JSON ----

std::string json_string(const std::string& s) {
    std::string out = "\"";
    for (const char ch : s) {
        // Plain char may be signed; then a byte of 0x80 or more would be negative and be printed
        // below with leading f digits.
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7F) {
            char text[8];
            snprintf(text, sizeof text, "\\u%04x", c);
            out += text;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string json_bool(bool v) { return v ? "true" : "false"; }

// When `present` is false the frame is not looked at and the result is a bare null, so callers can
// pass 0 for a time they lack.
std::string json_time(const FileReport& file, bool present, uint32_t frame) {
    return present ? json_string(format_time(frame, file.format.sample_rate)) : "null";
}

// A problem of program `index` as the fields of its JSON object (without the braces).
std::string problem_json(const FileReport& file, size_t index, const Problem& pr) {
    const ProgramReport& p = file.programs[index];
    // The braces are left to the caller because json_data_file puts a "record" field in front of
    // these.
    std::string o = "\"severity\": " + json_string(pr.damage ? "damage" : "warning");
    o += ", \"text\": " + json_string(pr.text);
    o += ", \"byte\": " + (pr.byte < 0 ? std::string("null") : std::to_string(pr.byte));
    // Without a place, "byte" is there as null, but "image_offset" and "time" are left out
    // altogether; a reader must test for the keys.
    if (pr.byte >= 0) {
        o += ", \"image_offset\": " + std::to_string(image_offset_of(p, static_cast<uint32_t>(pr.byte)));
        const std::string time = time_of_problem(file, index, pr);
        if (!time.empty()) o += ", \"time\": " + json_string(time);
    }
    // Only from_frame is tested, so whoever sets it must set to_frame as well.
    if (pr.from_frame >= 0) {
        o += ", \"from\": " + json_time(file, true, static_cast<uint32_t>(pr.from_frame));
        o += ", \"to\": " + json_time(file, true, static_cast<uint32_t>(pr.to_frame));
    }
    return o;
}

// The first fields of a program's object, or a data file's (its length and state those of all
// its records).
std::string json_head(const ProgramReport& p, uint32_t length, ProgramState state) {
    // No comma before the first field and none after the last: the caller opens the brace and
    // begins each further field with ", ". Length and state are parameters because a data file
    // passes its totals, while the other fields come from its first record.
    std::string o = "\"number\": " + std::to_string(p.number);
    o += ", \"offset\": " + std::to_string(p.section.leader_bit / 8);
    // The byte offset loses the position within the byte, so the exact bit follows: a sync_bit of
    // 2051 has offset 256 and remainder 3.
    o += ", \"sync_offset\": " + std::to_string(p.section.sync_bit / 8);
    o += ", \"sync_bit\": " + std::to_string(p.section.sync_bit);
    o += ", \"speed\": " + std::to_string(speed_baud(p.section.speed));
    o += ", \"framing\": " + json_string(framing_key(p.data.framing));
    o += ", \"type\": " + json_string(type_name(p.type));
    o += ", \"name\": " + json_string(p.name);
    o += ", \"length\": " + std::to_string(length);
    return o + ", \"state\": " + json_string(state_name(state));
}

std::string json_program(const FileReport& file, size_t index, const JsonExtras& extras) {
    const ProgramReport& p = file.programs[index];
    const RescuedProgram* rescued = rescued_of(extras.rescue, index);
    std::string o = "{";
    o += json_head(p, p.length, p.state);
    if (rescued) {
        o += ", \"rescue\": {\"pass\": " + json_string(pass_name(rescued->pass));
        o += ", \"how\": " + json_string(how_key(rescued->how));
        o += ", \"agreeing\": " + std::to_string(rescued->agreeing);
        // The label is the same text as in the table's state column, meant for people; "how" above
        // it is the fixed key for programs.
        o += ", \"label\": " + json_string(rescued_state(*rescued, p.state)) + "}";
    }
    o += ", \"last_byte_cut\": " + json_bool(p.last_byte_cut);
    o += ", \"trailing_bytes\": " + std::to_string(p.trailing_bytes);
    o += ", \"framing_errors\": " + std::to_string(p.framing_errors);
    if (file.is_wav) {
        const ProgramTimes* t = times_for(file, index);
        // The leader's time needs only an entry from times_for; sync and end also need the sync
        // byte to have been found, and are null otherwise. The null test on t in each argument
        // matters, since the arguments are evaluated even when the time is not present.
        o += ", \"times\": {\"leader\": " + json_time(file, t, t ? t->leader_frame : 0);
        o += ", \"sync\": " + json_time(file, t && t->synced, t ? t->sync_frame : 0);
        o += ", \"end\": " + json_time(file, t && t->synced, t ? t->end_frame : 0) + "}";
    }
    if (p.type == TYPE_BASIC) {
        const BasicInfo& b = p.basic;
        o += ", \"basic\": {\"lines\": " + std::to_string(b.lines.size());
        o += ", \"first_line\": " + (b.lines.empty() ? std::string("null") : std::to_string(b.lines.front().number));
        o += ", \"last_line\": " + (b.lines.empty() ? std::string("null") : std::to_string(b.lines.back().number));
        o += ", \"start_address\": " + json_string(hex4(b.start_address));
        o += ", \"pointers_consistent\": " + json_bool(b.pointers_consistent);
        o += ", \"end_marker\": " + json_string(end_marker_name(b.end)) + "}";
    }
    if (p.type == TYPE_SYSTEM) {
        const SystemInfo& s = p.system;
        o += ", \"system\": {\"blocks\": [";
        for (size_t k = 0; k < s.blocks.size(); ++k) {
            const SystemBlockInfo& b = s.blocks[k];
            if (k) o += ", ";
            o += "{\"number\": " + std::to_string(b.number) + ", \"offset\": " + std::to_string(b.offset);
            // b.offset counts within the program; image_offset_of turns it into a place in the
            // whole image, so both can be given.
            o += ", \"image_offset\": " + std::to_string(image_offset_of(p, b.offset));
            o += ", \"address\": " + json_string(hex4(b.address)) + ", \"count\": " + std::to_string(b.count);
            o += ", \"complete\": " + json_bool(b.complete);
            o += ", \"checksum_ok\": " + json_bool(b.checksum_ok);
            const std::string time = time_of_byte(file, p, b.offset);
            if (!time.empty()) o += ", \"time\": " + json_string(time);
            o += "}";
        }
        // first_bad_block is an index into s.blocks, negative for none, but the JSON gives that
        // block's own number, the one in its "number" field.
        o += "], \"first_bad_block\": " +
             (s.first_bad_block < 0 ? std::string("null")
                                    : std::to_string(s.blocks[static_cast<size_t>(s.first_bad_block)].number));
        // A string and not a number, because entry_text may put '?' in place of digits that were
        // not read.
        o += ", \"entry\": " + (s.has_end ? json_string(entry_text(s)) : std::string("null"));
        o += ", \"stray_bytes\": " + std::to_string(s.stray_bytes) + "}";
    }
    if (p.type == TYPE_UNKNOWN) o += ", \"first_bytes\": " + json_string(first_bytes(p));
    if (file.is_wav) {
        const BitEvidence& e = p.evidence;
        o += ", \"last_bit\": ";
        // Without a measurement the three keys are still written, as null, so that "not measured"
        // can be told from "measured, with no doubtful bits", which gives 0 and an empty list.
        if (e.measured) {
            o += "{\"time\": " + json_string(uncertain_time(file, p)) + ", \"uncertain\": " + json_bool(e.uncertain) +
                 ", \"mended\": " + json_bool(e.mended) + "}";
            o += ", \"doubtful_bits\": " + std::to_string(e.doubts.count) + ", \"doubtful_times\": [";
            // The count may exceed the times kept: the loop stops at DOUBTFUL_NOTED, so the list
            // can be shorter than "doubtful_bits" says. Dropping that bound would read past the
            // noted frames.
            for (uint32_t k = 0; k < e.doubts.count && k < DOUBTFUL_NOTED; ++k)
                o += (k ? ", " : "") + json_string(format_time(e.doubts.frames[k], file.format.sample_rate));
            o += "]";
        } else {
            o += "null, \"doubtful_bits\": null, \"doubtful_times\": null";
        }
        // This is the explanation as text, or null; the "uncertain" inside "last_bit" is a true or
        // false about that bit.
        o += ", \"uncertain\": " + (p.state == STATE_UNCERTAIN ? json_string(uncertain_text(p)) : "null");
    }
    o += ", \"problems\": [";
    for (size_t k = 0; k < p.problems.size(); ++k)
        o += (k ? ", {" : "{") + problem_json(file, index, p.problems[k]) + "}";
    o += "]";
    // The extras hold the printed number, so it is compared with p.number and not with the index.
    // A program of another type gets no "listing" key, even when its number was asked for.
    if (extras.listing_program == p.number && p.type == TYPE_BASIC) {
        o += ", \"listing\": [";
        const std::vector<std::string> lines = basic_listing(p);
        for (size_t k = 0; k < lines.size(); ++k) o += (k ? ", " : "") + json_string(lines[k]);
        o += "]";
    }
    if (extras.hex_program == p.number) {
        std::string bytes;
        for (size_t k = 0; k < p.data.bytes.size(); ++k) bytes += hex2(p.data.bytes[k]);
        o += ", \"hex\": " + json_string(bytes);
    }
    return o + "}";
}

// The span from `first` to `last`: leader and sync are taken from the first, the end from the
// last. A single record passes the same pointer twice, and either may be null.
std::string json_times(const FileReport& file, const ProgramTimes* first, const ProgramTimes* last) {
    return "{\"leader\": " + json_time(file, first, first ? first->leader_frame : 0) +
           ", \"sync\": " + json_time(file, first && first->synced, first ? first->sync_frame : 0) +
           ", \"end\": " + json_time(file, last && last->synced, last ? last->end_frame : 0) + "}";
}

// A data file as one object: what the table shows of it, "records" its count, and under "data"
// each record (its place, times and text); the problems of all of them, each with its record.
std::string json_data_file(const FileReport& file, size_t k, const JsonExtras& extras) {
    const ProgramReport& p = file.programs[k];
    const size_t end = data_file_end(file.programs, k);
    const DataTotals t = data_totals(file, k);
    std::string o = "{";
    // The head describes the first record, whose number and offsets stand for the file, with the
    // length and state of all its records.
    o += json_head(p, t.length, t.state);
    o += ", \"last_byte_cut\": " + json_bool(t.last_byte_cut);
    o += ", \"trailing_bytes\": " + std::to_string(t.trailing_bytes);
    o += ", \"framing_errors\": " + std::to_string(t.framing_errors);
    if (file.is_wav) o += ", \"times\": " + json_times(file, times_for(file, k), times_for(file, end - 1));
    o += ", \"records\": " + std::to_string(end - k);
    o += ", \"data\": {\"items\": " + std::to_string(t.items) + ", \"records\": [";
    for (size_t j = k; j < end; ++j) {
        const ProgramReport& r = file.programs[j];
        const DataRecordInfo& d = r.data_record;
        std::string text;
        // The text stops at text_end, and the second test keeps the loop inside the bytes really
        // held. Control characters and high bytes are kept here and escaped by json_string.
        for (uint32_t b = 0; b < d.text_end && b < r.data.bytes.size(); ++b) text += static_cast<char>(r.data.bytes[b]);
        o += (j == k ? "" : ", ");
        o += "{\"record\": " + std::to_string(d.record);
        o += ", \"offset\": " + std::to_string(r.section.leader_bit / 8);
        o += ", \"sync_offset\": " + std::to_string(r.section.sync_bit / 8);
        o += ", \"sync_bit\": " + std::to_string(r.section.sync_bit);
        o += ", \"framing\": " + json_string(framing_key(r.data.framing));
        o += ", \"length\": " + std::to_string(r.length);
        o += ", \"items\": " + std::to_string(d.items);
        o += ", \"state\": " + json_string(state_name(r.state));
        if (file.is_wav) o += ", \"times\": " + json_times(file, times_for(file, j), times_for(file, j));
        o += ", \"text\": " + json_string(text) + "}";
    }
    o += "]}";
    // These are told of single programs only; the nulls give a data file's object the same keys as
    // a program's in a recording.
    if (file.is_wav)
        o += ", \"last_bit\": null, \"doubtful_bits\": null, \"doubtful_times\": null, \"uncertain\": null";
    o += ", \"problems\": [";
    // One flag for both loops: the comma depends on whether a problem has been written at all, as
    // the first records may have none.
    bool first = true;
    for (size_t j = k; j < end; ++j) {
        const ProgramReport& r = file.programs[j];
        for (const Problem& pr : r.problems) {
            o += (first ? "" : ", ");
            first = false;
            o += "{\"record\": " + std::to_string(r.data_record.record) + ", " + problem_json(file, j, pr) + "}";
        }
    }
    o += "]";
    // The hex runs through all the records joined together, although the number asked for is
    // compared with that of the first.
    if (extras.hex_program == p.number) o += ", \"hex\": " + json_string(hex_of(listed_bytes(file, k)));
    return o + "}";
}

// Samples wider than 16 bits in a plain fmt block: korvel takes two bytes of each frame as one
// 16-bit sample, which does not line up with the file, so such a recording seldom converts.
std::string format_note(const FileReport& file) {
    // format_read is tested before the sample width is used. Widths up to 16 give no note, and an
    // empty result means none to both reports; a width of 24 gives "samples of 24 bits: ...".
    if (!file.is_wav || !file.format_read || file.format.bits_per_sample <= 16) return "";
    return "samples of " + std::to_string(file.format.bits_per_sample) +
           " bits: korvel reads them as 16-bit; convert them first";
}

}  // namespace

// The last entry's number is the count, so numbers must rise by one along the vector and all
// records of a data file must share one: 1, 2, 2, 2, 3 is three programs in five entries.
size_t program_count(const FileReport& file) { return file.programs.empty() ? 0 : file.programs.back().number; }

int64_t program_index(const FileReport& file, uint32_t number) {
    // The search stops at the first match, which for a data file is the first record, the index
    // that data_totals and listed_bytes need.
    for (size_t k = 0; k < file.programs.size(); ++k) {
        if (file.programs[k].number == number) return static_cast<int64_t>(k);
    }
    return -1;
}

// For a data file k has to be its first record, as the bytes are gathered from k onwards.
std::vector<uint8_t> listed_bytes(const FileReport& file, size_t k) {
    const ProgramReport& p = file.programs[k];
    if (p.type != TYPE_DATA) return p.data.bytes;
    std::vector<uint8_t> bytes;
    for (size_t j = k; j < data_file_end(file.programs, k); ++j)
        bytes.insert(bytes.end(), file.programs[j].data.bytes.begin(), file.programs[j].data.bytes.end());
    return bytes;
}

RescueNotes rescue_notes(const RescueResult& result) {
    RescueNotes notes;
    notes.done = result.code == RESCUE_DONE;
    // When the rescue did not run, both lists stay empty and `done` stays false, which makes the
    // reports show plain states.
    if (!notes.done) return notes;
    for (const RescuePass& pass : result.passes) notes.passes.push_back(pass_name(pass));
    for (const RescuedProgram& p : result.programs) {
        // The fields are copied one by one so that the large ones stay behind; a field the report
        // is to use later has to be added here. The order is kept, since rescued_of finds a note
        // by index.
        RescuedProgram note;
        note.pass = p.pass;
        note.how = p.how;
        note.agreeing = p.agreeing;
        note.exact_program = p.exact_program;
        notes.programs.push_back(std::move(note));
    }
    return notes;
}

std::string rescued_state(const RescuedProgram& p, ProgramState state) {
    // One pass agrees only with itself, so the words are added from two on.
    const std::string verified = p.agreeing >= 2 ? ", verified by " + std::to_string(p.agreeing) + " passes" : "";
    // The rescue's verdict is believed only when the report's own state is intact too; otherwise
    // the tests fall through to the plain state name at the end.
    if (p.how == RESCUE_INTACT && state == STATE_INTACT) {
        // The exact decoding read the program by itself, so nothing was recovered; any other pass
        // is named.
        if (p.pass.kind == PASS_EXACT) return "intact" + verified;
        return "recovered by rescue (" + pass_name(p.pass) + ")" + verified;
    }
    if (p.how == RESCUE_VOTED && state == STATE_INTACT)
        return "recovered by rescue (voted by " + std::to_string(p.agreeing) + " passes)";
    if (p.how == RESCUE_DISPUTED) return std::string(state_name(state)) + " (passes read it intact with other bytes)";
    return state_name(state);
}

int file_exit_code(const FileReport& file) {
    // This has to come first: an unreadable file may also have no programs, and would then be
    // reported as damaged.
    if (!file.error.empty()) return LIST_UNREADABLE;
    if (file.programs.empty()) return LIST_DAMAGED;
    for (const ProgramReport& p : file.programs) {
        // Every state but intact counts, uncertain included, and the loop also sees the later
        // records of data files, which have no row of their own.
        if (p.state != STATE_INTACT) return LIST_DAMAGED;
    }
    // A leader whose sync byte never came is a program lost, as korvel's box tells it; so is one
    // at the end of an image.
    for (const ProgramTimes& t : file.scan.programs) {
        if (!t.synced) return LIST_DAMAGED;
    }
    if (file.lone_leader >= 0) return LIST_DAMAGED;
    return LIST_INTACT;
}

std::string text_report(const FileReport& file, const RescueNotes* rescue) {
    std::string out = file.path + ": ";
    const std::string note = format_note(file);
    // An unreadable file ends here with its error and, if there is one, the note on the sample
    // format, which may help to explain it.
    if (!file.error.empty()) return out + file.error + "\n" + (note.empty() ? "" : "  warning: " + note + "\n");
    if (file.is_wav) {
        out += "recording, " + std::to_string(file.format.sample_rate) + " Hz, " +
               std::to_string(file.format.bits_per_sample) + "-bit " + channels_text(file.format.channels) +
               ", levels " + std::to_string(file.levels.min_level) + " to " + std::to_string(file.levels.max_level) +
               ", ";
    } else {
        out += "tape image, ";
    }
    // Counted by program_count, not by the size of the vector, so that it matches the number of
    // rows in the table.
    const size_t programs = program_count(file);
    out += std::to_string(programs) + (programs == 1 ? " program" : " programs") + " in " +
           std::to_string(file.image.size()) + " image bytes\n";
    if (!note.empty()) out += "  warning: " + note + "\n";
    if (rescue && rescue->done) {
        out += "  rescue: " + std::to_string(rescue->passes.size()) + " passes:";
        for (size_t k = 0; k < rescue->passes.size(); ++k) out += (k ? "; " : " ") + rescue->passes[k];
        out += "\n";
    }

    if (file.is_wav) {
        for (const ProgramTimes& t : file.scan.programs) {
            if (!t.synced)
                out += "  warning: a leader at " + format_time(t.leader_frame, file.format.sample_rate) +
                       " without a sync byte\n";
        }
    }
    if (file.lone_leader >= 0) {
        out += "  warning: a leader without a sync byte at image offset " + std::to_string(file.lone_leader) +
               ": the image ends there\n";
    }
    if (file.programs.empty()) return out + "  no program found\n";

    // All rows are collected before any is written, because a column's width depends on its
    // longest cell.
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> heading = {"#", "offset", "framing", "type", "name", "bytes", "baud"};
    // The times go in before "state", which stays the last column; the cells of each row below
    // must be pushed in this same order.
    if (file.is_wav) heading.insert(heading.end(), {"leader", "sync", "end"});
    heading.push_back("state");
    rows.push_back(heading);
    std::vector<size_t> row_program;  // the program of each row after the heading
    for (size_t k = 0; k < file.programs.size(); ++k) {
        if (!starts_entry(file, k)) continue;
        const ProgramReport& p = file.programs[k];
        const bool data = p.type == TYPE_DATA;
        // The index of the entry's last record, inclusive: data_file_end gives one past it. For
        // other programs it is k itself, so the "end" column works for both.
        const size_t last = data ? data_file_end(file.programs, k) - 1 : k;
        std::vector<std::string> row = {std::to_string(p.number),
                                        std::to_string(p.section.leader_bit / 8),
                                        framing_name(p.data.framing),
                                        type_name(p.type),
                                        p.name,
                                        std::to_string(data ? data_totals(file, k).length : p.length),
                                        std::to_string(speed_baud(p.section.speed))};
        if (file.is_wav) {
            const ProgramTimes* t = times_for(file, k);
            const ProgramTimes* e = times_for(file, last);
            const uint32_t rate = file.format.sample_rate;
            row.push_back(t ? format_time(t->leader_frame, rate) : "-");
            row.push_back(t && t->synced ? format_time(t->sync_frame, rate) : "-");
            row.push_back(e && e->synced ? format_time(e->end_frame, rate) : "-");
        }
        const RescuedProgram* rescued = rescued_of(rescue, k);
        // A data file passes the state of all its records, so a damaged record shows in the row
        // even when the first one is intact.
        row.push_back(rescued ? rescued_state(*rescued, data ? data_totals(file, k).state : p.state)
                              : state_name(data ? data_totals(file, k).state : p.state));
        rows.push_back(row);
        row_program.push_back(k);
    }
    // One width per heading cell, so no row may have more cells than the heading, or the loop
    // below would write outside the vector.
    std::vector<size_t> width(heading.size(), 0);
    for (const auto& row : rows) {
        for (size_t c = 0; c < row.size(); ++c) width[c] = row[c].size() > width[c] ? row[c].size() : width[c];
    }
    // The columns #, offset, bytes and baud. They all lie before the optional time columns, so the
    // indexes hold for recordings and images alike; a column put in front of one must shift them.
    const size_t right[] = {0, 1, 5, 6};  // numbers align right
    for (size_t r = 0; r < rows.size(); ++r) {
        std::string line = " ";
        for (size_t c = 0; c < rows[r].size(); ++c) {
            bool numeric = false;
            for (size_t n : right) numeric = numeric || n == c;
            const bool last = c + 1 == rows[r].size();
            line += " ";
            // The last column is not padded, which avoids spaces at the end of a line.
            line += numeric ? pad_left(rows[r][c], width[c]) : last ? rows[r][c] : pad_right(rows[r][c], width[c]);
            if (!last) line += " ";
        }
        out += line + "\n";
        // The heading has no program behind it, which is also why row r belongs to row_program[r -
        // 1].
        if (r == 0) continue;
        const size_t k = row_program[r - 1];
        const ProgramReport& p = file.programs[k];
        // A line starts with two spaces, and two more separate the first column from the second,
        // so width[0] + 4 sets the details under the "offset" column: five spaces when the numbers
        // have one digit.
        const std::string indent(width[0] + 4, ' ');
        if (p.type == TYPE_DATA) {
            out += indent + data_details(file, k) + "\n";
            for (size_t j = k; j < data_file_end(file.programs, k); ++j) {
                for (const Problem& problem : file.programs[j].problems) {
                    // Problems are listed for the whole file under one row, so each names its
                    // record; where() gets the record's own index j, since its offsets and times
                    // are those of that record.
                    out += indent + (problem.damage ? "damaged: " : "warning: ") + "record " +
                           std::to_string(file.programs[j].data_record.record) + ": " + problem.text +
                           where(file, j, problem) + "\n";
                }
            }
            // The lines on uncertain and doubtful bits below are about single programs and are
            // passed over for data files.
            continue;
        }
        out += indent + details(p) + "\n";
        for (const Problem& problem : p.problems) {
            out +=
                indent + (problem.damage ? "damaged: " : "warning: ") + problem.text + where(file, k, problem) + "\n";
        }
        if (p.state == STATE_UNCERTAIN)
            out += indent + "uncertain: " + uncertain_text(p) + " (" + uncertain_time(file, p) + ")\n";
        const std::string doubtful = doubtful_text(file, p);
        if (!doubtful.empty()) out += indent + doubtful + "\n";
    }
    return out;
}

std::string json_report(const FileReport& file, const JsonExtras& extras) {
    std::string o = "{\"file\": " + json_string(file.path);
    o += ", \"kind\": " + json_string(file.is_wav ? "wav" : "cas");
    // The exit code, error and format note are written for every file; everything inside the test
    // on file.error below is absent when the file could not be read.
    o += ", \"exit_code\": " + std::to_string(file_exit_code(file));
    o += ", \"error\": " + (file.error.empty() ? std::string("null") : json_string(file.error));
    const std::string note = format_note(file);
    o += ", \"format_note\": " + (note.empty() ? std::string("null") : json_string(note));
    if (file.error.empty()) {
        if (file.is_wav) {
            o += ", \"sample_rate\": " + std::to_string(file.format.sample_rate);
            o += ", \"bits\": " + std::to_string(file.format.bits_per_sample);
            o += ", \"channels\": " + std::to_string(file.format.channels);
            o += ", \"levels\": {\"min\": " + std::to_string(file.levels.min_level) +
                 ", \"max\": " + std::to_string(file.levels.max_level) +
                 ", \"trigger\": " + std::to_string(file.trigger_level) + "}";
            o += ", \"leaders\": " + std::to_string(file.scan.programs.size());
            // Only leaders whose sync byte was not found are listed, while "leaders" just before
            // counts them all.
            o += ", \"leaders_without_sync\": [";
            bool first = true;
            for (const ProgramTimes& t : file.scan.programs) {
                if (t.synced) continue;
                o += (first ? "" : ", ") + json_string(format_time(t.leader_frame, file.format.sample_rate));
                first = false;
            }
            o += "]";
        }
        // The key is left out when no rescue ran, so its presence tells a reader that the "rescue"
        // objects can be expected.
        if (extras.rescue && extras.rescue->done) {
            o += ", \"rescue_passes\": [";
            for (size_t k = 0; k < extras.rescue->passes.size(); ++k)
                o += (k ? ", " : "") + json_string(extras.rescue->passes[k]);
            o += "]";
        }
        o += ", \"image_bytes\": " + std::to_string(file.image.size());
        o += ", \"lone_leader_offset\": " +
             (file.lone_leader < 0 ? std::string("null") : std::to_string(file.lone_leader));
        o += ", \"programs\": [";
        // A flag and not a test on k, because the comma depends on the objects written and entries
        // are skipped on the way.
        bool first_program = true;
        for (size_t k = 0; k < file.programs.size(); ++k) {
            if (!starts_entry(file, k)) continue;
            o += (first_program ? "" : ", ") +
                 (file.programs[k].type == TYPE_DATA ? json_data_file(file, k, extras) : json_program(file, k, extras));
            first_program = false;
        }
        o += "]";
    }
    return o + "}";
}

// No bytes give no lines at all, not a line with an empty text column.
std::vector<std::string> hex_dump(const std::vector<uint8_t>& bytes) {
    std::vector<std::string> lines;
    for (size_t at = 0; at < bytes.size(); at += 16) {
        char offset[24];
        // Four digits are the least, not the most: offsets above FFFF simply take more. The buffer
        // holds the 16 digits of a 64-bit offset with the space and terminator.
        snprintf(offset, sizeof offset, "%04zX ", at);
        std::string line = offset;
        std::string text;
        // The loop always makes 16 steps, past the end of the bytes too, so that a short last line
        // is filled up and its text column stays in place. With 20 bytes the second line has 4
        // values and 12 blanks.
        for (size_t k = at; k < at + 16; ++k) {
            if (k < bytes.size()) {
                line += " " + hex2(bytes[k]);
                text += bytes[k] >= 0x20 && bytes[k] < 0x7F ? static_cast<char>(bytes[k]) : '.';
            } else {
                // Three spaces, as wide as the " XX" of a byte.
                line += "   ";
            }
        }
        lines.push_back(line + "  |" + text + "|");
    }
    return lines;
}

}  // namespace korvel
