// The day-review and audit prompts, byte for byte against golden files, and
// the entry objects they show.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "review/NightlyReviewPrompt.h"

namespace sayloom::NightlyReview {
namespace {

std::string golden(const std::string& name) {
  std::ifstream in(std::string(SAYLOOM_REVIEW_GOLDEN_DIR) + "/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(ReviewPromptTest, DayReviewMatchesItsGoldenFile) {
  const std::vector<Entry> entries = {
      {.app = "Slack",
       .heard = "ask 米瑞拉 about the a/b test",
       .sent = "Ask Mirela about the a/b test.",
       .again = "ask Mirela about the a/b test",
       .bundleID = "com.tinyspeck.slackmacgap"},
      {.heard = "坐下去", .sent = "他说\"坐下去\"。", .again = "坐下去"},  // same as heard: not shown
  };
  std::vector<std::string> known;
  for (int i = 1; i <= 61; ++i) known.push_back("T" + std::to_string(i));  // only 60 are shown
  const Memory memory{"Writes in Chinese and English / works on Sayloom", {"Sayloom", "Mirela"}};
  EXPECT_EQ(prompt(entries, known, memory), golden("day_review_prompt.txt"));
}

TEST(ReviewPromptTest, AuditMatchesItsGoldenFile) {
  const std::vector<Pair> pairs = {{"测试第一", "pe't'smart"}, {"sale force", "Salesforce"}, {"a/b", "A/B"}};
  EXPECT_EQ(auditPrompt(pairs, {"Sayloom", "Mirela"}), golden("audit_prompt.txt"));
}

TEST(ReviewPromptTest, EntryObjectShowsOnlyWhatTheModelNeeds) {
  using nlohmann::json;
  Entry entry{.heard = "cafe\u0301", .sent = "Café"};
  EXPECT_EQ(entry.promptObject(7), json({{"id", 7}, {"heard", "cafe\u0301"}, {"sent", "Café"}}));
  entry.again = "caf\u00E9";  // the same text, composed differently
  EXPECT_FALSE(entry.promptObject(7).contains("heard_again"));
  entry.again = "Café";
  entry.app = "Mail";
  EXPECT_EQ(entry.promptObject(7)["heard_again"], "Café");
  EXPECT_EQ(entry.promptObject(7)["app"], "Mail");
  EXPECT_TRUE(entry.promptObject(7)["id"].is_number_integer());

  // An empty batch and an empty memory still give a well-formed prompt.
  const std::string empty = prompt({}, {}, {});
  EXPECT_NE(empty.find("Current memory:\n{\"profile\":\"\",\"terms\":[]}\n"), std::string::npos);
  EXPECT_NE(empty.find("Entries:\n[]\n"), std::string::npos);
  EXPECT_NE(empty.find("(spellings already known): \n"), std::string::npos);
}

}  // namespace
}  // namespace sayloom::NightlyReview
