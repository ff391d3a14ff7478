#include "ladder.h"

#include <algorithm>
#include <atomic>

#include "../analysis/programs.h"
#include "../analysis/recording_scan.h"
#include "../decoder/cas_image.h"
#include "../decoder/decoder.h"
#include "../decoder/timing.h"
#include "../common/bytes.h"
#include "../common/threads.h"

namespace korvel {

namespace {

// Two passes' programs are the same when their sync bytes lie this close: the filters move an
// edge by a fraction of a millisecond, a late track by a few, and programs lie a leader apart.
constexpr uint32_t MATCH_MS = 30;
// The bytes of a vote: of the readings that hold a byte, at least this many must agree on it.
constexpr int VOTES_MIN = 2;
constexpr int VOTERS_MIN = 3;
// A pass's pieces are decoded on threads of their own for every this many frames.
constexpr uint64_t PIECE_FRAMES = uint64_t{4} << 20;

const FrameLayout CONDITIONED_LAYOUT = {true, false};  // 16-bit mono

// A SYSTEM program's header: 55 and the six characters of its name.
constexpr uint32_t HEADER_BYTES = 7;

const char* const NO_BLOCK = "no block before the end record";
const char* const CUT_BEFORE_LAST_BIT = "cut short: the recording holds no cycle of its last bit";

// One pass's reading of one program.
struct Reading {
    int pass = 0;  // index into RescueResult::passes
    ProgramReport report;
    ProgramTimes times;
    std::vector<uint8_t> own;  // read whole: its bytes from the header to the end; else all read
    std::vector<uint8_t> image;
    std::vector<int64_t> problem_frames;
    uint64_t good = 0;  // the bytes before its first damage
    // Intact and to be believed alone: the exact decoding's, or one with no doubtful cycle. A
    // bit of a BASIC program's text, or of a name, no checksum covers: a pass that read a cycle
    // of it as doubtful may have read it wrong, and needs a second pass that gives the same bytes.
    bool trusted = false;
    // Not a BASIC program whose line pointers do not follow its lines: the analysis warns of them
    // only, but a pass that lost or gained a byte inside a line leaves them so.
    bool consistent = true;
    // Every doubtful cycle of a reading read whole, by its frame in the recording (and an uncertain
    // last bit's), when all are known: the decoding notes the first few only, the others are
    // found by taking the program's frames through the rules again.
    std::vector<uint32_t> doubtful;
    bool doubts_known = false;
    uint32_t last_frame = 0;  // the frame of its last bit when read whole, else times.end_frame
};

// One program of the tape, as the passes read it; its times those of its first reading, or of
// its first intact one.
struct Slot {
    uint32_t leader_frame = 0;
    uint32_t sync_frame = 0;
    uint32_t end_frame = 0;
    uint32_t last_frame = 0;  // the program's own end: its last bit (end_frame may lie in noise after it)
    bool timed = false;
    // An exact program without times of its own (the analysis found its leader inside another
    // program's bytes): the stretch of that program's data, from its sync byte to its end.
    bool within = false;
    uint32_t within_from = 0;
    uint32_t within_to = 0;
    int exact_program = -1;
    std::vector<Reading> readings;
    bool intact = false;  // a reading intact and trusted, or two intact with the same bytes
    bool typed = false;   // a reading is BASIC or SYSTEM
    int best = -1;        // the reading with the longest good start
};

// A stretch of the recording where the exact decoding may have lost a program: a leader whose
// sync byte never came, or came far too late.
struct Lost {
    uint32_t from = 0;
    uint32_t to = 0;
};

bool whole(ProgramState state) { return state == STATE_INTACT || state == STATE_UNCERTAIN; }

uint64_t good_start(const ProgramReport& p) {
    if (p.type == TYPE_UNKNOWN) return 0;
    if (whole(p.state)) return p.length;
    uint64_t good = p.length;
    for (const Problem& problem : p.problems) {
        if (problem.damage && problem.byte >= 0 && static_cast<uint64_t>(problem.byte) < good)
            good = static_cast<uint64_t>(problem.byte);
    }
    return good;
}

std::vector<uint8_t> own_bytes(const ProgramReport& p) {
    const std::vector<uint8_t>& b = p.data.bytes;
    if (!whole(p.state)) return b;
    const size_t n = p.length < b.size() ? p.length : b.size();
    return std::vector<uint8_t>(b.begin(), b.begin() + static_cast<long>(n));
}

void push_bit(std::vector<uint8_t>* image, uint64_t* bit, bool one) {
    if (*bit % 8 == 0) image->push_back(0);
    if (one) image->back() = static_cast<uint8_t>(image->back() | (0x80u >> (*bit % 8)));
    ++*bit;
}

std::vector<uint8_t> leader_block() {
    std::vector<uint8_t> image(LEADER_BYTES_WRITTEN, FAST_LEADER);
    image.push_back(FAST_SYNC);
    return image;
}

// The program alone as a tape image: a leader, the sync byte and the bits of its data up to the
// end of its last byte (read whole) or of its stretch of the image.
std::vector<uint8_t> alone_image(const std::vector<uint8_t>& image, const ProgramReport& p) {
    std::vector<uint8_t> out = leader_block();
    uint64_t end = p.section.data_end_bit;
    if (whole(p.state) && !p.last_byte_cut && p.length > 0 && p.length <= p.data.bytes.size()) {
        const uint64_t last = byte_bit(p.data, p.length - 1) + 8;
        if (last < end) end = last;
    }
    uint64_t bit = out.size() * uint64_t{8};
    for (uint64_t at = p.section.data_begin_bit; at < end && at / 8 < image.size(); ++at)
        push_bit(&out, &bit, image_bit(image.data(), at));
    return out;
}

// A program's bytes as a tape image in a framing.
std::vector<uint8_t> framed_image(const std::vector<uint8_t>& bytes, Framing framing) {
    std::vector<uint8_t> out = leader_block();
    uint64_t bit = out.size() * uint64_t{8};
    for (uint8_t b : bytes) {
        if (framing == FRAMING_START_BEFORE) push_bit(&out, &bit, false);
        for (int k = 7; k >= 0; --k) push_bit(&out, &bit, (b >> k) & 1);
        if (framing == FRAMING_ZERO_AFTER) push_bit(&out, &bit, false);
    }
    return out;
}

// The one program of an image made by alone_image or framed_image.
ProgramReport analyse_alone(const std::vector<uint8_t>& image) {
    std::vector<ProgramReport> programs = analyse_image(image.data(), image.size());
    if (programs.empty()) return ProgramReport();
    return programs.front();
}

// Whether a program read whole has doubtful cycles in bytes no checksum covers: any of a BASIC
// program's; of a SYSTEM program's, those of its header (the name), which lie within the
// longest time its bytes take after the sync byte (the entry address has its own evidence).
bool doubts_unchecked(const ProgramReport& p, const ProgramTimes& t, uint32_t sample_rate) {
    const Doubts& d = p.evidence.doubts;
    if (d.count == 0) return false;
    if (p.type != TYPE_SYSTEM) return true;
    const uint64_t longest_bit = sample_rate / 1000 + 1;  // a 0 bit lasts 0.76 ms
    const uint64_t header_end = t.sync_frame + uint64_t{HEADER_BYTES} * 9 * longest_bit;
    return d.frames[0] <= header_end;
}

// The doubtful cycles of a reading, from its evidence or, when it has more than the evidence
// notes, from `all` (the frames found again) when they agree with it; and its last bit's cycle
// when that is uncertain.
void note_doubtful(Reading* r, const std::vector<uint32_t>* all) {
    const BitEvidence& e = r->report.evidence;
    const Doubts& d = e.doubts;
    if (d.count <= DOUBTFUL_NOTED) {
        r->doubtful.assign(d.frames, d.frames + d.count);
        r->doubts_known = true;
    } else if (all && all->size() == d.count && std::equal(d.frames, d.frames + DOUBTFUL_NOTED, all->begin())) {
        r->doubtful = *all;
        r->doubts_known = true;
    }
    if (r->doubts_known && e.measured && e.uncertain) r->doubtful.push_back(e.frame);
}

// Program k of a pass's report as a reading: analysed alone, with what the recording showed of
// it (the state it gave, the evidence of its last bit, a sync byte far too late); `doubtful`, when
// given, every doubtful cycle of it.
Reading reading_of(const FileReport& f, size_t k, int pass, const std::vector<uint32_t>* doubtful = nullptr) {
    const ProgramReport& p = f.programs[k];
    Reading r;
    r.pass = pass;
    r.image = alone_image(f.image, p);
    r.report = analyse_alone(r.image);
    r.report.number = p.number;
    // Read whole by its layout (the recording aside: a sync byte far too late leaves it so).
    const bool read_whole = whole(r.report.state);
    if (read_whole) r.report.state = p.state == STATE_UNKNOWN ? STATE_DAMAGED : p.state;
    if (read_whole && r.report.type == TYPE_SYSTEM && r.report.system.blocks.empty()) {
        // The machine writes a block at least: a header read straight into an end record is a
        // sync byte found in the leader and its bits taken askew.
        Problem none;
        none.byte = r.report.length > 3 ? r.report.length - 3 : 0;
        none.text = NO_BLOCK;
        r.report.problems.push_back(none);
        r.report.state = STATE_DAMAGED;
    }
    // A data record's last bit is its 0D's, a 1 that no padding zero can make: there is no such end.
    if (read_whole && !p.evidence.measured && r.report.type != TYPE_DATA) {
        // The program's layout ends past the recording's last cycle of it, in the bits that
        // complete its last byte: a program cut short where those zeros make an end of their own
        // (a BASIC end marker 00 00, the high byte of an entry address).
        Problem cut;
        cut.byte = r.report.length > 0 ? r.report.length - 1 : 0;
        cut.text = CUT_BEFORE_LAST_BIT;
        cut.at_cut = true;
        r.report.problems.push_back(cut);
        r.report.state = STATE_DAMAGED;
    }
    r.report.evidence = p.evidence;
    if (p.evidence.measured) {
        r.report.evidence.bit = p.evidence.bit - p.section.data_begin_bit + uint64_t{LEADER_BYTES_WRITTEN + 1} * 8;
    }
    for (const Problem& problem : p.problems) {
        if (problem.from_frame >= 0) r.report.problems.insert(r.report.problems.begin(), problem);
    }
    const ProgramTimes* t = times_for(f, k);
    if (t) r.times = *t;
    r.times.sync_offset = LEADER_BYTES_WRITTEN;
    r.last_frame = r.times.end_frame;
    // Where the pass went on decoding past a program read whole (noise its gate let through), the
    // program ends with its last bit, not with the last edge of that noise.
    const uint32_t last_bit = p.evidence.frame;
    if (whole(r.report.state) && p.evidence.measured && last_bit > r.times.sync_frame && last_bit < r.last_frame)
        r.last_frame = last_bit;
    r.own = own_bytes(r.report);
    r.good = good_start(r.report);
    if (whole(r.report.state)) note_doubtful(&r, doubtful);
    r.consistent = r.report.type != TYPE_BASIC || r.report.basic.pointers_consistent;
    r.trusted = r.report.state == STATE_INTACT && r.consistent &&
                (pass == 0 || !doubts_unchecked(r.report, r.times, f.format.sample_rate));
    return r;
}

// Whether every doubtful cycle of `a` was read clearly by `b`: none of b's doubtful cycles lies
// within `near` frames of it. Without all the doubtful cycles of both known, no.
bool clear_in(const Reading& a, const Reading& b, uint32_t near) {
    if (a.doubtful.empty() && a.doubts_known) return true;
    if (!a.doubts_known || !b.doubts_known) return false;
    for (uint32_t fa : a.doubtful) {
        for (uint32_t fb : b.doubtful) {
            if ((fa > fb ? fa - fb : fb - fa) <= near) return false;
        }
    }
    return true;
}

// Whether two intact readings of the same bytes prove each other: each read clearly where the
// other doubted. Passes that doubt at the same place met the same fault of the tape (a dropout,
// a burst of noise), and such a fault can give them all the same wrong bit.
bool confirm(const Reading& a, const Reading& b, uint32_t near) {
    return a.own == b.own && a.consistent && b.consistent && clear_in(a, b, near) && clear_in(b, a, near);
}

// Whether reading i of a slot, intact, is proven by another read whole with the same bytes (an
// uncertain one too: the other read its last bit clearly).
bool confirmed(const Slot& slot, size_t i, uint32_t near) {
    for (size_t j = 0; j < slot.readings.size(); ++j) {
        if (j != i && whole(slot.readings[j].report.state) && confirm(slot.readings[i], slot.readings[j], near))
            return true;
    }
    return false;
}

// Whether a slot's readings give its program intact: one trusted, or two that confirm each other.
bool resolved(const Slot& slot, uint32_t near) {
    for (size_t i = 0; i < slot.readings.size(); ++i) {
        const Reading& r = slot.readings[i];
        if (r.report.state != STATE_INTACT) continue;
        if (r.trusted || confirmed(slot, i, near)) return true;
    }
    return false;
}

// The frames of a reading's problems, from program k of its pass's report (whose data are
// `data`): the frame of the byte where each lies, or a cut program's last edge.
void add_problem_frames(Reading* r, FileReport* f, size_t k, const unsigned char* data, const FrameLayout& layout,
                        const TimingWindows& windows) {
    r->problem_frames.assign(r->report.problems.size(), -1);
    bool bytes = false;
    for (const Problem& problem : r->report.problems) bytes = bytes || problem.byte >= 0;
    if (!bytes) return;
    add_byte_times(f, k, data, layout, windows);
    const ProgramTimes* t = times_for(*f, k);
    for (size_t i = 0; i < r->report.problems.size(); ++i) {
        const Problem& problem = r->report.problems[i];
        if (problem.byte < 0) continue;
        if (problem.at_cut && t && t->synced) {
            r->problem_frames[i] = t->end_frame;
            continue;
        }
        if (f->scan.byte_frames.empty()) continue;
        uint32_t offset = image_offset_of(f->programs[k], static_cast<uint32_t>(problem.byte));
        if (offset >= f->scan.byte_frames.size()) offset = static_cast<uint32_t>(f->scan.byte_frames.size() - 1);
        if (f->scan.byte_frames[offset] != NO_FRAME) r->problem_frames[i] = f->scan.byte_frames[offset];
    }
}

// Whether a leader lasted no longer than the machine's: from its first cycle to its sync byte.
bool plain_leader(uint32_t leader_frame, uint32_t sync_frame, uint32_t sample_rate) {
    return sync_frame >= leader_frame &&
           uint64_t{sync_frame - leader_frame} * 1000 <= uint64_t{LEADER_LIMIT_MS} * sample_rate;
}

void take_times(Slot* slot, const ProgramTimes& t, uint32_t last_frame) {
    slot->leader_frame = t.leader_frame;
    slot->sync_frame = t.sync_frame;
    slot->end_frame = t.end_frame;
    slot->last_frame = last_frame < t.end_frame ? last_frame : t.end_frame;
    slot->timed = true;
}

// The slot of a program whose times are `t`: the one whose sync byte lies nearest within
// `tolerance`, else one whose leader overlaps its leader (the noise of one pass moves a sync
// byte, or takes another for it, inside the leader), leaders of ordinary length only; -1 when
// none.
int slot_of(const std::vector<Slot>& slots, const ProgramTimes& t, uint32_t tolerance, uint32_t sample_rate) {
    int found = -1;
    uint32_t nearest = tolerance + 1;
    for (size_t s = 0; s < slots.size(); ++s) {
        if (!slots[s].timed) continue;
        const uint32_t d = slots[s].sync_frame > t.sync_frame ? slots[s].sync_frame - t.sync_frame
                                                              : t.sync_frame - slots[s].sync_frame;
        if (d < nearest) {
            nearest = d;
            found = static_cast<int>(s);
        }
    }
    if (found >= 0 || !plain_leader(t.leader_frame, t.sync_frame, sample_rate)) return found;
    for (size_t s = 0; s < slots.size(); ++s) {
        const Slot& slot = slots[s];
        if (!slot.timed || !plain_leader(slot.leader_frame, slot.sync_frame, sample_rate)) continue;
        if (t.leader_frame <= slot.sync_frame && slot.leader_frame <= t.sync_frame) return static_cast<int>(s);
    }
    return -1;
}

// Frames of a stretch decoded alone made frames of the recording.
void shift_times(ProgramTimes* t, uint32_t offset) {
    t->leader_frame += offset;
    t->found_frame += offset;
    t->sync_frame += offset;
    t->end_frame += offset;
    for (uint32_t i = 0; i < DOUBTFUL_NOTED && i < t->doubts.count; ++i) t->doubts.frames[i] += offset;
}

void shift_reading(Reading* r, uint32_t offset) {
    if (offset == 0) return;
    shift_times(&r->times, offset);
    r->last_frame += offset;
    BitEvidence& e = r->report.evidence;
    e.frame += offset;
    for (uint32_t i = 0; i < DOUBTFUL_NOTED && i < e.doubts.count; ++i) e.doubts.frames[i] += offset;
    for (Problem& problem : r->report.problems) {
        if (problem.from_frame >= 0) problem.from_frame += offset;
        if (problem.to_frame >= 0) problem.to_frame += offset;
    }
    for (int64_t& frame : r->problem_frames) {
        if (frame >= 0) frame += offset;
    }
    for (uint32_t& frame : r->doubtful) frame += offset;
}

// Where a pass read: a stretch of the recording, decoded alone from its first frame, `offset`.
struct Piece {
    const unsigned char* data = nullptr;  // the stretch's conditioned levels
    uint32_t offset = 0;
};

// Program k of pass `pass`'s report on a stretch into its slot (a new one when none matches).
void place_reading(std::vector<Slot>* slots, FileReport* f, size_t k, int pass, const Piece& piece,
                   const std::vector<uint32_t>* doubtful, const TimingWindows& windows, uint32_t tolerance) {
    const ProgramTimes* own = times_for(*f, k);
    if (!own || !own->synced) return;
    ProgramTimes t = *own;
    shift_times(&t, piece.offset);
    int s = slot_of(*slots, t, tolerance, f->format.sample_rate);
    if (s < 0) {
        Slot slot;
        take_times(&slot, t, t.end_frame);
        slots->push_back(slot);
        s = static_cast<int>(slots->size() - 1);
    }
    Slot& slot = (*slots)[static_cast<size_t>(s)];
    Reading r = reading_of(*f, k, pass, doubtful);
    const bool better = slot.best < 0 || r.good > slot.readings[static_cast<size_t>(slot.best)].good;
    if (better && r.report.state != STATE_INTACT) add_problem_frames(&r, f, k, piece.data, CONDITIONED_LAYOUT, windows);
    shift_reading(&r, piece.offset);
    slot.typed = slot.typed || r.report.type != TYPE_UNKNOWN;
    const uint32_t last_frame = r.last_frame;
    slot.readings.push_back(std::move(r));
    if (better) slot.best = static_cast<int>(slot.readings.size() - 1);
    if (!slot.intact && resolved(slot, f->format.sample_rate / 1000)) {
        slot.intact = true;
        take_times(&slot, t, last_frame);
    }
}

// Whether a slot not given intact lies inside a program given intact (from its leader to its last
// edge): a misreading of that program's stretch, no program of its own.
bool inside_intact(const Slot& slot, const std::vector<Slot>& slots) {
    if (slot.intact) return false;
    for (const Slot& other : slots) {
        if (&other == &slot || !other.intact) continue;
        if (slot.timed && slot.sync_frame >= other.leader_frame && slot.sync_frame <= other.last_frame) return true;
        if (slot.within && other.sync_frame >= slot.within_from && other.sync_frame <= slot.within_to) return true;
    }
    return false;
}

// The times of the exact decoding's program whose bytes hold program k's: the last to have
// begun at or before its sync byte.
const ProgramTimes* times_around(const FileReport& exact, size_t k) {
    const uint64_t sync_offset = exact.programs[k].section.sync_bit / 8;
    const ProgramTimes* own = nullptr;
    for (const ProgramTimes& t : exact.scan.programs) {
        if (t.synced && t.sync_offset <= sync_offset) own = &t;
    }
    return own;
}

// Whether a pass may still bring something: a program of the tape not yet given intact (a
// stretch that a pass read as unknown data too: another may read a program there), or a stretch
// where a program may have been lost that no intact program fills.
bool still_open(const std::vector<Slot>& slots, const std::vector<Lost>& lost) {
    bool any = false;
    for (const Slot& s : slots) {
        if (inside_intact(s, slots)) continue;
        if (!s.intact) return true;
        any = true;
    }
    if (!any) return true;  // nothing found yet
    for (const Lost& l : lost) {
        bool filled = false;
        for (const Slot& s : slots) filled = filled || (s.intact && s.sync_frame >= l.from && s.sync_frame <= l.to);
        if (!filled) return true;
    }
    return false;
}

std::vector<Lost> lost_stretches(const FileReport& exact, uint32_t sample_rate, uint32_t tolerance) {
    std::vector<Lost> lost;
    const uint64_t leader = uint64_t{LEADER_LIMIT_MS} * sample_rate / 1000;
    for (const ProgramTimes& t : exact.scan.programs) {
        if (t.synced) continue;
        Lost l;
        l.from = t.leader_frame;
        const uint64_t to = t.leader_frame + leader;
        l.to = to < exact.frame_count ? static_cast<uint32_t>(to) : exact.frame_count;
        lost.push_back(l);
    }
    for (const ProgramReport& p : exact.programs) {
        for (const Problem& problem : p.problems) {
            if (problem.from_frame < 0 || problem.to_frame < 0) continue;
            Lost l;
            l.from = static_cast<uint32_t>(problem.from_frame);
            // The sync byte that came is the next program's.
            l.to = problem.to_frame > tolerance ? static_cast<uint32_t>(problem.to_frame) - tolerance : 0;
            lost.push_back(l);
        }
    }
    return lost;
}

struct Span {
    uint32_t from = 0;
    uint32_t to = 0;
};

// The stretches a pass after the first takes: around each program not yet given intact (and each
// stretch where one may have been lost), from the end of the intact program before it to the
// leader of the one after it, so that a program cut short in one pass may run on in another.
std::vector<Span> open_spans(const std::vector<Slot>& slots, const std::vector<Lost>& lost, uint32_t frame_count) {
    std::vector<uint32_t> anchors;
    bool everywhere = false;
    bool any_intact = false;
    for (const Slot& s : slots) {
        any_intact = any_intact || s.intact;
        if (s.intact || inside_intact(s, slots)) continue;
        if (s.timed) anchors.push_back(s.sync_frame);
        else if (s.within) anchors.push_back(s.within_from);
        else everywhere = true;
    }
    for (const Lost& l : lost) anchors.push_back(l.from);
    if (everywhere || !any_intact) return {{0, frame_count}};
    std::vector<Span> spans;
    for (uint32_t a : anchors) {
        Span span{0, frame_count};
        for (const Slot& s : slots) {
            if (!s.intact) continue;
            if (s.sync_frame < a && s.end_frame < a && s.end_frame > span.from) span.from = s.end_frame;
            if (s.sync_frame > a && s.leader_frame > a && s.leader_frame < span.to) span.to = s.leader_frame;
        }
        spans.push_back(span);
    }
    std::sort(spans.begin(), spans.end(), [](const Span& x, const Span& y) { return x.from < y.from; });
    std::vector<Span> merged;
    for (const Span& span : spans) {
        if (!merged.empty() && span.from <= merged.back().to) {
            if (span.to > merged.back().to) merged.back().to = span.to;
        } else {
            merged.push_back(span);
        }
    }
    return merged;
}

// The ladder's passes for a recording of one or two channels, less the kinds left out.
std::vector<RescuePass> ladder_for(bool two_channels, unsigned skipped) {
    std::vector<RescuePass> passes;
    for (PassKind kind : {PASS_CONDITIONED, PASS_INVERTED, PASS_SHELF, PASS_LOW_PASS, PASS_HIGH_PASS_500,
                          PASS_CHANNEL_ALONE, PASS_NO_HIGH_PASS}) {
        if (skipped & (1u << kind)) continue;
        if (kind == PASS_CHANNEL_ALONE && !two_channels) continue;
        if (!two_channels) {
            passes.push_back({kind, -1});
            continue;
        }
        passes.push_back({kind, 0});
        passes.push_back({kind, 1});
    }
    return passes;
}

// The buffers of the passes, through the request's hooks.
struct PassBuffers {
    MemoryHooks memory;
    unsigned char* levels = nullptr;  // 2 bytes a frame
    unsigned char* image = nullptr;   // 1 byte a frame
    explicit PassBuffers(const MemoryHooks& hooks) : memory(hooks) {}
    ~PassBuffers() {
        release_block(memory, levels);
        release_block(memory, image);
    }
    PassBuffers(const PassBuffers&) = delete;
    PassBuffers& operator=(const PassBuffers&) = delete;
};

// The channel conditioned over a stretch into buffers->levels, at the stretch's place. False
// when a thread's scratch block of the conditioning is refused.
bool condition_span(const RescueRequest& rq, const RescuePass& pass, const Span& span, PassBuffers* buffers,
                    int threads) {
    ConditionJob job;
    job.data = rq.data + size_t{span.from} * frame_bytes(rq.layout);
    job.layout = rq.layout;
    job.frame_count = span.to - span.from;
    job.sample_rate = rq.sample_rate;
    job.channel = pass.channel > 0 ? 1 : 0;
    job.settings = conditioning_of(pass.kind);
    job.processors = rq.processors;
    job.memory = rq.memory;
    job.threads = threads;
    return condition_channel(job, buffers->levels + 2 * size_t{span.from});
}

// Many stretches conditioned at the same time, each on one thread.
struct SpanWork {
    const RescueRequest* rq = nullptr;
    const RescuePass* pass = nullptr;
    const std::vector<Span>* spans = nullptr;
    PassBuffers* buffers = nullptr;
    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false};
};

struct SpanCall {
    SpanWork* work;
    size_t index;
};

// One stretch conditioned on this thread; its blocks of levels come from the heap, which tells of
// one it cannot give by std::bad_alloc: the caller catches it.
void condition_one(void* data) {
    const SpanCall* call = static_cast<const SpanCall*>(data);
    SpanWork& w = *call->work;
    const Span& span = (*w.spans)[call->index];
    if (span.to > span.from && !condition_span(*w.rq, *w.pass, span, w.buffers, 0)) w.failed.store(true);
}

void take_spans(SpanWork* w) {
    for (;;) {
        const size_t i = w->next.fetch_add(1);
        if (i >= w->spans->size()) return;
        SpanCall call{w, i};
        if (!analyse_within_memory(condition_one, &call)) w->failed.store(true);
    }
}

void span_thread(void* arg) { take_spans(static_cast<SpanWork*>(arg)); }

// A stretch cut into about `wanted` pieces of like length, each cut in the middle of a silence of
// QUIET_MS or more in the conditioned levels (the gate's, between programs), so that every piece
// is decoded alone as the whole would be around it; fewer where there is no such silence.
constexpr uint32_t QUIET_MS = 250;

std::vector<Span> pieces_of(const unsigned char* levels, const Span& span, int wanted, uint32_t sample_rate) {
    std::vector<Span> pieces;
    const uint32_t quiet = static_cast<uint32_t>(uint64_t{QUIET_MS} * sample_rate / 1000);
    const uint32_t length = span.to - span.from;
    uint32_t from = span.from;
    for (int k = 1; k < wanted; ++k) {
        uint32_t at = span.from + static_cast<uint32_t>(uint64_t{length} * static_cast<uint64_t>(k) /
                                                        static_cast<uint64_t>(wanted));
        if (at <= from) continue;
        uint32_t run = 0;
        for (; at < span.to; ++at) {
            run = get_le16(levels + 2 * size_t{at}) == 0 ? run + 1 : 0;
            if (run >= quiet) break;
        }
        if (at >= span.to) break;
        const uint32_t cut = at - run / 2;
        pieces.push_back({from, cut});
        from = cut;
    }
    pieces.push_back({from, span.to});
    return pieces;
}

// The pieces of a pass, decoded and analysed each alone, on threads of their own.
struct PieceWork {
    const RescueRequest* rq = nullptr;
    const FileReport* exact = nullptr;
    PassBuffers* buffers = nullptr;
    std::vector<Span> spans;
    std::vector<FileReport> reports;
    std::vector<Piece> pieces;
    // Of each piece's programs read whole with more doubtful cycles than a decoding notes, all of
    // them; empty for the others.
    std::vector<std::vector<std::vector<uint32_t>>> doubtful;
    bool alone = true;  // one piece: its decoding takes the threads
    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false};
};

