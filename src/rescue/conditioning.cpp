#include "conditioning.h"

#include <atomic>
#include <cmath>
#include <vector>

#include "../common/bytes.h"
#include "../common/threads.h"

namespace korvel {

namespace {

constexpr double PI = 3.14159265358979323846;

// A sample is a click when its second difference is more than CLICK_FACTOR times the mean one
// around it (and more than CLICK_FLOOR): the tones' own second differences stay within a few
// times their mean, uniform hiss's within four times. The samples two either side of it are
// taken too, and a run of at most CLICK_RUN_MAX is bridged by a straight line.
constexpr double CLICK_FACTOR = 5.0;
constexpr double CLICK_FLOOR = 32.0;
constexpr uint32_t CLICK_SPREAD = 2;
constexpr uint32_t CLICK_RUN_MAX = 24;

// The follower's envelope is the mean square of BLOCKS_NEAR blocks either side, about 4 ms; the
// gate's reference the same over BLOCKS_WIDE either side, about 20 ms.
constexpr int BLOCKS_NEAR = 2;
constexpr int BLOCKS_WIDE = 12;
// The gate opens HISS_ABOVE_DB above the hiss between programs, or where none is found
// GATE_BELOW_TONE_DB below the tone, and never nearer the tone around it than TONE_MARGIN_DB.
constexpr double HISS_ABOVE_DB = 6;
constexpr double GATE_BELOW_TONE_DB = 30;
constexpr double TONE_MARGIN_DB = 9;
constexpr double HISS_BELOW_TONE_DB = 12;
constexpr uint64_t HISS_PART_PER_100 = 3;
// The hiss is measured over BLOCKS_LONG blocks either side, about 100 ms.
constexpr int BLOCKS_LONG = 62;
// Open stretches shorter than this many blocks are hiss, shut ones shorter than that gaps in the
// tone.
constexpr int OPEN_BLOCKS_MIN = 3;
constexpr int SHUT_BLOCKS_MIN = 2;

// The geometry of the work at a sample rate.
struct Grid {
    uint32_t block = 0;   // frames of a level block, about 0.8 ms
    uint32_t chunk = 0;   // frames of a chunk, whole blocks
    uint32_t warm = 0;    // frames filtered before a chunk and thrown away, 25 ms
    uint32_t window = 0;  // the click search's mean reaches this many frames either side
    uint32_t margin = 0;  // frames read beyond the chunk for the click search
};

Grid grid_for(uint32_t rate) {
    Grid g;
    g.block = rate / 1250 < 4 ? 4 : rate / 1250;
    g.chunk = g.block * 2048;
    g.warm = rate / 40 < 64 ? 64 : rate / 40;
    g.window = rate / 1400 < 8 ? 8 : rate / 1400;
    g.margin = g.window + CLICK_SPREAD + CLICK_RUN_MAX + 2;
    return g;
}

struct Chain {
    Biquad sections[5];
    int count = 0;
};

Chain chain_of(const Conditioning& c, uint32_t rate) {
    Chain chain;
    if (c.high_pass_hz > 0 && c.high_pass_order == 2) {
        chain.sections[chain.count++] = high_pass_section(c.high_pass_hz, BUTTERWORTH_Q2, rate);
    } else if (c.high_pass_hz > 0) {
        for (double q : BUTTERWORTH_Q4) chain.sections[chain.count++] = high_pass_section(c.high_pass_hz, q, rate);
    }
    if (c.low_pass_hz > 0) {
        for (double q : BUTTERWORTH_Q4) chain.sections[chain.count++] = low_pass_section(c.low_pass_hz, q, rate);
    }
    if (c.shelf_db != 0) chain.sections[chain.count++] = high_shelf_section(c.shelf_hz, c.shelf_db, rate);
    return chain;
}

bool filtered(const Conditioning& c) {
    return c.declick || c.high_pass_hz > 0 || c.low_pass_hz > 0 || c.shelf_db != 0 || c.invert;
}

// The levels of one channel's samples at frames [from, from + n), in 16-bit steps, into x.
void fetch_levels(const ConditionJob& job, uint32_t from, size_t n, double* x) {
    const size_t step = frame_bytes(job.layout);
    const size_t sample_bytes = job.layout.wide ? 2 : 1;
    const unsigned char* p = job.data + size_t{from} * step + static_cast<size_t>(job.channel) * sample_bytes;
    if (job.layout.wide) {
        for (size_t i = 0; i < n; ++i, p += step) x[i] = static_cast<int16_t>(get_le16(p));
    } else {
        for (size_t i = 0; i < n; ++i, p += step) x[i] = 256.0 * (static_cast<int>(*p) - 128);
    }
}

// What a thread works in: the samples of a chunk with its margins, the sums of the click
// search, its marks.
struct Scratch {
    double* x = nullptr;
    double* sums = nullptr;
    unsigned char* marks = nullptr;
};

size_t scratch_frames(const Grid& g) { return size_t{g.chunk} + g.warm + 2 * size_t{g.margin} + 1; }

// x[from, to) bridged: by the cubic through the two samples either side when they are clean (a
// tone's curve, which a straight line cuts short), else by a straight line.
void bridge(double* x, size_t n, const unsigned char* marks, size_t from, size_t to) {
    const double run = static_cast<double>(to - from);
    if (from >= 2 && to + 1 < n && !marks[from - 2] && !marks[to + 1]) {
        // Lagrange through (-2, x[from-2]), (-1, x[from-1]), (run, x[to]), (run+1, x[to+1]).
        const double t[4] = {-2, -1, run, run + 1};
        const double y[4] = {x[from - 2], x[from - 1], x[to], x[to + 1]};
        for (size_t k = from; k < to; ++k) {
            const double at = static_cast<double>(k - from);
            double v = 0;
            for (int a = 0; a < 4; ++a) {
                double w = y[a];
                for (int b = 0; b < 4; ++b) {
                    if (b != a) w *= (at - t[b]) / (t[a] - t[b]);
                }
                v += w;
            }
            x[k] = v;
        }
        return;
    }
    const double a = x[from - 1];
    const double b = x[to];
    for (size_t k = from; k < to; ++k) x[k] = a + (b - a) * static_cast<double>(k - from + 1) / (run + 1);
}

// Every sample of x[0, n) far off its neighbours' trend, with those beside it, bridged.
void remove_clicks(double* x, size_t n, const Grid& g, Scratch* s) {
    if (n < 8) return;
    double* sums = s->sums;
    sums[0] = 0;
    for (size_t i = 0; i < n; ++i) {
        const double d = i >= 1 && i + 1 < n ? std::fabs(x[i - 1] - 2 * x[i] + x[i + 1]) : 0.0;
        sums[i + 1] = sums[i] + d;
    }
    unsigned char* marks = s->marks;
    for (size_t i = 0; i < n; ++i) marks[i] = 0;
    const size_t w = g.window;
    const double factor = CLICK_FACTOR / static_cast<double>(2 * w + 1);
    for (size_t i = 1; i + 1 < n; ++i) {
        const double d = sums[i + 1] - sums[i];
        double limit = 0;
        if (i >= w && i + w + 1 <= n) {
            limit = (sums[i + w + 1] - sums[i - w]) * factor;
        } else {
            const size_t lo = i >= w ? i - w : 0;
            const size_t hi = i + w + 1 < n ? i + w + 1 : n;
            limit = CLICK_FACTOR * (sums[hi] - sums[lo]) / static_cast<double>(hi - lo);
        }
        if (d <= limit + CLICK_FLOOR) continue;
        const size_t from = i >= CLICK_SPREAD ? i - CLICK_SPREAD : 0;
        const size_t to = i + CLICK_SPREAD < n ? i + CLICK_SPREAD : n - 1;
        for (size_t k = from; k <= to; ++k) marks[k] = 1;
    }
    size_t i = 1;
    while (i + 1 < n) {
        if (!marks[i]) {
            ++i;
            continue;
        }
        size_t end = i;
        while (end + 1 < n && marks[end]) ++end;
        // x[i, end) is marked, x[i - 1] and x[end] are not (or end is the last sample).
        const size_t run = end - i;
        if (run <= CLICK_RUN_MAX && !marks[end] && !marks[i - 1]) bridge(x, n, marks, i, end);
        i = end;
    }
}

// Every section of the chain over x[0, n), in place: the sections of one frame after another in
// one loop, so that each one's recursion runs beside the others' instead of after them.
template <size_t N>
void run_sections(Biquad* sections, double* x, size_t n) {
    Biquad f[N];
    for (size_t k = 0; k < N; ++k) f[k] = sections[k];
    for (size_t i = 0; i < n; ++i) {
        double v = x[i];
        for (size_t k = 0; k < N; ++k) v = biquad_step(&f[k], v);
        x[i] = v;
    }
    for (size_t k = 0; k < N; ++k) sections[k] = f[k];
}

void run_chain(Chain* chain, double* x, size_t n) {
    switch (chain->count) {
    case 1: run_sections<1>(chain->sections, x, n); break;
    case 2: run_sections<2>(chain->sections, x, n); break;
    case 3: run_sections<3>(chain->sections, x, n); break;
    case 4: run_sections<4>(chain->sections, x, n); break;
    case 5: run_sections<5>(chain->sections, x, n); break;
    default: break;
    }
}

// The conditioned (but not yet levelled) frames [c0, c1) of the channel: the returned pointer is
// frame c0's.
const double* filter_chunk(const ConditionJob& job, const Grid& g, const Chain& prototype, uint32_t c0, uint32_t c1,
                           Scratch* s) {
    const uint32_t before = g.warm + g.margin;
    const uint32_t lo = c0 > before ? c0 - before : 0;
    const uint32_t hi = job.frame_count - c1 > g.margin ? c1 + g.margin : job.frame_count;
    const size_t n = hi - lo;
    double* x = s->x;
    fetch_levels(job, lo, n, x);
    if (job.settings.declick) remove_clicks(x, n, g, s);
    Chain chain = prototype;
    run_chain(&chain, x, c1 - lo);
    return x + (c0 - lo);
}

inline void put_level(unsigned char* out, uint32_t frame, double v) {
    const double r = v < -32768.0 ? -32768.0 : v > 32767.0 ? 32767.0 : v;
    const int q = static_cast<int>(r < 0 ? r - 0.5 : r + 0.5);  // to nearest, halves away from 0
    put_le16(out + 2 * size_t{frame}, static_cast<uint16_t>(static_cast<int16_t>(q)));
}

// The first sweep filters each chunk and keeps its frames at a scale of its own (its loudest
// at FILTERED_PEAK), with its blocks' mean squares and largest magnitudes in true steps; the
// second brings the frames to their level in place. A channel that is not filtered takes one
// sweep, its samples as they are.
enum Sweep { SWEEP_FILTER, SWEEP_LEVEL, SWEEP_COPY };
constexpr double FILTERED_PEAK = 32000;

// One sweep over the chunks, shared by the threads.
struct Work {
    const ConditionJob* job = nullptr;
    Grid grid;
    Chain chain;
    Sweep sweep = SWEEP_FILTER;
    uint32_t chunks = 0;
    std::atomic<uint32_t> next{0};
    float* power = nullptr;        // SWEEP_FILTER: the blocks' mean squares
    float* peak = nullptr;         // and their largest magnitudes
    double* scales = nullptr;      // and each chunk's scale
    const float* gains = nullptr;  // SWEEP_LEVEL with the follower: the blocks' gains
    double gain = 1;               // SWEEP_LEVEL without it
    unsigned char* out = nullptr;
};

// The follower's gain at `frame`: the blocks' gains at their middles, a straight line between
// two open blocks, and a shut block's 0 held over it.
inline double gain_at(const Work& w, uint32_t frame, uint32_t blocks) {
    const uint32_t b = frame / w.grid.block;
    const double own = w.gains[b];
    if (own == 0) return 0;
    const double middle = b * double{1.0} * w.grid.block + 0.5 * w.grid.block;
    const double at = frame + 0.5;
    const uint32_t other = at < middle ? (b > 0 ? b - 1 : b) : (b + 1 < blocks ? b + 1 : b);
    const double gain = w.gains[other];
    if (gain == 0 || other == b) return own;
    const double part = std::fabs(at - middle) / w.grid.block;
    return own + (gain - own) * part;
}

inline double level_of(const unsigned char* out, uint32_t frame) {
    return static_cast<int16_t>(get_le16(out + 2 * size_t{frame}));
}

void do_chunk(Work* w, uint32_t c, Scratch* s) {
    const ConditionJob& job = *w->job;
    const Grid& g = w->grid;
    const uint32_t c0 = c * g.chunk;
    const uint32_t c1 = job.frame_count - c0 > g.chunk ? c0 + g.chunk : job.frame_count;
    if (w->sweep == SWEEP_COPY) {
        fetch_levels(job, c0, c1 - c0, s->x);
        for (uint32_t k = c0; k < c1; ++k) put_level(w->out, k, s->x[k - c0]);
        return;
    }
    if (w->sweep == SWEEP_FILTER) {
        const double* y = filter_chunk(job, g, w->chain, c0, c1, s);
        double loudest = 0;
        for (uint32_t b0 = c0; b0 < c1; b0 += g.block) {
            const uint32_t b1 = c1 - b0 > g.block ? b0 + g.block : c1;
            double sum = 0;
            double most = 0;
            for (uint32_t k = b0; k < b1; ++k) {
                const double v = y[k - c0];
                sum += v * v;
                most = std::fabs(v) > most ? std::fabs(v) : most;
            }
            w->power[b0 / g.block] = static_cast<float>(sum / (b1 - b0));
            w->peak[b0 / g.block] = static_cast<float>(most);
            loudest = most > loudest ? most : loudest;
        }
        const double scale = loudest > 0 ? FILTERED_PEAK / loudest : 1.0;
        w->scales[c] = scale;
        for (uint32_t k = c0; k < c1; ++k) put_level(w->out, k, y[k - c0] * scale);
        return;
    }
    const double unscale = (job.settings.invert ? -1.0 : 1.0) / w->scales[c];
    if (!job.settings.follow_level) {
        const double gain = w->gain * unscale;
        for (uint32_t k = c0; k < c1; ++k) put_level(w->out, k, level_of(w->out, k) * gain);
        return;
    }
    const uint32_t blocks = (job.frame_count + g.block - 1) / g.block;
    for (uint32_t k = c0; k < c1; ++k) {
        double v = level_of(w->out, k) * unscale * gain_at(*w, k, blocks);
        v = v > FOLLOWED_LIMIT ? FOLLOWED_LIMIT : v < -FOLLOWED_LIMIT ? -FOLLOWED_LIMIT : v;
        put_level(w->out, k, v);
    }
}

// A thread's share of a sweep: chunks taken in turn until none is left. False when its scratch
// block is refused (the chunks are then left to the others).
bool take_chunks(Work* w) {
    Scratch s;
    const size_t frames = scratch_frames(w->grid);
    const size_t bytes = frames * (2 * sizeof(double) + 1) + sizeof(double);
    void* block = obtain_block(w->job->memory, bytes);
    if (!block) return false;
    s.x = static_cast<double*>(block);
    s.sums = s.x + frames;
    s.marks = reinterpret_cast<unsigned char*>(s.sums + frames + 1);
    for (;;) {
        const uint32_t c = w->next.fetch_add(1, std::memory_order_relaxed);
        if (c >= w->chunks) break;
        do_chunk(w, c, &s);
    }
    release_block(w->job->memory, block);
    return true;
}

void chunk_thread(void* arg) { take_chunks(static_cast<Work*>(arg)); }

bool run_sweep(Work* w, int threads) {
    w->next.store(0);
    ThreadGroup group;
    if (threads > 0) start_threads(&group, threads, chunk_thread, w);
    const bool mine = take_chunks(w);
    join_threads(&group);
    return mine;
}

// The largest of v[i - reach, i + reach] for every i (the ends shortened), in O(n): van Herk's
// runs of maxima forward and backward over segments of the window's length.
std::vector<float> sliding_max(const std::vector<float>& v, size_t reach) {
    const size_t n = v.size();
    const size_t span = 2 * reach + 1;
    std::vector<float> forward(n), backward(n), out(n);
    for (size_t i = 0; i < n; ++i) forward[i] = i % span == 0 ? v[i] : std::fmax(forward[i - 1], v[i]);
    for (size_t i = n; i-- > 0;)
        backward[i] = (i + 1) % span == 0 || i + 1 == n ? v[i] : std::fmax(backward[i + 1], v[i]);
    for (size_t i = 0; i < n; ++i) {
        const size_t lo = i >= reach ? i - reach : 0;
        const size_t hi = i + reach < n ? i + reach : n - 1;
        out[i] = std::fmax(backward[lo], forward[hi]);
    }
    return out;
}

// The mean square of power[b - reach, b + reach] for every b, as a level in dB of 16-bit steps.
std::vector<float> mean_levels(const std::vector<float>& power, int reach) {
    const size_t n = power.size();
    std::vector<double> sums(n + 1, 0.0);
    for (size_t i = 0; i < n; ++i) sums[i + 1] = sums[i] + power[i];
    std::vector<float> out(n);
    const size_t r = static_cast<size_t>(reach);
    for (size_t i = 0; i < n; ++i) {
        const size_t lo = i >= r ? i - r : 0;
        const size_t hi = i + r + 1 < n ? i + r + 1 : n;
        const double mean = (sums[hi] - sums[lo]) / static_cast<double>(hi - lo);
        out[i] = static_cast<float>(mean > 1e-6 ? 10 * std::log10(mean) : -60.0);
    }
    return out;
}

constexpr int HISTOGRAM_FROM_DB = -60;
constexpr int HISTOGRAM_BINS = 180;  // 1 dB each, up to 120 dB

// The gate's level for the whole channel, from the spread of its levels over 100 ms (which a
// dropout does not bring down, but the silence between programs does): the hiss is the level
// that HISS_PART of those stretches stay under, when it lies HISS_BELOW_TONE_DB or more below
// the tone (the level nine in ten stay under); the gate HISS_ABOVE_DB above it. Without such
// hiss (digital silence between the programs, or none) GATE_BELOW_TONE_DB below the tone.
double gate_level_db(const std::vector<float>& levels) {
    std::vector<uint32_t> bins(HISTOGRAM_BINS, 0);
    uint32_t counted = 0;
    for (float level : levels) {
        if (level <= -59.5f) continue;  // digital silence
        const int bin = static_cast<int>(std::floor(level)) - HISTOGRAM_FROM_DB;
        if (bin < 0 || bin >= HISTOGRAM_BINS) continue;
        ++bins[static_cast<size_t>(bin)];
        ++counted;
    }
    if (counted == 0) return 0;
    auto level_under = [&](uint64_t part, uint64_t whole) {
        uint64_t below = 0;
        for (int b = 0; b < HISTOGRAM_BINS; ++b) {
            below += bins[static_cast<size_t>(b)];
            if (below * whole >= counted * part) return b + HISTOGRAM_FROM_DB + 0.5;
        }
        return HISTOGRAM_BINS + HISTOGRAM_FROM_DB - 0.5;
    };
    const double tone = level_under(9, 10);
    const double hiss = level_under(HISS_PART_PER_100, 100);
    if (hiss > tone - HISS_BELOW_TONE_DB) return tone - GATE_BELOW_TONE_DB;
    return hiss + HISS_ABOVE_DB;
}

// Runs of `open` shorter than `least` turned to `!open`.
void drop_short_runs(std::vector<unsigned char>* open, unsigned char value, int least) {
    const size_t n = open->size();
    size_t i = 0;
    while (i < n) {
        size_t end = i;
        while (end < n && (*open)[end] == (*open)[i]) ++end;
        if ((*open)[i] == value && end - i < static_cast<size_t>(least) && i > 0 && end < n) {
            for (size_t k = i; k < end; ++k) (*open)[k] = static_cast<unsigned char>(!value);
        }
        i = end;
    }
}

// The follower's gain for every block: FOLLOWED_LEVEL over the level around it where the gate is
// open, 0 where it is shut.
std::vector<float> follower_gains(const std::vector<float>& power, uint32_t block, uint32_t rate) {
    const std::vector<float> near = mean_levels(power, BLOCKS_NEAR);
    const std::vector<float> wide = mean_levels(power, BLOCKS_WIDE);
    const double gate = gate_level_db(mean_levels(power, BLOCKS_LONG));
    const size_t reach = rate / 4 / block;
    const std::vector<float> tone = sliding_max(wide, reach);
    const size_t n = power.size();
    std::vector<unsigned char> open(n);
    for (size_t b = 0; b < n; ++b) {
        const double at = std::fmin(gate, tone[b] - TONE_MARGIN_DB);
        open[b] = near[b] > -59.5f && near[b] >= at ? 1 : 0;
    }
    drop_short_runs(&open, 1, OPEN_BLOCKS_MIN);
    drop_short_runs(&open, 0, SHUT_BLOCKS_MIN);
    std::vector<float> gains(n);
    for (size_t b = 0; b < n; ++b) {
        gains[b] = open[b] ? static_cast<float>(FOLLOWED_LEVEL / std::pow(10.0, near[b] / 20.0)) : 0.0f;
    }
    return gains;
}

}  // namespace

Biquad high_pass_section(double hz, double q, uint32_t sample_rate) {
    const double w = 2 * PI * hz / sample_rate;
    const double alpha = std::sin(w) / (2 * q);
    const double c = std::cos(w);
    const double a0 = 1 + alpha;
    Biquad f;
    f.b0 = (1 + c) / 2 / a0;
    f.b1 = -(1 + c) / a0;
    f.b2 = f.b0;
    f.a1 = -2 * c / a0;
    f.a2 = (1 - alpha) / a0;
    return f;
}

Biquad low_pass_section(double hz, double q, uint32_t sample_rate) {
    const double w = 2 * PI * hz / sample_rate;
    const double alpha = std::sin(w) / (2 * q);
    const double c = std::cos(w);
    const double a0 = 1 + alpha;
    Biquad f;
    f.b0 = (1 - c) / 2 / a0;
    f.b1 = (1 - c) / a0;
    f.b2 = f.b0;
    f.a1 = -2 * c / a0;
    f.a2 = (1 - alpha) / a0;
    return f;
}

Biquad high_shelf_section(double hz, double gain_db, uint32_t sample_rate) {
    const double a = std::pow(10.0, gain_db / 40);
    const double w = 2 * PI * hz / sample_rate;
    const double c = std::cos(w);
    const double alpha = std::sin(w) / 2 * std::sqrt(2.0);  // slope 1
    const double root = 2 * std::sqrt(a) * alpha;
    const double a0 = (a + 1) - (a - 1) * c + root;
    Biquad f;
    f.b0 = a * ((a + 1) + (a - 1) * c + root) / a0;
    f.b1 = -2 * a * ((a - 1) + (a + 1) * c) / a0;
    f.b2 = a * ((a + 1) + (a - 1) * c - root) / a0;
    f.a1 = 2 * ((a - 1) - (a + 1) * c) / a0;
    f.a2 = ((a + 1) - (a - 1) * c - root) / a0;
    return f;
}

bool condition_channel(const ConditionJob& job, unsigned char* out) {
    if (job.frame_count == 0) return true;
    Work w;
    w.job = &job;
    w.grid = grid_for(job.sample_rate);
    w.chain = chain_of(job.settings, job.sample_rate);
    w.chunks = (job.frame_count + w.grid.chunk - 1) / w.grid.chunk;
    w.out = out;
    const int threads =
        job.threads >= 0 ? job.threads : threads_for(job.frame_count, 1u << 20, GROUP_THREADS, job.processors);
    if (!filtered(job.settings)) {
        w.sweep = SWEEP_COPY;
        return run_sweep(&w, threads);
    }
    const uint32_t blocks = (job.frame_count + w.grid.block - 1) / w.grid.block;
    std::vector<float> power(blocks), peak(blocks);
    std::vector<double> scales(w.chunks);
    w.power = power.data();
    w.peak = peak.data();
    w.scales = scales.data();
    w.sweep = SWEEP_FILTER;
    if (!run_sweep(&w, threads)) return false;
    std::vector<float> gains;
    if (job.settings.follow_level) {
        gains = follower_gains(power, w.grid.block, job.sample_rate);
        w.gains = gains.data();
    } else {
        float most = 0;
        for (float p : peak) most = p > most ? p : most;
        w.gain = most > 0 ? NORMAL_PEAK / most : 1.0;
    }
    w.sweep = SWEEP_LEVEL;
    return run_sweep(&w, threads);
}

}  // namespace korvel
