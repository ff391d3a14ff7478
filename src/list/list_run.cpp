#include "list_run.h"

#include <cstdio>

#include "basic_listing.h"
#include "extract.h"
#include "../output/cas_file.h"
#include "../shell/file_identity.h"
#include "../shell/file_source.h"
#include "../shell/outcomes.h"
#include "../shell/output_file.h"
#include "../shell/output_guard.h"
#include "../shell/recording.h"
#include "version.h"

namespace korvel {

const char* const LIST_USAGE =
    "usage: korvel-list [--json] [--basic N] [--hex N] FILE...\n"
    "       korvel-list --extract DIR [--speed 500|1500] FILE...\n"
    "\n"
    "Lists the programs of TRS-80 cassette tapes: CAS images (1500 or 500 baud) and\n"
    "high-speed WAV recordings (converted in memory as korvel converts them).\n"
    "For every program: its place in the image, the framing after the sync byte,\n"
    "type, name, length, speed and state, and for a recording where it lies in time.\n"
    "\n"
    "  --json          the report as JSON: an array with one object per file\n"
    "  --basic N       list program N as BASIC text\n"
    "  --hex N         dump the bytes of program N in hex\n"
    "  -x, --extract DIR\n"
    "                  write every program as files of its own in DIR (made if\n"
    "                  missing): BASE-N-NAME.cas, and .bas and .txt (BASIC), .cmd\n"
    "                  (SYSTEM) or BASE-N.bin (unknown data); an existing file is\n"
    "                  never overwritten\n"
    "  --speed 500|1500\n"
    "                  the speed of the extracted .cas files (default: the source's)\n"
    "  --version       print the version\n"
    "\n"
    "Exit codes: 0 every program intact, 1 some program damaged or unknown (or\n"
    "none found), 2 a file that cannot be read or a command line that is not usable,\n"
    "3 a file of --extract not written (one in the way, it cannot be made, or a full\n"
    "disk or a file size limit).\n";

namespace {

// korvel's text for an outcome that follows the input path, without the line feed that puts it
// on a line of its own in korvel's box: korvel-list writes it after "PATH: ".
std::string korvel_reason(Outcome outcome) {
    const OutcomeRow& row = outcome_row(outcome);
    return row.after_input_path ? row.text + 1 : row.text;
}

bool parse_number(const std::string& s, uint32_t* value) {
    if (s.empty() || s.size() > 9) return false;
    uint32_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<uint32_t>(c - '0');
    }
    if (v == 0) return false;
    *value = v;
    return true;
}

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

// One file open for reading, its first bytes read: what its reading is given and what it makes.
struct OpenedFile {
    InputFile* input = nullptr;
    const unsigned char* head = nullptr;
    size_t head_size = 0;
    bool block_times = false;
    MemoryHooks memory;
    unsigned processors = 0;
    FileReport* file = nullptr;
    uint32_t requested = 0;  // the buffers of a recording, as the no-memory outcome shows them
};

// A recording, converted in memory as korvel converts it, then analysed; the input is closed once
// its data are read.
void read_wav_file(OpenedFile* opened) {
    InputFile* input = opened->input;
    const unsigned char* head = opened->head;
    const size_t head_size = opened->head_size;
    const unsigned processors = opened->processors;
    FileReport* file = opened->file;
    HeadThenRest reader;
    reader.head = head;
    reader.head_size = head_size;
    reader.rest = file_source(input->file());
    ByteSource source;
    source.read = read_head_then_rest;
    source.skip = skip_head_then_rest;
    source.user_data = &reader;
    if (reader.rest.read_at) source.read_at = read_head_then_rest_at;
    Recording recording(opened->memory);
    Outcome refusal = OUTCOME_NOT_WAV;
    const bool read = read_recording(source, false, processors, &recording, &refusal);
    opened->requested = recording.requested;
    input->close();
    file->format = recording.format;
    file->frame_count = recording.frame_count;
    file->format_read = read || refusal == OUTCOME_NO_MEMORY;
    if (!read) {
        file->error = refusal == OUTCOME_NO_MEMORY
                          ? outcome_message(refusal, PatternValue::of(static_cast<long long>(recording.requested)))
                          : korvel_reason(refusal);
        return;
    }
    file->levels = recording.scan.range;
    file->trigger_level = recording.scan.trigger_level;
    const unsigned char* data = recording.data.bytes();
    CasImage image;
    image.storage = recording.cas.bytes();
    DecodeThreads threads;
    threads.workers = decode_workers_for(file->frame_count, processors);
    threads.segments = decode_segments_for(file->frame_count, processors);
    threads.memory = recording.memory;
    file->scan = scan_recording_fast(data, recording.layout, file->frame_count, recording.scan.trigger_level,
                                     recording.windows, &image, nullptr, threads);
    if (!file->scan.result.leader_found) {
        file->error = korvel_reason(OUTCOME_NO_LEADER);
        return;
    }
    file->image.assign(image.storage, image.storage + image.length);
    recording.cas.release();
    // The times of the bytes shown are found while the data are still here.
    analyse_file(file);
    settle_program_ends(file, data, recording.layout, recording.windows);
    add_needed_byte_times(file, data, recording.layout, recording.windows, opened->block_times);
}

void read_image(InputFile* input, const unsigned char* head, size_t head_size, FileReport* file) {
    file->image.assign(head, head + head_size);
    unsigned char block[65536];
    size_t got = 0;
    while ((got = fread(block, 1, sizeof block, input->file())) > 0)
        file->image.insert(file->image.end(), block, block + got);
    if (ferror(input->file())) file->error = korvel_reason(OUTCOME_INPUT_NOT_OPENED);
    input->close();
}

// A recording or an image, read and analysed.
void read_opened(void* data) {
    OpenedFile* opened = static_cast<OpenedFile*>(data);
    FileReport* file = opened->file;
    if (file->is_wav) {
        read_wav_file(opened);
    } else {
        read_image(opened->input, opened->head, opened->head_size, file);
        if (file->error.empty()) analyse_file(file);
    }
}

// ---- the files of --extract ----

std::string without_trailing_separators(std::string dir) {
    while (dir.size() > 1 && (dir.back() == '/' || dir.back() == '\\')) dir.pop_back();
    return dir;
}

enum WriteResult { WRITE_DONE, WRITE_IN_THE_WAY, WRITE_NOT_CREATED, WRITE_FAILED, WRITE_STOPPED };

// The stops while the files of one FILE are written: held from the first on, and released after
// the last unless one came (the caller then ends the run, and its entry point the process).
struct ExtractStops {
    const ListPlatform* platform = nullptr;
    const char* path = "";
    bool holding = false;