struct PieceCall {
    PieceWork* work;
    size_t index;
};

void decode_piece(void* data) {
    const PieceCall* call = static_cast<const PieceCall*>(data);
    PieceWork& w = *call->work;
    const RescueRequest& rq = *w.rq;
    const Span& span = w.spans[call->index];
    FileReport* f = &w.reports[call->index];
    const uint32_t frames = span.to - span.from;
    const unsigned char* levels = w.buffers->levels + 2 * size_t{span.from};
    w.pieces[call->index].data = levels;
    w.pieces[call->index].offset = span.from;
    const LevelScan scan = scan_levels(levels, frames, CONDITIONED_LAYOUT);
    const TimingWindows windows = make_timing_windows(rq.sample_rate);
    CasImage image;
    image.storage = w.buffers->image + span.from;  // each piece's image fits its frames
    DecodeThreads threads;
    threads.workers = w.alone ? decode_workers_for(frames, rq.processors) : 0;
    threads.segments = w.alone ? decode_segments_for(frames, rq.processors) : 0;
    threads.memory = rq.memory;
    f->path = w.exact->path;
    f->is_wav = true;
    f->format = w.exact->format;
    f->format_read = true;
    f->frame_count = frames;
    f->levels = scan.range;
    f->trigger_level = scan.trigger_level;
    f->scan =
        scan_recording_fast(levels, CONDITIONED_LAYOUT, frames, scan.trigger_level, windows, &image, nullptr, threads);
    if (!f->scan.result.leader_found) return;
    f->image.assign(image.storage, image.storage + image.length);
    analyse_file(f);
    settle_program_ends(f, levels, CONDITIONED_LAYOUT, windows);
    std::vector<std::vector<uint32_t>>& doubtful = w.doubtful[call->index];
    doubtful.resize(f->programs.size());
    for (size_t k = 0; k < f->programs.size(); ++k) {
        const ProgramReport& p = f->programs[k];
        if (!whole(p.state) || !p.evidence.measured || p.evidence.doubts.count <= DOUBTFUL_NOTED) continue;
        if (k >= f->times_of.size() || f->times_of[k] < 0) continue;
        doubtful[k] = doubtful_frames_before(levels, CONDITIONED_LAYOUT, frames, f->trigger_level, windows, f->scan,
                                             static_cast<size_t>(f->times_of[k]), p.evidence.bit);
    }
}

