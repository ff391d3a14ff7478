#include "file_analysis.h"

#include <cstdio>
#include <new>

namespace korvel {

namespace {

// A sync byte that comes much later than any leader lasts: the leader's own sync byte was lost,
// and the search for it took one that came later, another program's perhaps, so that a program
// may be lost between the two.
// At low speed the leader's length is the writer's (83 zero bytes on the Model III, 255 on the
// Model I, 8 s of them at 250 baud), and the low-speed decoding begins a leader again after a
// silence, so the limit is the high-speed leader's only.
void report_long_leader(uint32_t sample_rate, const ProgramTimes& t, ProgramReport* p) {
    if (!t.synced || sample_rate == 0 || t.speed != SPEED_1500) return;
    const uint64_t frames = t.sync_frame - t.leader_frame;
    if (frames * 1000 <= uint64_t{LEADER_LIMIT_MS} * sample_rate) return;
    char seconds[32];
    snprintf(seconds, sizeof seconds, "%.1f", static_cast<double>(frames) / sample_rate);
    Problem problem;
    problem.from_frame = t.leader_frame;
    problem.to_frame = t.sync_frame;
    problem.text =
        std::string("the sync byte came ") + seconds + " s after its leader began, later than the " +
        std::to_string(LEADER_LIMIT_MS / 1000) +
        " s a leader lasts at most (the machine's leaders last 1.2 s): " + "a program may have been lost between " +
        format_time(t.leader_frame, sample_rate) + " and " + format_time(t.sync_frame, sample_rate);
    p->problems.insert(p->problems.begin(), problem);
    if (p->state == STATE_INTACT) p->state = STATE_DAMAGED;
}

}  // namespace

const ProgramTimes* times_for(const FileReport& file, size_t program) {
    // The pointer returned below points into file.scan.programs, so it holds only while that
    // vector is left unchanged.
    if (program >= file.times_of.size() || file.times_of[program] < 0) return nullptr;
    return &file.scan.programs[static_cast<size_t>(file.times_of[program])];
}

void analyse_file(FileReport* file) {
    file->programs = analyse_image(file->image.data(), file->image.size());
    file->times_of.assign(file->programs.size(), -1);
    // Inside a low-speed program a high-speed leader is data (its bytes have no start bits): only
    // after a high-speed program, or in an image without one, is it a leader that lost its sync.
    const bool after_low = !file->programs.empty() && file->programs.back().section.speed != SPEED_1500;
    const uint64_t from = file->programs.empty() ? 0 : file->programs.back().section.data_begin_bit;
    const uint64_t lone =
        after_low ? file->image.size() * uint64_t{8} : find_lone_leader(file->image.data(), file->image.size(), from);
    file->lone_leader = lone < file->image.size() * uint64_t{8} ? static_cast<int64_t>(lone / 8) : -1;
    if (!file->is_wav) return;
    for (size_t k = 0; k < file->programs.size(); ++k) {
        const uint64_t sync_offset = file->programs[k].section.sync_bit / 8;
        for (size_t t = 0; t < file->scan.programs.size(); ++t) {
            const ProgramTimes& times = file->scan.programs[t];
            if (times.synced && times.sync_offset == sync_offset && file->programs[k].section.sync_bit % 8 == 0) {
                file->times_of[k] = static_cast<int64_t>(t);
                break;
            }
        }
        const ProgramTimes* t = times_for(*file, k);
        // The image's framing says 500 baud for both low speeds; the recording tells them apart.
        if (t && t->speed != SPEED_1500 && file->programs[k].section.speed != SPEED_1500)
            file->programs[k].section.speed = t->speed;
        if (t) report_long_leader(file->format.sample_rate, *t, &file->programs[k]);
    }
}

namespace {

// The image bit of a program's last bit as its layout says it: the entry address's high byte's
// last bit (SYSTEM), the end marker's second byte's (BASIC). A BASIC end marker whose last bit
// reads 1 (00 01, where the pointer of the line before says the end marker lies) counts too.
bool layout_end_bit(const ProgramReport& p, uint64_t* bit) {
    if (p.last_byte_cut || p.length == 0 || p.length > p.data.bytes.size()) return false;
    if ((p.type == TYPE_SYSTEM && p.system.has_end && p.system.entry_high_bits == 8) ||
        (p.type == TYPE_BASIC && p.basic.end == END_PRESENT)) {
        *bit = byte_bit(p.data, p.length - 1) + 7;
        return true;
    }
    if (p.type != TYPE_BASIC) return false;
    const std::vector<uint8_t>& b = p.data.bytes;
    const std::vector<BasicLine>& lines = p.basic.lines;
    for (size_t j = 0; j < lines.size(); ++j) {
        const size_t at = size_t{lines[j].text_end} + 1;
        if (at + 1 >= b.size() || b[at] != 0 || b[at + 1] != 1) continue;
        const uint16_t address = j == 0 ? p.basic.start_address : lines[j - 1].pointer;
        if (static_cast<uint16_t>(lines[j].pointer - address) != static_cast<uint16_t>(at - lines[j].offset)) continue;
        *bit = byte_bit(p.data, at + 1) + 7;
        return true;
    }
    return false;
}

// Whether a half lies within the margin of the limit.
bool close_to_limit(uint8_t half, const HalfLimit& limit, const TimingWindows& windows) {
    const uint32_t spread = limit.spread != 0 ? limit.spread : HALF_UNIT * 6u * windows.bit_split / 16u;
    const uint32_t at = uint32_t{HALF_UNIT} * half;
    const uint32_t distance = at > limit.limit ? at - limit.limit : limit.limit - at;
    return distance * UNCERTAIN_PART < spread;
}

void set_bit(std::vector<uint8_t>* image, uint64_t bit, bool one) {
    uint8_t& byte = (*image)[static_cast<size_t>(bit / 8)];
    const uint8_t mask = static_cast<uint8_t>(0x80u >> (bit % 8));
    byte = static_cast<uint8_t>(one ? byte | mask : byte & ~mask);
}

// At low speed every bit has its clock pulse and a 1 its data pulse: what the recording does not
// prove is a bit of a cell without any pulse (a dropout), read as 0. The last bit is as the image
// holds it (a cell after it would have ended the program's silence).
BitEvidence low_speed_evidence(const FileReport& file, size_t k, const ProgramTimes& t, uint64_t end_bit,
                               uint8_t* bit) {
    BitEvidence e;
    e.measured = true;
    e.bit = end_bit;
    e.frame = t.end_frame;
    e.doubts = t.doubts;
    const ProgramReport& p = file.programs[k];
    if (p.type == TYPE_SYSTEM && p.length >= 2 && t.doubts.count > 0) {
        const uint32_t entry = image_offset_of(p, p.length - 2);
        const std::vector<uint32_t>& frames = file.scan.byte_frames;
        e.entry_doubtful = entry < frames.size() && frames[entry] != NO_FRAME && t.last_doubt_frame >= frames[entry];
    }
    *bit = image_bit(file.image.data(), end_bit) ? 1 : 0;
    return e;
}

// The evidence of program k's last bit, from the decoder's note where the program ended on it,
// else from its cycle measured again.
BitEvidence evidence_of(const FileReport& file, size_t k, uint64_t end_bit, const unsigned char* data,
                        const FrameLayout& layout, const TimingWindows& windows, uint8_t* bit) {
    BitEvidence e;
    const ProgramTimes* t = times_for(file, k);
    if (!t || !t->synced) return e;
    if (t->speed != SPEED_1500) return low_speed_evidence(file, k, *t, end_bit, bit);
    HalfLimit limit;
    uint8_t half = 0;
    if (t->end_half != 0 && t->end_bit == end_bit) {
        half = t->end_half;
        limit = t->limit;
        e.doubts = t->doubts;
        e.frame = t->end_frame;
    } else {
        const BitMeasure m = measure_data_bit(data, layout, file.frame_count, file.trigger_level, windows, file.scan,
                                              static_cast<size_t>(file.times_of[k]), end_bit);
        if (!m.found) return e;
        half = m.half;
        limit = m.limit;
        e.doubts = m.doubts;
        e.frame = m.frame;
    }
    e.measured = true;
    e.bit = end_bit;
    e.uncertain = close_to_limit(half, limit, windows);
    const ProgramReport& p = file.programs[k];
    if (p.type == TYPE_SYSTEM && p.length >= 2) {
        // The entry address's cycles before its last bit: bit 0 of `recent` is the one before it.
        const uint64_t from = byte_bit(p.data, p.length - 2);
        const uint64_t bits = end_bit - from;
        const uint32_t mask = bits >= 32 ? ~uint32_t{0} : (uint32_t{1} << bits) - 1;
        e.entry_doubtful = (e.doubts.recent & mask) != 0;
    }
    *bit = bit_of_half(half, limit.limit);
    return e;
}

// Whether low-speed program k, BASIC or a data record (no checksum covers their bytes), has
// cells without any pulse: their bits are read as 0, which the recording does not prove.
bool pulses_lost(const FileReport& file, size_t k, BitEvidence* e) {
    const ProgramReport& p = file.programs[k];
    if (p.type != TYPE_BASIC && p.type != TYPE_DATA) return false;
    const ProgramTimes* t = times_for(file, k);
    if (!t || !t->synced || t->speed == SPEED_1500 || t->doubts.count == 0) return false;
    e->doubts = t->doubts;
    e->pulses_lost = true;
    return true;
}

}  // namespace

void settle_program_ends(FileReport* file, const unsigned char* data, const FrameLayout& layout,
                         const TimingWindows& windows) {
    if (!file->is_wav) return;
    std::vector<BitEvidence> found(file->programs.size());
    bool mended = false;
    for (size_t k = 0; k < file->programs.size(); ++k) {
        uint64_t end_bit = 0;
        if (!layout_end_bit(file->programs[k], &end_bit) || end_bit >= file->image.size() * uint64_t{8}) continue;
        uint8_t bit = 0;
        BitEvidence e = evidence_of(*file, k, end_bit, data, layout, windows, &bit);
        if (!e.measured) continue;
        const bool held = image_bit(file->image.data(), end_bit);
        const bool one = bit == 1;
        if (file->programs[k].type == TYPE_BASIC && one) {
            // An end marker's last bit is 0; a first half that says 1 leaves it as it is, uncertain.
            e.uncertain = true;
        } else if (held != one) {
            set_bit(&file->image, end_bit, one);
            e.mended = true;
            mended = true;
        }
        found[k] = e;
    }
    std::vector<uint64_t> sync_bits;
    for (const ProgramReport& p : file->programs) sync_bits.push_back(p.section.sync_bit);
    if (mended) analyse_file(file);
    for (size_t k = 0; k < file->programs.size() && k < found.size(); ++k) {
        ProgramReport& p = file->programs[k];
        if (p.section.sync_bit != sync_bits[k]) continue;  // the programs found again are others
        p.evidence = found[k];
        if (p.state == STATE_INTACT && p.evidence.measured && (p.evidence.uncertain || p.evidence.entry_doubtful))
            p.state = STATE_UNCERTAIN;
        if (p.state == STATE_INTACT && pulses_lost(*file, k, &p.evidence)) p.state = STATE_UNCERTAIN;
    }
}

std::string uncertain_text(const ProgramReport& p) {
    if (p.type == TYPE_SYSTEM && p.evidence.uncertain) {
        char text[32];
        snprintf(text, sizeof text, "entry %04X or %04X", p.system.entry, p.system.entry ^ 0x0100u);
        return text;
    }
    if (p.type == TYPE_SYSTEM && p.evidence.entry_doubtful && p.section.speed != SPEED_1500)
        return "a pulse of the entry address was lost";
    if (p.type == TYPE_SYSTEM && p.evidence.entry_doubtful) return "a cycle of the entry address is doubtful";
    if (p.evidence.uncertain) return "the end marker's last bit";
    if (p.evidence.pulses_lost)
        return p.evidence.doubts.count == 1 ? "1 bit without a pulse"
                                            : std::to_string(p.evidence.doubts.count) + " bits without a pulse";
    return "";
}

std::string uncertain_time(const FileReport& file, const ProgramReport& p) {
    if (file.is_wav && p.evidence.pulses_lost) return format_time(p.evidence.doubts.frames[0], file.format.sample_rate);
    if (!file.is_wav || !p.evidence.measured) return "";
    return format_time(p.evidence.frame, file.format.sample_rate);
}

std::string doubtful_text(const FileReport& file, const ProgramReport& p) {
    const Doubts& d = p.evidence.doubts;
    if (!file.is_wav || p.type != TYPE_BASIC || !p.evidence.measured || d.count == 0) return "";
    std::string text = std::to_string(d.count) + (d.count == 1 ? " doubtful bit at " : " doubtful bits at ");
    for (uint32_t i = 0; i < d.count && i < DOUBTFUL_NOTED; ++i)
        text += (i ? ", " : "") + format_time(d.frames[i], file.format.sample_rate);
    return d.count > DOUBTFUL_NOTED ? text + ", ..." : text;
}

bool analyse_within_memory(void (*work)(void* data), void* data) {
    try {
        work(data);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

const Problem* first_damage(const ProgramReport& p) {
    for (const Problem& problem : p.problems) {
        if (problem.damage) return &problem;
    }
    return nullptr;
}

bool needs_byte_time(const FileReport& file, size_t k, const Problem& problem) {
    const ProgramTimes* t = times_for(file, k);
    return problem.byte >= 0 && !(problem.at_cut && t && t->synced);
}

namespace {

bool wants_byte_times(const FileReport& file, size_t k, const TimesWanted& wanted) {
    const ProgramReport& p = file.programs[k];
    if (wanted.first_damage_only) {
        const Problem* damage = p.state == STATE_DAMAGED ? first_damage(p) : nullptr;
        return damage && needs_byte_time(file, k, *damage);
    }
    if (wanted.block_times && p.type == TYPE_SYSTEM && !p.system.blocks.empty()) return true;
    for (const Problem& problem : p.problems) {
        if (needs_byte_time(file, k, problem)) return true;
    }
    return false;
}

}  // namespace

void add_byte_times(FileReport* file, size_t k, const unsigned char* data, const FrameLayout& layout,
                    const TimingWindows& windows) {
    if (!file->is_wav || k >= file->programs.size()) return;
    // The scan's program whose bytes these are: the last to begin at or before the sync byte.
    const uint64_t sync_offset = file->programs[k].section.sync_bit / 8;
    size_t own = file->scan.programs.size();
    for (size_t t = 0; t < file->scan.programs.size(); ++t) {
        const ProgramTimes& times = file->scan.programs[t];
        // There is no break, so the last match wins: with scan offsets 10, 400 and 900, a sync
        // byte at 650 belongs to the entry at 400.
        if (times.synced && times.sync_offset <= sync_offset) own = t;
    }
    if (own == file->scan.programs.size()) return;
    const ProgramTimes& times = file->scan.programs[own];
    const uint32_t image_length = static_cast<uint32_t>(file->image.size());
    // Taken already: its sync byte has its frame.
    if (file->scan.byte_frames.size() == image_length && times.sync_offset < image_length &&
        file->scan.byte_frames[times.sync_offset] != NO_FRAME)
        return;
    add_byte_frames(data, layout, file->frame_count, file->trigger_level, windows, own, image_length, &file->scan);
}

void add_wanted_byte_times(FileReport* file, const unsigned char* data, const FrameLayout& layout,
                           const TimingWindows& windows, const TimesWanted& wanted) {
    for (size_t k = 0; k < file->programs.size() && file->programs[k].number <= wanted.programs; ++k) {
        if (wants_byte_times(*file, k, wanted)) add_byte_times(file, k, data, layout, windows);
    }
}

std::string time_of_byte(const FileReport& file, const ProgramReport& program, uint32_t byte) {
    if (!file.is_wav || file.scan.byte_frames.empty()) return "";
    uint32_t offset = image_offset_of(program, byte);
    // A byte past the program's end can map to the image's length, so in a 100-byte image offset
    // 100 reads entry 99.
    if (offset >= file.scan.byte_frames.size()) offset = static_cast<uint32_t>(file.scan.byte_frames.size() - 1);
    if (file.scan.byte_frames[offset] == NO_FRAME) return "";
    return format_time(file.scan.byte_frames[offset], file.format.sample_rate);
}

std::string time_of_problem(const FileReport& file, size_t program, const Problem& problem) {
    // Negative bytes have to leave here, as the cast below would turn -1 into 4294967295.
    if (problem.byte < 0 || !file.is_wav) return "";
    const ProgramTimes* t = times_for(file, program);
    if (problem.at_cut && t && t->synced) return format_time(t->end_frame, file.format.sample_rate);
    return time_of_byte(file, file.programs[program], static_cast<uint32_t>(problem.byte));
}

}  // namespace korvel
