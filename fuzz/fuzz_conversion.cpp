// Fuzzes a whole conversion: container walk, level scan, decoder, CAS image and debug trace.
//
// Input: one byte of options, then the recording. Bit 0 of the first byte gives -d, bit 1 names
// the output ("out" instead of the input's name with .cas), bit 2 lets the run use every processor
// (its reading and decoding threads); without it the run has one processor and no threads, which
// keeps most runs fast (fuzz_fast_path holds the threaded decoding to the rules). The recording is written to in.wav
// in a private temporary folder, which is the current folder while a run lasts, so that the CAS
// file and debug.wav land there too; between runs the folder the fuzzer was started in is the
// current one again, where it finds a corpus named by a relative path. Every run must show exactly one box that fits its exit code, ask for
// no more than its three buffers and its threads' blocks, give back every one it got, leave the
// recording as it was and leave files that agree with the box.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "input/byte_source.h"
#include "input/levels.h"
#include "input/wav_reader.h"
#include "output/cas_file.h"
#include "output/debug_wav.h"
#include "shell/outcomes.h"
#include "shell/run.h"

namespace {

// More than any seed needs, and small enough that one run stays quick: a recording that claims
// more gets the "Unable to allocate buffers" box.
constexpr size_t MAX_BLOCK = 8u << 20;

const char* const INPUT = "in.wav";

struct Box {
    std::string text;
    std::string title;
    unsigned style;
};

// What one run asked of its allocator, kept through the platform's user data.
struct Allocations {
    int asked = 0;
    int live = 0;
    int refused = 0;
};

void* fuzz_allocate(void* user_data, size_t size) {
    Allocations* allocations = static_cast<Allocations*>(user_data);
    ++allocations->asked;
    if (size > MAX_BLOCK) {
        ++allocations->refused;
        return nullptr;
    }
    void* block = malloc(size);
    if (block) ++allocations->live;
    return block;
}

void fuzz_release(void* user_data, void* block) {
    --static_cast<Allocations*>(user_data)->live;
    free(block);
}

[[noreturn]] void fail(const char* what, const std::string& detail = std::string()) {
    fprintf(stderr, "fuzz_conversion: %s\n%s\n", what, detail.c_str());
    abort();
}

void check(bool holds, const char* what, const std::string& detail = std::string()) {
    if (!holds) fail(what, detail);
}

bool read_whole(const char* path, std::vector<uint8_t>* bytes) {
    FILE* f = fopen(path, "rb");
    if (!f) return false;
    bytes->clear();
    uint8_t buffer[65536];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, f)) > 0) bytes->insert(bytes->end(), buffer, buffer + got);
    fclose(f);
    return true;
}

bool exists(const char* path) {
    struct stat st;
    return lstat(path, &st) == 0;
}

void remove_outputs() {
    remove("in.cas");
    remove("out.cas");
    remove("debug.wav");
}

const char* const FOLDER_PREFIX = "korvel-fuzz-";

// The private folder, and the folder the fuzzer was started in, open (-1 before start-up).
std::string private_folder;
int start_folder = -1;

// At exit: the private folder's files go, then the folder itself.
void remove_folder() {
    if (private_folder.empty()) return;
    for (const char* name : {"in.wav", "in.cas", "out.cas", "debug.wav"}) remove((private_folder + "/" + name).c_str());
    rmdir(private_folder.c_str());
}

// The private folder as the current one while a run lasts.
struct InPrivateFolder {
    InPrivateFolder() {
        if (chdir(private_folder.c_str()) != 0) fail("cannot enter the temporary folder");
    }
    ~InPrivateFolder() {
        if (fchdir(start_folder) != 0) fail("cannot go back to the folder the fuzzer was started in");
    }
};

uint32_t le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// What the container walk says about the recording, as the run saw it.
struct Header {
    korvel::WavResult result = korvel::WAV_NOT_PROPER;
    korvel::WaveFormat format;
    uint32_t data_size = 0;
    uint32_t frame_count = 0;
};

Header walk(const std::vector<uint8_t>& recording) {
    Header h;
    korvel::MemoryBytes memory;
    memory.bytes = recording.data();
    memory.size = recording.size();
    h.result = korvel::read_wav_header(korvel::memory_source(&memory), &h.format, &h.data_size);
    if (h.result == korvel::WAV_OK) {
        h.frame_count = korvel::count_frames(h.data_size, h.format.block_align, korvel::frame_layout(h.format));
    }
    return h;
}

