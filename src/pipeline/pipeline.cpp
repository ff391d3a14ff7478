#include "pipeline.h"

#include <cstring>
#include <utility>
#include <vector>

#include "../analysis/low_speed_scan.h"
#include "../analysis/recording_scan.h"
#include "../decoder/low_speed.h"
#include "../decoder/decoder.h"

namespace korvel {

namespace {

// The input after its first bytes were read to tell a recording from an image: those bytes
// again, then the rest of the file. Nothing seeks back, which a pipe or a FIFO cannot do.
struct HeadThenRest {
    const unsigned char* head = nullptr;
    size_t head_size = 0;
    size_t at = 0;
    ByteSource rest;
};

size_t read_head_then_rest(void* user_data, unsigned char* dest, size_t count) {
    HeadThenRest* h = static_cast<HeadThenRest*>(user_data);
    size_t n = 0;
    while (n < count && h->at < h->head_size) dest[n++] = h->head[h->at++];
    return n < count ? n + h->rest.read(h->rest.user_data, dest + n, count - n) : n;
}

bool skip_head_then_rest(void* user_data, uint32_t count) {
    HeadThenRest* h = static_cast<HeadThenRest*>(user_data);
    const size_t in_head = h->head_size - h->at < count ? h->head_size - h->at : count;
    h->at += in_head;
    const uint32_t left = count - static_cast<uint32_t>(in_head);
    return left == 0 || h->rest.skip(h->rest.user_data, left);
}

// A read at an offset past the position: from the head while it lasts, then from the rest, when the
// rest can be read at offsets (read_head_then_rest_at is only handed over then).
size_t read_head_then_rest_at(void* user_data, unsigned char* dest, size_t count, uint64_t offset) {
    const HeadThenRest* h = static_cast<const HeadThenRest*>(user_data);
    const size_t head_left = h->head_size - h->at;
    size_t n = 0;
    for (uint64_t at = offset; n < count && at < head_left; ++at) dest[n++] = h->head[h->at + at];
    if (n == count) return n;
    return n + h->rest.read_at(h->rest.user_data, dest + n, count - n, offset + n - head_left);
}

ByteSource head_then_rest(HeadThenRest* reader) {
    ByteSource source;
    source.read = read_head_then_rest;
    source.skip = skip_head_then_rest;
    source.user_data = reader;
    if (reader->rest.read_at) source.read_at = read_head_then_rest_at;
    return source;
}

// One reading: what it is asked for and what it holds.
struct Reading {
    const TapeRequest* request = nullptr;
    Tape* tape = nullptr;
    TapeEnd end = TAPE_ANALYSED;
};

// A tape image: its first bytes, then the rest of the input; then its programs.
TapeEnd read_image(const ByteSource& source, const unsigned char* head, size_t head_size, Tape* tape) {
    FileReport& file = tape->report;
    file.image.assign(head, head + head_size);
    unsigned char block[65536];
    size_t got = 0;
    while ((got = source.read(source.user_data, block, sizeof block)) > 0)
        file.image.insert(file.image.end(), block, block + got);
    const bool failed = tape->input.failed && tape->input.failed(tape->input.user_data);
    tape->close_input();
    if (failed) return TAPE_NOT_READ;
    analyse_file(&file);
    return TAPE_ANALYSED;
}

// The threads of the decoding, for the recording's frames and the processors: segments decoded
// at the same time, or workers making the decoder's masks ahead of it; they change no byte of
// the outcome. With the trace, whose level bytes the segments make too, two segments take about
// a tenth longer than one walk with its worker, three about a quarter less (bench/run).
DecodeThreads decode_threads_for(const Recording& r, bool with_trace, unsigned processors) {
    DecodeThreads threads;
    threads.workers = decode_workers_for(r.frame_count, processors);
    threads.segments = decode_segments_for(r.frame_count, processors);
    if (with_trace && threads.segments < 3) threads.segments = 1;
    threads.memory = r.memory;
    return threads;
}

// The recording's low-speed programs: decoded with rooms for all it can hold (from the heap, as
// the room for the high-speed places is), counted by rate in the report and joined to the
// high-speed programs in its image and scan.
void read_low_speed(const Recording& r, unsigned processors, FileReport* file) {
    std::vector<unsigned char> bytes[LOW_RATE_COUNT];
    std::vector<uint32_t> byte_frames[LOW_RATE_COUNT];
    std::vector<LowProgram> programs[LOW_RATE_COUNT];
    LowRoom rooms[LOW_RATE_COUNT];
    for (int k = 0; k < LOW_RATE_COUNT; ++k) {
        const LowRate rate = static_cast<LowRate>(k);
        bytes[k].resize(low_byte_room(r.frame_count, r.format.sample_rate, rate));
        byte_frames[k].resize(bytes[k].size());
        programs[k].resize(low_program_room(r.frame_count, r.format.sample_rate, rate));
        rooms[k].bytes = bytes[k].data();
        rooms[k].byte_frames = byte_frames[k].data();
        rooms[k].byte_capacity = static_cast<uint32_t>(bytes[k].size());
        rooms[k].programs = programs[k].data();
        rooms[k].program_capacity = static_cast<uint32_t>(programs[k].size());
    }
    LowThreads threads;
    threads.processors = processors;
    const LowResult found =
        decode_low_speed(r.data.bytes(), r.layout, r.frame_count, r.format.sample_rate,
                         low_pulse_level(r.scan.range.min_level, r.scan.range.max_level), rooms, threads);
    for (int k = 0; k < LOW_RATE_COUNT; ++k) file->low_speed_programs[k] = found.programs[k];
    join_low_speed_programs(file, rooms);
}

// The rescue of one recording, within a catch of its own: a heap that runs out in the rescue
// leaves the exact decoding's report, which is whole by then.
struct RescueWork {
    const RescueRequest* request = nullptr;
    const FileReport* exact = nullptr;
    RescueResult result;
    FileReport rescued;
};

void rescue_work(void* data) {
    RescueWork* w = static_cast<RescueWork*>(data);
    w->result = rescue_recording(*w->request, *w->exact);
    if (w->result.code == RESCUE_DONE) w->rescued = rescued_report(*w->exact, w->result);
}

// The leaders of the exact decoding without a sync byte that no rescued program lies over: still
// leaders without their program, which the rescued report tells as the exact one does.
// A rescued program lies over a leader when the leader began at most a leader's length before
// its own and before its data ended.
void keep_lost_leaders(const FileReport& exact, FileReport* rescued) {
    const uint64_t limit = uint64_t{LEADER_LIMIT_MS} * exact.format.sample_rate / 1000;
    for (const ProgramTimes& lost : exact.scan.programs) {
        if (lost.synced) continue;
        bool covered = false;
        for (const ProgramTimes& t : rescued->scan.programs)
            covered = covered || (t.leader_frame <= lost.leader_frame + limit && lost.leader_frame <= t.end_frame);
        if (!covered) rescued->scan.programs.push_back(lost);
    }
}

// korvel-list --rescue, once the exact decoding is analysed and settled: the ladder over the
// recording while its data are held; its report in place of the exact one when it ran.
// The rescue's passes read by the 1500-baud rules: a recording that holds 500- or 250-baud
// programs is left as the exact decoding gives it.
void rescue_step(const TapeRequest& request, const Recording& r, Tape* tape) {
    for (const ProgramReport& p : tape->report.programs) {
        if (p.section.speed != SPEED_1500) {
            tape->rescue_left_low_speed = true;
            return;
        }
    }
    RescueRequest rq;
    rq.data = r.data.bytes();
    rq.layout = r.layout;
    rq.frame_count = r.frame_count;
    rq.sample_rate = r.format.sample_rate;
    rq.processors = request.processors;
    rq.memory = r.memory;
    RescueWork work;
    work.request = &rq;
    work.exact = &tape->report;
    if (!analyse_within_memory(rescue_work, &work)) work.result.code = RESCUE_NO_MEMORY;
    if (work.result.code == RESCUE_DONE) {
        keep_lost_leaders(tape->report, &work.rescued);
        tape->report = std::move(work.rescued);
    }
    tape->rescue = std::move(work.result);
}

// korvel-list --rescue on a recording in which the exact decoding found no leader: its passes may
// find programs there all the same. Else no leader, as without the rescue.
TapeEnd rescue_without_leader(const TapeRequest& request, const Recording& r, Tape* tape) {
    analyse_file(&tape->report);
    rescue_step(request, r, tape);
    if (tape->rescue.code == RESCUE_DONE && !tape->report.programs.empty()) return TAPE_ANALYSED;
    tape->rescue = RescueResult();
    return TAPE_NO_LEADER;
}

// A recording, read from `source`, decoded and analysed.
TapeEnd read_and_analyse(const ByteSource& source, const TapeRequest& request, Tape* tape) {
    Recording& r = tape->recording;
    FileReport& file = tape->report;
    TapeEnd refusal = TAPE_NOT_WAV;
    const bool read = read_recording(source, request.with_trace, request.processors, &r, &refusal);
    tape->asked = r.requested;
    file.format = r.format;
    file.frame_count = r.frame_count;
    file.format_read = read || refusal == TAPE_NO_MEMORY;
    if (!read) {
        // The input first, then every buffer obtained so far.
        tape->close_input();
        r.release_buffers();
        return refusal;
    }
    if (!request.hold) tape->close_input();
    file.levels = r.scan.range;
    file.trigger_level = r.scan.trigger_level;
    tape->image.storage = r.cas.bytes();
    tape->trace.bytes = r.trace.bytes();
    tape->trace.min_level = r.scan.range.min_level;
    tape->trace.max_level = r.scan.range.max_level;
    const unsigned char* data = r.data.bytes();
    file.scan = scan_recording_fast(data, r.layout, r.frame_count, r.scan.trigger_level, r.windows, &tape->image,
                                    request.with_trace ? &tape->trace : nullptr,
                                    decode_threads_for(r, request.with_trace, request.processors));
    const bool leader = file.scan.result.leader_found;
    if (!leader && request.low_speed == LOW_LOOK_WITHOUT_LEADER) {
        // The programs found are analysed as korvel-list analyses them (cheap beside the decoding),
        // so that their count is its count: the records of a data file are one, say.
        read_low_speed(r, request.processors, &file);
        if (file.low_speed_programs[LOW_500] + file.low_speed_programs[LOW_250] > 0) analyse_file(&file);
    }
    if (!leader && request.low_speed != LOW_LOOK_ALWAYS)
        return request.rescue ? rescue_without_leader(request, r, tape) : TAPE_NO_LEADER;
    file.image.assign(tape->image.storage, tape->image.storage + tape->image.length);
    if (!request.hold) r.cas.release();
    if (request.low_speed == LOW_LOOK_ALWAYS) {
        read_low_speed(r, request.processors, &file);
        if (!leader && file.low_speed_programs[LOW_500] + file.low_speed_programs[LOW_250] == 0)
            return request.rescue ? rescue_without_leader(request, r, tape) : TAPE_NO_LEADER;
    }
    analyse_file(&file);
    // A program's last bit is decided from its first half whatever follows it: the image held
    // holds the bit so decided (the decoder's image: one joined with low-speed programs is longer,
    // and only the report has it).
    settle_program_ends(&file, data, r.layout, r.windows);
    if (request.hold && !file.image.empty() && file.image.size() == tape->image.length)
        memcpy(tape->image.storage, file.image.data(), file.image.size());
    if (request.rescue) rescue_step(request, r, tape);
    // The times of the bytes shown are found while the data are still here (the rescued report
    // has its own: those of its problems).
    if (tape->rescue.code != RESCUE_DONE) add_wanted_byte_times(&file, data, r.layout, r.windows, request.times);
    if (request.analysed) request.analysed(request.analysed_data, file);
    return TAPE_ANALYSED;
}

void read_opened(void* data) {
    Reading* reading = static_cast<Reading*>(data);
    const TapeRequest& request = *reading->request;
    Tape* tape = reading->tape;
    ByteSource source;
    if (!request.input.open || !request.input.open(request.input.user_data, request.path, &source)) {
        reading->end = TAPE_NOT_OPENED;
        return;
    }
    tape->input = request.input;
    tape->input_open = true;
    if (!request.images_too) {
        reading->end = read_and_analyse(source, request, tape);
        return;
    }
    // The four bytes are read once and handed on: no seek back, so a FIFO reads as a file does.
    unsigned char magic[4] = {0, 0, 0, 0};
    const size_t got = source.read(source.user_data, magic, 4);
    tape->report.is_wav =
        request.wav_name || (got == 4 && magic[0] == 'R' && magic[1] == 'I' && magic[2] == 'F' && magic[3] == 'F');
    if (!tape->report.is_wav) {
        reading->end = read_image(source, magic, got, tape);
        return;
    }
    HeadThenRest reader;
    reader.head = magic;
    reader.head_size = got;
    reader.rest = source;
    reading->end = read_and_analyse(head_then_rest(&reader), request, tape);
}

}  // namespace

void Tape::close_input() {
    if (input_open && input.close) input.close(input.user_data);
    input_open = false;
}

TapeEnd read_tape(const TapeRequest& request, Tape* tape) {
    FileReport& file = tape->report;
    file.path = request.path;
    file.is_wav = !request.images_too || request.wav_name;
    Reading reading;
    reading.request = &request;
    reading.tape = tape;
    if (!analyse_within_memory(read_opened, &reading)) {
        // What the heap could not give ends the reading as a buffer that cannot be had: the input
        // first, then every buffer; of the report only what was known of the file before.
        tape->close_input();
        tape->recording.release_buffers();
        tape->asked = file.is_wav ? tape->recording.requested : static_cast<uint32_t>(file.image.size());
        FileReport known;
        known.path = request.path;
        known.is_wav = file.is_wav;
        known.format_read = file.format_read;
        known.format = file.format;
        known.frame_count = file.frame_count;
        file = std::move(known);
        return TAPE_NO_MEMORY;
    }
    if (!request.hold || (reading.end != TAPE_ANALYSED && reading.end != TAPE_NO_LEADER)) tape->release_all();
    return reading.end;
}

}  // namespace korvel
