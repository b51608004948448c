// Reading the model's answers: finding the JSON object in chatty replies,
// lenient numbers, the day review's terms, fixes and memory, and the audit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "review/NightlyReviewAnswer.h"

namespace sayloom::NightlyReview {
namespace {

using nlohmann::json;

// Each reply must yield the first object that parses and has one of the given keys holding a list
// of objects. The object inside the think tags is passed over even though it would match. An outer
// object without such a key gives way to the one nested in it. Braces and escaped quotes inside
// strings do not end the object.
TEST(ReviewReplyTest, FindsTheObjectInChattyReplies) {
  struct Case {
    const char* name;
    std::string reply;
    std::optional<json> expected;
  };
  const std::vector<Case> cases = {
      {"reasoning with braces, prose and a fence",
       "<think>I could answer {\"terms\": []} but\nlet me {think}</think>Sure! Here it is:\n```json\n"
       "{\"terms\": [], \"fixes\": [{\"id\": 1}]}\n```\nHope that helps {.}",
       json::parse(R"({"terms":[],"fixes":[{"id":1}]})")},
      {"object nested in a rejected one", R"(x {"answer": {"terms": []}, "note": 1})", json::parse(R"({"terms":[]})")},
      {"brace and escaped quote inside strings",
       R"({"fixes": [{"sent": "a } b", "fixed": "say \"}\" {"}], "terms": "x"})",
       json::parse(R"({"fixes":[{"sent":"a } b","fixed":"say \"}\" {"}],"terms":"x"})")},
      {"list of numbers is not a list of objects", R"({"terms": [1, 2]})", std::nullopt},
      {"unbalanced, then a good one", R"({"terms": [ {"terms": []})", json::parse(R"({"terms":[]})")},
      {"not JSON inside the braces", "{terms: []}", std::nullopt},
      {"no braces", "I found nothing.", std::nullopt},
      {"brace with a combining mark is no brace", "{\u0301\"terms\": []}", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(jsonObject(c.reply, {"terms", "fixes"}), c.expected) << c.name;
  }
  // An empty key list accepts no object, not even a well-formed one.
  EXPECT_FALSE(jsonObject(R"({"terms": []})", {}));
}

TEST(ReviewReplyTest, ReadsNumbersLeniently) {
  struct Case {
    json value;
    std::optional<double> number;
    std::optional<std::int64_t> id;
  };
  const std::vector<Case> cases = {
      {1, 1.0, 1},
      {"2", 2.0, 2},
      {2.0, 2.0, 2},
      {2.5, 2.5, std::nullopt},
      {true, std::nullopt, std::nullopt},
      {0, 0.0, std::nullopt},
      {100000, 100000.0, 100000},
      {100001, 100001.0, std::nullopt},
      {" \t0.9 ", 0.9, std::nullopt},
      {"+3", 3.0, 3},
      {"1e2", 100.0, 100},
      {".5", 0.5, std::nullopt},
      {"-1.", -1.0, std::nullopt},
      {"1e", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"0x10", std::nullopt, std::nullopt},
      {"inf", std::nullopt, std::nullopt},
      {"1e999", std::nullopt, std::nullopt},
      {"3 apples", std::nullopt, std::nullopt},
      {1e300, 1e300, std::nullopt},
      {nullptr, std::nullopt, std::nullopt},
      {json::array({1}), std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(doubleFrom(&c.value), c.number) << c.value.dump();
    EXPECT_EQ(entryID(&c.value), c.id) << c.value.dump();
  }
  // A null pointer, standing for a missing field, also gives no number.
  EXPECT_FALSE(doubleFrom(nullptr));
}

// Malformed fields are dropped or defaulted rather than failing the answer. A term's heard text is
// trimmed, and invalid ids vanish while the repeated 2 stays. An ids value that is not a list
// becomes empty, a boolean confidence becomes 0 and a numeric reason becomes empty.
TEST(ReviewAnswerTest, ReadsTermsFixesAndMemory) {
  const auto answer = parseAnswer(R"(Here: {"terms": [
      {"heard": " 米瑞拉\t", "written": "Mirela", "ids": [1, "2", 2.0, 2.5, true, 0, 100001], "confidence": "0.9", "reason": "name"},
      {"heard": "sale force", "written": " sale force ", "ids": [1], "confidence": 1},
      {"heard": "kube", "written": "Kube", "ids": 3, "confidence": true, "reason": 7},
      {"heard": 5, "written": "x"},
      {}],
    "fixes": [
      {"id": "1", "sent": "白子很好", "fixed": "孩子很好", "reason": "homophone"},
      {"id": 2, "sent": "same", "fixed": "same"},
      {"id": 0, "sent": "a", "fixed": "b"},
      {"id": 2, "sent": " a", "fixed": "a"}],
    "memory": {"profile": "  Talks about Mirela. ", "terms": ["MIRELA", "米瑞拉", "Sayloom", 3]}})");
  ASSERT_TRUE(answer);
  // Two of the five terms remain. The fourth has a number for heard, the fifth has no fields, and
  // the second's written text, once trimmed, is just its heard text.
  ASSERT_EQ(answer->terms.size(), 2u);
  EXPECT_EQ(answer->terms[0], (Term{"米瑞拉", "Mirela", {1, 2, 2}, 0.9, "name"}));
  EXPECT_EQ(answer->terms[1], (Term{"kube", "Kube", {}, 0, ""}));
  // The unchanged fix and the one with id 0 are left out, while the string id "1" is read as 1.
  ASSERT_EQ(answer->fixes.size(), 2u);
  EXPECT_EQ(answer->fixes[0], (Fix{1, "白子很好", "孩子很好", "homophone"}));
  EXPECT_EQ(answer->fixes[1], (Fix{2, " a", "a", ""}));  // fixes are not trimmed
  // The memory's terms are not all texts: none are taken.
  EXPECT_EQ(answer->memory, (Memory{"Talks about Mirela.", {}}));
}

