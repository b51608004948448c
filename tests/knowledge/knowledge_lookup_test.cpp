/*
 * Checks the read-only queries on the knowledge store and its items: listing a category's items,
 * finding a category from typed text, filtering items for memory search, ranking by title hits,
 * and cutting text snippets around a hit. The cases pin down the exact matching rules: which
 * comparisons ignore case, what whitespace is trimmed, which bounds are inclusive, and how lengths
 * count user-perceived characters.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "knowledge/Knowledge.h"
#include "support/KnowledgeSamples.h"

namespace sayloom {
namespace {

using Knowledge::Item;
using Knowledge::Store;
using test::sampleItem;
using test::utc;

// Item ids in order, so a whole result list compares in one assertion.
std::vector<std::string> ids(const std::vector<Item>& items) {
  std::vector<std::string> out;
  for (const auto& item : items) out.push_back(item.id);
  return out;
}

TEST(KnowledgeLookupTest, ItemsOfACategoryNewestFirstAndStable) {
  Store store = Store::defaults(false);
  store.items = {sampleItem("a", "ideas", utc("2025-01-01T00:00:00Z")),
                 sampleItem("b", "sales", utc("2025-05-01T00:00:00Z")),
                 sampleItem("c", "ideas", utc("2025-03-01T00:00:00Z")),
                 sampleItem("d", "ideas", utc("2025-01-01T00:00:00Z")),
                 sampleItem("e", "Ideas", utc("2025-09-01T00:00:00Z"))};
  // Only exact, case-sensitive id matches are listed, so "e", filed under "Ideas", is left out.
  // The newest lastSeen comes first, and a and d, seen at the same time, keep their store order.
  EXPECT_EQ(ids(store.itemsInCategory("ideas")), (std::vector<std::string>{"c", "a", "d"}));
  // A category with no items and an unknown id both give an empty list.
  EXPECT_TRUE(store.itemsInCategory("decisions").empty());
  EXPECT_TRUE(store.itemsInCategory("nowhere").empty());
}

TEST(KnowledgeLookupTest, CategoryForText) {
  const Store store = Store::defaults(false);
  // Each text is tried first as an exact, untrimmed id. It is then compared with category names
  // ignoring case, after trimming spaces, tabs and the ideographic space. Line breaks are not
  // trimmed, and partial names do not match.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"Sales", std::nullopt},             // ids are case-sensitive, names are not prefixes
      {"sales", "sales"},                  // by id
      {"sales & pricing", "sales"},        // by name, any case
      {" \tSALES & PRICING\u3000", "sales"},  // spaces and tabs trimmed for names
      {" ideas", "ideas"},                 // not by id (compared untrimmed) but by the name "Ideas"
      {" sales", std::nullopt},            // no id match untrimmed, no name "sales"
      {"ideas", "ideas"},
      {"Ideas\n", std::nullopt},           // line breaks are not trimmed
      {"pricing", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    const auto found = store.categoryMatching(text);
    EXPECT_EQ(found ? std::optional(found->id) : std::nullopt, expected) << '"' << text << '"';
  }
}

Item mailSlackItem() {
  Item item = sampleItem("m", "clients", utc("2025-03-10T00:00:00Z"));
  item.title = "Q3 Budget review";
  item.takeaway = "ACME wants the numbers early.";
  item.notes = {"Call Dana about the Forecast"};
  // Two examples with different sources and dates, so the app and time filters can pass on one
  // example and fail on the other.
  item.examples = {{.quote = "send the deck", .date = utc("2025-03-01T00:00:00Z"), .source = "Mail", .bundleID = {}},
                   {.quote = "ping finance", .date = utc("2025-03-05T00:00:00Z"), .source = "Slack", .bundleID = {}}};
  return item;
}

TEST(KnowledgeLookupTest, MemorySearchFilter) {
  const Item item = mailSlackItem();
  const auto none = std::optional<Knowledge::TimePoint>{};
  const auto at = [](const char* iso) { return std::optional(utc(iso)); };
  struct Case {
    std::vector<std::string> words;
    std::optional<std::string> app;
    std::optional<Knowledge::TimePoint> since, until;
    bool expected;
    const char* why;
  };
  // Every word must occur, ignoring case, in the title, takeaway, notes or example quotes. The app
  // filter is a case-insensitive substring of an example's source, and since and until are
  // inclusive. All example filters must hold for one example: "mail" with since March 2 fails
  // because the Mail example is dated March 1.
  const std::vector<Case> cases = {
      {{}, {}, none, none, true, "no condition"},
      {{"forecast"}, {}, none, none, true, "word only in a note"},
      {{"deck", "acme"}, {}, none, none, true, "quote and takeaway"},
      {{"budget", "nothing"}, {}, none, none, false, "every word must occur"},
      {{"budget"}, "mail", none, none, true, "source matched ignoring case"},
      {{"budget"}, "SLA", none, none, true, "source substring"},
      {{"budget"}, "notes", none, none, false, "no example from Notes"},
      {{}, {}, at("2025-03-05T00:00:00Z"), none, true, "since is inclusive"},
      {{}, {}, at("2025-03-06T00:00:00Z"), none, false, "since after every example"},
      {{}, {}, none, at("2025-02-28T00:00:00Z"), false, "until before every example"},
      {{}, {}, none, at("2025-03-01T00:00:00Z"), true, "until is inclusive"},
      {{}, "mail", at("2025-03-02T00:00:00Z"), none, false, "one example must pass every filter"},
      {{}, "slack", at("2025-03-02T00:00:00Z"), at("2025-03-31T00:00:00Z"), true, "all filters on one example"},
  };
  for (const auto& c : cases) EXPECT_EQ(item.matches(c.words, c.app, c.since, c.until), c.expected) << c.why;

  // Without examples, word search still passes, but any app or date filter fails because no
  // example can satisfy it.
  Item bare = item;
  bare.examples.clear();
  EXPECT_TRUE(bare.matches({"forecast"}, {}, none, none));
  EXPECT_FALSE(bare.matches({}, "mail", none, none));
  EXPECT_FALSE(bare.matches({}, {}, none, at("2030-01-01T00:00:00Z")));
}

TEST(KnowledgeLookupTest, ScoreThenLastSeen) {
  Item both = sampleItem("both", "x", utc("2025-01-01T00:00:00Z"));
  both.title = "Q3 budget review";
  Item one = sampleItem("one", "x", utc("2025-06-01T00:00:00Z"));
  one.title = "Budget";
  Item oneNewer = sampleItem("oneNewer", "x", utc("2025-07-01T00:00:00Z"));
  // Each distinct word scores at most once, however often it appears.
  oneNewer.title = "budget budget budget";  // a word counts once
  Item zero = sampleItem("zero", "x", utc("2025-12-01T00:00:00Z"));
  zero.title = "Forecast";
  const std::vector<std::string> words{"budget", "q3"};
  EXPECT_EQ(both.titleHits(words), 2);
  EXPECT_EQ(one.titleHits(words), 1);
  EXPECT_EQ(oneNewer.titleHits(words), 1);
  EXPECT_EQ(zero.titleHits(words), 0);

  std::vector<Item> hits{zero, one, both, oneNewer};
  // Sorted by hit count descending, then newest lastSeen first: oneNewer and one both score 1, and
  // oneNewer, seen in July, comes before one from June.
  std::sort(hits.begin(), hits.end(),
            Knowledge::rankHits::byScoreThenLastSeen([&](const Item& i) { return i.titleHits(words); }));
  EXPECT_EQ(ids(hits), (std::vector<std::string>{"both", "oneNewer", "one", "zero"}));
}

std::string repeat(const std::string& s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

TEST(KnowledgeLookupTest, Snippets) {
  const std::string ellipsis = "…";
  // Short texts come back whole, line feeds as spaces.
  const std::string hundred = repeat("a", 49) + "\n" + repeat("b", 50);
  EXPECT_EQ(Knowledge::snippet(hundred, {"zzz"}, 80), repeat("a", 49) + " " + repeat("b", 50));
  EXPECT_EQ(Knowledge::snippet(repeat("x", 160), {"q"}, 80), repeat("x", 160));

  // A hit in the middle: 80 characters on each side, cut on both ends.
  const std::string middle = repeat("x", 500) + "Budget" + repeat("y", 494);
  // The hit at character 500 is kept with 80 characters on each side, and an ellipsis marks each
  // cut end.
  EXPECT_EQ(Knowledge::snippet(middle, {"budget"}, 80), ellipsis + repeat("x", 80) + "Budget" + repeat("y", 80) + ellipsis);

  // A hit near the start: no leading ellipsis.
  const std::string early = repeat("x", 10) + "budget" + repeat("y", 984);
  // Only 10 characters precede the hit, fewer than the radius, so the snippet starts at the text's
  // beginning without an ellipsis.
  EXPECT_EQ(Knowledge::snippet(early, {"budget"}, 80), repeat("x", 10) + "budget" + repeat("y", 80) + ellipsis);

  // A hit near the end: no trailing ellipsis.
  const std::string late = repeat("x", 990) + "budget" + repeat("y", 4);
  EXPECT_EQ(Knowledge::snippet(late, {"budget"}, 80), ellipsis + repeat("x", 80) + "budget" + repeat("y", 4));

  // No hit: the first 160 characters.
  EXPECT_EQ(Knowledge::snippet(middle, {"forecast"}, 80), repeat("x", 160) + ellipsis);

  // The earliest hit of any word wins; characters are user-perceived ones.
  const std::string mixed = repeat("語", 300) + "Q3" + repeat("👍🏽", 100) + "budget" + repeat("é", 300);
  // "Q3", at character 300, comes before "budget", so it anchors the snippet. The five 語 before it
  // and five skin-toned emoji after it show that the radius counts user-perceived characters,
  // though each emoji is two code points.
  EXPECT_EQ(Knowledge::snippet(mixed, {"budget", "q3"}, 5), ellipsis + repeat("語", 5) + "Q3" + repeat("👍🏽", 5) + ellipsis);
  // A radius of zero keeps only the matched word.
  EXPECT_EQ(Knowledge::snippet(mixed, {"budget"}, 0), ellipsis + "budget" + ellipsis);
}

}  // namespace
}  // namespace sayloom