void take_pieces(PieceWork* w) {
    for (;;) {
        const size_t i = w->next.fetch_add(1);
        if (i >= w->spans.size()) return;
        PieceCall call{w, i};
        if (!analyse_within_memory(decode_piece, &call)) w->failed.store(true);
    }
}

void piece_thread(void* arg) { take_pieces(static_cast<PieceWork*>(arg)); }

// A pass over its stretches: each conditioned, cut into pieces at its silences, the pieces
// decoded and analysed at the same time. False when memory was refused.
bool run_pass(const RescueRequest& rq, const FileReport& exact, const RescuePass& pass, const std::vector<Span>& spans,
              PassBuffers* buffers, PieceWork* w) {
    w->rq = &rq;
    w->exact = &exact;
    w->buffers = buffers;
    uint64_t frames = 0;
    for (const Span& span : spans) frames += span.to - span.from;
    const int threads = threads_for(frames, PIECE_FRAMES, GROUP_THREADS, rq.processors);
    if (spans.size() == 1) {
        if (spans[0].to > spans[0].from && !condition_span(rq, pass, spans[0], buffers, -1)) return false;
    } else {
        SpanWork conditioning;
        conditioning.rq = &rq;
        conditioning.pass = &pass;
        conditioning.spans = &spans;
        conditioning.buffers = buffers;
        const int helpers = threads_for(frames, uint64_t{1} << 20, GROUP_THREADS, rq.processors);
        ThreadGroup group;
        if (helpers > 0) start_threads(&group, helpers, span_thread, &conditioning);
        take_spans(&conditioning);
        join_threads(&group);
        if (conditioning.failed.load()) return false;
    }
    for (const Span& span : spans) {
        if (span.to <= span.from) continue;
        const int wanted = static_cast<int>((uint64_t{span.to - span.from} * static_cast<uint64_t>(threads + 1)) /
                                            (frames > 0 ? frames : 1)) +
                           1;
        for (const Span& piece : pieces_of(buffers->levels, span, wanted, rq.sample_rate)) w->spans.push_back(piece);
    }
    w->reports.resize(w->spans.size());
    w->pieces.resize(w->spans.size());
    w->doubtful.resize(w->spans.size());
    w->alone = w->spans.size() == 1;
    ThreadGroup group;
    if (!w->alone && threads > 0) start_threads(&group, threads, piece_thread, w);
    take_pieces(w);
    join_threads(&group);
    return !w->failed.load();
}