    void hold() {
        if (platform->hold_stops) platform->hold_stops(platform->stop_data);
        holding = true;
    }
    int stop() const { return holding && platform->held_stop ? platform->held_stop(platform->stop_data) : 0; }
    void release() {
        if (holding && stop() == 0 && platform->release_stops) platform->release_stops(platform->stop_data, false);
        holding = false;
    }
};

bool go_on(void* user_data) {
    const ExtractStops* stops = static_cast<const ExtractStops*>(user_data);
    if (stops->platform->writing_piece) stops->platform->writing_piece(stops->platform->stop_data, stops->path);
    return stops->stop() == 0;
}

// Writes a file that is not there yet, through a temporary in its folder that is moved to its
// name only when whole and when no file has that name: an existing file, a recording among them,
// is never opened for writing nor replaced.
WriteResult write_new_file(const std::string& path, const std::vector<uint8_t>& bytes, ExtractStops* stops) {
    OutputFile output;
    if (!open_new_output(path, &output)) return output.in_the_way ? WRITE_IN_THE_WAY : WRITE_NOT_CREATED;
    stops->path = path.c_str();
    WriteCheck check;
    check.go_on = go_on;
    check.user_data = stops;
    const bool written = write_pieces(output.file, bytes.data(), bytes.size(), check);
    if (!written || stops->stop() != 0) {
        abandon_output(&output);
        return stops->stop() != 0 ? WRITE_STOPPED : WRITE_FAILED;
    }
    if (finish_output(&output)) return WRITE_DONE;
    return output.in_the_way ? WRITE_IN_THE_WAY : WRITE_FAILED;
}

// Every program of one file as files of its own in `dir`: a line per file written on *out, and
// on *err one per file that was not. The file's exit code; *stop the stop that ended the writing,
// 0 for none.
int extract_file(const FileReport& file, const ListOptions& options, const std::string& dir,
                 const ListPlatform& platform, std::string* out, std::string* err, int* stop) {
    int code = file_exit_code(file);
    if (file.programs.empty()) *out += file.path + ": no program found\n";
    const Extraction x = extract_programs(file, !options.speed_given, options.speed);
    const std::string folder = dir.back() == '/' || dir.back() == '\\' ? dir : dir + "/";
    ExtractStops stops;
    stops.platform = &platform;
    stops.hold();
    for (const ExtractedFile& f : x.files) {
        const std::string path = folder + f.name;
        const WriteResult result = write_new_file(path, f.bytes, &stops);
        if (result == WRITE_STOPPED) break;
        if (result == WRITE_DONE) {
            *out += "wrote " + path + " (" + f.what + ")\n";
            continue;
        }
        *err += path + (result == WRITE_IN_THE_WAY ? ": a file is in the way; not written\n"
                        : result == WRITE_NOT_CREATED
                            ? ": cannot be written\n"
                            : ": writing it failed (a full disk or a file size limit); not written\n");
        code = LIST_NOT_WRITTEN;
    }
    *stop = stops.stop();
    stops.release();
    if (*stop != 0) return code;
    for (const std::string& note : x.notes) *out += file.path + ": " + note + "\n";
    return code;
}

}  // namespace

