/*
 * Checks load_address_parse against the shared table of texts and expected values, quoting the
 * text when a row fails.
 */
#include "programs/glimbrel/load_address.h"
#include "shared/load_address_cases.h"

#include <gtest/gtest.h>

namespace {

TEST(LoadAddressParse, FollowsBaseZeroRulesWithThirtyTwoBitSaturation)
{
    for (const auto& c : s_loadAddressCases) {
        EXPECT_EQ(load_address_parse(c.text), c.value) << "\"" << c.text << "\"";
    }
}

} // namespace
