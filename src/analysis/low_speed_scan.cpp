/*
 * Rebuilds a file's image and scan from two decodings. Programs of both are listed as pieces and
 * sorted by leader frame; the pass over them then appends bytes, frames and times to fresh
 * vectors, which replace the file's own at the end. Offsets in the times are rewritten as each
 * piece lands, so they refer to the new image.
 */
#include "low_speed_scan.h"

#include <algorithm>
#include <vector>

namespace korvel {

namespace {

// A program of either decoding, where its leader began.
struct Piece {
    uint32_t frame = 0;
    bool low = false;
    size_t index = 0;  // into the scan's programs, or the rate's room
    LowRate rate = LOW_500;
};

uint32_t stored_programs(const LowRoom& room) {
    return room.program_count < room.program_capacity ? room.program_count : room.program_capacity;
}

// Clamped like the program count, so that a count past the capacity never leads a loop beyond the
// array.
uint32_t stored_bytes(const LowRoom& room) {
    return room.byte_count < room.byte_capacity ? room.byte_count : room.byte_capacity;
}

}  // namespace

uint32_t low_programs_found(const LowRoom rooms[LOW_RATE_COUNT]) {
    uint32_t n = 0;
    for (int r = 0; r < LOW_RATE_COUNT; ++r) {
        for (uint32_t k = 0; k < stored_programs(rooms[r]); ++k) n += rooms[r].programs[k].has_sync ? 1u : 0u;
    }
    return n;
}

void join_low_speed_programs(FileReport* file, const LowRoom rooms[LOW_RATE_COUNT]) {
    if (low_programs_found(rooms) == 0) return;
    const std::vector<ProgramTimes>& high = file->scan.programs;
    const std::vector<uint8_t>& image = file->image;
    std::vector<Piece> pieces;
    // The rate is only a filler here; it is read for low pieces alone.
    for (size_t k = 0; k < high.size(); ++k) pieces.push_back({high[k].leader_frame, false, k, LOW_500});
    for (int r = 0; r < LOW_RATE_COUNT; ++r) {
        for (uint32_t k = 0; k < stored_programs(rooms[r]); ++k)
            pieces.push_back({rooms[r].programs[k].leader_frame, true, k, static_cast<LowRate>(r)});
    }
    // Stable, so at equal frames a high-speed program stays before a low-speed one.
    std::stable_sort(pieces.begin(), pieces.end(), [](const Piece& a, const Piece& b) { return a.frame < b.frame; });

    // A high-speed program's bytes run from its leader block to the next one's, or to the end.
    std::vector<size_t> high_end(high.size(), image.size());
    size_t next_begin = image.size();
    // Walked backwards, as each end is the begin of the next program that has bytes. With 256
    // leader bytes, syncs at 256 and 700 in an image of 1000 give the ranges 0 to 444 and 444 to
    // 1000.
    for (size_t k = high.size(); k-- > 0;) {
        if (!high[k].synced || high[k].sync_offset < LEADER_BYTES_WRITTEN) continue;
        high_end[k] = next_begin;
        next_begin = high[k].sync_offset - LEADER_BYTES_WRITTEN;
    }

    std::vector<uint8_t> out;
    std::vector<uint32_t> frames;
    std::vector<ProgramTimes> times;
    out.reserve(image.size());
    for (const Piece& piece : pieces) {
        if (!piece.low) {
            ProgramTimes t = high[piece.index];
            // Without a whole leader before its sync the subtraction below would wrap; such a
            // program adds no bytes and only marks its place.
            if (!t.synced || t.sync_offset < LEADER_BYTES_WRITTEN) {
                t.sync_offset = static_cast<uint32_t>(out.size());
                times.push_back(t);
                continue;
            }
            const size_t begin = t.sync_offset - LEADER_BYTES_WRITTEN;
            const size_t end = high_end[piece.index] > begin ? high_end[piece.index] : begin;
            const uint64_t moved = out.size();
            t.sync_offset = static_cast<uint32_t>(moved + LEADER_BYTES_WRITTEN);
            // Rebased from the old begin to the new one: begin 444, moved 1000 and end bit 7992
            // give 12440. The test keeps the unsigned difference from wrapping.
            if (t.end_bit >= uint64_t{begin} * 8) t.end_bit = t.end_bit - uint64_t{begin} * 8 + moved * 8;
            out.insert(out.end(), image.begin() + static_cast<std::ptrdiff_t>(begin),
                       image.begin() + static_cast<std::ptrdiff_t>(end));
            // Keeps one frame entry per image byte.
            frames.resize(out.size(), NO_FRAME);
            times.push_back(t);
            continue;
        }
        const LowRoom& room = rooms[piece.rate];
        const LowProgram& g = room.programs[piece.index];
        ProgramTimes t;
        t.speed = piece.rate == LOW_500 ? SPEED_500 : SPEED_250;
        t.leader_frame = g.leader_frame;
        t.found_frame = g.leader_frame;
        t.synced = g.has_sync;
        t.sync_frame = g.sync_frame;
        t.end_frame = g.has_sync ? g.end_frame : g.sync_frame;
        t.sync_offset = static_cast<uint32_t>(out.size());
        if (!g.has_sync) {
            times.push_back(t);
            continue;
        }
        t.doubts.count = g.silent_cells;
        for (uint32_t k = 0; k < 3; ++k) t.doubts.frames[k] = g.silent_frames[k];
        t.last_doubt_frame = g.last_silent_frame;
        out.insert(out.end(), LEADER_BYTES_WRITTEN, SLOW_LEADER);
        frames.resize(out.size(), NO_FRAME);
        t.sync_offset = static_cast<uint32_t>(out.size());
        out.push_back(SLOW_SYNC);
        frames.push_back(g.sync_frame);
        // A last byte of which the recording holds only some bits is not the tape's byte.
        const uint32_t whole = g.byte_count - (g.byte_count > 0 && g.last_bits < 8 ? 1u : 0u);
        const uint32_t have = stored_bytes(room);
        for (uint32_t k = 0; k < whole && g.first_byte + k < have; ++k) {
            out.push_back(room.bytes[g.first_byte + k]);
            frames.push_back(room.byte_frames[g.first_byte + k]);
        }
        times.push_back(t);
    }
    // Only now, since `image` and `high` refer to the members replaced here.
    file->image = std::move(out);
    file->scan.programs = std::move(times);
    file->scan.byte_frames = std::move(frames);
}

}  // namespace korvel
