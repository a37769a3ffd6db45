// Sample groups from a string of characters or a sheet of labels.
#include "table/groups.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace normscan {
namespace {

// The samples in table order. The group vectors below follow this order, not the sheet's.
const std::vector<std::string> kSamples = {"c1", "c2", "t1", "t2", "t3"};

TEST(Groups, StringOneCharacterPerSampleInAscendingOrder) {
  SampleGroups groups;
  std::string message;
  // Labels are numbered in sorted order, not by first appearance: A is 0 and B is 1 although B
  // comes first, which gives 1, 1, 0, 0, 1, with two samples in A and three in B.
  ASSERT_TRUE(groupsFromString("BBAAB", 5, groups, message));
  EXPECT_EQ(groups.labels, (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(groups.group, (std::vector<int>{1, 1, 0, 0, 1}));
  EXPECT_EQ(groups.sizes, (std::vector<int>{2, 3}));
  // Bytes above 0x7F order after ASCII, as unsigned bytes.
  ASSERT_TRUE(
      groupsFromString("\xC3"
                       "a",
                       2, groups, message));
  // The byte 0xC3 is 195 and a is 97, so a gets group 0; compared as signed char, 0xC3 would be
  // negative and come first. The literal is split because an a straight after \xC3 would be read
  // as another hex digit.
  EXPECT_EQ(groups.group, (std::vector<int>{1, 0}));
  EXPECT_FALSE(groupsFromString("0011", 5, groups, message));
  EXPECT_EQ(message, "--groups: has 4 characters for 5 samples (one character per sample)");
}

// The sheet lists t1 first and mixes line endings, a comment and a blank line.
TEST(Groups, SheetWithHeaderQuotesAndAnyLabels) {
  const std::string sheet =
      "# design\n"
      "sample,condition\n"
      "t1,\"treated, 24 h\"\n"
      "c1,control\r\n"
      "\n"
      "t2,\"treated, 24 h\"\n"
      "c2,control\n"
      "t3,\"treated, 24 h\"\n"
      "x9,control\n";
  SampleGroups groups;
  std::vector<std::string> unknown;
  std::string message;
  ASSERT_TRUE(groupsFromSheet(sheet, kSamples, groups, unknown, message)) << message;
  EXPECT_EQ(groups.labels, (std::vector<std::string>{"control", "treated, 24 h"}));
  // Back in table order: c1 and c2 are control, 0, and the three t samples treated, 1.
  EXPECT_EQ(groups.group, (std::vector<int>{0, 0, 1, 1, 1}));
  // x9 is reported but does not fail the sheet, and the header's word sample is not taken for an
  // unknown name.
  EXPECT_EQ(unknown, (std::vector<std::string>{"x9"}));
}

TEST(Groups, SheetMistakesNameTheSample) {
  struct Case {
    const char* sheet;
    const char* message;
  };
  // The first sheet leaves out t3, so a table sample without a group is an error, unlike an extra
  // name. Lines count from 1. Unlike a table's cell, a quoted field here must close on its own
  // line.
  const Case cases[] = {
      {"c1\tA\nc2\tA\nt1\tB\nt2\tB\n", "sample \"t3\" of the table is not in the sheet"},
      {"c1\tA\nc2\tA\nt1\tB\nt2\tB\nt3\tB\nc1\tA\n", "line 6: sample \"c1\" is named twice"},
      {"c1\tA\nc2\n", "line 2: sample \"c2\" has no group label"},
      {"c1,A\nc2,\"A\nt1,B\n",
       "line 2: a quote opened on this line is not closed on it (a "
       "sheet's fields are one line each)"},
  };
  for (const Case& c : cases) {
    SampleGroups groups;
    std::vector<std::string> unknown;
    std::string message;
    EXPECT_FALSE(groupsFromSheet(c.sheet, kSamples, groups, unknown, message));
    EXPECT_EQ(message, c.message);
  }
}

TEST(Groups, SheetSeparatorIsFoundOutsideQuotes) {
  // The header's label holds a semicolon; the sheet is comma separated.
  const std::string sheet =
      "\"sample;id\",group\n"
      "c1,\"ctrl; day 1\"\nc2,\"ctrl; day 1\"\nt1,treated\nt2,treated\nt3,treated\n";
  SampleGroups groups;
  std::vector<std::string> unknown;
  std::string message;
  ASSERT_TRUE(groupsFromSheet(sheet, kSamples, groups, unknown, message)) << message;
  // The semicolons stay inside the label; splitting at them would have broken both the names and
  // the groups.
  EXPECT_EQ(groups.labels, (std::vector<std::string>{"ctrl; day 1", "treated"}));
  EXPECT_EQ(groups.group, (std::vector<int>{0, 0, 1, 1, 1}));
  EXPECT_TRUE(unknown.empty());
}

TEST(Groups, SamplesOfOneNameCannotBeNamedByASheet) {
  const std::vector<std::string> samples = {"c1", "c2", "t1", "c1"};
  SampleGroups groups;
  std::vector<std::string> unknown;
  std::string message;
  // Fails although the sheet covers each name in the table, because its c1 line could mean either
  // sample. The message counts positions from 1.
  EXPECT_FALSE(groupsFromSheet("c1\tA\nc2\tA\nt1\tB\n", samples, groups, unknown, message));
  EXPECT_EQ(message,
            "samples 1 and 4 of the table are both named \"c1\": a sheet cannot tell them apart "
            "(rename them, or give --groups)");
}

}  // namespace
}  // namespace normscan
