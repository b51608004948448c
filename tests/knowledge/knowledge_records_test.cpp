/*
 * Checks how categories and items become named byte records: one index document and, for each
 * category, an items JSON and a Markdown page, shortened under a size cap by dropping the oldest
 * items. It also reads an index and per-category item records back into a store, and merges
 * another device's items and categories into a local store. The Berlin zone is set at load so that
 * day texts on pages are fixed. Several tests compare the output of Knowledge::records against
 * step-by-step rebuilds made with itemsData, markdownPage and itemsInCategory, so those helpers
 * define the expected bytes.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "knowledge/Knowledge.h"
#include "knowledge/KnowledgeRecords.h"
#include "support/KnowledgeSamples.h"
#include "support/LocalTimeZone.h"

namespace sayloom {
namespace {

using namespace std::chrono_literals;
using Knowledge::Category;
using Knowledge::Item;
using Knowledge::Store;
using test::sampleItem;
using test::utc;

const bool zoneSet = test::useLocalTimeZone("Europe/Berlin");

// The cap used by tests that expect nothing to be shortened.
constexpr std::size_t kCap = 900'000;

std::string text(const Bytes& bytes) { return stringOf(bytes); }

std::string repeat(const std::string& s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

// 15 is the index plus an items JSON and a page for each of the seven default categories.
TEST(KnowledgeRecordsTest, DefaultStoreGivesFifteenDocuments) {
  ASSERT_TRUE(zoneSet);
  const Store store = Store::defaults(false);
  const auto records = Knowledge::records(store.categories, store.items, false, std::nullopt, kCap);
  EXPECT_EQ(records.size(), 15u);
  ASSERT_TRUE(records.count("Knowledge.json"));
  for (const auto& category : store.categories) {
    // A category with no items writes its JSON as an empty array.
    EXPECT_EQ(text(records.at("Knowledge-" + category.id + ".json")), "[]") << category.id;
    const std::string page = text(records.at("Knowledge-" + category.id + ".md"));
    EXPECT_EQ(page, "# " + category.name + "\n\n0 items\n\nNothing here yet.\n");
  }
}

TEST(KnowledgeRecordsTest, IndexAndItemBytes) {
  const std::vector<Category> categories{{"knowhow", "Know-how / FAQ answers", "How it works."}};
  // Keys are written in sorted order and "/" is escaped as "\/"; owner appears only when one is
  // given.
  EXPECT_EQ(text(*Knowledge::indexData(1, std::nullopt, categories)),
            R"({"categories":[{"about":"How it works.","id":"knowhow","name":"Know-how \/ FAQ answers"}],"version":1})");
  EXPECT_EQ(text(*Knowledge::indexData(1, "mac-7", categories)),
            R"({"categories":[{"about":"How it works.","id":"knowhow","name":"Know-how \/ FAQ answers"}],"owner":"mac-7","version":1})");

  Item item = sampleItem("i1", "ideas", utc("2025-03-01T08:15:30Z") + 999ms);
  item.title = "A/B";
  item.takeaway = "t";
  item.notes = {"n"};
  item.firstSeen = utc("2025-01-01T00:00:00Z") + 500ms;
  item.mentions = 2;
  item.examples = {{.quote = "q", .date = utc("2025-03-01T08:15:30Z") + 750ms, .source = "Mail",
                    .bundleID = "com.apple.mail"},
                   {.quote = "r", .date = utc("2025-03-01T08:15:31Z"), .source = "iPhone", .bundleID = {}}};
  item.superseded = {{.takeaway = "old", .until = utc("2025-02-01T00:00:00Z"), .reason = "why"}};
  // Item dates are written in ISO form, so the 999, 500 and 750 ms fractions disappear. An absent
  // bundle ID is omitted, and keys are sorted at every level.
  EXPECT_EQ(text(*Knowledge::itemsData({item})),
            R"([{"category":"ideas","examples":[{"bundleID":"com.apple.mail","date":"2025-03-01T08:15:30Z",)"
            R"("quote":"q","source":"Mail"},{"date":"2025-03-01T08:15:31Z","quote":"r","source":"iPhone"}],)"
            R"("firstSeen":"2025-01-01T00:00:00Z","id":"i1","lastSeen":"2025-03-01T08:15:30Z","mentions":2,)"
            R"("notes":["n"],"superseded":[{"reason":"why","takeaway":"old","until":"2025-02-01T00:00:00Z"}],)"
            R"("takeaway":"t","title":"A\/B"}])");
}

// Five items of one category, newest first "e" .. "a", each with a long title or takeaway.
std::vector<Item> fiveItems(bool slashes) {
  std::vector<Item> items;
  for (int i = 0; i < 5; ++i) {
    // Item i is seen i hours after the start, so "e" is the newest.
    Item item = sampleItem(std::string(1, static_cast<char>('a' + i)), "ideas", utc("2025-01-01T00:00:00Z") + i * 1h);
    // A slash takes two bytes in JSON and one on a page.
    (slashes ? item.title : item.takeaway) = repeat(slashes ? "/" : "x", 1000);
    items.push_back(item);
  }
  // A sixth item in another category shows that cutting ideas does not affect sales.
  items.push_back(sampleItem("other", "sales", utc("2025-06-01T00:00:00Z")));
  return items;
}

// Returns the first n items of ideas in the order given by itemsInCategory, which the tests treat
// as newest first.
std::vector<Item> newest(const std::vector<Item>& items, std::size_t n) {
  Store store{.version = 1, .categories = {}, .items = items};
  auto own = store.itemsInCategory("ideas");
  own.resize(n);
  return own;
}

TEST(KnowledgeRecordsTest, SizeCapDropsTheOldestItems) {
  const std::vector<Category> categories{{"ideas", "Ideas", "x"}, {"sales", "Sales", "y"}};

  // The pages are large: the items document keeps three, the page is cut from the kept list.
  auto items = fiveItems(false);
  // The cap equals the size of three items' JSON, so three fit and a fourth would exceed it.
  std::size_t cap = Knowledge::itemsData(newest(items, 3))->size();  // three fit exactly
  auto records = Knowledge::records(categories, items, false, std::nullopt, cap);
  EXPECT_EQ(records.at("Knowledge-ideas.json"), *Knowledge::itemsData(newest(items, 3)));
  // The page of all five is over the cap, and cutting stops at two, the first count in the kept
  // list whose page fits.
  EXPECT_EQ(text(records.at("Knowledge-ideas.md")), categories[0].markdownPage(newest(items, 2), false));
  EXPECT_EQ(records.at("Knowledge-sales.json"), *Knowledge::itemsData({items.back()}));

  // The page fits though the JSON did not: it shows every item.
  items = fiveItems(true);
  cap = Knowledge::itemsData(newest(items, 3))->size();
  records = Knowledge::records(categories, items, false, std::nullopt, cap);
  EXPECT_EQ(records.at("Knowledge-ideas.json"), *Knowledge::itemsData(newest(items, 3)));
  EXPECT_EQ(text(records.at("Knowledge-ideas.md")), categories[0].markdownPage(items, false));
  EXPECT_NE(text(records.at("Knowledge-ideas.md")).find("5 items"), std::string::npos);

  // Nothing fits: the newest item stays in the items document. The page is
  // only cut while the kept list has two items or more, so here it keeps all.
  items = fiveItems(false);
  // With a cap of 100 no JSON fits, but shortening stops at one item. The page is only cut while
  // two or more are kept, so the single-item JSON comes with the full page.
  records = Knowledge::records(categories, items, false, std::nullopt, 100);
  EXPECT_EQ(records.at("Knowledge-ideas.json"), *Knowledge::itemsData(newest(items, 1)));
  EXPECT_EQ(text(records.at("Knowledge-ideas.md")), categories[0].markdownPage(items, false));
  // With two kept, a page over the cap goes down to the newest one.
  cap = Knowledge::itemsData(newest(items, 2))->size();
  records = Knowledge::records(categories, items, false, std::nullopt, cap);
  EXPECT_EQ(records.at("Knowledge-ideas.json"), *Knowledge::itemsData(newest(items, 2)));
  EXPECT_EQ(text(records.at("Knowledge-ideas.md")), categories[0].markdownPage(newest(items, 1), false));
}

// The shortening exactly as described: encode, drop the oldest, encode again.
std::pair<Bytes, std::string> shortenedLiterally(const Category& category, const std::vector<Item>& items,
                                                 std::size_t limit) {
  const Store store{.version = 1, .categories = {}, .items = items};
  std::vector<Item> kept = store.itemsInCategory(category.id);
  while (kept.size() >= 2 && Knowledge::itemsData(kept)->size() > limit) kept.pop_back();
  // The JSON is encoded from the list as the first loop left it.
  const Bytes json = *Knowledge::itemsData(kept);
  // The page starts from all items, and only after the first drop is it rebuilt from the kept
  // list. It therefore shows either every item or fewer than the JSON keeps.
  std::string page = category.markdownPage(items, false);
  // This pops from the list the JSON loop already shortened; in the cap-100 case one item is kept,
  // so the loop never runs and the page keeps all five.
  while (page.size() > limit && kept.size() >= 2) {
    kept.pop_back();
    page = category.markdownPage(kept, false);
  }
  return {json, page};
}

TEST(KnowledgeRecordsTest, ShorteningMatchesTheStepByStepRule) {
  const Category ideas{"ideas", "Ideas", "x"};
  std::vector<Item> mixed = fiveItems(false);
  const auto slashes = fiveItems(true);
  // Adds the four slash items but not the second sales item, mixing large-page and large-JSON
  // items in one category.
  mixed.insert(mixed.end(), slashes.begin(), slashes.end() - 1);
  // Renames the items because both lists reused the ids "a" to "e".
  for (std::size_t i = 0; i < mixed.size(); ++i) mixed[i].id = "m" + std::to_string(i);
  // Two items with equal lastSeen check that ties keep their store order in both versions.
  mixed[3].lastSeen = mixed[7].lastSeen;  // equal dates keep store order
  // Sweeps limits from 0 upward so that the cut points of both loops are crossed.
  for (std::size_t limit = 0; limit <= 16'000; limit += 250) {
    const auto records = Knowledge::records({ideas}, mixed, false, std::nullopt, limit);
    const auto [json, page] = shortenedLiterally(ideas, mixed, limit);
    EXPECT_EQ(records.at("Knowledge-ideas.json"), json) << limit;
    EXPECT_EQ(text(records.at("Knowledge-ideas.md")), page) << limit;
  }
}

TEST(KnowledgeRecordsTest, ReadingTheIndex) {
  // The index is rejected when there are no bytes, when the text is unreadable, when categories
  // are missing, or when the version is 2.
  EXPECT_EQ(Knowledge::index(std::nullopt), std::nullopt);
  EXPECT_EQ(Knowledge::index(bytesOf("{not json")), std::nullopt);
  EXPECT_EQ(Knowledge::index(bytesOf(R"({"version":1})")), std::nullopt);
  EXPECT_EQ(Knowledge::index(bytesOf(R"({"version":2,"categories":[]})")), std::nullopt);

  // An escaped slash in the id decodes to "/", and the unknown key "extra" is ignored.
  const auto index = Knowledge::index(bytesOf(R"({"categories":[{"about":"a","id":"x\/y","name":"N","extra":1}],)"
                                              R"("owner":"mac-7","version":1})"));
  ASSERT_TRUE(index.has_value());
  EXPECT_EQ(index->owner, "mac-7");
  EXPECT_EQ(index->categories, (std::vector<Category>{{"x/y", "N", "a"}}));
  EXPECT_EQ(Knowledge::index(bytesOf(R"({"categories":[],"version":1})"))->owner, std::nullopt);
}

// Items are read per category from the record keyed by its id. A missing ("d"), truncated ("b"),
// non-array ("c") or partly invalid ("e") record contributes nothing, while good records still
// load.
TEST(KnowledgeRecordsTest, ReadingItemsSkipsOnlyBadDocuments) {
  const std::vector<Category> categories{
      {"a", "A", ""}, {"b", "B", ""}, {"c", "C", ""}, {"d", "D", ""}, {"e", "E", ""}, {"f", "F", ""}};
  Item first = sampleItem("1", "a", utc("2025-01-01T00:00:00Z"));
  Item second = sampleItem("2", "zzz", utc("2025-01-02T00:00:00Z"));  // keeps its own category
  Item third = sampleItem("3", "f", utc("2025-01-03T00:00:00Z"));
  // Two copies of one item; removing the last "mentions":1, (13 characters) breaks only the
  // second, yet the whole "e" record is dropped.
  std::string noMentions = text(*Knowledge::itemsData({third, third}));
  noMentions.replace(noMentions.rfind("\"mentions\":1,"), 13, "");
  const std::map<std::string, Bytes> records{
      {"a", *Knowledge::itemsData({first, second})},
      {"b", bytesOf("[{\"id\":")},
      {"c", bytesOf(R"({"items":[]})")},
      {"e", bytesOf(noMentions)},
      {"f", *Knowledge::itemsData({third})},
  };
  const Store store = Knowledge::store(categories, records);
  EXPECT_EQ(store.version, 1);
  EXPECT_EQ(store.categories, categories);
  // Order follows the category list and then each record's order. The "zzz" item keeps its
  // category although it was read from record "a".
  EXPECT_EQ(store.items, (std::vector<Item>{first, second, third}));
}

TEST(KnowledgeRecordsTest, RecordsReadBackAsTheStore) {
  Store store = Store::defaults(true);
  for (int i = 0; i < 20; ++i) {
    // Twenty items spread round-robin over the seven categories, seen on whole hours, so ISO dates
    // lose nothing.
    Item item = sampleItem("i" + std::to_string(i), store.categories[i % 7].id, utc("2025-01-01T00:00:00Z") + i * 1h);
    item.examples = {{.quote = "q/" + std::to_string(i), .date = item.lastSeen, .source = "Mail", .bundleID = {}}};
    store.items.push_back(item);
  }
  auto records = Knowledge::records(store.categories, store.items, true, "mac", kCap);
  const auto index = Knowledge::index(records.at("Knowledge.json"));
  ASSERT_TRUE(index.has_value());
  std::map<std::string, Bytes> byCategory;
  // Rebuilds the record map keyed by category id, the form that Knowledge::store reads.
  for (const auto& category : index->categories) byCategory[category.id] = records.at("Knowledge-" + category.id + ".json");
  const Store read = Knowledge::store(index->categories, byCategory);
  EXPECT_EQ(read.categories, store.categories);
  // Items come back grouped by category, newest first within each.
  std::vector<Item> expected;
  // Expected order is category order, with itemsInCategory order inside each category.
  for (const auto& category : store.categories)
    for (const auto& item : store.itemsInCategory(category.id)) expected.push_back(item);
  EXPECT_EQ(read.items, expected);
}

// A remote item with the same id replaces the local one only when its lastSeen is later. Equal
// dates keep the local item, and a local fraction against a floored remote date counts as local
// newer.
TEST(KnowledgeRecordsTest, MergingAnotherDevicesStore) {
  const auto t = utc("2025-03-01T08:15:30Z");
  Store local = Store::defaults(false);
  Item newerThere = sampleItem("L1", "ideas", t);
  Item equalThere = sampleItem("L2", "sales", t);
  Item fraction = sampleItem("L3", "decisions", t + 400ms);
  Item onlyHere = sampleItem("L4", "lessons", t);
  local.items = {newerThere, equalThere, fraction, onlyHere};

  Item r1 = newerThere;
  r1.lastSeen += 1s;
  r1.title = "edited there";
  Item r2 = equalThere;
  r2.title = "same date, other title";
  Item r3 = fraction;
  r3.lastSeen = std::chrono::floor<std::chrono::seconds>(r3.lastSeen);  // lost its fraction in the records
  r3.title = "round trip";
  Item travel = sampleItem("R4", "travel", t);
  Item unknown = sampleItem("R5", "nowhere", t);
  Item sales = sampleItem("R6", "sales", t);
  const std::vector<Category> remoteCategories{{"ideas", "Renamed there", "other about"}, {"travel", "Travel", "Trips."}};

  // Remote items join when their category is known locally or listed in the remote categories;
  // "nowhere" is in neither and is dropped.
  const Store merged = local.merged(remoteCategories, {r1, r2, r3, travel, unknown, sales});
  EXPECT_EQ(merged.version, local.version);
  ASSERT_EQ(merged.categories.size(), 8u);
  // A remote category with a known id keeps its local name and about text, and a new one is
  // appended, giving 7 + 1 = 8.
  EXPECT_EQ(merged.categories[6], local.categories[6]);  // local names stay
  EXPECT_EQ(merged.categories[7].id, "travel");
  // Local items keep their places, and new remote items follow in remote order.
  EXPECT_EQ(merged.items, (std::vector<Item>{r1, equalThere, fraction, onlyHere, travel, sales}));
}

TEST(KnowledgeRecordsTest, MergeCapsEachCategory) {
  const auto t = utc("2025-03-01T00:00:00Z");
  Store local = Store::defaults(false);
  for (int i = 0; i < 150; ++i) local.items.push_back(sampleItem("L" + std::to_string(i), "ideas", t + i * 1min));
  // With 150 local ideas items, adding a newer remote one still leaves 150: the oldest, L0, is
  // dropped and R comes last.
  const Store merged = local.merged({}, {sampleItem("R", "ideas", t + 1000min)});
  ASSERT_EQ(merged.items.size(), 150u);
  EXPECT_EQ(merged.items.front().id, "L1");
  EXPECT_EQ(merged.items.back().id, "R");
}

}  // namespace
}  // namespace sayloom
