// What the tests and the benchmark of the rescue share: a recording of the damage set decoded
// exactly as korvel-list decodes it, its rescue, and each program held to the bytes the tape
// synthesizer wrote.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "analysis/file_analysis.h"
#include "analysis/recording_scan.h"
#include "damage_set.h"
#include "decoder/decoder.h"
#include "decoder/timing.h"
#include "input/levels.h"
#include "rescue/ladder.h"

namespace korvel_test {

// The frames of a recording with its layout, as read_recording leaves them.
struct HeldRecording {
    std::vector<uint8_t> frames;
    korvel::FrameLayout layout;
    uint32_t frame_count = 0;
    uint32_t sample_rate = 0;
    unsigned channels = 1;
    unsigned bits = 16;
};

inline HeldRecording held(const degrade::DamageCase& c) {
    HeldRecording r;
    r.frames = c.frames;
    r.layout.wide = c.bits == 16;
    r.layout.two_samples = c.channels == 2;
    r.frame_count = static_cast<uint32_t>(c.frames.size() / korvel::frame_bytes(r.layout));
    r.sample_rate = c.sample_rate;
    r.channels = c.channels;
    r.bits = c.bits;
    return r;
}

// The exact decoding, as korvel-list makes it: decoded with the places, analysed, the program
// ends settled.
inline korvel::FileReport exact_report(const HeldRecording& r, unsigned processors = 0) {
    korvel::FileReport f;
    f.path = "tape.wav";
    f.is_wav = true;
    f.format.format_tag = 1;
    f.format.channels = static_cast<uint16_t>(r.channels);
    f.format.sample_rate = r.sample_rate;
    f.format.bits_per_sample = static_cast<uint16_t>(r.bits);
    f.format.block_align = static_cast<uint16_t>(korvel::frame_bytes(r.layout));
    f.format.byte_rate = r.sample_rate * f.format.block_align;
    f.format_read = true;
    f.frame_count = r.frame_count;
    const korvel::LevelScan scan = korvel::scan_levels(r.frames.data(), r.frame_count, r.layout);
    f.levels = scan.range;
    f.trigger_level = scan.trigger_level;
    const korvel::TimingWindows windows = korvel::make_timing_windows(r.sample_rate);
    std::vector<uint8_t> storage(r.frame_count);
    korvel::CasImage image;
    image.storage = storage.data();
    korvel::DecodeThreads threads;
    threads.workers = korvel::decode_workers_for(r.frame_count, processors);
    threads.segments = korvel::decode_segments_for(r.frame_count, processors);
    f.scan = korvel::scan_recording_fast(r.frames.data(), r.layout, r.frame_count, scan.trigger_level, windows, &image,
                                         nullptr, threads);
    if (!f.scan.result.leader_found) return f;
    f.image.assign(image.storage, image.storage + image.length);
    korvel::analyse_file(&f);
    korvel::settle_program_ends(&f, r.frames.data(), r.layout, windows);
    return f;
}

inline korvel::RescueRequest request_for(const HeldRecording& r, unsigned skipped = 0, unsigned processors = 0) {
    korvel::RescueRequest q;
    q.data = r.frames.data();
    q.layout = r.layout;
    q.frame_count = r.frame_count;
    q.sample_rate = r.sample_rate;
    q.processors = processors;
    q.skipped = skipped;
    return q;
}

// Whether a program's bytes are those the machine wrote: the synthesizer's, from the header to
// the end.
inline bool same_bytes(const std::vector<uint8_t>& read, const std::vector<uint8_t>& written) {
    return read == written;
}

// What became of each program of the tape in a rescue.
struct Tally {
    int recovered = 0;         // intact (taken or voted) with the tape's bytes
    int wrong = 0;             // called intact, verified or voted with other bytes
    std::vector<int> by_pass;  // recovered intact, by the kind of the pass that gave it
    int voted = 0;             // recovered by a vote
    int verified = 0;          // of the recovered, by two passes or more
    int unproven = 0;          // read whole with the tape's bytes, but reported uncertain
};

// The programs of a result held to the tape's: each of the tape's programs is recovered when
// a rescued program with its bytes is intact (or voted). `exact` stands for a result of the
// exact decoding alone when the rescue was not needed.
inline Tally tally_of(const korvel::RescueResult& result, const korvel::FileReport& exact,
                      const std::vector<std::vector<uint8_t>>& tape) {
    Tally t;
    t.by_pass.assign(korvel::PASS_KINDS, 0);
    std::vector<bool> found(tape.size(), false);
    auto credit = [&](const std::vector<uint8_t>& bytes, korvel::PassKind kind, int agreeing, bool called_intact,
                      bool voted) {
        if (!called_intact) return;
        for (size_t k = 0; k < tape.size(); ++k) {
            if (found[k] || !same_bytes(bytes, tape[k])) continue;
            found[k] = true;
            ++t.recovered;
            if (voted) ++t.voted;
            else ++t.by_pass[kind];
            if (agreeing >= 2) ++t.verified;
            return;
        }
        ++t.wrong;
    };
    if (result.code == korvel::RESCUE_NOT_NEEDED) {
        for (const korvel::ProgramReport& p : exact.programs) {
            const size_t n = p.length < p.data.bytes.size() ? p.length : p.data.bytes.size();
            const std::vector<uint8_t> bytes(p.data.bytes.begin(), p.data.bytes.begin() + static_cast<long>(n));
            credit(bytes, korvel::PASS_EXACT, 1, p.state == korvel::STATE_INTACT, false);
        }
        return t;
    }
    for (const korvel::RescuedProgram& p : result.programs) {
        if (p.how == korvel::RESCUE_UNCERTAIN) {
            for (const std::vector<uint8_t>& bytes : tape) t.unproven += same_bytes(p.bytes, bytes) ? 1 : 0;
        }
        const bool called =
            (p.how == korvel::RESCUE_INTACT || p.how == korvel::RESCUE_VOTED) && p.report.state == korvel::STATE_INTACT;
        credit(p.bytes, p.pass.kind, p.how == korvel::RESCUE_INTACT ? p.agreeing : 1, called,
               p.how == korvel::RESCUE_VOTED);
    }
    return t;
}

}  // namespace korvel_test
