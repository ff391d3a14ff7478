#include "list_run.h"

#include <cstdio>
#include <utility>

#include "basic_listing.h"
#include "extract.h"
#include "../output/cas_file.h"
#include "../pipeline/pipeline.h"
#include "../shell/file_identity.h"
#include "../shell/file_source.h"
#include "../shell/outcomes.h"
#include "../shell/output_file.h"
#include "../shell/output_guard.h"
#include "../shell/processors.h"
#include "../shell/stops.h"
#include "version.h"

namespace korvel {

namespace {

// korvel's text for an outcome that follows the input path, without the line feed that puts it
// on a line of its own in korvel's box: korvel-list writes it after "PATH: ".
std::string korvel_reason(Outcome outcome) {
    const OutcomeRow& row = outcome_row(outcome);
    // The + 1 steps over the line feed, which only the rows that follow the input path begin with;
    // on another row it would cut off the first letter.
    return row.after_input_path ? row.text + 1 : row.text;
}

// ---- the files of --extract ----

std::string without_trailing_separators(std::string dir) {
    while (dir.size() > 1 && (dir.back() == '/' || dir.back() == '\\')) dir.pop_back();
    // The length test leaves "/" as it is, so the root folder does not turn into an empty path.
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

// ---- --rescue ----

// One file read for the report or --extract, with the rescue when asked for.
struct ListedFile {
    FileReport file;
    RescueNotes rescue;
};

// The rescue says once in a run that it leaves tape images as they are, and of a recording
// whose rescue could not have its memory that the exact decoding is shown.
ListedFile read_listed(const std::string& path, const ListOptions& options, bool block_times,
                       const ListPlatform& platform, bool* image_told, std::string* err) {
    ListedFile listed;
    bool refused = false;
    listed.file = read_list_file(path, block_times, platform.memory, platform.processors,
                                 options.rescue ? &listed.rescue : nullptr, &refused);
    const FileReport& file = listed.file;
    if (options.rescue && file.error.empty() && !file.is_wav && !*image_told) {
        *err += "korvel-list: --rescue reads recordings; a tape image is listed as it is\n";
        *image_told = true;
    }
    if (refused) *err += file.path + ": the rescue's memory cannot be had; the exact decoding is shown\n";
    if (listed.rescue.low_speed_left)
        *err += file.path +
                ": the rescue reads 1500-baud programs; a recording with 500- or 250-baud programs is "
                "listed as it is\n";
    return listed;
}

// After the files of --extract of a rescued recording: what the rescue made of each program.
std::string rescue_lines(const FileReport& file, const RescueNotes& rescue) {
    std::string text;
    if (!rescue.done) return text;
    for (size_t k = 0; k < file.programs.size() && k < rescue.programs.size(); ++k) {
        // Numbered as the listing numbers them: the records of a data file share its number.
        const ProgramReport& p = file.programs[k];
        const std::string record =
            p.type == TYPE_DATA ? ", record " + std::to_string(p.data_record.record) : std::string();
        text += file.path + ": program " + std::to_string(p.number) + record + ": " +
                rescued_state(rescue.programs[k], p.state) + "\n";
    }
    return text;
}

}  // namespace

FileReport read_list_file(const std::string& path, bool block_times, const MemoryHooks& memory, unsigned processors,
                          RescueNotes* rescue, bool* rescue_refused) {
    InputFile input;
    Tape tape(memory);
    TapeRequest request;
    request.path = path;
    request.input = file_input(&input);
    request.processors = processors;
    request.images_too = true;
    request.wav_name = has_wav_name(path);
    request.low_speed = LOW_LOOK_ALWAYS;
    request.times.block_times = block_times;
    request.rescue = rescue != nullptr;
    const TapeEnd end = read_tape(request, &tape);
    FileReport& file = tape.report;
    if (rescue) *rescue = rescue_notes(tape.rescue);
    if (rescue) rescue->low_speed_left = tape.rescue_left_low_speed;
    if (rescue_refused) *rescue_refused = tape.rescue.code == RESCUE_NO_MEMORY;
    // A heap that ran out is told as korvel tells buffers it cannot have, with those of a
    // recording, or the bytes of an image read by then.
    if (end == TAPE_NO_MEMORY)
        file.error = outcome_message(OUTCOME_NO_MEMORY, PatternValue::of(static_cast<long long>(tape.asked)));
    else if (end != TAPE_ANALYSED) file.error = korvel_reason(tape_outcome(end));
    return std::move(file);
}

int run_list(const std::vector<std::string>& args, std::string* out, std::string* err, const ListPlatform& platform) {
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
    bool image_told = false;
    if (options.extract) {
        const std::string dir = without_trailing_separators(options.extract_dir);
        if (!is_folder(dir) && !make_folder(dir)) {
            *err += "korvel-list: " + options.extract_dir + ": the folder cannot be made\n";
            return LIST_NOT_WRITTEN;
        }
        for (const std::string& path : options.files) {
            const ListedFile listed = read_listed(path, options, false, platform, &image_told, err);
            const FileReport& file = listed.file;
            int file_code = LIST_UNREADABLE;
            int stop = 0;
            if (file.error.empty())
                file_code = extract_file(file, options, options.extract_dir, platform, out, err, &stop);
            else *err += file.path + ": " + file.error + "\n";
            if (file_code > code) code = file_code;
            if (stop != 0) return 128 + stop;
            *out += rescue_lines(file, listed.rescue);
        }
        return code;
    }
    const bool several = options.files.size() > 1;
    if (options.json) *out += "[";
    for (size_t f = 0; f < options.files.size(); ++f) {
        const ListedFile listed = read_listed(options.files[f], options, options.json, platform, &image_told, err);
        const FileReport& file = listed.file;
        int file_code = file_exit_code(file);
        if (options.json) {
            JsonExtras extras;
            extras.listing_program = options.listing_program;
            extras.hex_program = options.hex_program;
            extras.rescue = &listed.rescue;
            *out += (f ? ",\n" : "\n") + json_report(file, extras);
        } else if (options.listing_program == 0 && options.hex_program == 0) {
            *out += (f ? "\n" : "") + text_report(file, &listed.rescue);
        } else if (!file.error.empty()) {
            *err += file.path + ": " + file.error + "\n";
        } else {
            if (several) *out += file.path + ":\n";
            const uint32_t wanted[2] = {options.listing_program, options.hex_program};
            for (int kind = 0; kind < 2; ++kind) {
                const uint32_t n = wanted[kind];
                if (n == 0) continue;
                const int64_t index = program_index(file, n);
                if (index < 0) {
                    *err += file.path + ": no program " + std::to_string(n) + " (" +
                            std::to_string(program_count(file)) + " found)\n";
                    file_code = LIST_UNREADABLE;
                    continue;
                }
                const ProgramReport& p = file.programs[static_cast<size_t>(index)];
                if (kind == 0 && p.type != TYPE_BASIC) {
                    *err += file.path + ": program " + std::to_string(n) + " is not a BASIC program\n";
                    file_code = LIST_UNREADABLE;
                    continue;
                }
                const std::vector<std::string> lines =
                    kind == 0 ? basic_listing(p) : hex_dump(listed_bytes(file, static_cast<size_t>(index)));
                for (const std::string& line : lines) *out += line + "\n";
            }
        }
        if (file_code > code) code = file_code;
    }
    if (options.json) *out += "\n]\n";
    return code;
}

int run_list_program(const std::vector<std::string>& args, const MemoryHooks& memory) {
    ListPlatform platform;
    platform.memory = memory;
    // As korvel's: a stop while the files of --extract are written leaves no part of one under its
    // name and no temporary, and a write past a file-size limit fails instead of ending the process.
    install_stop_handlers();
    platform.hold_stops = hold_stops;
    platform.held_stop = held_stop;
    platform.release_stops = release_stops;
    // The threads as korvel sizes them: for the processors it may run on (taskset).
    platform.processors = usable_processors();
    std::string out;
    std::string err;
    const int code = run_list(args, &out, &err, platform);
    fwrite(out.data(), 1, out.size(), stdout);
    fflush(stdout);
    fwrite(err.data(), 1, err.size(), stderr);
    fflush(stderr);
    release_stops(nullptr, false);  // a stop held by the run ends the process now, by its signal
    return code;
}

}  // namespace korvel
