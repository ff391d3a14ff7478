/*
 * Turns the report on one recording into files held in memory, each with a name, its bytes and a
 * line saying what it is. extract_programs walks the programs in order. Data records are grouped
 * into one data file with a tape image and a text; any other program gets a tape image plus the
 * forms its type allows. The tape images come from program_bytes framed by tape_image_of, while
 * the disk BASIC and load module forms are rebuilt from the parsed lines and blocks. What cannot
 * be built is explained in a note instead. Nothing is written to disk here, and the functions
 * share no state beyond the report and the result passed along.
 */
#include "extract.h"

#include <cstdio>

#include "basic_listing.h"

namespace korvel {

namespace {

constexpr uint8_t DISK_BASIC_HEADER = 0xFF;
// The record types of a load module. Each record is a type byte, a length byte and then its
// payload; put_record writes the first two.
constexpr uint8_t RECORD_LOAD = 0x01;
constexpr uint8_t RECORD_TRANSFER = 0x02;
constexpr uint8_t RECORD_NAME = 0x05;
// MAME's quickload writes a load record through one pointer, so a record that runs from below
// 4000 (video memory, at 3C00) into the RAM at 4000 loses its bytes past 3FFF.
constexpr uint32_t RAM_START = 0x4000;
// Below 3C00 lie the ROM and the keyboard, which MAME's quickload refuses to load into; TRSDOS 1.3
// keeps itself below 5200, where programs loaded from its disks begin.
constexpr uint32_t VIDEO_START = 0x3C00;
constexpr uint32_t DOS_PROGRAMS_START = 0x5200;

// The name's bytes as stored on the tape.
std::vector<uint8_t> raw_name(const ProgramReport& p) {
    // BASIC keeps a one-byte name at offset 3. SYSTEM keeps six bytes at offsets 1 to 6, whose
    // padding spaces are trimmed from the end only. Any other type, or data too short to reach the
    // name, gives an empty result.
    const std::vector<uint8_t>& b = p.data.bytes;
    std::vector<uint8_t> name;
    if (p.type == TYPE_BASIC && b.size() > 3) name.push_back(b[3]);
    if (p.type == TYPE_SYSTEM) {
        for (size_t k = 1; k < 7 && k < b.size(); ++k) name.push_back(b[k]);
        while (!name.empty() && name.back() == ' ') name.pop_back();
    }
    return name;
}

std::string hex4(unsigned v) {
    char text[8];
    // The mask keeps the result to four digits, so it fits the buffer with its terminating zero.
    snprintf(text, sizeof text, "%04X", v & 0xFFFF);
    return text;
}

// Writes only the two header bytes. The caller must append exactly the payload that the length
// announces, or a loader loses its place in all that follows.
void put_record(std::vector<uint8_t>* out, uint8_t type, uint8_t length) {
    out->push_back(type);
    out->push_back(length);
}

std::string plural(size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Counts load records for the description without building the module. The test for a block that
// crosses 4000 is the one load_module_of splits on, so the two must change together.
uint32_t load_records(const SystemInfo& s) {
    uint32_t n = 0;
    for (const SystemBlockInfo& b : s.blocks) {
        if (!b.complete) continue;
        n += b.address < RAM_START && b.address + b.count > RAM_START ? 2u : 1u;
    }
    return n;
}

}  // namespace

// The file name without its directory and last extension, with either kind of slash as separator:
// "tapes/side.a.wav" gives "side.a". A dot in first place is kept, so ".wav" stays ".wav" rather
// than becoming empty.
std::string file_base(const std::string& path) {
    size_t start = path.find_last_of("/\\");
    start = start == std::string::npos ? 0 : start + 1;
    std::string base = path.substr(start);
    const size_t dot = base.find_last_of('.');
    if (dot != std::string::npos && dot > 0) base.erase(dot);
    return base;
}

std::string safe_name(const ProgramReport& program) {
    std::string name;
    for (const uint8_t c : raw_name(program)) {
        // Only ASCII letters and digits pass. Every other byte becomes one underscore, so a slash
        // or control byte in a tape's name cannot reach the file name, and the length stays the
        // same: "A/B" gives "A_B".
        const bool keep = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        name += keep ? static_cast<char>(c) : '_';
    }
    return name;
}

std::vector<uint8_t> program_bytes(const ProgramReport& program) {
    const std::vector<uint8_t>& b = program.data.bytes;
    // The data may run on past the program's own length or stop short of it, so the smaller of the
    // two counts.
    const size_t own = program.length < b.size() ? program.length : b.size();
    std::vector<uint8_t> out(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(own));
    if (program.last_byte_cut) {
        // Keeps the bits that were read, which stand at the top of the byte, and clears the rest.
        // With 3 bits read, FF00 >> 3 is 1FE0, whose low byte E0 keeps the top three.
        const uint8_t mask = static_cast<uint8_t>(0xFF00 >> program.data.partial_bits);
        out.push_back(static_cast<uint8_t>(program.data.partial_value & mask));
    }
    return out;
}

std::vector<uint8_t> tape_image_of(const std::vector<uint8_t>& bytes, Speed speed) {
    // 250 baud is 500 baud's framing at half its rate: the image holds the same bytes.
    const bool slow = speed != SPEED_1500;
    // The order is fixed: leader, sync byte, then data. The sync byte tells the reader where the
    // first data byte begins.
    std::vector<uint8_t> out(LEADER_BYTES_WRITTEN, slow ? SLOW_LEADER : FAST_LEADER);
    out.push_back(slow ? SLOW_SYNC : FAST_SYNC);
    if (slow) {
        out.insert(out.end(), bytes.begin(), bytes.end());
        return out;
    }
    // Each byte as the machine writes it at 1500 baud: a 0 start bit, then its 8 bits.
    uint32_t acc = 0;
    unsigned held = 0;
    for (const uint8_t byte : bytes) {
        // Nine bits go in per byte and whole bytes come out from the top. FF 00 becomes 0 11111111
        // 0 00000000, written as 7F 80 00. At most 7 bits are left over from the byte before, so
        // acc never holds more than 16.
        acc = (acc << 9) | byte;
        held += 9;
        while (held >= 8) {
            held -= 8;
            out.push_back(static_cast<uint8_t>(acc >> held));
        }
        // Drops the bits already written, leaving only the 0 to 7 still waiting.
        acc &= (1u << held) - 1;
    }
    // The last bits move to the top of a final byte with zeros below them. Eight data bytes make
    // 72 bits, exactly nine bytes, and need no such byte.
    if (held > 0) out.push_back(static_cast<uint8_t>(acc << (8 - held)));
    return out;
}

// Builds the name record if there is a name, then the load records in tape order, then the
// transfer record that ends the module with the entry address. It does not check that the entry
// was read whole; extract_programs does so before calling.
std::vector<uint8_t> load_module_of(const ProgramReport& program) {
    std::vector<uint8_t> out;
    const std::vector<uint8_t> name = raw_name(program);
    if (!name.empty()) {  // a name record of length 00 reads as 256 bytes to some loaders
        put_record(&out, RECORD_NAME, static_cast<uint8_t>(name.size()));
        out.insert(out.end(), name.begin(), name.end());
    }
    const std::vector<uint8_t>& b = program.data.bytes;
    for (const SystemBlockInfo& block : program.system.blocks) {
        if (!block.complete) continue;
        const uint32_t first = block.address;
        const uint32_t end = first + block.count;
        // A block at 3FF0 with 32 bytes is split at 4000 into two records of 16 bytes, each with
        // length byte 12 hex. For any other block the split equals the end, and the loop runs
        // once.
        const uint32_t split = first < RAM_START && end > RAM_START ? RAM_START : end;
        for (uint32_t from = first; from < end;) {
            const uint32_t to = from < split ? split : end;
            const uint32_t count = to - from;
            // The length counts the two address bytes: 256 data bytes are 02, 254 are 00.
            put_record(&out, RECORD_LOAD, static_cast<uint8_t>((count + 2) & 0xFF));
            out.push_back(static_cast<uint8_t>(from & 0xFF));
            out.push_back(static_cast<uint8_t>((from >> 8) & 0xFF));
            // The data starts four bytes into the block as stored on the tape. There is no bounds
            // check here: the copy relies on complete blocks lying wholly within the data.
            const size_t at = block.offset + 4 + (from - first);
            out.insert(out.end(), b.begin() + static_cast<std::ptrdiff_t>(at),
                       b.begin() + static_cast<std::ptrdiff_t>(at + count));
            from = to;
        }
    }
    put_record(&out, RECORD_TRANSFER, 2);
    out.push_back(static_cast<uint8_t>(program.system.entry & 0xFF));
    out.push_back(static_cast<uint8_t>(program.system.entry >> 8));
    return out;
}

std::vector<uint8_t> disk_basic_of(const ProgramReport& program) {
    std::vector<uint8_t> out = {DISK_BASIC_HEADER};
    const std::vector<uint8_t>& b = program.data.bytes;
    for (const BasicLine& line : program.basic.lines) {
        // The copied range stops before text_end, so the zero that ends the line is written here.
        out.insert(out.end(), b.begin() + line.offset, b.begin() + line.text_end);
        out.push_back(0);
    }
    // Two zero bytes where the next line would begin mark the end of the program. With no lines
    // the result is FF 00 00.
    out.push_back(0);
    out.push_back(0);
    return out;
}

std::vector<uint8_t> data_file_text(const std::vector<ProgramReport>& records) {
    std::vector<uint8_t> out;
    for (const ProgramReport& r : records) {
        // Both limits are needed, as a record's text may be reported as ending past the bytes at
        // hand.
        for (uint32_t k = 0; k < r.data_record.text_end && k < r.data.bytes.size(); ++k) {
            const uint8_t c = r.data.bytes[k];
            if (is_data_text(c)) {
                out.push_back(c);
            } else {
                const std::string shown = printable(c);
                out.insert(out.end(), shown.begin(), shown.end());
            }
        }
        // Written for an empty record too, so that lines and records correspond one to one.
        out.push_back('\n');
    }
    return out;
}

std::vector<uint8_t> data_file_image(const std::vector<ProgramReport>& records, bool keep_speed, Speed speed) {
    std::vector<uint8_t> out;
    for (const ProgramReport& r : records) {
        // Each record gets its own leader and sync byte, and at 1500 baud its own padding to a
        // whole byte, so the images can simply be joined.
        const std::vector<uint8_t> image = tape_image_of(program_bytes(r), keep_speed ? r.section.speed : speed);
        out.insert(out.end(), image.begin(), image.end());
    }
    return out;
}

namespace {

// The two files of the data file whose records are file.programs[k] up to `end`.
void extract_data_file(const FileReport& file, size_t k, size_t end, const std::string& base, bool keep_speed,
                       Speed speed, Extraction* x) {
    const std::vector<ProgramReport> records(file.programs.begin() + static_cast<std::ptrdiff_t>(k),
                                             file.programs.begin() + static_cast<std::ptrdiff_t>(end));
    // The state is that of the whole group, not of its first record, while the number in the names
    // is the first record's. The range must not be empty.
    const ProgramState state = data_file_state(file.programs, k, end, nullptr);
    const bool damaged = state == STATE_DAMAGED, uncertain = state == STATE_UNCERTAIN;
    const ProgramReport& p = records.front();
    const std::string number = std::to_string(p.number);
    const std::string stem = base + "-" + number + (damaged ? "-damaged" : uncertain ? "-uncertain" : "");
    const std::string program = "program " + number + (damaged ? ", damaged" : uncertain ? ", uncertain" : "");
    const std::string count = plural(records.size(), "record", "records");
    const Speed to = keep_speed ? p.section.speed : speed;

    ExtractedFile cas;
    cas.name = stem + ".cas";
    cas.bytes = data_file_image(records, keep_speed, speed);
    cas.what = program + ": data, " + count + ", a " + std::to_string(speed_baud(to)) + "-baud tape image";
    if (to != p.section.speed) cas.what += " (from " + std::to_string(speed_baud(p.section.speed)) + " baud)";
    x->files.push_back(cas);

    ExtractedFile txt;
    txt.name = stem + ".txt";
    txt.bytes = data_file_text(records);
    txt.what = program + ": data, " + count + " as text, a line each";
    x->files.push_back(txt);
}

}  // namespace

Extraction extract_programs(const FileReport& file, bool keep_speed, Speed speed) {
    Extraction x;
    const std::string base = file_base(file.path);
    for (size_t k = 0; k < file.programs.size(); ++k) {
        const ProgramReport& p = file.programs[k];
        if (p.type == TYPE_DATA) {
            const size_t end = data_file_end(file.programs, k);
            extract_data_file(file, k, end, base, keep_speed, speed, &x);
            // The loop's own increment then lands on the first program after the group: records 2
            // to 4 have end 5, so k becomes 4 and then 5. This needs an end greater than k, or the
            // loop would not advance.
            k = end - 1;
            continue;
        }
        const std::string number = std::to_string(p.number);
        const std::string name = safe_name(p);
        const bool damaged = p.state == STATE_DAMAGED;
        const bool uncertain = p.state == STATE_UNCERTAIN;
        // Gives names such as "side-3-A-damaged". The number keeps programs with the same tape
        // name apart.
        const std::string stem = base + "-" + number + (name.empty() || p.type == TYPE_UNKNOWN ? "" : "-" + name) +
                                 (damaged     ? "-damaged"
                                  : uncertain ? "-uncertain"
                                              : "");
        const std::string program = "program " + number + (damaged ? ", damaged" : uncertain ? ", uncertain" : "");
        const Speed to = keep_speed ? p.section.speed : speed;
        const std::vector<uint8_t> bytes = program_bytes(p);

        ExtractedFile cas;
        cas.name = stem + ".cas";
        cas.bytes = tape_image_of(bytes, to);
        cas.what = program + ": " + type_name(p.type) + (p.name.empty() ? "" : " " + p.name) + ", a " +
                   std::to_string(speed_baud(to)) + "-baud tape image";
        if (to != p.section.speed) cas.what += " (from " + std::to_string(speed_baud(p.section.speed)) + " baud)";
        // program_bytes filled the missing bits with zeros. BASIC's end marker is all zeros, so
        // there the fill restores it; an entry address could have held ones, so the description
        // says that the bits are not the tape's.
        if (p.last_byte_cut) {
            cas.what += p.type == TYPE_BASIC ? ", the end marker completed"
                                             : ", the entry address's missing bits written as 0: not the tape's";
        }
        x.files.push_back(cas);

        if (p.type == TYPE_BASIC) {
            const std::string lines = plural(p.basic.lines.size(), "line", "lines");
            ExtractedFile bas;
            bas.name = stem + ".bas";
            bas.bytes = disk_basic_of(p);
            bas.what = program + ": disk BASIC, " + lines;
            x.files.push_back(bas);
            ExtractedFile txt;
            txt.name = stem + ".txt";
            for (const std::string& line : basic_listing(p)) {
                txt.bytes.insert(txt.bytes.end(), line.begin(), line.end());
                txt.bytes.push_back('\n');
            }
            txt.what = program + ": listing, " + lines;
            x.files.push_back(txt);
        } else if (p.type == TYPE_SYSTEM) {
            const SystemInfo& s = p.system;
            // The entry's high byte comes last on the tape, so a cut can leave it partial. A
            // module with a guessed entry would start at the wrong place, so a note takes its
            // place; the tape image is still given.
            if (s.has_end && s.entry_high_bits == 8) {
                ExtractedFile cmd;
                cmd.name = stem + ".cmd";
                cmd.bytes = load_module_of(p);
                cmd.what = program + ": load module, " + plural(load_records(s), "load record", "load records") +
                           ", entry " + hex4(s.entry);
                // One above the highest 16-bit address: with no complete block neither warning
                // below appears.
                uint32_t lowest = 0x10000;
                size_t bad = 0;
                for (const SystemBlockInfo& block : s.blocks) {
                    // Only complete blocks count here, since load_module_of leaves the others out.
                    if (block.complete && block.address < lowest) lowest = block.address;
                    if (block.complete && !block.checksum_ok) ++bad;
                }
                // A load module has no checksums: the report is the one record of a bad block.
                if (bad > 0) {
                    cmd.what += "; " + plural(bad, "block", "blocks") + " with a bad checksum, as " +
                                (bad == 1 ? "it reads" : "they read");
                }
                // A lowest address of 3000 gets the first warning, 4300 the second, and 5200 none.
                if (lowest < VIDEO_START) {
                    cmd.what +=
                        "; it loads into the ROM or the keyboard at " + hex4(lowest) + ", which emulators refuse";
                } else if (lowest < DOS_PROGRAMS_START) {
                    cmd.what += "; it loads at " + hex4(lowest) +
                                ", below 5200: for an emulator's quickload, not for a TRSDOS disk";
                }
                x.files.push_back(cmd);
            } else {
                x.notes.push_back("program " + number + ": no " + stem + ".cmd: " +
                                  (s.has_end ? "the entry address is incomplete" : "there is no end record"));
            }
        } else {
            ExtractedFile bin;
            bin.name = stem + ".bin";
            // The bare bytes, without the leader, sync byte and start bits that the tape image
            // adds.
            bin.bytes = bytes;
            bin.what = program + ": " + plural(bytes.size(), "byte", "bytes") + " of unknown data";
            x.files.push_back(bin);
        }
    }
    return x;
}

}  // namespace korvel