RescuedProgram rescued_of(const Reading& r, const RescueResult& result, RescueHow how, int agreeing) {
    RescuedProgram p;
    p.pass = result.passes[static_cast<size_t>(r.pass)];
    p.how = how;
    p.agreeing = agreeing;
    p.bytes = r.own;
    p.image = r.image;
    p.report = r.report;
    p.times = r.times;
    p.problem_frames = r.problem_frames;
    if (p.problem_frames.size() != p.report.problems.size()) p.problem_frames.assign(p.report.problems.size(), -1);
    return p;
}

// The bytes of a reading its own analysis vouches for, as a mask: none from its first framing
// bit that reads 1 on (a bit lost or gained there shifts every byte after it); of a SYSTEM
// program those before its first damage, those of every block whose checksum holds and those of
// the end record right after one; of any other those before its first damage; of an uncertain
// one not those of its unproven last bit. A vote never takes a byte that no reading vouches for:
// a fault of the tape itself (a dropout) gives every pass the same wrong bytes after it.
std::vector<bool> vouched(const ProgramReport& p) {
    const size_t n = p.data.bytes.size();
    size_t limit = n;
    for (uint32_t at : p.data.framing_errors) limit = at < limit ? at : limit;
    // Nor any from where the program is cut short: bytes past its signal are the zeros that
    // complete its last one.
    for (const Problem& problem : p.problems) {
        if (problem.damage && problem.at_cut && problem.byte >= 0 && static_cast<size_t>(problem.byte) < limit)
            limit = static_cast<size_t>(problem.byte);
    }
    const uint64_t start = good_start(p);
    const size_t good = start < limit ? static_cast<size_t>(start) : limit;
    std::vector<bool> mask(n, false);
    for (size_t i = 0; i < good; ++i) mask[i] = true;
    // A program read whole whose recording does not prove its last bit vouches for none of the
    // bytes that bit is part of: a BASIC end marker's last byte, a SYSTEM entry address.
    if (p.state == STATE_UNCERTAIN) {
        const size_t unproven = p.type == TYPE_SYSTEM ? 2 : 1;
        const size_t end = p.length > unproven ? p.length - unproven : 0;
        for (size_t i = end; i < n; ++i) mask[i] = false;
    }
    if (p.type != TYPE_SYSTEM) return mask;
    size_t after = 0;  // the end of the last block whose checksum holds
    for (const SystemBlockInfo& block : p.system.blocks) {
        if (!block.complete || !block.checksum_ok) {
            after = 0;
            continue;
        }
        const size_t end = size_t{block.offset} + 4 + block.count + 1;
        for (size_t i = block.offset; i < end && i < limit; ++i) mask[i] = true;
        after = end;
    }
    // The end record right after a block whose checksum holds: the bytes are where they belong.
    if (p.system.has_end && after > 0 && after + 3 == p.length && p.state != STATE_UNCERTAIN) {
        for (size_t i = after; i < p.length && i < limit; ++i) mask[i] = true;
    }
    return mask;
}