void check_debug_wav(const Header& h) {
    std::vector<uint8_t> trace;
    check(read_whole("debug.wav", &trace), "no debug.wav after a complete run with -d");
    const uint64_t n = h.frame_count;
    check(trace.size() == 46 + 2 * n, "debug.wav does not hold one entry per frame");
    const uint8_t* p = trace.data();
    check(memcmp(p, "RIFF", 4) == 0 && memcmp(p + 8, "WAVEfmt ", 8) == 0 && memcmp(p + 38, "data", 4) == 0,
          "debug.wav has the wrong chunk ids");
    check(le32(p + 4) == static_cast<uint32_t>(38 + 2 * n) && le32(p + 16) == 18 && le32(p + 42) == 2 * n,
          "debug.wav has the wrong chunk sizes");
    check(le32(p + 24) == h.format.sample_rate && p[22] == 2 && p[34] == 8, "debug.wav has the wrong format");
    static const uint8_t markers[] = {0x80, 0xA5, 0x5A, 0xCD, 0x33, 0xF5, 0x0B};
    for (size_t i = 47; i < trace.size(); i += 2) {
        check(memchr(markers, trace[i], sizeof markers) != nullptr, "debug.wav holds an unknown marker");
    }
}

void check_complete(const Box& box, const Header& h, bool debug, const char* cas_name) {
    check(box.title == korvel::FINISHED_TITLE && box.style == korvel::MB_OK, "exit 0 with the wrong box", box.title);
    int min_level = 0, max_level = 0, programs = 0;
    long long bytes = 0;
    const char* const format = "Conversion complete\nInput levels min:%d max:%d\n%d programs found\n%lld bytes total";
    check(sscanf(box.text.c_str(), format, &min_level, &max_level, &programs, &bytes) == 4,
          "exit 0 without the summary", box.text);
    const std::string again = "Conversion complete\nInput levels min:" + std::to_string(min_level) +
                              " max:" + std::to_string(max_level) + "\n" + std::to_string(programs) +
                              " programs found\n" + std::to_string(bytes) + " bytes total";
    check(box.text.compare(0, again.size(), again) == 0, "the summary has more than its four values", box.text);
    // After the four: a blank line, where the image went, and at most 12 program lines and the
    // lines that follow them (the rest, all intact, the rate: two lines).
    const std::string added = box.text.substr(again.size());
    const std::string written = std::string("\n\nWritten to ") + cas_name;
    check(added.compare(0, written.size(), written) == 0, "the summary does not say where the image went", box.text);
    size_t lines = 0;
    for (size_t at = written.size(); at < added.size(); ++at) lines += added[at] == '\n';
    check(lines <= 12 + 4, "the summary has more lines than 12 programs and the notes after them", box.text);
    check(h.result == korvel::WAV_OK && h.frame_count > 0, "a complete run on a recording without frames");
    check(min_level <= max_level && min_level >= -32768 && max_level <= 32767, "levels out of order", box.text);
    if (h.format.bits_per_sample <= 8) check(min_level >= -128 && max_level <= 127, "8-bit levels beyond a byte");

    // Every program found began with a leader; all but one cut off in its sync search have a block.
    check(programs >= 1, "a complete run with no program", box.text);
    check(bytes >= 257ll * (programs - 1), "fewer bytes than the programs' blocks", box.text);

    std::vector<uint8_t> cas;
    check(read_whole(cas_name, &cas), "no CAS file after a complete run");
    check(static_cast<long long>(cas.size()) == bytes, "the CAS file size is not the bytes total", box.text);
    check(cas.size() <= h.frame_count, "a CAS image larger than the frame count");
    if (!cas.empty()) {
        check(cas.size() >= 257, "a CAS image shorter than one block");
        for (size_t i = 0; i < 256; ++i) check(cas[i] == 0x55, "a CAS image that does not begin with the leader");
        check(cas[256] == 0x7F, "a CAS image without the sync byte after its leader");
    }
    if (debug) check_debug_wav(h);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + FOLDER_PREFIX + "XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (!mkdtemp(name.data())) fail("cannot make a temporary folder");
    private_folder = name.data();
    start_folder = open(".", O_RDONLY | O_DIRECTORY);
    if (start_folder < 0) fail("cannot open the folder the fuzzer was started in");
    atexit(remove_folder);
    return 0;
}

