// The batch's progress line: done of all, failed, the rate and the time
// left from it, in hours once past one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/batch_progress.h"

namespace {

struct Case {
    std::size_t done, songs;
    int failed;
    double elapsed_s;
    std::string text;
};

TEST(BatchProgress, DoneOfAllFailedRateAndTimeLeft) {
    const std::vector<Case> cases = {
        {0, 60, 0, 0.0, "0 of 60 songs, 0 failed"}, // no rate yet
        {0, 60, 0, 5.0, "0 of 60 songs, 0 failed"},
        {12, 60, 1, 4.0, "12 of 60 songs, 1 failed, 3.0 songs/s, 0:16 left"},
        {60, 60, 2, 20.0, "60 of 60 songs, 2 failed, 3.0 songs/s, 0:00 left"},
        {100, 176581, 3, 50.0, "100 of 176581 songs, 3 failed, 2.0 songs/s, 24:30:41 left"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(batch_progress_text(c.done, c.songs, c.failed, c.elapsed_s), c.text);
}

} // namespace