// The bytes of the readings voted byte by byte: at each place the value most of the readings
// that vouch for a byte there give, as long as VOTES_MIN of them agree and more than give any
// other value.
std::vector<uint8_t> vote(const std::vector<const ProgramReport*>& voters) {
    std::vector<std::vector<bool>> masks;
    for (const ProgramReport* r : voters) masks.push_back(vouched(*r));
    std::vector<uint8_t> out;
    for (size_t at = 0;; ++at) {
        int counts[256] = {};
        int first = -1;
        int second = -1;
        for (size_t v = 0; v < voters.size(); ++v) {
            if (at >= masks[v].size() || !masks[v][at]) continue;
            ++counts[voters[v]->data.bytes[at]];
        }
        for (int value = 0; value < 256; ++value) {
            if (first < 0 || counts[value] > counts[first]) {
                second = first;
                first = value;
            } else if (second < 0 || counts[value] > counts[second]) {
                second = value;
            }
        }
        if (counts[first] < VOTES_MIN || counts[first] == counts[second]) break;
        out.push_back(static_cast<uint8_t>(first));
    }
    return out;
}

// The vote of a slot's readings of its commonest type and framing, judged again: intact, or
// false.
bool voted_program(const Slot& slot, const RescueResult& result, RescuedProgram* out) {
    std::vector<ProgramReport> reports;
    for (const Reading& r : slot.readings) reports.push_back(r.report);
    Reading r;
    size_t first = 0;
    int voters = 0;
    if (!vote_readings(reports, &r.image, &r.report, &first, &voters)) return false;
    r.pass = slot.readings[first].pass;
    r.times = slot.readings[first].times;
    r.report.number = slot.readings[first].report.number;
    r.own = own_bytes(r.report);
    *out = rescued_of(r, result, RESCUE_VOTED, voters);
    return true;
}

