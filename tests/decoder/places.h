// The places of the leaders as the tests and the fuzz target compare them: a record no decoding
// writes, and the comparisons of two records.
#pragma once

#include <string>

#include "decoder/decoder.h"

namespace korvel_test {

// A record no decoding writes: what stands past the room of the places.
inline korvel::ProgramPlace guard_place() {
    korvel::ProgramPlace p;
    p.leader_frame = p.found_frame = p.sync_frame = p.last_edge_frame = p.sync_offset = 0xEEEEEEEE;
    p.has_sync = true;
    p.half_limit = p.half_spread = 0xEEEE;
    p.end_half = 0xEE;
    p.end_bit = 0xEEEEEEEE;
    p.doubts.recent = 0xEEEEEEEE;
    p.doubts.count = p.doubts.frames[0] = p.doubts.frames[1] = p.doubts.frames[2] = 0xEEEEEEEE;
    return p;
}

// Where the two places lie: their frames and the sync byte's offset.
inline bool same_position(const korvel::ProgramPlace& a, const korvel::ProgramPlace& b) {
    return a.leader_frame == b.leader_frame && a.found_frame == b.found_frame && a.has_sync == b.has_sync &&
           a.sync_frame == b.sync_frame && a.last_edge_frame == b.last_edge_frame && a.sync_offset == b.sync_offset;
}

// Every field.
inline bool same_place(const korvel::ProgramPlace& a, const korvel::ProgramPlace& b) {
    return a.leader_frame == b.leader_frame && a.found_frame == b.found_frame && a.has_sync == b.has_sync &&
           a.sync_frame == b.sync_frame && a.last_edge_frame == b.last_edge_frame && a.sync_offset == b.sync_offset &&
           a.half_limit == b.half_limit && a.half_spread == b.half_spread && a.end_half == b.end_half &&
           a.end_bit == b.end_bit && a.doubts.recent == b.doubts.recent && a.doubts.count == b.doubts.count &&
           a.doubts.frames[0] == b.doubts.frames[0] && a.doubts.frames[1] == b.doubts.frames[1] &&
           a.doubts.frames[2] == b.doubts.frames[2];
}

inline std::string place_text(const korvel::ProgramPlace& p) {
    return "leader " + std::to_string(p.leader_frame) + " found " + std::to_string(p.found_frame) +
           (p.has_sync ? " sync " + std::to_string(p.sync_frame) + " last edge " + std::to_string(p.last_edge_frame) +
                             " offset " + std::to_string(p.sync_offset) + " limit " + std::to_string(p.half_limit) +
                             "/" + std::to_string(p.half_spread) + " end half " + std::to_string(p.end_half) +
                             " at bit " + std::to_string(p.end_bit) + " doubtful " + std::to_string(p.doubts.count) +
                             " first at " + std::to_string(p.doubts.frames[0])
                       : " no sync");
}

}  // namespace korvel_test