// A single non-object item in terms empties terms, while the valid fixes survive.
TEST(ReviewAnswerTest, OneBadListEmptiesOnlyThatList) {
  const auto answer = parseAnswer(R"({"terms": [{"heard": "a", "written": "b"}, 5],
      "fixes": [{"id": 1, "sent": "x", "fixed": "y"}]})");
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->terms.empty());
  EXPECT_EQ(answer->fixes.size(), 1u);
  // An answer without a memory object gives no memory at all, not an empty one.
  EXPECT_FALSE(answer->memory);

  // A misheard form never enters the memory, whatever its case.
  const auto withMemory = parseAnswer(R"({"terms": [{"heard": "Sale Force", "written": "Salesforce"}],
      "memory": {"profile": 3, "terms": ["sale force", "Salesforce", "salesforce"]}})");
  ASSERT_TRUE(withMemory);
  // The numeric profile reads as empty. "sale force" matches the heard "Sale Force" regardless of
  // case, and of the two spellings of Salesforce only the first is kept.
  EXPECT_EQ(withMemory->memory, (Memory{"", {"Salesforce"}}));

  EXPECT_FALSE(parseAnswer("no JSON here"));
  // An object with only memory has neither terms nor fixes, so no answer is found.
  EXPECT_FALSE(parseAnswer(R"({"memory": {"profile": "p", "terms": ["Mirela"]}})"));
}

TEST(ReviewAuditAnswerTest, ReadsRemovalsAndDroppedTerms) {
  const std::string reply = R"(<think>{"remove": [{"id": 9}]}</think>{"remove": [
      {"id": 3, "reason": "garbled"}, {"id": "3", "reason": "again"}, {"id": 400}, {"id": 1}],
      "drop_terms": ["SAYLOOM", "nobody"]})";
  // Ids count rows from 1 up to the given 300. So 3 becomes index 2, the repeated "3" is ignored,
  // 400 is out of range and 1 becomes 0 with no reason. The id 9 in the think block is not read.
  EXPECT_EQ(removals(reply, 300), (std::vector<AuditRemoval>{{2, "garbled"}, {0, ""}}));
  // A dropped term matches known terms regardless of case and returns every known spelling it
  // matches, while a name not among them is ignored.
  EXPECT_EQ(droppedTerms(reply, {"Mirela", "Sayloom", "sayloom"}), (std::vector<std::string>{"Sayloom", "sayloom"}));

  // Without a "remove" list the whole answer is ignored, its dropped terms too.
  EXPECT_TRUE(droppedTerms(R"({"drop_terms": ["Mirela"]})", {"Mirela"}).empty());
  EXPECT_TRUE(removals("nothing", 3).empty());
  // One non-text item in drop_terms empties the whole list.
  EXPECT_TRUE(droppedTerms(R"({"remove": [], "drop_terms": ["Mirela", 1]})", {"Mirela"}).empty());
}

}  // namespace
}  // namespace sayloom::NightlyReview