// What the passes give of one program.
RescuedProgram decide(const Slot& slot, const RescueResult& result, uint32_t near) {
    // The intact readings, by their bytes.
    std::vector<std::vector<size_t>> groups;
    for (size_t i = 0; i < slot.readings.size(); ++i) {
        const Reading& r = slot.readings[i];
        if (r.report.state != STATE_INTACT) continue;
        bool placed = false;
        for (std::vector<size_t>& g : groups) {
            if (slot.readings[g.front()].own == r.own) {
                g.push_back(i);
                placed = true;
                break;
            }
        }
        if (!placed) groups.push_back({i});
    }
    RescuedProgram p;
    bool trusted = false;
    if (groups.size() == 1) {
        const std::vector<size_t>& g = groups[0];
        for (size_t i : g) trusted = trusted || slot.readings[i].trusted || confirmed(slot, i, near);
    }
    if (groups.size() == 1 && trusted) {
        p = rescued_of(slot.readings[groups[0].front()], result, RESCUE_INTACT, static_cast<int>(groups[0].size()));
    } else if (groups.size() == 1) {
        // Read whole by one pass alone, with doubtful cycles: not proven.
        p = rescued_of(slot.readings[groups[0].front()], result, RESCUE_UNCERTAIN, 1);
        p.report.state = STATE_UNCERTAIN;
    } else if (groups.size() > 1) {
        size_t most = 0;
        for (size_t g = 1; g < groups.size(); ++g) {
            if (groups[g].size() > groups[most].size()) most = g;
        }
        p = rescued_of(slot.readings[groups[most].front()], result, RESCUE_DISPUTED, 1);
        p.report.state = STATE_DAMAGED;
    } else if (!voted_program(slot, result, &p)) {
        std::vector<size_t> uncertain;
        for (size_t i = 0; i < slot.readings.size(); ++i) {
            if (slot.readings[i].report.state == STATE_UNCERTAIN) uncertain.push_back(i);
        }
        if (!uncertain.empty()) {
            const Reading& first = slot.readings[uncertain.front()];
            int same = 0;
            for (size_t i : uncertain) same += slot.readings[i].own == first.own ? 1 : 0;
            p = rescued_of(first, result, RESCUE_UNCERTAIN, same);
        } else {
            p = rescued_of(slot.readings[static_cast<size_t>(slot.best)], result, RESCUE_DAMAGED, 1);
        }
    }
    p.exact_program = slot.exact_program;
    return p;
}

}  // namespace

