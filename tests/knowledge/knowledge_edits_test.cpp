/*
 * Checks the knowledge store's editing operations: renaming, merging and deleting categories,
 * deleting items, stripping examples from excluded applications and capping each category's size.
 * Each test builds a store from Store::defaults(false) plus sample items. It then compares the
 * whole store with an expected copy, so an edit that touches more than intended fails the equality
 * check. Refused edits must return false and leave the store equal to a copy taken before the
 * call.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "knowledge/Knowledge.h"
#include "support/KnowledgeSamples.h"

namespace sayloom {
namespace {

using namespace std::chrono_literals;
using Knowledge::Item;
using Knowledge::Store;
using test::sampleItem;
using test::utc;

// Concatenates n copies of s, giving names and texts of exact character counts; n of zero gives an
// empty string.
std::string repeat(const std::string& s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

TEST(KnowledgeEditsTest, Rename) {
  // One rename attempt: the category id, the requested name, and the name expected to be stored
  // afterwards.
  struct Case {
    std::string id, name;
    std::optional<std::string> stored;  // nullopt: refused
  };
  // The first name is 23 "語" plus one skin-toned emoji that counts as a single character, 24 in
  // all, and is accepted. Twenty-five ASCII letters are refused, so the limit counts
  // user-perceived characters, not bytes. Surrounding whitespace is trimmed, and a name that trims
  // to nothing is refused.
  const std::vector<Case> cases = {
      {"ideas", repeat("語", 23) + "👍🏽", repeat("語", 23) + "👍🏽"},  // 24 characters
      {"ideas", repeat("a", 25), std::nullopt},
      {"ideas", "   ", std::nullopt},
      {"ideas", "\n\t", std::nullopt},
      {"ideas", " Leads ", "Leads"},
      {"missing", "Leads", std::nullopt},
      {"clients", "clients & people", "clients & people"},  // its own name in another case
      {"clients", "CLIENTS & PEOPLE", "CLIENTS & PEOPLE"},
      {"sales", "clients & people", std::nullopt},          // another category's name in any case
      {"sales", "DECISIONS", std::nullopt},
  };
  for (const auto& c : cases) {
    // A fresh store for each case, so one accepted rename cannot affect the next case's
    // duplicate-name check.
    Store store = Store::defaults(false);
    store.items = {sampleItem("i", c.id, utc("2025-01-01T00:00:00Z"))};
    const Store before = store;
    EXPECT_EQ(store.rename(c.id, c.name), c.stored.has_value()) << c.id << " -> " << c.name;
    if (!c.stored) {
      EXPECT_EQ(store, before) << c.name;
      continue;
    }
    // On success only the renamed category's name may differ; items and all other categories must
    // be unchanged.
    Store expected = before;
    for (auto& category : expected.categories)
      if (category.id == c.id) category.name = *c.stored;
    EXPECT_EQ(store, expected) << c.name;
  }
}

TEST(KnowledgeEditsTest, MergeRelabelsItemsAndDropsTheCategory) {
  Store store = Store::defaults(false);
  store.items = {sampleItem("a", "ideas", utc("2025-01-01T00:00:00Z")),
                 sampleItem("b", "decisions", utc("2025-01-02T00:00:00Z")),
                 sampleItem("c", "ideas", utc("2025-01-03T00:00:00Z"))};
  // Giving item c the title of item b checks that merging relabels items without folding
  // same-titled ones together, so all three survive.
  store.items[2].title = store.items[1].title;  // equal titles are not combined

  // Merging a category into itself, into an unknown id, or from an unknown id is refused and must
  // leave the store unchanged.
  for (const auto& [from, into] : std::vector<std::pair<std::string, std::string>>{
           {"ideas", "ideas"}, {"ideas", "missing"}, {"missing", "ideas"}}) {
    Store copy = store;
    EXPECT_FALSE(copy.merge(from, into)) << from << " -> " << into;
    EXPECT_EQ(copy, store);
  }

  // After the merge the seven defaults drop to six, and items a and c now belong to decisions
  // while keeping their places in store order.
  ASSERT_TRUE(store.merge("ideas", "decisions"));
  ASSERT_EQ(store.categories.size(), 6u);
  EXPECT_EQ(store.categories.back().id, "knowhow");
  ASSERT_EQ(store.items.size(), 3u);
  for (const auto& item : store.items) EXPECT_EQ(item.category, "decisions") << item.id;
  EXPECT_EQ(store.items[0].id, "a");
  EXPECT_EQ(store.items[2].id, "c");
}

TEST(KnowledgeEditsTest, DeleteCategoryAndItem) {
  Store store = Store::defaults(false);
  store.items = {sampleItem("a", "ideas", utc("2025-01-01T00:00:00Z")),
                 sampleItem("b", "sales", utc("2025-01-02T00:00:00Z")),
                 sampleItem("c", "ideas", utc("2025-01-03T00:00:00Z")),
                 sampleItem("d", "orphan", utc("2025-01-03T00:00:00Z"))};
  // Deleting a category removes it and every item filed under it: a and c go, leaving b and d.
  store.deleteCategory("ideas");
  EXPECT_EQ(store.categories.size(), 6u);
  ASSERT_EQ(store.items.size(), 2u);
  EXPECT_EQ(store.items[0].id, "b");

  store.deleteCategory("orphan");  // no such category: only its items go
  EXPECT_EQ(store.categories.size(), 6u);
  ASSERT_EQ(store.items.size(), 1u);

  // Deleting an unknown item id changes nothing.
  const Store before = store;
  store.deleteItem("nothing");
  EXPECT_EQ(store, before);
  store.deleteItem("b");
  EXPECT_TRUE(store.items.empty());
}

// Builds an example dated at a fixed time; the source reads "app" when a bundle id is given and
// "iPhone journal" otherwise.
Knowledge::Example example(const std::string& quote, std::optional<std::string> bundleID) {
  return {.quote = quote, .date = utc("2025-01-01T00:00:00Z"), .source = bundleID ? "app" : "iPhone journal",
          .bundleID = std::move(bundleID)};
}

TEST(KnowledgeEditsTest, ExcludedApplicationsLeaveNoTrace) {
  Store store = Store::defaults(false);
  Item mixed = sampleItem("mixed", "sales", utc("2025-01-01T00:00:00Z"));
  mixed.examples = {example("one", "com.tinyspeck.chatlyio"),  // the excluded app's family
                    example("two", std::nullopt),
                    example("three", "COM.TINYSPECK.SLACKMACGAP")};  // letter case differs
  Item only = sampleItem("only", "sales", utc("2025-01-02T00:00:00Z"));
  only.examples = {example("four", "com.tinyspeck.slackmacgap")};
  Item bare = sampleItem("bare", "sales", utc("2025-01-03T00:00:00Z"));
  Item other = sampleItem("other", "sales", utc("2025-01-04T00:00:00Z"));
  other.examples = {example("five", "com.apple.mail")};
  store.items = {mixed, only, bare, other};

  // Expected: mixed keeps only "two", its example without a bundle id, and keeps its mention
  // count. The item "only" loses its sole example and is removed whole. The items "bare", which
  // has no examples, and "other" are untouched and keep their order.
  store.removeExcludedApps(std::vector<std::string>{"com.tinyspeck.slackmacgap"});

  ASSERT_EQ(store.items.size(), 3u);
  EXPECT_EQ(store.items[0].id, "mixed");
  ASSERT_EQ(store.items[0].examples.size(), 1u);
  EXPECT_EQ(store.items[0].examples[0].quote, "two");
  EXPECT_EQ(store.items[0].mentions, mixed.mentions);
  EXPECT_EQ(store.items[1], bare);
  EXPECT_EQ(store.items[2], other);
}

TEST(KnowledgeEditsTest, CapKeepsProtectedAndNewest) {
  const auto base = utc("2025-01-01T00:00:00Z");
  // Adds count items named category0, category1 and so on, with lastSeen one hour apart, so a
  // higher suffix is newer.
  const auto fill = [&](Store& store, const std::string& category, int count) {
    for (int i = 0; i < count; ++i)
      store.items.push_back(sampleItem(category + std::to_string(i), category, base + std::chrono::hours(i)));
  };

  // 151 in one category: the oldest goes; other categories are left alone.
  Store store = Store::defaults(false);
  fill(store, "ideas", 151);
  fill(store, "sales", 150);
  // With no protected ids, each category is trimmed to 150 by removing its oldest items: ideas
  // loses ideas0, and sales, at exactly 150, keeps all of its items.
  store.capCategories({});
  EXPECT_EQ(store.itemsInCategory("ideas").size(), 150u);
  EXPECT_EQ(store.itemsInCategory("sales").size(), 150u);
  EXPECT_EQ(std::count_if(store.items.begin(), store.items.end(), [](const Item& i) { return i.id == "ideas0"; }), 0);
  EXPECT_EQ(store.items.front().id, "ideas1");  // store order kept

  // A protected oldest item stays; the oldest unprotected one goes instead.
  store = Store::defaults(false);
  fill(store, "ideas", 151);
  // Because ideas0 is protected, the oldest unprotected item, ideas1, is removed instead, and
  // ideas0 stays first.
  store.capCategories({"ideas0"});
  EXPECT_EQ(store.items.front().id, "ideas0");
  EXPECT_EQ(store.items[1].id, "ideas2");

  // 160 with 155 protected: the 155 stay and none of the others.
  store = Store::defaults(false);
  fill(store, "ideas", 160);
  std::set<std::string> keep;
  for (int i = 0; i < 155; ++i) keep.insert("ideas" + std::to_string(i));
  // Protected items stay even past the cap. All five unprotected items go, because the 155
  // protected ones already exceed 150.
  store.capCategories(keep);
  ASSERT_EQ(store.items.size(), 155u);
  for (const auto& item : store.items) EXPECT_EQ(keep.count(item.id), 1u) << item.id;
}

}  // namespace
}  // namespace sayloom
