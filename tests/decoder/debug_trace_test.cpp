// The trace entries: stored in bulk (store_trace_entries, 16 at a time where the platform can)
// as trace_frame stores them one by one.
#include "decoder/debug_trace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "test_support.h"

using namespace korvel;
using namespace korvel_test;

namespace {

TEST(LevelScale, StoredEntriesEqualTraceFrame) {
    // In bulk (16 at a time where the platform can) and one by one, with levels inside and
    // outside the range, and ranges that are flat or upside down.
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
            std::vector<unsigned char> bulk(2 * levels.size() + 1, 0xEE), single(2 * levels.size() + 1, 0xEE);
            store_trace_entries(bulk.data(), make_level_scale(lo, hi), levels.data(), markers.data(),
                                static_cast<uint32_t>(levels.size()));
            DebugTrace trace;
            trace.bytes = single.data();
            trace.min_level = lo;
            trace.max_level = hi;
            for (size_t i = 0; i < levels.size(); ++i) trace_frame(&trace, levels[i], markers[i]);
            EXPECT_EQ(first_difference(bulk, single), "same") << lo << ".." << hi << " outside " << outside;
        }
    }
}

}  // namespace