bool vote_readings(const std::vector<ProgramReport>& readings, std::vector<uint8_t>* image, ProgramReport* voted,
                   size_t* first, int* voters) {
    int counts[3][3] = {};
    for (const ProgramReport& r : readings) {
        if (r.type == TYPE_BASIC || r.type == TYPE_SYSTEM) ++counts[r.type][r.data.framing];
    }
    int type = 0;
    int framing = 0;
    for (int t = 0; t < 2; ++t) {
        for (int f = 0; f < 3; ++f) {
            if (counts[t][f] > counts[type][framing]) {
                type = t;
                framing = f;
            }
        }
    }
    if (counts[type][framing] < VOTERS_MIN) return false;
    std::vector<const ProgramReport*> chosen;
    size_t earliest = readings.size();
    for (size_t i = 0; i < readings.size(); ++i) {
        if (readings[i].type != type || readings[i].data.framing != framing) continue;
        if (earliest == readings.size()) earliest = i;
        chosen.push_back(&readings[i]);
    }
    const std::vector<uint8_t> bytes = vote(chosen);
    if (bytes.empty()) return false;
    const std::vector<uint8_t> framed = framed_image(bytes, static_cast<Framing>(framing));
    const ProgramReport p = analyse_alone(framed);
    // Every byte of it voted: an end the analysis takes for one whose last byte a converter lost
    // (an end marker's 00 and nothing after it) is no end the vote vouches for.
    if (p.state != STATE_INTACT || p.type != type || p.last_byte_cut || p.length > bytes.size()) return false;
    // The image holds the program alone, up to its last byte.
    *image = alone_image(framed, p);
    *voted = analyse_alone(*image);
    if (first) *first = earliest;
    if (voters) *voters = static_cast<int>(chosen.size());
    return true;
}

const char* pass_kind_name(PassKind kind) {
    switch (kind) {
    case PASS_EXACT: return "exact";
    case PASS_CONDITIONED: return "conditioned";
    case PASS_INVERTED: return "conditioned, inverted";
    case PASS_SHELF: return "high-frequency shelf";
    case PASS_LOW_PASS: return "low-pass alone";
    case PASS_HIGH_PASS_500: return "high-pass 500 Hz";
    case PASS_CHANNEL_ALONE: return "channel alone";
    case PASS_NO_HIGH_PASS: return "without high-pass";
    }
    return "";
}

std::string pass_name(const RescuePass& pass) {
    std::string name = pass_kind_name(pass.kind);
    if (pass.channel == 0) name += ", left channel";
    if (pass.channel == 1) name += ", right channel";
    return name;
}

Conditioning conditioning_of(PassKind kind) {
    Conditioning c;
    switch (kind) {
    case PASS_EXACT:
    case PASS_CHANNEL_ALONE: break;
    case PASS_CONDITIONED:
    case PASS_INVERTED:
    case PASS_SHELF:
    case PASS_HIGH_PASS_500:
        c.declick = true;
        c.high_pass_hz = kind == PASS_HIGH_PASS_500 ? 500 : 300;
        c.high_pass_order = 2;
        c.low_pass_hz = 4000;
        c.shelf_db = kind == PASS_SHELF ? 6 : 0;
        c.follow_level = true;
        c.invert = kind == PASS_INVERTED;
        break;
    case PASS_LOW_PASS: c.low_pass_hz = 4000; break;
    case PASS_NO_HIGH_PASS:
        c.declick = true;
        c.low_pass_hz = 4000;
        c.follow_level = true;
        break;
    }
    return c;
}

