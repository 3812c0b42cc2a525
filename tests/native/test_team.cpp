// A chain's team of threads: every task of a job runs once, on any number of
// threads; a team of one runs them in order on the calling thread and ends
// a job that is abandoned, or whose task throws, as a larger team does.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

#include "boundary.h"
#include "team.h"

namespace {

namespace host = pemrix::host;

TEST(Team, EveryTaskRunsOnceOnAnyNumberOfThreads) {
    for (int threads : {1, 2, 4}) {
        std::atomic<bool> abandon{false};
        host::Team team(threads, abandon);
        for (long count : {0L, 1L, 7L, 1000L}) {
            std::vector<int> runs(static_cast<std::size_t>(count), 0);
            std::vector<int> slots(static_cast<std::size_t>(count), -1);
            team.run(count, [&](long index, int slot) {
                ++runs[static_cast<std::size_t>(index)];
                slots[static_cast<std::size_t>(index)] = slot;
            });
            for (long k = 0; k < count; ++k) {
                EXPECT_EQ(runs[static_cast<std::size_t>(k)], 1) << threads << " threads, task " << k;
                EXPECT_GE(slots[static_cast<std::size_t>(k)], 0);
                EXPECT_LT(slots[static_cast<std::size_t>(k)], team.size());
            }
        }
        EXPECT_FALSE(abandon.load());
    }
}

// A team of one: the tasks in increasing order, slot 0; what a task does at
// task 3 of 8 decides how the job ends.
TEST(Team, TeamOfOneRunsInOrderAndEndsJobsAsTheTeamDoes) {
    enum class Act { nothing, abandon, throw_abandoned, throw_error };
    struct Case {
        const char *name;
        Act act;
        std::vector<long> ran;
        bool throws_runtime_error, throws_logic_error, flag_set;
    };
    const Case cases[] = {
        {"every task", Act::nothing, {0, 1, 2, 3, 4, 5, 6, 7}, false, false, false},
        // The flag set by a task stops the job after it; the job reports a
        // failure on R's thread.
        {"flag set", Act::abandon, {0, 1, 2, 3}, true, false, true},
        // An Abandoned thrown leaves the job, which ends quietly unless the
        // flag is set.
        {"Abandoned thrown", Act::throw_abandoned, {0, 1, 2, 3}, false, false, false},
        // Another exception goes on to the caller and sets the flag.
        {"error thrown", Act::throw_error, {0, 1, 2, 3}, false, true, true},
    };
    for (const Case &c : cases) {
        std::atomic<bool> abandon{false};
        host::Team team(1, abandon);
        ASSERT_EQ(team.size(), 1);
        std::vector<long> ran;
        bool runtime_error = false, logic_error = false;
        try {
            team.run(8, [&](long index, int slot) {
                EXPECT_EQ(slot, 0);
                ran.push_back(index);
                if (index != 3) return;
                switch (c.act) {
                    case Act::nothing: break;
                    case Act::abandon: abandon.store(true); break;
                    case Act::throw_abandoned: throw host::Abandoned();
                    case Act::throw_error: throw std::logic_error("task");
                }
            });
        } catch (const std::logic_error &) {
            logic_error = true;
        } catch (const std::runtime_error &) {
            runtime_error = true;
        }
        EXPECT_EQ(ran, c.ran) << c.name;
        EXPECT_EQ(runtime_error, c.throws_runtime_error) << c.name;
        EXPECT_EQ(logic_error, c.throws_logic_error) << c.name;
        EXPECT_EQ(abandon.load(), c.flag_set) << c.name;
        // A job after an abandoned one runs no task and fails again.
        if (c.flag_set) {
            bool ran_again = false;
            EXPECT_THROW(team.run(2, [&](long, int) { ran_again = true; }), std::runtime_error) << c.name;
            EXPECT_FALSE(ran_again) << c.name;
        }
    }
}

}  // namespace