ListOptions parse_list_arguments(const std::vector<std::string>& args) {
    ListOptions o;
    bool only_files = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (only_files || a.size() < 2 || a[0] != '-') {
            o.files.push_back(a);
        } else if (a == "--") {
            only_files = true;
        } else if (a == "--json") {
            o.json = true;
        } else if (a == "-h" || a == "--help") {
            o.help = true;
        } else if (a == "--version") {
            o.version = true;
        } else if (a == "-x" || a == "--extract") {
            if (i + 1 >= args.size() || args[i + 1].empty()) {
                o.error = a + " needs a folder";
                return o;
            }
            o.extract = true;
            o.extract_dir = args[++i];
        } else if (a == "--speed") {
            const std::string value = i + 1 < args.size() ? args[i + 1] : "";
            if (value != "500" && value != "1500") {
                o.error = "--speed needs 500 or 1500";
                return o;
            }
            o.speed_given = true;
            o.speed = value == "500" ? SPEED_500 : SPEED_1500;
            ++i;
        } else if (a == "--basic" || a == "--hex") {
            uint32_t n = 0;
            if (i + 1 >= args.size() || !parse_number(args[i + 1], &n)) {
                o.error = a + " needs a program number from 1";
                return o;
            }
            (a == "--basic" ? o.listing_program : o.hex_program) = n;
            ++i;
        } else {
            o.error = "unknown option " + a;
            return o;
        }
    }
    if (o.files.empty() && !o.help && !o.version) o.error = "no file named";
    if (o.extract && (o.json || o.listing_program || o.hex_program))
        o.error = "--extract goes with neither --json, --basic nor --hex";
    if (o.speed_given && !o.extract) o.error = "--speed is the speed of --extract's images";
    return o;
}