bool needs_rescue(const FileReport& exact) {
    if (!exact.is_wav || !exact.format_read || exact.frame_count == 0) return false;
    if (exact.programs.empty() || exact.lone_leader >= 0) return true;
    for (const ProgramTimes& t : exact.scan.programs) {
        if (!t.synced) return true;
    }
    for (const ProgramReport& p : exact.programs) {
        if (p.state != STATE_INTACT) return true;
        for (const Problem& problem : p.problems) {
            if (problem.from_frame >= 0) return true;
        }
    }
    return false;
}

RescueResult rescue_recording(const RescueRequest& rq, const FileReport& exact) {
    RescueResult result;
    if (!needs_rescue(exact) || rq.frame_count == 0 || rq.sample_rate == 0) return result;
    result.code = RESCUE_DONE;
    result.passes.push_back(RescuePass());
    const TimingWindows windows = make_timing_windows(rq.sample_rate);
    const uint32_t tolerance = static_cast<uint32_t>(uint64_t{MATCH_MS} * rq.sample_rate / 1000);

    std::vector<Slot> slots;
    for (size_t k = 0; k < exact.programs.size(); ++k) {
        Slot slot;
        slot.exact_program = static_cast<int>(k);
        const ProgramTimes* t = times_for(exact, k);
        if (t && t->synced) {
            take_times(&slot, *t, t->end_frame);
        } else if ((t = times_around(exact, k)) != nullptr) {
            slot.within = true;
            slot.within_from = t->sync_frame;
            slot.within_to = t->end_frame;
        }
        Reading r = reading_of(exact, k, 0);  // the frames of its problems only when it is kept
        if (slot.timed && r.last_frame < slot.last_frame) slot.last_frame = r.last_frame;
        slot.intact = r.trusted;
        slot.typed = r.report.type != TYPE_UNKNOWN;
        slot.best = 0;
        slot.readings.push_back(std::move(r));
        slots.push_back(std::move(slot));
    }
    const std::vector<Lost> lost = lost_stretches(exact, rq.sample_rate, tolerance);

    PassBuffers buffers(rq.memory);
    buffers.levels = static_cast<unsigned char*>(obtain_block(rq.memory, size_t{rq.frame_count} * 2));
    if (buffers.levels) buffers.image = static_cast<unsigned char*>(obtain_block(rq.memory, rq.frame_count));
    if (!buffers.levels || !buffers.image) {
        result.code = RESCUE_NO_MEMORY;
        return result;
    }
    bool first = true;
    for (const RescuePass& pass : ladder_for(rq.layout.two_samples, rq.skipped)) {
        if (!still_open(slots, lost)) break;
        // The first pass reads the whole recording, for the programs the exact decoding missed;
        // the others only where something is still open.
        const std::vector<Span> spans =
            first ? std::vector<Span>{{0, rq.frame_count}} : open_spans(slots, lost, rq.frame_count);
        first = false;
        result.passes.push_back(pass);
        const int index = static_cast<int>(result.passes.size() - 1);
        PieceWork work;
        if (!run_pass(rq, exact, pass, spans, &buffers, &work)) {
            result.code = RESCUE_NO_MEMORY;
            return result;
        }
        for (size_t i = 0; i < work.reports.size(); ++i) {
            FileReport& f = work.reports[i];
            for (size_t k = 0; k < f.programs.size(); ++k) {
                const std::vector<uint32_t>* doubtful = k < work.doubtful[i].size() ? &work.doubtful[i][k] : nullptr;
                place_reading(&slots, &f, k, index, work.pieces[i], doubtful, windows, tolerance);
            }
        }
    }
    std::stable_sort(slots.begin(), slots.end(), [](const Slot& a, const Slot& b) {
        if (a.timed != b.timed) return a.timed;
        return a.sync_frame < b.sync_frame;
    });
    FileReport exact_copy;  // for the times of its damaged programs' problems
    bool copied = false;
    for (const Slot& slot : slots) {
        if (slot.exact_program < 0 && !slot.typed) continue;  // noise a pass took for a program
        if (inside_intact(slot, slots)) continue;
        RescuedProgram p = decide(slot, result, rq.sample_rate / 1000);
        if (p.how == RESCUE_DAMAGED && p.pass.kind == PASS_EXACT && slot.exact_program >= 0) {
            if (!copied) exact_copy = exact;
            copied = true;
            Reading r = slot.readings[static_cast<size_t>(slot.best)];
            add_problem_frames(&r, &exact_copy, static_cast<size_t>(slot.exact_program), rq.data, rq.layout, windows);
            p.problem_frames = r.problem_frames;
        }
        result.programs.push_back(std::move(p));
    }
    return result;
}

FileReport rescued_report(const FileReport& exact, const RescueResult& result) {
    FileReport f;
    f.path = exact.path;
    f.is_wav = exact.is_wav;
    f.error = exact.error;
    f.format = exact.format;
    f.format_read = exact.format_read;
    f.frame_count = exact.frame_count;
    f.levels = exact.levels;
    f.trigger_level = exact.trigger_level;
    f.scan.result = exact.scan.result;
    std::vector<uint32_t> bases;
    for (const RescuedProgram& p : result.programs) {
        const uint32_t base = static_cast<uint32_t>(f.image.size());
        bases.push_back(base);
        f.image.insert(f.image.end(), p.image.begin(), p.image.end());
        ProgramTimes t = p.times;
        t.sync_offset = base + LEADER_BYTES_WRITTEN;
        f.scan.programs.push_back(t);
    }
    f.scan.byte_frames.assign(f.image.size(), NO_FRAME);
    f.scan.result.programs_found = static_cast<int32_t>(result.programs.size());
    analyse_file(&f);
    if (f.programs.size() != result.programs.size()) return f;
    for (size_t k = 0; k < f.programs.size(); ++k) {
        const RescuedProgram& r = result.programs[k];
        ProgramReport& p = f.programs[k];
        p.state = r.report.state;
        p.problems = r.report.problems;
        p.evidence = r.report.evidence;
        if (p.evidence.measured) p.evidence.bit += uint64_t{bases[k]} * 8;
        for (size_t i = 0; i < p.problems.size() && i < r.problem_frames.size(); ++i) {
            const Problem& problem = p.problems[i];
            if (problem.byte < 0 || r.problem_frames[i] < 0) continue;
            const uint32_t offset = image_offset_of(p, static_cast<uint32_t>(problem.byte));
            if (offset < f.scan.byte_frames.size())
                f.scan.byte_frames[offset] = static_cast<uint32_t>(r.problem_frames[i]);
        }
    }
    return f;
}

}  // namespace korvel
