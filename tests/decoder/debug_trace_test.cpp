// The trace entries: made in bulk by the fast path (the level bytes of a chunk, 16 at a time
// where the platform can, then each beside its marker) as trace_frame stores them one by one.
#include "decoder/debug_trace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "decoder/fast_path.h"
#include "test_support.h"

using namespace korvel;
using namespace korvel_test;

namespace {

// The frames of `levels` in the layout KIND: both samples of a two-sample frame hold the level,
// which read_level then gives back.
template <LayoutKind KIND>
Bytes frames_of(const std::vector<int16_t>& levels) {
    Bytes out;
    for (int16_t level : levels) {
        for (int sample = 0; sample < (KIND == NARROW_TWO || KIND == WIDE_TWO ? 2 : 1); ++sample) {
            if (KIND == WIDE_ONE || KIND == WIDE_TWO) append_le16(&out, static_cast<uint16_t>(level));
            else out.push_back(static_cast<uint8_t>(level + 128));
        }
    }
    return out;
}

template <LayoutKind KIND>
void expect_entries_as_trace_frame(int16_t lo, int16_t hi, const std::vector<int16_t>& levels,
                                   const std::vector<unsigned char>& markers, const std::string& what) {
    FrameLayout layout;
    layout.wide = KIND == WIDE_ONE || KIND == WIDE_TWO;
    layout.two_samples = KIND == NARROW_TWO || KIND == WIDE_TWO;
    const Bytes frames = frames_of<KIND>(levels);
    const uint32_t n = static_cast<uint32_t>(levels.size());
    std::vector<unsigned char> level_bytes(n);
    fast_path::chunk_level_bytes<KIND>(level_bytes.data(), make_level_scale(lo, hi), frames.data(), layout, n);
    std::vector<unsigned char> bulk(2 * n + 1, 0xEE), single(2 * n + 1, 0xEE);
    fast_path::store_entries(bulk.data(), level_bytes.data(), markers.data(), n);
    fast_path::end_trace_entries();
    DebugTrace trace;
    trace.bytes = single.data();
    trace.min_level = lo;
    trace.max_level = hi;
    for (uint32_t i = 0; i < n; ++i) trace_frame(&trace, levels[i], markers[i]);
    EXPECT_EQ(first_difference(bulk, single), "same") << what << " layout " << KIND;
}

TEST(LevelScale, StoredEntriesEqualTraceFrame) {
    // In bulk (16 at a time where the platform can) and one by one, with levels inside and
    // outside the range, and ranges that are flat or upside down; 16-bit levels in the wide
    // layouts, 8-bit ones in all four.
    const int ranges[][2] = {{-100, 100}, {-32768, 32767}, {-128, 127}, {-3, -1},
                             {5, 5},      {7, 3},          {0, 300},    {-20000, 1}};
    Random r(3);
    for (const auto& range : ranges) {
        const int16_t lo = static_cast<int16_t>(range[0]);
        const int16_t hi = static_cast<int16_t>(range[1]);
        for (int outside : {0, 1}) {
            std::vector<int16_t> levels;
            std::vector<unsigned char> markers;
            for (int i = 0; i < 1000; ++i) {
                const int spread = (outside && i >= 900) ? 300 : 0;  // only the last part oversteps
                const int low = std::min<int>(lo, hi) - spread, high = std::max<int>(lo, hi) + spread;
                levels.push_back(clamp16(r.between(low, high)));
                markers.push_back(static_cast<unsigned char>(r.next()));
            }
            const std::string what =
                std::to_string(lo) + ".." + std::to_string(hi) + " outside " + std::to_string(outside);
            expect_entries_as_trace_frame<WIDE_ONE>(lo, hi, levels, markers, what);
            expect_entries_as_trace_frame<WIDE_TWO>(lo, hi, levels, markers, what);
            std::vector<int16_t> narrow = levels;
            for (int16_t& level : narrow) level = static_cast<int16_t>(std::min(127, std::max(-128, int{level})));
            expect_entries_as_trace_frame<NARROW_ONE>(lo, hi, narrow, markers, what);
            expect_entries_as_trace_frame<NARROW_TWO>(lo, hi, narrow, markers, what);
        }
    }
}

}  // namespace
