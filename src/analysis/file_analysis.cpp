#include "file_analysis.h"

#include <cstdio>
#include <new>

namespace korvel {

namespace {

// A sync byte that comes much later than any leader lasts: the leader's own sync byte was lost,
// and the search for it took one that came later, another program's perhaps, so that a program
// may be lost between the two.
void report_long_leader(uint32_t sample_rate, const ProgramTimes& t, ProgramReport* p) {
    if (!t.synced || sample_rate == 0) return;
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
    if (program >= file.times_of.size() || file.times_of[program] < 0) return nullptr;
    return &file.scan.programs[static_cast<size_t>(file.times_of[program])];
}

void analyse_file(FileReport* file) {
    file->programs = analyse_image(file->image.data(), file->image.size());
    file->times_of.assign(file->programs.size(), -1);
    const uint64_t from = file->programs.empty() ? 0 : file->programs.back().section.data_begin_bit;
    const uint64_t lone = find_lone_leader(file->image.data(), file->image.size(), from);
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
        if (t) report_long_leader(file->format.sample_rate, *t, &file->programs[k]);
    }
}

bool analyse_within_memory(void (*work)(void* data), void* data) {
    try {
        work(data);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

bool needs_byte_times(const FileReport& file, size_t k, bool block_times) {
    const ProgramReport& p = file.programs[k];
    if (block_times && p.type == TYPE_SYSTEM && !p.system.blocks.empty()) return true;
    const ProgramTimes* t = times_for(file, k);
    for (const Problem& problem : p.problems) {
        if (problem.byte >= 0 && !(problem.at_cut && t && t->synced)) return true;
    }
    return false;
}

void add_byte_times(FileReport* file, size_t k, const unsigned char* data, const FrameLayout& layout,
                    const TimingWindows& windows) {
    if (!file->is_wav || k >= file->programs.size()) return;
    // The scan's program whose bytes these are: the last to begin at or before the sync byte.
    const uint64_t sync_offset = file->programs[k].section.sync_bit / 8;
    size_t own = file->scan.programs.size();
    for (size_t t = 0; t < file->scan.programs.size(); ++t) {
        const ProgramTimes& times = file->scan.programs[t];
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

void add_needed_byte_times(FileReport* file, const unsigned char* data, const FrameLayout& layout,
                           const TimingWindows& windows, bool block_times) {
    for (size_t k = 0; k < file->programs.size(); ++k) {
        if (needs_byte_times(*file, k, block_times)) add_byte_times(file, k, data, layout, windows);
    }
}

std::string time_of_byte(const FileReport& file, const ProgramReport& program, uint32_t byte) {
    if (!file.is_wav || file.scan.byte_frames.empty()) return "";
    uint32_t offset = image_offset_of(program, byte);
    if (offset >= file.scan.byte_frames.size()) offset = static_cast<uint32_t>(file.scan.byte_frames.size() - 1);
    if (file.scan.byte_frames[offset] == NO_FRAME) return "";
    return format_time(file.scan.byte_frames[offset], file.format.sample_rate);
}

std::string time_of_problem(const FileReport& file, size_t program, const Problem& problem) {
    if (problem.byte < 0 || !file.is_wav) return "";
    const ProgramTimes* t = times_for(file, program);
    if (problem.at_cut && t && t->synced) return format_time(t->end_frame, file.format.sample_rate);
    return time_of_byte(file, file.programs[program], static_cast<uint32_t>(problem.byte));
}

}  // namespace korvel