FileReport read_list_file(const std::string& path, bool block_times, const MemoryHooks& memory, unsigned processors) {
    FileReport file;
    file.path = path;
    InputFile input;
    if (!input.open(path)) {
        file.error = korvel_reason(OUTCOME_INPUT_NOT_OPENED);
        file.is_wav = has_wav_name(path);
        return file;
    }
    unsigned char magic[4] = {0, 0, 0, 0};
    const size_t got = fread(magic, 1, 4, input.file());
    file.is_wav =
        has_wav_name(path) || (got == 4 && magic[0] == 'R' && magic[1] == 'I' && magic[2] == 'F' && magic[3] == 'F');
    // The four bytes are read once and handed on: no seek back, so a FIFO reads as a file does.
    OpenedFile opened;
    opened.input = &input;
    opened.head = magic;
    opened.head_size = got;
    opened.block_times = block_times;
    opened.memory = memory;
    opened.processors = processors;
    opened.file = &file;
    if (!analyse_within_memory(read_opened, &opened)) {
        // The heap ran out: told as korvel tells buffers it cannot have, with those of a
        // recording, or the bytes of an image read by then.
        const uint32_t asked = file.is_wav ? opened.requested : static_cast<uint32_t>(file.image.size());
        const bool is_wav = file.is_wav;
        const bool format_read = file.format_read;
        const WaveFormat format = file.format;
        const uint32_t frame_count = file.frame_count;
        file = FileReport();
        file.path = path;
        file.is_wav = is_wav;
        file.format_read = format_read;
        file.format = format;
        file.frame_count = frame_count;
        file.error = outcome_message(OUTCOME_NO_MEMORY, PatternValue::of(static_cast<long long>(asked)));
    }
    return file;
}

int run_list(const std::vector<std::string>& args, std::string* out, std::string* err, const ListPlatform& platform) {
    const MemoryHooks& memory = platform.memory;
    const unsigned processors = platform.processors;
    const ListOptions options = parse_list_arguments(args);
    if (options.help) {
        *out += LIST_USAGE;
        return 0;
    }
    if (options.version) {
        *out += "korvel-list " KORVEL_VERSION "\n";
        return 0;
    }
    if (!options.error.empty()) {
        *err += "korvel-list: " + options.error + "\n" + LIST_USAGE;
        return LIST_UNREADABLE;
    }
    int code = LIST_INTACT;
    if (options.extract) {
        const std::string dir = without_trailing_separators(options.extract_dir);
        if (!is_folder(dir) && !make_folder(dir)) {
            *err += "korvel-list: " + options.extract_dir + ": the folder cannot be made\n";
            return LIST_NOT_WRITTEN;
        }
        for (const std::string& path : options.files) {
            const FileReport file = read_list_file(path, false, memory, processors);
            int file_code = LIST_UNREADABLE;
            int stop = 0;
            if (file.error.empty())
                file_code = extract_file(file, options, options.extract_dir, platform, out, err, &stop);
            else *err += file.path + ": " + file.error + "\n";
            if (file_code > code) code = file_code;
            if (stop != 0) return 128 + stop;
        }
        return code;
    }
    const bool several = options.files.size() > 1;
    if (options.json) *out += "[";
    for (size_t f = 0; f < options.files.size(); ++f) {
        const FileReport file = read_list_file(options.files[f], options.json, memory, processors);
        int file_code = file_exit_code(file);
        if (options.json) {
            JsonExtras extras;
            extras.listing_program = options.listing_program;
            extras.hex_program = options.hex_program;
            *out += (f ? ",\n" : "\n") + json_report(file, extras);
        } else if (options.listing_program == 0 && options.hex_program == 0) {
            *out += (f ? "\n" : "") + text_report(file);
        } else if (!file.error.empty()) {
            *err += file.path + ": " + file.error + "\n";
        } else {
            if (several) *out += file.path + ":\n";
            const uint32_t wanted[2] = {options.listing_program, options.hex_program};
            for (int kind = 0; kind < 2; ++kind) {
                const uint32_t n = wanted[kind];
                if (n == 0) continue;
                if (n > file.programs.size()) {
                    *err += file.path + ": no program " + std::to_string(n) + " (" +
                            std::to_string(file.programs.size()) + " found)\n";
                    file_code = LIST_UNREADABLE;
                    continue;
                }
                const ProgramReport& p = file.programs[n - 1];
                if (kind == 0 && p.type != TYPE_BASIC) {
                    *err += file.path + ": program " + std::to_string(n) + " is not a BASIC program\n";
                    file_code = LIST_UNREADABLE;
                    continue;
                }
                const std::vector<std::string> lines = kind == 0 ? basic_listing(p) : hex_dump(p.data.bytes);
                for (const std::string& line : lines) *out += line + "\n";
            }
        }
        if (file_code > code) code = file_code;
    }
    if (options.json) *out += "\n]\n";
    return code;
}

}  // namespace korvel
