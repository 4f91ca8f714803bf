/*
 * Checks that a fault log reports a cause when it changes state and stays silent while nothing
 * changes, comparing the returned flags with the lines in the shared engine log.
 */
#include "core/fault_log.h"

#include <gtest/gtest.h>

#include "core/engine_log.h"

namespace {

TEST(FaultLogTest, EachCauseIsToldOnceWhenItStartsAndOnceWhenItEnds) {
    EngineLog().Open();
    // Empties the shared log first, so the final Take holds this test's lines alone.
    EngineLog().Take();
    CFaultLog faults;
    EXPECT_FALSE(faults.End(0, "0 ends"));  // never started: nothing to end
    EXPECT_TRUE(faults.Begin(0, "0 begins"));
    EXPECT_FALSE(faults.Begin(0, "0 begins"));
    EXPECT_TRUE(faults.Begin(3, "3 begins"));
    EXPECT_TRUE(faults.IsOn(0));
    EXPECT_TRUE(faults.End(0, "0 ends"));
    EXPECT_FALSE(faults.End(0, "0 ends"));
    EXPECT_TRUE(faults.IsOn(3));
    EXPECT_TRUE(faults.Begin(0, "0 begins again"));
    EXPECT_EQ(EngineLog().Take(),
              (std::vector<std::string>{"0 begins", "3 begins", "0 ends", "0 begins again"}));
    EngineLog().Close();
}

}  // namespace
