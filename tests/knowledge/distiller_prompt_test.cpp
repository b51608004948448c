// The distiller's prompt byte for byte, the known items it shows, and
// reading the model's operations.
#include "knowledge/KnowledgeDistiller.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "support/KnowledgeSamples.h"
#include "support/LocalTimeZone.h"

namespace sayloom {
namespace {

using namespace std::chrono_literals;
using namespace KnowledgeDistiller;
using test::utc;

// Held in a namespace-scope constant so the zone is set to UTC before any test runs. This keeps
// the dates written into the prompt fixed.
const bool zoneSet = test::useLocalTimeZone("UTC");

// Reads the named golden file whole, in binary mode so line endings compare byte for byte.
std::string golden(const std::string& name) {
  std::ifstream in(std::string(SAYLOOM_KNOWLEDGE_GOLDEN_DIR) + "/" + name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The inputs cover the tricky parts of the prompt: a slash in a category's about, a Chinese about,
// quotes, a URL, an embedded newline, and both a dictation and a meeting source.
TEST(DistillerPrompt, MatchesTheGoldenText) {
  Knowledge::Store store;
  store.categories = {{"sales", "Sales", "Selling and pricing / quotes"}, {"ideas", "Ideas", "想法"}};
  Knowledge::Item item = test::sampleItem("a1b2c3d4", "sales", utc("2025-02-20T10:00:00Z"));
  item.title = "First-order discount";
  item.takeaway =
      "Give a 5% discount on the first order only when the client pays upfront, never on repeat orders without a "
      "contract. Extra words here.";
  store.items = {item};
  const std::vector<Source> batch = {
      {.time = utc("2025-03-01T09:00:00Z"), .label = "Mail",
       .text = "Told Anna: 5% off the \"first\" order, see https://x.io/a", .origin = MacOrigin{},
       .bundleID = "com.mail", .kind = "dictation"},
      {.time = utc("2025-02-28T15:00:00Z"), .label = "Meeting: Weekly sync",
       .text = "客户王总 wants delivery by May\nline two",
       .origin = MeetingOrigin{"2025-02-28 1500 Weekly sync.md", utc("2025-02-28T16:00:00Z"), 0, 1},
       .bundleID = {}, .kind = "meeting"},
  };
  // The third argument is the list of known items to show, and the last is the run's time.
  EXPECT_EQ(prompt(batch, store, store.items, utc("2025-03-01T23:00:00Z")), golden("distiller_prompt.txt"));
}

// Up to the limit, all items are shown, newest first. Past the limit, only items sharing tokens
// with the text are shown, ranked by the number of shared tokens.
TEST(DistillerKnownItems, AllUpToTheLimitElseOnlySharedTokens) {
  std::vector<Knowledge::Item> items;
  for (int i = 0; i < 20; ++i)
    items.push_back(test::sampleItem("i" + std::to_string(i), "sales", utc("2025-03-01T00:00:00Z") + i * 1h));
  const auto all = knownItems(items, "nothing in common", 20);
  ASSERT_EQ(all.size(), 20u);
  EXPECT_EQ(all.front().id, "i19");  // newest first
  items.push_back(test::sampleItem("i20", "sales", utc("2025-02-01T00:00:00Z")));
  // With 21 items and the limit at 20, none shares a token with the text, so none is shown.
  EXPECT_TRUE(knownItems(items, "nothing in common", 20).empty());
  items[3].title = "Pricing rules";
  items[5].title = "Pricing rules for retail";
  items[5].takeaway = "retail";
  const auto picked = knownItems(items, "retail pricing rules", 20);
  ASSERT_EQ(picked.size(), 2u);
  EXPECT_EQ(picked[0].id, "i5");  // three shared tokens beat two
  EXPECT_EQ(picked[1].id, "i3");
}

// The parser ignores leading chatter and the think block and reads the fenced JSON. It trims and
// case-folds "Add ", turns the string numbers "2" and "0.8" into numbers, and drops the unknown
// "merge".
TEST(DistillerOps, ReadsOperationsLeniently) {
  const std::string reply = R"(Sure! <think>{"ops": "no"}</think>
```json
{"ops": [
 {"op": "Add ", "category": " sales ", "title": "T", "takeaway": "K", "entry": "2", "quote": "q", "confidence": "0.8",
  "new_category": {"name": " Travel ", "about": 3}},
 {"op": "merge", "entry": 1},
 {"op": "enrich", "item": "x", "entry": 2.5, "note": 7},
 {"op": "revise", "entry": 200000, "new_category": "Travel"},
 {"op": "skip", "entry": 0}]}
```)";
  const auto parsed = ops(reply);
  ASSERT_TRUE(parsed);
  ASSERT_EQ(parsed->size(), 4u);
  const Op& add = (*parsed)[0];
  EXPECT_EQ(add.kind, Op::Kind::add);
  EXPECT_EQ(add.category, "sales");
  EXPECT_EQ(add.entry, 2);
  EXPECT_DOUBLE_EQ(add.confidence, 0.8);
  EXPECT_EQ(add.newName, "Travel");
  EXPECT_EQ(add.newAbout, "");
  // Index 1 is the enrich op. Its entry 2.5 and note 7 have the wrong types and fall back to 0 and
  // "". Its missing confidence defaults to 0.
  EXPECT_EQ((*parsed)[1].kind, Op::Kind::enrich);
  EXPECT_EQ((*parsed)[1].entry, 0);
  EXPECT_EQ((*parsed)[1].note, "");
  EXPECT_EQ((*parsed)[1].confidence, 0);
  // Index 2 is the revise op. Entry 200000 reads as 0, and a `new_category` given as a string
  // yields no name.
  EXPECT_EQ((*parsed)[2].entry, 0);
  EXPECT_EQ((*parsed)[2].newName, "");
  EXPECT_EQ((*parsed)[3].kind, Op::Kind::skip);

  // An empty array is a valid, empty result. No JSON at all, or JSON without "ops", gives no
  // result.
  EXPECT_EQ(ops(R"({"ops": []})"), std::vector<Op>{});
  EXPECT_FALSE(ops("I could not find anything."));
  EXPECT_FALSE(ops(R"({"terms": []})"));
}

// Every category object has an `items` count, and a category without items reports 0 rather than
// leaving the key out.
TEST(DistillerPrompt, CategoryObjectCountsItemsZeroIncluded) {
  Knowledge::Store store = Knowledge::Store::defaults(false);
  store.items = {test::sampleItem("a", store.categories[0].id, utc("2025-03-01T00:00:00Z"))};
  EXPECT_EQ(categoryObject(store.categories[0], store)["items"], 1);
  EXPECT_EQ(categoryObject(store.categories[1], store)["items"], 0);
}

}  // namespace
}  // namespace sayloom
