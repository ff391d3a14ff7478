// The fast path's segments: the recording cut into spans decoded at the same time, each on a
// thread of its own, and joined in order into the outcome of one walk.
//
// The decoder's state forgets its past in a stretch of frames with no level above trigger_level:
// a program's data ends there (its gap reaches GAP_LIMIT), and the leader search holds its count
// at 255, so that its next upward edge ends a cycle longer than any leader cycle and clears what
// it had gathered. Only a sync search or a first bit, which such a stretch does not end, leaves
// another state. After QUIET_FRAMES such frames the state is, but in those rare cases, the one
// assumed: the leader search, MARK_IDLE (or MARK_LEADER_BELOW, which it takes alike), cycle_count
// 255.
//
// Segment 0 starts at frame 0, from the state given. Each segment k after it looks from its
// nominal start (k / K of the frames) for the first frame after QUIET_FRAMES frames of no level
// above trigger_level, before the next nominal start; none found, the segment is absent and the
// one before it runs on. From there it is decoded from the assumed state, its masks made as it
// goes, its trace entries stored straight into the trace at their frames, its bytes appended to
// an image of its own at the image's storage + its first frame, its places into a room of its own.
// The image never outgrows the frames (every edge takes two frames at least, a leader's 257
// bytes 192 cycles, a data byte 8), so each segment's bytes fit before the next one's first frame,
// and the true image up to a segment's first frame ends before it.
//
// The calling thread decodes segment 0, then takes the others in order: when the true state
// where a segment starts (the state segment 0, or the segments joined so far, ended in) takes the
// same course as the assumed one (same_course), the segment is joined: its bytes moved down to the
// end of the image, its places appended with their image offsets shifted, its counts added. When
// it does not, the calling thread decodes the segment's frames again from the true state, up to
// the first of the marks the segment kept on its way (its state at a chunk boundary in the leader
// search, some way apart) where the two take the same course, and joins the segment's outcome
// from that mark on; with no such mark, to the segment's end. Either way the outcome is that of
// one walk over all the frames.
#include <atomic>
#include <cstring>
#include <limits>
#include <new>

#include "../common/threads.h"
#include "fast_path.h"

