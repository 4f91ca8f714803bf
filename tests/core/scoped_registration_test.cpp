/*
 * Checks that a registration runs its first callback when it is built and its second when it is
 * destroyed, by logging the calls of two registrations in one struct.
 */
#include "core/scoped_registration.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(ScopedRegistrationTest, SetWhenMadeClearedAtItsEndInReverseMemberOrder) {
    std::vector<std::string> calls;
    struct TwoRegistrations {
        CScopedRegistration first;
        CScopedRegistration second;
    };
    {
        // The inner braces build each member in place, in declaration order.
        TwoRegistrations owner{
            {[&] { calls.push_back("set first"); }, [&] { calls.push_back("clear first"); }},
            {[&] { calls.push_back("set second"); }, [&] { calls.push_back("clear second"); }}};
        EXPECT_EQ(calls, (std::vector<std::string>{"set first", "set second"}));
    }
    EXPECT_EQ(calls,
              (std::vector<std::string>{"set first", "set second", "clear second", "clear first"}));
}

}  // namespace