// Whether the current folder holds a file whose name begins with a dot: a temporary of an output
// that was left behind.
bool temporary_left() {
    DIR* folder = opendir(".");
    if (!folder) fail("cannot read the temporary folder");
    bool found = false;
    while (const dirent* entry = readdir(folder)) {
        const std::string name = entry->d_name;
        if (name != "." && name != ".." && name[0] == '.') found = true;
    }
    closedir(folder);
    return found;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const bool debug = data[0] & 1;
    const bool named_output = data[0] & 2;
    const bool all_processors = data[0] & 4;
    const std::vector<uint8_t> recording(data + 1, data + size);

    const InPrivateFolder in_folder;
    remove_outputs();
    {
        FILE* f = fopen(INPUT, "wb");
        if (!f) fail("cannot write the recording");
        if (!recording.empty() && fwrite(recording.data(), 1, recording.size(), f) != recording.size()) {
            fail("cannot write the recording");
        }
        if (fclose(f) != 0) fail("cannot write the recording");
    }

    std::vector<Box> boxes;
    Allocations allocations;
    korvel::RunPlatform platform;
    platform.show_box = [&boxes](const std::string& text, const std::string& title, unsigned style) {
        boxes.push_back(Box{text, title, style});
    };
    platform.memory.allocate = fuzz_allocate;
    platform.memory.release = fuzz_release;
    platform.memory.user_data = &allocations;
    platform.processors = all_processors ? 0 : 1;

    std::string tail = debug ? "-d in" : "in";
    if (named_output) tail += " out";
    const int code = korvel::run_korvel(tail, platform);
    const char* cas_name = named_output ? "out.cas" : "in.cas";

    check(boxes.size() == 1, "not exactly one box", std::to_string(boxes.size()));
    const Box& box = boxes[0];
    // The three buffers; with the processors, also the small block of the read's threads and at
    // most two of the decoder's (its segments', then the ring of workers that takes over when no
    // segment finds a start, or the ring alone).
    const int most_asked = all_processors ? 6 : 3;
    check(allocations.asked <= most_asked, "more blocks asked for than the buffers and the threads take",
          std::to_string(allocations.asked));
    check(allocations.live == 0, "a buffer not given back", std::to_string(allocations.live));

    std::vector<uint8_t> after;
    check(read_whole(INPUT, &after) && after == recording, "the recording was changed");

    const Header h = walk(recording);
    const std::string in_prefix = std::string(INPUT) + "\n";
    switch (code) {
    case 0: check_complete(box, h, debug, cas_name); break;
    case 2:
        check(box.title == korvel::ERROR_TITLE && box.style == korvel::MB_ICONERROR, "exit 2 with the wrong box");
        if (h.result == korvel::WAV_EXTRA_FMT_DATA) {
            check(box.text == in_prefix + "extra data in the fmt header!", "wrong text for a long fmt chunk", box.text);
        } else {
            check(h.result == korvel::WAV_NOT_PROPER, "exit 2 on a proper container");
            check(box.text == in_prefix + "is not a proper wav file!", "wrong text for an improper file", box.text);
        }
        check(!exists(cas_name) && !exists("debug.wav"), "files left by a recording that was refused");
        break;
    case 3:
        // The private folder can always take the CAS file; only a failing disk gets here.
        check(box.title == korvel::ERROR_TITLE, "exit 3 with the wrong box");
        check(box.text == std::string("Cannot open/create ") + cas_name + "!" ||
                  box.text == std::string("Cannot write ") + cas_name + "!",
              "wrong text for an output failure", box.text);
        break;
    case 4: {
        check(box.title == korvel::ERROR_TITLE && box.style == korvel::MB_ICONERROR, "exit 4 with the wrong box");
        check(h.result == korvel::WAV_OK, "exit 4 on an improper container");
        check(allocations.refused == 1, "exit 4 without a refused buffer");
        const uint32_t total = h.data_size + (debug ? 3u : 1u) * h.frame_count;
        char text[64];
        snprintf(text, sizeof text, "Unable to allocate buffers (0x%08x)", static_cast<unsigned>(total));
        check(box.text == text, "wrong total of the buffers", box.text + " / " + text);
        check(!exists(cas_name) && !exists("debug.wav"), "files left by a run without buffers");
        break;
    }
    case 5: {
        check(box.title == korvel::ERROR_TITLE && box.style == korvel::MB_ICONERROR, "exit 5 with the wrong box");
        check(h.result == korvel::WAV_OK, "exit 5 on an improper container");
        // Samples wider than 16 bits, which korvel reads as 16-bit ones, are named after the text.
        std::string text = in_prefix + "Unable detect header flanks correctly!";
        if (h.format.bits_per_sample > 16)
            text += "\nThe samples have " + std::to_string(h.format.bits_per_sample) +
                    " bits, which korvel reads as 16-bit ones: convert the recording to 16-bit samples first.";
        check(box.text == text, "wrong text for no leader", box.text);
        check(!exists(cas_name) && !exists("debug.wav"), "files left by a recording without a leader");
        break;
    }
    default: fail("an exit code outside 0, 2, 3, 4, 5", std::to_string(code));
    }
    if (code != 0 || !debug) check(code == 3 || !exists("debug.wav"), "a debug.wav without a complete run with -d");
    check(!exists(named_output ? "in.cas" : "out.cas"), "a CAS file under another name");
    check(!temporary_left(), "a temporary file left behind");
    return 0;
}
