// The rescue over the damage set: for every kind of damage, the programs the exact decoding gives
// intact and those the ladder recovers, pass by pass, none of them called intact with other bytes
// than the tape's; then the time of the rescue of a long recording whose every program the exact
// decoding loses.
//
//     rescue_bench [--set-only | --time-only] [--minutes N] [--kinds SUBSTRING] [--timed-kind NAME]
//
// RESCUE_BENCH_VERBOSE set in the environment lists every program of the set as the rescue gave it.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "damage_set.h"
#include "degrade.h"
#include "rescue/rescue_support.h"
#include "shell/big_blocks_posix.h"
#include "tapesynth.h"

namespace {

using Clock = std::chrono::steady_clock;

// The steady clock never runs backwards, so a change of the system time can't spoil a measurement.
double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// One line of the table: the sums over all seeds of a kind of damage, or over all kinds of a
// group. Every count and the seconds are plain sums, so run_set builds the group totals by adding
// rows.
struct Row {
    std::string name;
    bool harder = false;
    int programs = 0;
    int exact = 0;
    int recovered = 0;
    int wrong = 0;
    int verified = 0;
    int voted = 0;
    int unproven = 0;
    // Indexed by pass kind. The parentheses matter: they make PASS_KINDS zeros, where braces would
    // make a list of two numbers.
    std::vector<int> by_pass = std::vector<int>(korvel::PASS_KINDS, 0);
    double seconds = 0;
};

// The pass columns are cumulative. They start from the rescue's own PASS_EXACT count and add one
// pass at a time: counts of 2, 1, 0 and 3 print as 3, 3 and 6, the first being folded in and not
// shown. The columns after them are plain counts.
void print_row(const Row& r) {
    std::printf("  %-46s %4d %5d", r.name.c_str(), r.programs, r.exact);
    int sum = r.by_pass[korvel::PASS_EXACT];
    for (int k = korvel::PASS_CONDITIONED; k < korvel::PASS_KINDS; ++k) {
        sum += r.by_pass[k];
        std::printf(" %5d", sum);
    }
    std::printf(" %5d %5d %5d %5d %5d %6.2f\n", r.voted, r.recovered, r.verified, r.unproven, r.wrong, r.seconds);
}

// The names from +cond to +nohp stand over the columns that print_row's loop makes, one for each
// pass after the exact one. A new pass kind needs a name and a field here, or the later headings
// shift against their numbers.
void print_header() {
    std::printf("  %-46s %4s %5s %5s %5s %5s %5s %5s %5s %5s %5s %5s %5s %5s %5s %6s\n", "damage", "of", "exact",
                "+cond", "+inv", "+shlf", "+lowp", "+hp5", "+chan", "+nohp", "vote", "rescu", "verif", "unpr", "WRONG",
                "s");
}

void run_set(const std::string& only) {
    const std::vector<degrade::DamageKind> kinds = degrade::damage_kinds();
    Row mild_total, harder_total;
    mild_total.name = "mild kinds together";
    harder_total.name = "harder kinds together";
    std::printf("the damage set (%u seeds, %u programs a tape); cumulative recovered after each pass:\n",
                degrade::kSetSeeds, degrade::kSetPrograms);
    print_header();
    bool harder_started = false;
    for (const degrade::DamageKind& kind : kinds) {
        // An empty filter takes every kind; otherwise the name must contain the text, with case
        // counting.
        if (!only.empty() && kind.name.find(only) == std::string::npos) continue;
        // Printed once, before the first harder kind that passes the filter. The heading divides
        // the table properly only while the list has its mild kinds first.
        if (kind.harder && !harder_started) {
            harder_started = true;
            std::printf("  harder:\n");
        }
        Row row;
        row.name = kind.name;
        row.harder = kind.harder;
        for (unsigned seed = 1; seed <= degrade::kSetSeeds; ++seed) {
            const degrade::DamageCase c = degrade::make_case(kind, seed);
            const korvel_test::HeldRecording r = korvel_test::held(c);
            const korvel::FileReport exact = korvel_test::exact_report(r);
            // An empty rescue result makes this the tally of the exact decoding alone, counted by
            // the same function as the rescue and so comparable with it.
            const korvel_test::Tally base = korvel_test::tally_of(korvel::RescueResult(), exact, c.programs);
            // Only the rescue is timed; making the damaged tape and decoding it exactly are done
            // by now.
            const Clock::time_point start = Clock::now();
            const korvel::RescueResult result = korvel::rescue_recording(korvel_test::request_for(r), exact);
            row.seconds += seconds_since(start);
            const korvel_test::Tally t = korvel_test::tally_of(result, exact, c.programs);
            row.programs += static_cast<int>(c.programs.size());
            row.exact += base.recovered;
            row.recovered += t.recovered;
            // Adds the wrong programs of both tallies, so a fault of the exact decoding shows up
            // too. It need not be a count of distinct programs.
            row.wrong += t.wrong + base.wrong;
            row.verified += t.verified;
            for (int k = 0; k < korvel::PASS_KINDS; ++k) row.by_pass[k] += t.by_pass[k];
            row.voted += t.voted;
            row.unproven += t.unproven;
            // Only the presence of the variable counts: set to 0 or to nothing, it still turns the
            // listing on. The printing comes after the time was taken.
            if (std::getenv("RESCUE_BENCH_VERBOSE")) {
                for (const korvel::RescuedProgram& p : result.programs) {
                    std::printf("    seed %u: %s %s how %d agreeing %d state %s\n", seed,
                                korvel::pass_name(p.pass).c_str(), p.report.name.c_str(), p.how, p.agreeing,
                                korvel::state_name(p.report.state));
                }
            }
        }
        print_row(row);
        Row& total = kind.harder ? harder_total : mild_total;
        total.programs += row.programs;
        total.exact += row.exact;
        total.recovered += row.recovered;
        total.wrong += row.wrong;
        total.verified += row.verified;
        total.voted += row.voted;
        total.unproven += row.unproven;
        total.seconds += row.seconds;
        for (int k = 0; k < korvel::PASS_KINDS; ++k) total.by_pass[k] += row.by_pass[k];
    }
    std::printf("\n");
    // Both totals are printed even when the filter left no kind in a group; that row then shows
    // zeros.
    print_row(mild_total);
    print_row(harder_total);
}

void run_time(double minutes, const std::string& kind_name) {
    // Tapes of the set with a kind of damage (noise of 25 %, which the exact decoding loses
    // whole, unless another is asked for), one after the other up to the length asked for.
    degrade::DamageKind kind;
    // Here the whole name must match, unlike the substring of --kinds. The kind is copied, since
    // the list is gone after the loop.
    for (const degrade::DamageKind& k : degrade::damage_kinds()) {
        if (k.name == kind_name) kind = k;
    }
    if (kind.name.empty()) {
        std::fprintf(stderr, "rescue_bench: no damage kind '%s'\n", kind_name.c_str());
        std::exit(2);
    }
    // The length in frames: 30 minutes are 1800 times the sample rate.
    const uint64_t wanted = static_cast<uint64_t>(minutes * 60 * degrade::kSetRate);
    std::vector<tapesynth::Program> programs;
    std::vector<std::vector<uint8_t>> tape;
    uint64_t frames = 0;
    tapesynth::Options o;
    o.sample_rate = degrade::kSetRate;
    o.bits = 16;
    o.amplitude = degrade::kSetTonePeak;
    // Adds whole tapes until the length is reached, so the recording usually runs somewhat over.
    // frame_count measures the entire list each time, which is why frames is assigned and not
    // added to.
    for (unsigned seed = 1; frames < wanted; ++seed) {
        for (const std::vector<uint8_t>& bytes : degrade::set_programs(seed)) {
            tapesynth::Program p;
            p.framed = true;
            p.silence_after_ms = 500;
            p.data = bytes;
            programs.push_back(p);
            // Keeps the undamaged bytes in the order of the programs; the tallies below compare
            // the decoded programs with them.
            tape.push_back(bytes);
        }
        frames = tapesynth::frame_count(programs, o);
    }
    // Gives the length really made, not the one asked for. hardware_concurrency may return 0 where
    // the number of processors can't be told.
    std::printf("a recording of %.1f minutes, %zu programs, %s, on %u processors:\n",
                double(frames) / degrade::kSetRate / 60, programs.size(), kind.name.c_str(),
                std::thread::hardware_concurrency());
    degrade::Damage d = kind.damage;
    // A fixed seed, so that repeated runs of the benchmark time the same damage.
    d.seed = 7;
    degrade::DamageCase c;
    c.channels = d.stereo ? 2 : 1;
    // The order is that of a real tape: clean levels are synthesized, then damaged, and only then
    // encoded as 16-bit samples.
    c.frames = degrade::encode_frames(
        degrade::apply_damage(degrade::levels_of(tapesynth::synthesize_levels(programs, o)), degrade::kSetRate, d), 16);
    c.programs = tape;
    const korvel_test::HeldRecording r = korvel_test::held(c);
    Clock::time_point start = Clock::now();
    const korvel::FileReport exact = korvel_test::exact_report(r);
    const double exact_seconds = seconds_since(start);
    const korvel_test::Tally base = korvel_test::tally_of(korvel::RescueResult(), exact, tape);
    // The exact decoding ran once, so its time is the same on all three lines; the rescue is timed
    // anew each time from the same report, which shows how much its time varies.
    for (int run = 0; run < 3; ++run) {
        start = Clock::now();
        // The large blocks on huge pages, as korvel-list obtains them.
        korvel::RescueRequest request = korvel_test::request_for(r);
        // Must follow request_for, which fills in the request. run_set keeps the allocator it gets
        // from there, so its seconds are measured under different conditions.
        request.memory.allocate = korvel::allocate_buffer;
        const korvel::RescueResult result = korvel::rescue_recording(request, exact);
        const double rescue_seconds = seconds_since(start);
        const korvel_test::Tally t = korvel_test::tally_of(result, exact, tape);
        std::printf(
            "  %u frames: exact decoding %.3f s (%d of %zu intact), rescue %.3f s (%zu passes, %d recovered, "
            "%d wrong)\n",
            r.frame_count, exact_seconds, base.recovered, tape.size(), rescue_seconds, result.passes.size(),
            t.recovered, t.wrong);
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Each flag switches off the other half, so giving both leaves nothing to run and the program
    // ends with status 0.
    bool set = true, time = true;
    double minutes = 30;
    std::string only;
    // Has to equal a name in the damage set exactly, or run_time ends the program with status 2.
    std::string timed = "noise 25 %";
    for (int i = 1; i < argc; ++i) {
        // Options that take a value also check that one follows. A trailing --minutes therefore
        // falls through to the usage message.
        if (!std::strcmp(argv[i], "--set-only")) time = false;
        else if (!std::strcmp(argv[i], "--time-only")) set = false;
        else if (!std::strcmp(argv[i], "--minutes") && i + 1 < argc) minutes = std::atof(argv[++i]);
        else if (!std::strcmp(argv[i], "--kinds") && i + 1 < argc) only = argv[++i];
        else if (!std::strcmp(argv[i], "--timed-kind") && i + 1 < argc) timed = argv[++i];
        else {
            std::fprintf(stderr,
                         "usage: rescue_bench [--set-only | --time-only] [--minutes N] [--kinds SUBSTRING] "
                         "[--timed-kind NAME]\n");
            return 2;
        }
    }
    // The set runs first, so an unknown --timed-kind is reported only after the whole table unless
    // --time-only is given.
    if (set) run_set(only);
    if (time) run_time(minutes, timed);
    return 0;
}