namespace korvel {

namespace fast_path {

namespace {

// The frames with no level above trigger_level after which the state is the assumed one: the
// data phase takes at most 2 * (GAP_LIMIT - 1) of them to end its program (one more edge below
// zero in a falling program, then its gap), the leader search as many as its count holds (255)
// more to hold its count there. QUIET_FRAMES has room to spare above that.
constexpr uint32_t COUNT_HELD = 255;
constexpr uint32_t QUIET_NEEDED = 2u * (GAP_LIMIT - 1u) + COUNT_HELD;
constexpr uint32_t QUIET_FRAMES = 1024;
static_assert(QUIET_FRAMES >= QUIET_NEEDED, "a quiet stretch ends any program and holds the leader search's count");
static_assert(COUNT_HELD == std::numeric_limits<decltype(DecoderState::cycle_count)>::max(),
              "the leader search's count is held at the most it holds");

// A segment's room for its bytes: one byte for every SEGMENT_ROOM_FRAMES of its frames, and a few
// chunks' more. A tape recorded at 11,025 frames per second or more takes 59 frames a byte at the
// least; a segment whose bytes outgrow its room is cut short there, and the calling thread decodes
// the rest. The rooms of a long recording are a block of a few MiB, of which each segment touches
// the part its bytes fill.
constexpr uint32_t SEGMENT_ROOM_FRAMES = 40;

// The most segments: one per thread of a group, and the calling thread's.
constexpr int MOST_SEGMENTS = GROUP_THREADS + 1;

// The marks a segment keeps of its course: where the calling thread, decoding a segment again
// from the true state, may take up the segment's own decoding once the two take the same course.
constexpr int MARKS = 64;

enum StartKind { START_UNKNOWN, START_FOUND, START_ABSENT };

// A segment's state at a chunk boundary in the leader search with its count past any leader
// cycle, with the length of its image and the count of its leaders there. Mark 0 is its start.
struct Mark {
    DecoderState state;
    uint32_t image_length = 0;
    uint32_t leaders = 0;
};

struct Segment {
    std::atomic<int> start_kind{START_UNKNOWN};
    uint32_t start = 0;             // its first frame, once start_kind is START_FOUND
    uint32_t nominal = 0;           // where it looks for its start
    std::atomic<bool> done{false};  // its thread has left it: walked or absent
    DecoderState assumed;           // the state it starts from
    DecoderState state;             // then the state it ends in, once done
    uint32_t end = 0;               // the frame it ended before, once done
    CasImage image;                 // its bytes, in a room of its own
    uint32_t image_room = 0;        // that room's size
    bool cut = false;               // its walk stopped at `end`, where its room ran short
    ProgramPlaces places;           // its places, in a room of its own; its count counts its leaders
    uint32_t mark_spacing = 0;      // the frames at least from one mark to the next
    int mark_count = 0;
    Mark marks[MARKS];
};

struct Segmenter {
    const unsigned char* data = nullptr;
    const FrameLayout* layout = nullptr;
    uint32_t frame_count = 0;
    int16_t trigger_level = 0;
    uint32_t quiet_frames = QUIET_FRAMES;
    const LevelScale* scale = nullptr;  // the trace's; null without a trace
    unsigned char* entries = nullptr;   // the trace's first entry of this decoding; null without a trace
    std::atomic<int> count{0};          // the segments, once the threads are started; 0 before
    std::atomic<int> next{1};           // the next segment a thread takes
    Segment* segments = nullptr;
    SegmentTally tally;
    DebugTrace* trace = nullptr;             // the decoding's trace; null without one
    const DecodeThreads* threads = nullptr;  // what the decoding was asked for
    // Where the threads wait for one another: for the count of segments, a segment's start and
    // its end. A segment's decoding or its search for a start takes milliseconds.
    mutable Waiting waiting;
};

// The first frame in (from, limit) that follows `quiet` frames from `from` on with no level
// above the trigger level; limit when there is none.
template <LayoutKind KIND>
uint32_t quiet_end(const Segmenter& sg, uint32_t from, uint32_t limit) {
    constexpr uint32_t step = bytes_of_frame<KIND>();
    const uint32_t quiet = sg.quiet_frames;
    Chunk chunk;
    uint32_t run = 0;  // the quiet frames before the frame looked at
    // Steps to the end of each chunk, never past limit (nor round past 2^32; decode_chunks).
    for (uint32_t first = from, n = 0; first < limit; first += n) {
        n = limit - first < CHUNK_FRAMES ? limit - first : CHUNK_FRAMES;
        read_chunk<KIND>(sg.data + static_cast<size_t>(first) * step, *sg.layout, n, sg.trigger_level, &chunk);
        for (uint32_t w = 0; w * 64 < n; ++w) {
            const uint32_t frames = n - w * 64 < 64 ? n - w * 64 : 64;
            const uint32_t base = first + w * 64;
            uint64_t above = chunk.above[w];
            uint32_t at = 0;  // the word's frame after the last level above
            for (;;) {
                const uint32_t next = above ? static_cast<uint32_t>(trailing_zeros(above)) : frames;
                if (run + (next - at) >= quiet) {
                    const uint32_t found = base + at + (quiet - run);
                    return found < limit ? found : limit;
                }
                if (!above) {
                    run += next - at;
                    break;
                }
                run = 0;
                at = next + 1;
                above &= above - 1;
            }
        }
    }
    return limit;
}

// Keeps a mark of segment g's state at the chunk boundary it stands at, where it may.
inline void keep_mark(Segment* g, const DecoderState& s) {
    if (g->mark_count >= MARKS || s.phase != LEADER_SEARCH || s.cycle_count <= s.windows.cycle_max) return;
    if (g->mark_count > 0 && s.frame - g->marks[g->mark_count - 1].state.frame < g->mark_spacing) return;
    Mark& m = g->marks[g->mark_count++];
    m.state = s;
    m.image_length = g->image.length;
    m.leaders = g->places.count;
}

// The frames [s->frame, to) through the rules, chunk by chunk, their trace entries stored at
// their frames; with `marks`, the segment's marks kept on the way, and false where the segment's
// room for its bytes could not hold those of another chunk (a chunk's frames make fewer bytes
// than the frames).
template <LayoutKind KIND>
bool walk_span(const Segmenter& sg, DecoderState* s, uint32_t to, Segment* marks) {
    constexpr uint32_t step = bytes_of_frame<KIND>();
    Chunk chunk;
    unsigned char level_bytes[CHUNK_FRAMES];
    unsigned char marker_chunk[CHUNK_FRAMES + 32];
    unsigned char* markers = sg.entries ? marker_chunk : nullptr;
    // Steps to the end of each chunk, never past `to` (nor round past 2^32; decode_chunks).
    for (uint32_t first = s->frame, n = 0; first < to; first += n) {
        if (marks) {
            if (marks->image_room - marks->image.length < CHUNK_FRAMES + 64) {
                marks->cut = true;
                return false;
            }
            keep_mark(marks, *s);
        }
        n = to - first < CHUNK_FRAMES ? to - first : CHUNK_FRAMES;
        make_chunk<KIND>(sg.data + static_cast<size_t>(first) * step, *sg.layout, n, sg.trigger_level, sg.scale, &chunk,
                         level_bytes);
        walk_and_trace(s, chunk, n, level_bytes, markers,
                       sg.entries ? sg.entries + 2 * static_cast<size_t>(first) : nullptr);
    }
    return true;
}

// Segment k's start once its thread has looked for it: true and the frame, or false when absent.
bool start_of(const Segmenter& sg, int k, uint32_t* start) {
    const Segment& g = sg.segments[k];
    sg.waiting.wait_until([&] { return g.start_kind.load(std::memory_order_acquire) != START_UNKNOWN; });
    *start = g.start;
    return g.start_kind.load(std::memory_order_acquire) == START_FOUND;
}

// The rest of the recording, from s->frame on, on the calling thread with workers making its
// masks ahead of it (decode_threads.cpp), counted in `tally`; false, and nothing done, when none
// can be had.
template <LayoutKind KIND>
bool walk_rest_with_workers(const Segmenter& sg, DecoderState* s, SegmentTally* tally) {
    constexpr uint32_t step = bytes_of_frame<KIND>();
    const uint32_t from = s->frame;
    if (from >= sg.frame_count) return false;
    DebugTrace rest;
    if (sg.trace) {
        rest = *sg.trace;
        rest.entries += from;  // its entries are stored from the frame's on
    }
    if (!decode_threaded(s, sg.data + static_cast<size_t>(from) * step, *sg.layout, sg.frame_count - from,
                         sg.trace ? &rest : nullptr, *sg.threads))
        return false;
    ++tally->rest_with_workers;
    return true;
}

// Whether no segment after `next` has a start (waiting until each has looked for it).
bool none_after(const Segmenter& sg, int next) {
    const int count = sg.count.load(std::memory_order_relaxed);
    for (int j = next + 1; j < count; ++j) {
        uint32_t start = 0;
        if (start_of(sg, j, &start)) return false;
    }
    return true;
}

// Whether every segment after k has looked for its start and found none, without waiting.
bool known_none_after(const Segmenter& sg, int k) {
    const int count = sg.count.load(std::memory_order_relaxed);
    for (int j = k + 1; j < count; ++j) {
        if (sg.segments[j].start_kind.load(std::memory_order_acquire) != START_ABSENT) return false;
    }
    return true;
}

// How far the calling thread walks between two looks at whether any segment after it has a start:
// some tens of microseconds.
constexpr uint32_t LOOK_FRAMES = 16 * CHUNK_FRAMES;

// Segment k from s->frame (its start) to its end, the next segment's start: up to each
// nominal start after it, where the next start can be at the earliest, then on once the
// segment there has found its start or none. Returns the frame it stopped before: the end, or
// with `marks` where the segment's room ran short. With `tally` (the calling thread, whose state
// is the true one): once a segment has no start and none after it has one either, nothing is
// left to join, and the rest of the recording is walked with the workers, as without segments (a
// noisy recording has no quiet stretch at all).
template <LayoutKind KIND>
uint32_t walk_segment(const Segmenter& sg, int k, DecoderState* s, Segment* marks, SegmentTally* tally = nullptr) {
    const int count = sg.count.load(std::memory_order_relaxed);
    for (int next = k + 1; next < count; ++next) {
        const uint32_t nominal = sg.segments[next].nominal;
        while (tally && s->frame < nominal) {
            walk_span<KIND>(sg, s, nominal - s->frame > LOOK_FRAMES ? s->frame + LOOK_FRAMES : nominal, nullptr);
            if (known_none_after(sg, next - 1) && walk_rest_with_workers<KIND>(sg, s, tally)) return s->frame;
        }
        if (!walk_span<KIND>(sg, s, nominal, marks)) return s->frame;
        uint32_t start = 0;
        if (start_of(sg, next, &start)) {
            walk_span<KIND>(sg, s, start, marks);
            return s->frame;
        }
        if (tally && none_after(sg, next) && walk_rest_with_workers<KIND>(sg, s, tally)) return s->frame;
    }
    walk_span<KIND>(sg, s, sg.frame_count, marks);
    return s->frame;
}

// A segment's thread: takes one segment, looks for its start, decodes it.
template <LayoutKind KIND>
void segment_thread(void* arg) {
    Segmenter* sg = static_cast<Segmenter*>(arg);
    sg->waiting.wait_until([&] { return sg->count.load(std::memory_order_acquire) != 0; });
    const int count = sg->count.load(std::memory_order_acquire);
    const int k = sg->next.fetch_add(1, std::memory_order_relaxed);
    if (k >= count) return;
    Segment& g = sg->segments[k];
    const uint32_t limit = k + 1 < count ? sg->segments[k + 1].nominal : sg->frame_count;
    const uint32_t start = quiet_end<KIND>(*sg, g.nominal, limit);
    g.start = start;
    if (start >= limit) {
        g.start_kind.store(START_ABSENT, std::memory_order_release);
        g.done.store(true, std::memory_order_release);
        sg->waiting.wake();
        return;
    }
    g.assumed.frame = start;
    g.state = g.assumed;
    g.mark_spacing = (limit - g.nominal) / MARKS + 1;
    g.marks[0].state = g.assumed;
    g.mark_count = 1;
    g.start_kind.store(START_FOUND, std::memory_order_release);
    sg->waiting.wake();
    g.end = walk_segment<KIND>(*sg, k, &g.state, &g);
    end_trace_entries();
    g.done.store(true, std::memory_order_release);
    sg->waiting.wake();
}

// Whether the rules take the same course from `truth` as from the assumed leader search: every
// field they read before writing it is the same, or the same to them. cycle_count: both longer
// than any leader cycle, so that the next upward edge clears the search's gathering, which the
// rules then read only after writing it again; otherwise that gathering must be the same too. The
// marker: the same, or MARK_IDLE and MARK_LEADER_BELOW, which the leader search takes alike
// (row L2) and the trace alone tells apart up to the next level above (join_segment mends the
// entries). The leader search reads nothing else of the state: what it leaves of the polarity,
// the shift byte, the bits, the halves and the last edge is written again before a later phase
// reads it, and run_start_frame before a leader is found.
bool same_course(const DecoderState& truth, const DecoderState& assumed) {
    if (truth.phase != LEADER_SEARCH || assumed.phase != LEADER_SEARCH) return false;
    const bool both_idle = (truth.marker == MARK_IDLE || truth.marker == MARK_LEADER_BELOW) &&
                           (assumed.marker == MARK_IDLE || assumed.marker == MARK_LEADER_BELOW);
    if (truth.marker != assumed.marker && !both_idle) return false;
    const uint8_t longest = truth.windows.cycle_max;
    if (truth.cycle_count > longest && assumed.cycle_count > longest) return true;
    return truth.cycle_count == assumed.cycle_count && truth.cycle_in_group == assumed.cycle_in_group &&
           truth.prev_cycle == assumed.prev_cycle && truth.pair_count == assumed.pair_count &&
           truth.similar_count == assumed.similar_count && truth.differ_count == assumed.differ_count &&
           truth.run_start_frame == assumed.run_start_frame;
}

// Whether segment g's course from mark m on may be joined to the true state s at the mark's
// frame: the two take the same course, and the segment's room kept every place after the mark
// that the caller's room has room for.
bool may_join(const DecoderState& s, const Segment& g, const Mark& m) {
    if (!same_course(s, m.state)) return false;
    const ProgramPlaces* places = s.places;
    if (!places || places->count >= places->capacity) return true;
    const uint32_t needed = places->capacity - places->count;  // past the mark's leaders
    const uint32_t after = g.places.count - m.leaders;
    return m.leaders + (after < needed ? after : needed) <= g.places.capacity;
}

// Joins segment g from mark m on to s, whose state at the mark's frame takes the same course: the
// bytes after the mark's after the image's, its places after the mark's after the places (their
// offsets into the image shifted), its counts added, and the trace's markers the truth's where
// only the marker differed.
void join_segment(const Segmenter& sg, DecoderState* s, const Segment& g, const Mark& m) {
    CasImage* image = s->image;
    const uint32_t shift = image->length;
    memcpy(image->storage + shift, g.image.storage + m.image_length, g.image.length - m.image_length);
    image->length += g.image.length - m.image_length;
    ProgramPlaces* places = s->places;
    if (places) {
        for (uint32_t i = m.leaders; i < g.places.count && i < g.places.capacity; ++i) {
            const uint32_t at = places->count + (i - m.leaders);
            if (at >= places->capacity) break;
            ProgramPlace place = g.places.records[i];
            if (place.has_sync) place.sync_offset = place.sync_offset - m.image_length + shift;
            if (place.end_half != 0) place.end_bit = place.end_bit - uint64_t{m.image_length} * 8 + uint64_t{shift} * 8;
            places->records[at] = place;
        }
        places->count += g.places.count - m.leaders;
    }
    uint8_t marker = g.state.marker;
    if (s->marker != m.state.marker) {
        // The leader search keeps the mark's marker up to the first level above; the truth's
        // stands there instead. Through the whole segment: the truth's marker stands at its end.
        uint32_t frame = m.state.frame;
        if (sg.entries) {
            for (; frame < g.end && sg.entries[2 * static_cast<size_t>(frame) + 1] == m.state.marker; ++frame) {
                sg.entries[2 * static_cast<size_t>(frame) + 1] = s->marker;
            }
        }
        if (frame == g.end && g.state.phase == LEADER_SEARCH && g.state.marker == m.state.marker) marker = s->marker;
    }
    const int32_t programs = s->programs_found + (g.state.programs_found - m.state.programs_found);
    const bool leader = s->leader_found || g.places.count > m.leaders;
    *s = g.state;
    s->marker = marker;
    s->image = image;
    s->places = places;
    s->programs_found = programs;
    s->leader_found = leader;
}

template <LayoutKind KIND>
void run_segments(DecoderState* s, Segmenter* sg, int threads) {
    ThreadGroup group;
    const int started = start_threads(&group, threads, segment_thread<KIND>, sg);
    const int count = started + 1;
    for (int k = 0; k < count; ++k) {
        sg->segments[k].nominal = static_cast<uint32_t>(static_cast<uint64_t>(sg->frame_count) *
                                                        static_cast<uint64_t>(k) / static_cast<uint64_t>(count));
    }
    sg->count.store(count, std::memory_order_release);  // the threads take their segments from here
    sg->waiting.wake();

    walk_segment<KIND>(*sg, 0, s, nullptr, &sg->tally);
    for (int k = 1; k < count; ++k) {
        Segment& g = sg->segments[k];
        uint32_t start = 0;
        if (!start_of(*sg, k, &start)) {
            ++sg->tally.absent;
            continue;
        }
        sg->waiting.wait_until([&] { return g.done.load(std::memory_order_acquire); });
        // From the true state on this thread up to the first mark where the segment may be
        // joined; none: to the end.
        bool joined = false;
        for (int i = 0; i < g.mark_count && !joined; ++i) {
            const Mark& m = g.marks[i];
            walk_span<KIND>(*sg, s, m.state.frame, nullptr);
            if (!may_join(*s, g, m)) continue;
            if (s->marker != m.state.marker) ++sg->tally.mended;
            if (i == 0) ++sg->tally.joined;
            else ++sg->tally.resumed;
            join_segment(*sg, s, g, m);
            joined = true;
        }
        if (!joined) ++sg->tally.decoded_again;
        if (g.cut) ++sg->tally.cut;
        // The rest, when the segment was cut short or not joined at all.
        walk_segment<KIND>(*sg, k, s, nullptr, &sg->tally);
    }
    join_threads(&group);
}

template <LayoutKind KIND>
bool decode_in_segments(DecoderState* s, const unsigned char* data, const FrameLayout& layout, uint32_t frame_count,
                        DebugTrace* trace, int segments, const DecodeThreads& threads) {
    const MemoryHooks& memory = threads.memory;
    // One block for the segments, the rooms of their places and those of their bytes, each on a
    // cache line of its own.
    const uint32_t capacity = s->places ? s->places->capacity : 0;
    const size_t head = (sizeof(Segment) * static_cast<size_t>(segments) + 63) / 64 * 64;
    const size_t room = (sizeof(ProgramPlace) * static_cast<size_t>(capacity) + 63) / 64 * 64;
    const size_t image_room =
        threads.segment_room > 0
            ? threads.segment_room
            : (frame_count / (SEGMENT_ROOM_FRAMES * static_cast<uint32_t>(segments)) + 4 * CHUNK_FRAMES + 63) / 64 * 64;
    unsigned char* block = static_cast<unsigned char*>(
        obtain_block(memory, head + (room + image_room) * static_cast<size_t>(segments) + 63));
    if (!block) return false;
    unsigned char* aligned = block + (64 - reinterpret_cast<uintptr_t>(block) % 64) % 64;

    Segmenter sg;
    sg.data = data;
    sg.layout = &layout;
    sg.frame_count = frame_count;
    sg.trigger_level = s->trigger_level;
    if (threads.quiet_frames > 0) sg.quiet_frames = threads.quiet_frames;
    LevelScale scale;
    if (trace) {
        scale = make_level_scale(trace->min_level, trace->max_level);
        sg.scale = &scale;
        sg.entries = trace->bytes + 2 * static_cast<size_t>(trace->entries);
    }
    sg.trace = trace;
    sg.threads = &threads;
    sg.segments = reinterpret_cast<Segment*>(aligned);
    for (int k = 0; k < segments; ++k) {
        Segment* g = new (aligned + static_cast<size_t>(k) * sizeof(Segment)) Segment;
        g->image.storage = aligned + head + room * static_cast<size_t>(segments) + image_room * static_cast<size_t>(k);
        g->image_room = static_cast<uint32_t>(image_room);
        g->assumed = make_decoder_state(s->windows, s->trigger_level, &g->image);
        g->assumed.cycle_count = 255;
        if (s->places) {
            g->places.records = reinterpret_cast<ProgramPlace*>(aligned + head + room * static_cast<size_t>(k));
            g->places.capacity = capacity;
        }
        g->assumed.places = &g->places;
    }
    run_segments<KIND>(s, &sg, segments - 1);
    if (threads.tally) {
        threads.tally->joined += sg.tally.joined;
        threads.tally->mended += sg.tally.mended;
        threads.tally->resumed += sg.tally.resumed;
        threads.tally->decoded_again += sg.tally.decoded_again;
        threads.tally->cut += sg.tally.cut;
        threads.tally->absent += sg.tally.absent;
        threads.tally->rest_with_workers += sg.tally.rest_with_workers;
    }
    for (int k = 0; k < segments; ++k) sg.segments[k].~Segment();
    release_block(memory, block);
    if (trace) trace->entries += frame_count;
    end_trace_entries();
    return true;
}

}  // namespace

template <LayoutKind KIND>
bool decode_segmented(DecoderState* s, const unsigned char* data, const FrameLayout& layout, uint32_t frame_count,
                      DebugTrace* trace, const DecodeThreads& threads) {
    int segments = threads.segments < 0 ? decode_segments_for(frame_count, 0) : threads.segments;
    if (segments > MOST_SEGMENTS) segments = MOST_SEGMENTS;
    if (segments <= 1 || frame_count == 0) return false;
    return decode_in_segments<KIND>(s, data, layout, frame_count, trace, segments, threads);
}

template bool decode_segmented<WIDE_ONE>(DecoderState*, const unsigned char*, const FrameLayout&, uint32_t, DebugTrace*,
                                         const DecodeThreads&);
template bool decode_segmented<WIDE_TWO>(DecoderState*, const unsigned char*, const FrameLayout&, uint32_t, DebugTrace*,
                                         const DecodeThreads&);
template bool decode_segmented<NARROW_ONE>(DecoderState*, const unsigned char*, const FrameLayout&, uint32_t,
                                           DebugTrace*, const DecodeThreads&);
template bool decode_segmented<NARROW_TWO>(DecoderState*, const unsigned char*, const FrameLayout&, uint32_t,
                                           DebugTrace*, const DecodeThreads&);

}  // namespace fast_path

int decode_segments_for(uint32_t frame_count, unsigned processors) {
    return 1 + threads_for(frame_count, fast_path::THREAD_FRAMES, GROUP_THREADS, processors);
}

}  // namespace korvel
