#include "programs.h"

#include <cstdio>
#include <utility>

#include "../common/bytes.h"

namespace korvel {

namespace {

constexpr uint8_t BASIC_HEADER = 0xD3;
constexpr uint8_t SYSTEM_HEADER = 0x55;
constexpr uint8_t SYSTEM_BLOCK = 0x3C;
constexpr uint8_t SYSTEM_END = 0x78;
constexpr uint32_t BASIC_NAME_AT = 3;
constexpr uint32_t SYSTEM_NAME_LENGTH = 6;
// False 500-baud syncs inside one program that are looked through at most.
constexpr size_t JOINS_TRIED = 16;

std::string format(const char* pattern, long long a = 0, long long b = 0, long long c = 0) {
    char text[160];
    snprintf(text, sizeof text, pattern, a, b, c);
    return text;
}

void add_problem(ProgramReport* p, bool damage, int64_t byte, const std::string& text) {
    Problem problem;
    problem.damage = damage;
    problem.byte = byte;
    problem.text = text;
    p->problems.push_back(problem);
}

// The program ends before its bytes do: in a recording the place to look is where the signal
// stopped, not where the cut line or block began.
void add_cut(ProgramReport* p, int64_t byte, const std::string& text) {
    add_problem(p, true, byte, text);
    p->problems.back().at_cut = true;
}

ProgramType type_of(const std::vector<uint8_t>& bytes) {
    if (bytes.size() >= 3 && bytes[0] == BASIC_HEADER && bytes[1] == BASIC_HEADER && bytes[2] == BASIC_HEADER)
        return TYPE_BASIC;
    if (!bytes.empty() && bytes[0] == SYSTEM_HEADER) return TYPE_SYSTEM;
    return reads_as_data_record(bytes, false) ? TYPE_DATA : TYPE_UNKNOWN;
}

// Without a header to go by: the framing bits (8 at least) must hold while the other bits are
// not mostly 0 themselves, else they prove nothing. Asked before the program is read in the
// framing, which is read only when they do.
bool framing_shows(const unsigned char* image, const TapeSection& section, Framing framing) {
    if (!framing_bits_hold(image, section, framing, 8)) return false;
    const uint64_t ones = ones_between(image, section.data_begin_bit, section.data_end_bit);
    return ones * 4 >= section.data_end_bit - section.data_begin_bit;
}

// The short last byte: true when the program's end lies one byte past the complete bytes and the
// bits of it that are there agree with `expected`.
bool short_last_byte(const ProgramBytes& d, uint8_t expected) {
    const uint8_t mask = static_cast<uint8_t>(0xFF00 >> d.partial_bits);
    return (d.partial_value & mask) == (expected & mask);
}

void parse_basic(ProgramReport* p) {
    const std::vector<uint8_t>& b = p->data.bytes;
    const size_t n = b.size();
    BasicInfo& info = p->basic;
    if (n <= BASIC_NAME_AT) {
        p->length = static_cast<uint32_t>(n);
        add_cut(p, static_cast<int64_t>(n), "cut short before the name");
        return;
    }
    p->name = printable(b[BASIC_NAME_AT]);
    size_t i = BASIC_NAME_AT + 1;
    for (;;) {
        const std::string after = info.lines.empty() ? std::string("before the first line")
                                                     : format("after line %lld", info.lines.back().number);
        if (i + 2 <= n && get_le16(&b[i]) == 0) {
            info.end = END_PRESENT;
            p->length = static_cast<uint32_t>(i + 2);
            break;
        }
        if (i + 1 == n && b[i] == 0 && short_last_byte(p->data, 0)) {
            info.end = END_CUT;
            p->length = static_cast<uint32_t>(i + 2);
            p->last_byte_cut = true;
            break;
        }
        if (i + 1 >= n) {
            p->length = static_cast<uint32_t>(n);
            add_cut(p, static_cast<int64_t>(i), "cut short " + after + ": no end marker");
            return;
        }
        BasicLine line;
        line.offset = static_cast<uint32_t>(i);
        line.pointer = get_le16(&b[i]);
        if (i + 4 > n) {
            p->length = static_cast<uint32_t>(n);
            add_cut(p, static_cast<int64_t>(i), "cut short in the line " + after);
            return;
        }
        line.number = get_le16(&b[i + 2]);
        line.text_begin = static_cast<uint32_t>(i + 4);
        size_t e = line.text_begin;
        while (e < n && b[e] != 0) ++e;
        if (e == n) {
            p->length = static_cast<uint32_t>(n);
            add_cut(p, static_cast<int64_t>(i), format("cut short in line %lld", line.number));
            return;
        }
        line.text_end = static_cast<uint32_t>(e);
        if (!info.lines.empty() && line.number <= info.lines.back().number) {
            add_problem(p, true, static_cast<int64_t>(i),
                        format("line %lld follows line %lld", line.number, info.lines.back().number));
        }
        const uint32_t size = static_cast<uint32_t>(e + 1 - i);
        if (info.lines.empty()) {
            info.start_address = static_cast<uint16_t>(line.pointer - size);
        } else if (static_cast<uint16_t>(info.lines.back().pointer + size) != line.pointer &&
                   info.pointers_consistent) {
            info.pointers_consistent = false;
            info.first_bad_pointer = static_cast<int64_t>(info.lines.size());
            add_problem(p, false, static_cast<int64_t>(i),
                        format("the pointer of line %lld does not follow the line lengths", line.number));
        }
        info.lines.push_back(line);
        i = e + 1;
    }
}

void parse_system(ProgramReport* p) {
    const std::vector<uint8_t>& b = p->data.bytes;
    const size_t n = b.size();
    SystemInfo& info = p->system;
    const size_t name_end = 1 + SYSTEM_NAME_LENGTH;
    for (size_t k = 1; k < name_end && k < n; ++k) p->name += printable(b[k]);
    while (!p->name.empty() && p->name.back() == ' ') p->name.pop_back();
    if (n < name_end) {
        p->length = static_cast<uint32_t>(n);
        add_cut(p, static_cast<int64_t>(n), "cut short in the name");
        return;
    }
    size_t i = name_end;
    uint32_t stray_at = 0;
    for (;;) {
        const uint32_t next_block = static_cast<uint32_t>(info.blocks.size() + 1);
        if (i >= n) {
            p->length = static_cast<uint32_t>(n);
            add_cut(p, static_cast<int64_t>(i), format("cut short before block %lld: no end record", next_block));
            return;
        }
        if (b[i] == SYSTEM_END) {
            if (i + 3 <= n) {
                info.has_end = true;
                info.entry = get_le16(&b[i + 1]);
                info.entry_high_bits = 8;
                p->length = static_cast<uint32_t>(i + 3);
            } else if (i + 2 == n) {
                // The entry's high byte, the program's last, is short: its bits that are there.
                info.has_end = true;
                info.entry = static_cast<uint16_t>(b[i + 1] | (p->data.partial_value << 8));
                info.entry_high_bits = p->data.partial_bits;
                p->length = static_cast<uint32_t>(i + 3);
                p->last_byte_cut = true;
            } else {
                p->length = static_cast<uint32_t>(n);
                add_cut(p, static_cast<int64_t>(i), "cut short in the end record");
                return;
            }
            break;
        }
        if (b[i] != SYSTEM_BLOCK) {
            if (stray_at == 0) stray_at = static_cast<uint32_t>(i);
            ++info.stray_bytes;
            ++i;
            continue;
        }
        if (stray_at != 0) {
            add_problem(p, true, stray_at,
                        format("%lld stray bytes before block %lld", static_cast<long long>(i - stray_at), next_block));
            stray_at = 0;
        }
        SystemBlockInfo block;
        block.number = next_block;
        block.offset = static_cast<uint32_t>(i);
        if (i + 4 > n) {
            info.blocks.push_back(block);
            p->length = static_cast<uint32_t>(n);
            add_cut(p, static_cast<int64_t>(i), format("cut short in block %lld", next_block));
            return;
        }
        block.count = b[i + 1] == 0 ? 256 : b[i + 1];
        block.address = get_le16(&b[i + 2]);
        const size_t end = i + 4 + block.count + 1;
        if (end > n) {
            info.blocks.push_back(block);
            p->length = static_cast<uint32_t>(n);
            add_cut(p, static_cast<int64_t>(i), format("cut short in block %lld", next_block));
            return;
        }
        unsigned sum = b[i + 2] + b[i + 3];
        for (size_t k = i + 4; k < end - 1; ++k) sum += b[k];
        block.computed = static_cast<uint8_t>(sum);
        block.checksum = b[end - 1];
        block.complete = true;
        block.checksum_ok = block.computed == block.checksum;
        if (!block.checksum_ok) {
            if (info.first_bad_block < 0) info.first_bad_block = static_cast<int64_t>(info.blocks.size());
            add_problem(p, true, static_cast<int64_t>(i),
                        format("block %lld: checksum %02llX, the data give %02llX", next_block, block.checksum,
                               block.computed));
        }
        info.blocks.push_back(block);
        i = end;
    }
    if (stray_at != 0) {
        add_problem(p, true, stray_at,
                    format("%lld stray bytes before the end record", static_cast<long long>(i - stray_at)));
    }
}

// A 55 at the start read as a SYSTEM header that leads to no block with a good checksum, in bytes
// that are wholly text up to a 0D: a data record whose first character is 'U'.
bool system_is_data_record(const ProgramReport& p) {
    for (const SystemBlockInfo& block : p.system.blocks) {
        if (block.checksum_ok) return false;
    }
    return reads_as_data_record(p.data.bytes, true);
}

void parse_data(ProgramReport* p) {
    const std::vector<uint8_t>& b = p->data.bytes;
    DataRecordInfo& info = p->data_record;
    size_t e = 0;
    while (e < b.size() && b[e] != DATA_RECORD_END) ++e;
    info.text_end = static_cast<uint32_t>(e);
    p->length = static_cast<uint32_t>(e + 1);
    info.items = 1;
    int64_t first_not_text = -1;
    for (size_t k = 0; k < e; ++k) {
        const uint8_t c = b[k];
        if (!is_data_text(c)) {
            if (first_not_text < 0) first_not_text = static_cast<int64_t>(k);
            ++info.not_text;
        } else if (c == '"') {
            info.quote_open = !info.quote_open;
        } else if (c == ',' && !info.quote_open) {
            ++info.items;
        }
    }
    if (info.not_text > 0) {
        const std::string first = printable(b[static_cast<size_t>(first_not_text)]);
        add_problem(p, true, first_not_text,
                    info.not_text == 1
                        ? "a byte of the record is not text: " + first
                        : format("%lld bytes of the record are not text, the first ", info.not_text) + first);
    }
    if (info.quote_open) add_problem(p, false, static_cast<int64_t>(e), "the record ends inside a quoted string");
}

// The warning of a program whose last byte is short: what the machine's loader does at its end,
// and the way to a good image.
void warn_of_short_end(ProgramReport* p) {
    const ProgramBytes& d = p->data;
    const unsigned missing = 8u - d.partial_bits;
    const std::string last_bits = missing == 1 ? "last bit" : format("last %lld bits", missing);
    const char* them = missing == 1 || missing == 8 ? "it" : "them";
    std::string text;
    if (p->type == TYPE_BASIC) {
        text = "the end marker lacks its " + (missing == 8 ? std::string("last byte") : last_bits);
    } else {
        text = "the entry address is incomplete (" +
               (missing == 8 ? std::string("its high byte is")
                             : "the " + last_bits + " of its high byte " + (missing == 1 ? "is" : "are")) +
               " missing)";
    }
    text += ": the machine's loader will ";
    if (!d.read_on) {
        text += "wait for ever at the end of the program";
    } else if (p->type == TYPE_BASIC) {
        text += std::string("take ") + them + " from the leader that follows" +
                (d.read_on_value == 0 ? ", which happens to complete it" : " and read on past the end of the program");
    } else {
        const unsigned entry = (p->system.entry & 0xFFu) | (static_cast<unsigned>(d.read_on_value) << 8);
        text += std::string("take ") + them + " from the leader that follows and store the entry address " +
                format("%04llX", entry);
    }
    // korvel converts 1500-baud recordings only; a 500-baud image comes from elsewhere.
    add_problem(p, false, static_cast<int64_t>(p->length) - 1,
                text + (p->section.speed == SPEED_1500 ? "; convert the recording again with this version of korvel"
                                                       : "; the image lacks the program's last bits"));
}

std::string trailing_text(uint32_t count, ProgramType type) {
    return format(
        type == TYPE_DATA ? "%lld bytes after the end of the record" : "%lld bytes after the end of the program",
        count);
}

// `bits` bits of the image from `at` equal the low bits of `pattern`, the first in the highest.
bool bits_equal(const unsigned char* image, uint64_t at, uint64_t end, uint64_t pattern, unsigned bits) {
    if (at + bits > end) return false;
    for (unsigned k = 0; k < bits; ++k) {
        if (image_bit(image, at + k) != (((pattern >> (bits - 1 - k)) & 1) != 0)) return false;
    }
    return true;
}

// What the bits from `from` to `end` hold that only a program holds: a run of 1500-baud leader
// bits, a BASIC header (three D3, with start bits or aligned) or a sync byte and a SYSTEM header
// (55 and the first character of a name). Noise picked up in a pause holds none of them but by
// rare chance. Returns what was found and sets *found_at to its first bit; nullptr when nothing.
const char* hidden_program_at(const unsigned char* image, uint64_t from, uint64_t end, uint64_t* found_at) {
    uint64_t run = 0;  // alternating bits up to here
    for (uint64_t i = from; i < end; ++i) {
        run = i > from && image_bit(image, i) != image_bit(image, i - 1) ? run + 1 : 1;
        if (run >= LEADER_BITS_NEEDED) {
            uint64_t start = i + 1 - run;
            if (image_bit(image, start)) ++start;
            *found_at = start;
            return "a leader";
        }
        if (bits_equal(image, i, end, 0x34DA6D3u, 27) || bits_equal(image, i, end, 0xD3D3D3u, 24)) {
            *found_at = i;
            return "a BASIC header";
        }
        // 7F, a start bit, 55, a start bit and a letter; or the same without start bits.
        const bool framed = bits_equal(image, i, end, 0xFE55u, 17) && i + 27 <= end && !image_bit(image, i + 17);
        const bool aligned = bits_equal(image, i, end, 0x7F55u, 16) && i + 24 <= end;
        if (framed || aligned) {
            const uint64_t name = i + (framed ? 18 : 16);
            uint32_t c = 0;
            for (uint64_t b = name; b < name + 8; ++b) c = (c << 1) | (image_bit(image, b) ? 1u : 0u);
            if (c >= 'A' && c <= 'Z') {
                *found_at = i;
                return "a SYSTEM header";
            }
        }
    }
    return nullptr;
}

// Bytes after a program's end that hold another program's leader or header are no noise: a
// program may be hidden in them, which is damage of the tape.
void look_for_hidden_program(const unsigned char* image, ProgramReport* p) {
    if (p->trailing_bytes == 0) return;
    const ProgramBytes& d = p->data;
    const uint32_t own = static_cast<uint32_t>(d.bytes.size() - p->trailing_bytes);
    const uint64_t lead = d.framing == FRAMING_START_BEFORE ? 1 : 0;
    uint64_t at = 0;
    const char* what = hidden_program_at(image, byte_bit(d, own) - lead, p->section.data_end_bit, &at);
    if (!what) return;
    uint32_t byte = own;
    while (byte + 1 < d.bytes.size() && byte_bit(d, byte + 1) - lead <= at) ++byte;
    for (Problem& problem : p->problems) {
        if (problem.damage || problem.byte != own || problem.text != trailing_text(p->trailing_bytes, p->type))
            continue;
        problem.damage = true;
        problem.byte = byte;
        problem.text = "a program may be hidden here: " + std::string(what) + " in the " +
                       std::to_string(p->trailing_bytes) + " bytes after the end of the program";
    }
    if (p->state == STATE_INTACT) p->state = STATE_DAMAGED;
}

}  // namespace

std::string printable(uint8_t byte) {
    if (byte >= 0x20 && byte < 0x7F) return std::string(1, static_cast<char>(byte));
    char text[8];
    snprintf(text, sizeof text, "{%02X}", byte);
    return text;
}

const char* type_name(ProgramType type) {
    switch (type) {
    case TYPE_BASIC: return "BASIC";
    case TYPE_SYSTEM: return "SYSTEM";
    case TYPE_UNKNOWN: return "unknown";
    case TYPE_DATA: return "data";
    }
    return "";
}

const char* state_name(ProgramState state) {
    switch (state) {
    case STATE_INTACT: return "intact";
    case STATE_DAMAGED: return "damaged";
    case STATE_UNKNOWN: return "unknown";
    case STATE_UNCERTAIN: return "uncertain";
    }
    return "";
}

const char* end_marker_name(EndMarker end) {
    switch (end) {
    case END_PRESENT: return "present";
    case END_CUT: return "cut";
    case END_MISSING: return "missing";
    }
    return "";
}

namespace {

// The reading of a program that shows no known header in any framing.
ProgramBytes bytes_without_header(const unsigned char* image, const TapeSection& section) {
    for (const Framing framing : {FRAMING_START_BEFORE, FRAMING_ZERO_AFTER}) {
        if (framing_shows(image, section, framing)) return read_program_bytes(image, section, framing);
    }
    return read_program_bytes(image, section, FRAMING_ALIGNED);
}

// The type a framing shows, from its first bytes only.
ProgramType type_in(const unsigned char* image, const TapeSection& section, Framing framing) {
    TapeSection first = section;
    const uint64_t header_bits = 4 * 9;
    if (first.data_end_bit - first.data_begin_bit > header_bits)
        first.data_end_bit = first.data_begin_bit + header_bits;
    return type_of(read_program_bytes(image, first, framing).bytes);
}

uint32_t damage_count(const ProgramReport& p) {
    uint32_t n = 0;
    for (const Problem& problem : p.problems) n += problem.damage ? 1u : 0u;
    return n;
}

}  // namespace

ProgramReport analyse_program(const unsigned char* image, const TapeSection& section, uint32_t number) {
    // Every framing whose reading shows a known header is tried; the one with the fewest problems
    // wins, and of equals the first: the machine's start bits, a zero after, aligned bytes.
    // At 500 baud the bytes have no start bits, so only the aligned reading is the machine's.
    ProgramReport best;
    bool found = false;
    for (const Framing framing : {FRAMING_START_BEFORE, FRAMING_ZERO_AFTER, FRAMING_ALIGNED}) {
        if (section.speed == SPEED_500 && framing != FRAMING_ALIGNED) continue;
        if (type_in(image, section, framing) == TYPE_UNKNOWN) continue;
        ProgramReport candidate = analyse_bytes(section, number, read_program_bytes(image, section, framing));
        if (!found || damage_count(candidate) < damage_count(best) ||
            (damage_count(candidate) == damage_count(best) && candidate.framing_errors < best.framing_errors)) {
            best = std::move(candidate);
            found = true;
        }
    }
    if (found) return best;
    // No header: a data record in whichever framing reads it best, of the same framings in order.
    for (const Framing framing : {FRAMING_START_BEFORE, FRAMING_ZERO_AFTER, FRAMING_ALIGNED}) {
        if (section.speed == SPEED_500 && framing != FRAMING_ALIGNED) continue;
        ProgramBytes bytes = read_program_bytes(image, section, framing);
        if (!reads_as_data_record(bytes.bytes, false)) continue;
        ProgramReport candidate = analyse_bytes(section, number, std::move(bytes));
        if (!found || damage_count(candidate) < damage_count(best) ||
            (damage_count(candidate) == damage_count(best) && candidate.framing_errors < best.framing_errors)) {
            best = std::move(candidate);
            found = true;
        }
    }
    if (found) return best;
    if (section.speed == SPEED_500)
        return analyse_bytes(section, number, read_program_bytes(image, section, FRAMING_ALIGNED));
    return analyse_bytes(section, number, bytes_without_header(image, section));
}

ProgramReport analyse_bytes(const TapeSection& section, uint32_t number, ProgramBytes bytes) {
    ProgramReport p;
    p.number = number;
    p.section = section;
    p.data = std::move(bytes);
    p.type = type_of(p.data.bytes);
    switch (p.type) {
    case TYPE_BASIC: parse_basic(&p); break;
    case TYPE_SYSTEM:
        parse_system(&p);
        if (system_is_data_record(p)) {
            p.type = TYPE_DATA;
            p.name.clear();
            p.system = SystemInfo();
            p.problems.clear();
            p.last_byte_cut = false;
            parse_data(&p);
        }
        break;
    case TYPE_UNKNOWN: p.length = static_cast<uint32_t>(p.data.bytes.size()); break;
    case TYPE_DATA: parse_data(&p); break;
    }
    if (p.last_byte_cut) warn_of_short_end(&p);
    const size_t complete = p.data.bytes.size();
    const size_t own = p.length < complete ? p.length : complete;
    p.trailing_bytes = static_cast<uint32_t>(complete - own);

    // Framing bits that read 1 inside the program: bits lost or gained on the way.
    uint32_t bad_framing = 0;
    int64_t first_bad = -1;
    for (uint32_t at : p.data.framing_errors) {
        if (at >= p.length) break;
        if (first_bad < 0) first_bad = at;
        ++bad_framing;
    }
    p.framing_errors = bad_framing;
    if (bad_framing > 0) {
        const std::string bit = p.data.framing == FRAMING_START_BEFORE ? "start bit" : "framing bit";
        add_problem(
            &p, true, first_bad,
            bad_framing == 1 ? "a " + bit + " reads 1" : format("%lld ", bad_framing) + bit + "s read 1, the first");
    }
    if (p.trailing_bytes > 0)
        add_problem(&p, false, static_cast<int64_t>(own), trailing_text(p.trailing_bytes, p.type));

    if (p.type == TYPE_UNKNOWN) {
        p.state = STATE_UNKNOWN;
    } else {
        p.state = STATE_INTACT;
        for (const Problem& problem : p.problems) {
            if (problem.damage) p.state = STATE_DAMAGED;
        }
    }
    return p;
}

bool reads_as_data_record(const std::vector<uint8_t>& bytes, bool strict) {
    if (bytes.empty() || (bytes[0] == SYSTEM_HEADER && !strict)) return false;
    uint32_t not_text = 0;
    for (size_t k = 0; k < bytes.size(); ++k) {
        if (bytes[k] == DATA_RECORD_END)
            return k >= DATA_TEXT_MIN && (strict ? not_text == 0 : not_text * DATA_NOT_TEXT_PART <= k);
        if (!is_data_text(bytes[k])) {
            ++not_text;
            // Past its share already: no 0D further on can make this text.
            if (strict || not_text * DATA_NOT_TEXT_PART > bytes.size()) return false;
        }
    }
    return false;
}

size_t data_file_end(const std::vector<ProgramReport>& programs, size_t k) {
    size_t end = k + 1;
    if (programs[k].type != TYPE_DATA) return end;
    while (end < programs.size() && programs[end].type == TYPE_DATA && programs[end].number == programs[k].number)
        ++end;
    return end;
}

ProgramState data_file_state(const std::vector<ProgramReport>& programs, size_t k, size_t end, size_t* told) {
    ProgramState state = STATE_INTACT;
    size_t by = k;
    for (size_t j = k; j < end; ++j) {
        const ProgramState s = programs[j].state;
        const bool damaged = s == STATE_DAMAGED || s == STATE_UNKNOWN;
        if ((damaged && state != STATE_DAMAGED) || (s == STATE_UNCERTAIN && state == STATE_INTACT)) {
            state = damaged ? STATE_DAMAGED : STATE_UNCERTAIN;
            by = j;
        }
    }
    if (told) *told = by;
    return state;
}

void number_programs(std::vector<ProgramReport>* programs) {
    uint32_t number = 0;
    size_t first = 0;  // the first record of the data file being numbered
    for (size_t k = 0; k < programs->size(); ++k) {
        ProgramReport& p = (*programs)[k];
        const ProgramReport* before = k > 0 ? &(*programs)[k - 1] : nullptr;
        const bool follows =
            p.type == TYPE_DATA && before && before->type == TYPE_DATA && before->section.speed == p.section.speed;
        if (!follows) {
            ++number;
            first = k;
        }
        p.number = number;
        if (p.type != TYPE_DATA) continue;
        p.data_record.record = static_cast<uint32_t>(k - first + 1);
    }
    for (size_t k = programs->size(); k-- > 0;) {
        ProgramReport& p = (*programs)[k];
        if (p.type != TYPE_DATA) continue;
        const ProgramReport* after = k + 1 < programs->size() ? &(*programs)[k + 1] : nullptr;
        const bool last = !after || after->type != TYPE_DATA || after->number != p.number;
        p.data_record.records = last ? p.data_record.record : after->data_record.records;
    }
}

namespace {

// The image bit where a program byte's first data bit lies (or would lie, for a short last byte).
uint64_t first_bit_of(const ProgramReport& p, uint32_t byte) {
    return byte < p.data.bytes.size() ? byte_bit(p.data, byte) : p.data.partial_bit;
}

}  // namespace

std::vector<ProgramReport> analyse_image(const unsigned char* image, size_t length) {
    std::vector<ProgramReport> programs;
    std::vector<TapeSection> sections = find_sections(image, length);
    for (size_t k = 0; k < sections.size(); ++k) {
        const uint32_t number = static_cast<uint32_t>(programs.size() + 1);
        ProgramReport p = analyse_program(image, sections[k], number);
        // The zero bytes before a 500-baud sync can begin with the program's own last bytes (a
        // BASIC program ends in 00 00 00): when the program, given them, ends whole, they are its.
        if ((p.state == STATE_DAMAGED || p.last_byte_cut) && k + 1 < sections.size() &&
            sections[k + 1].speed == SPEED_500) {
            TapeSection longer = p.section;
            longer.data_end_bit = sections[k + 1].sync_bit;
            const ProgramReport q = analyse_program(image, longer, number);
            if (q.state == STATE_INTACT && !q.last_byte_cut && q.length > 0) {
                longer.data_end_bit = first_bit_of(q, q.length - 1) + 8;
                p = analyse_program(image, longer, number);
                TapeSection& next = sections[k + 1];
                next.leader_bit = longer.data_end_bit;
                const uint64_t leader_bytes = (next.sync_bit - next.leader_bit) / 8;
                next.leader_bytes =
                    static_cast<uint32_t>(leader_bytes < LEADER_BYTES_KEPT ? leader_bytes : LEADER_BYTES_KEPT);
            }
        }
        // A 500-baud leader is only zero bits, and a program's data can hold 64 of them and then
        // an A5 (zeros in a block, say). When the program is cut short there and, read on through
        // such "programs", it ends whole past the last of their syncs, those were its data. Inside
        // a 500-baud program a high-speed leader is data too: its bytes have no start bits, and
        // eight 55 bytes then 7F are as likely there as any other (a SYSTEM block may hold them),
        // and the machine's loader reads them as bytes.
        for (size_t j = k + 1; p.state == STATE_DAMAGED && j < sections.size() && j <= k + JOINS_TRIED; ++j) {
            if (sections[j].speed == SPEED_1500 && p.section.speed == SPEED_1500) break;
            TapeSection joined = p.section;
            joined.data_end_bit = sections[j].data_end_bit;
            ProgramReport q = analyse_program(image, joined, number);
            if (q.state != STATE_INTACT || q.length == 0) continue;
            if (first_bit_of(q, q.length - 1) >= sections[j].data_begin_bit) {
                p = std::move(q);
                k = j;
            }
            break;
        }
        look_for_hidden_program(image, &p);
        programs.push_back(std::move(p));
    }
    number_programs(&programs);
    return programs;
}

uint32_t image_offset_of(const ProgramReport& program, uint32_t byte) {
    const ProgramBytes& d = program.data;
    if (byte < d.bytes.size()) return static_cast<uint32_t>(byte_bit(d, byte) / 8);
    // A short last byte lies where its first bit would; past it, the end of the program.
    const uint64_t end = program.section.data_end_bit;
    if (byte == d.bytes.size() && d.partial_bit < end) return static_cast<uint32_t>(d.partial_bit / 8);
    return static_cast<uint32_t>(end / 8);
}

}  // namespace korvel
