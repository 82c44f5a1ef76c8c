/*
 * Runs text rules and listing verdicts against tables of expected results. The text test is only a
 * body: it takes a rule and a row from its parameter, so one body serves whatever rule a table
 * pairs with its rows. The verdict test fills a house or car record with the row's title and
 * number, then checks the verdict and the delivery decision together.
 */
#include <gtest/gtest.h>

#include <tuple>

#include "collect/SiteRules.h"
#include "collect/PageCases.h"
#include "records/Kinds.h"

namespace {

TEST_P(TextRuleTest, GivesTheTextKept) {
  const auto& [rule, c] = GetParam();
  EXPECT_EQ(rule(U(c.raw)), U(c.expected));
}

// ---- the verdict on a record read: both sites judge its title and telephone alike

struct TVerdictCase {
  const char* name;
  const char* title;
  const char* Tel;
  TListingVerdict verdict;
};

class ListingVerdictTest : public ::testing::TestWithParam<std::tuple<TSiteKind, TVerdictCase>> {};

TEST_P(ListingVerdictTest, KeepsTitleWithPersonalNumberAndTellsTheListingsPageFromAnother) {
  const auto& [kind, c] = GetParam();
  if (kind == TSiteKind::House) {
    THourseInfo info;
    info.HName = U(c.title);
    info.Tel = U(c.Tel);
    EXPECT_EQ(HouseVerdict(info), c.verdict);
    // Delivery must agree with the verdict: both NothingToKeep and NotTheListing expect false
    // here.
    EXPECT_EQ(HouseDeliverable(info), c.verdict == TListingVerdict::Keep);
  } else {
    TCarInfo info;
    info.CarName = U(c.title);
    info.Tel = U(c.Tel);
    EXPECT_EQ(CarVerdict(info), c.verdict);
    EXPECT_EQ(CarDeliverable(info), c.verdict == TListingVerdict::Keep);
  }
}

// Two kinds times seven rows give 14 tests. "400" alone is already refused while "40" is kept,
// which pins the refused prefix at its full three digits.
INSTANTIATE_TEST_SUITE_P(
    BothSites, ListingVerdictTest,
    ::testing::Combine(::testing::Values(TSiteKind::House, TSiteKind::Car),
                       ::testing::Values(TVerdictCase{"Both", "房", "13800000000", TListingVerdict::Keep},
                                         TVerdictCase{"NoTitle", "", "13800000000", TListingVerdict::NothingToKeep},
                                         TVerdictCase{"NoTel", "房", "", TListingVerdict::NothingToKeep},
                                         TVerdictCase{"ServiceLine", "房", "4008000000",
                                                      TListingVerdict::NothingToKeep},
                                         TVerdictCase{"JustFourHundred", "房", "400", TListingVerdict::NothingToKeep},
                                         TVerdictCase{"FortyOnly", "房", "40", TListingVerdict::Keep},
                                         TVerdictCase{"Neither", "", "", TListingVerdict::NotTheListing})),
    [](const auto& info) {
      // The kind goes in front, as in "HouseNoTel" and "CarNoTel", because gtest needs unique
      // names and CaseName would use the row's name alone.
      return std::string(std::get<0>(info.param) == TSiteKind::House ? "House" : "Car") + std::get<1>(info.param).name;
    });

}  // namespace
