// A chain's feed of uniforms on R's thread: with an empty ring each uniform
// is R's next, drawn at once; uniforms put in the ring (by R's thread for a
// chain on a thread of its own, or left from such a run) are taken first,
// in order, and R's stream goes on after them where it stopped.
#include <gtest/gtest.h>

#include <vector>

#include "boundary.h"
#include "harness.h"
#include "uniform_feed.h"

namespace {

namespace host = pemrix::host;

void put(host::UniformFeed &feed, const std::vector<double> &values) {
    host::UniformFeed::Run runs[2];
    feed.slots(values.size(), runs);
    std::size_t k = 0;
    for (const host::UniformFeed::Run &run : runs)
        for (std::size_t j = 0; j < run.count; ++j) run.at[j] = values[k++];
    feed.put(values.size());
}

TEST(UniformFeed, TakesWhatWasPutFirstThenGoesOnWithRsStream) {
    harness::use_script({0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7});
    std::vector<double> taken;
    {
        host::testing::CallScope scope;
        host::UniformFeed feed;
        ASSERT_TRUE(feed.obtain());
        for (int k = 0; k < 2; ++k) taken.push_back(feed.next());
        put(feed, {0.91, 0.92});
        for (int k = 0; k < 3; ++k) taken.push_back(feed.next());
        put(feed, {0.93});
        for (int k = 0; k < 2; ++k) taken.push_back(feed.next());
        EXPECT_EQ(feed.held(), 0u);
    }
    EXPECT_EQ(taken, (std::vector<double>{0.1, 0.2, 0.91, 0.92, 0.3, 0.93, 0.4}));
    // R drew four uniforms, and its saved seed says so.
    EXPECT_EQ(harness::live_cursor(), 4);
    EXPECT_EQ(harness::saved_cursor(), 4);
}

}  // namespace
