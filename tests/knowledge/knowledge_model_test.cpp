/*
 * Checks the knowledge store's JSON model: exact round trips under both date encodings, strict
 * decoding that rejects the whole document on any missing, null or mistyped key, silent dropping
 * of unknown keys, optional owner and bundle ID, exact equality on dates, the built-in categories
 * in two languages, and local-day formatting. A local time zone is set once when the file loads,
 * and each day-text test asserts that this worked before checking anything. Round trips pass
 * through the text writer and the parser, so the comparison covers what would be stored, not just
 * the in-memory JSON tree.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>

#include "knowledge/Knowledge.h"
#include "platform/text/Json.h"
#include "platform/text/JsonWriter.h"
#include "support/KnowledgeSamples.h"
#include "support/LocalTimeZone.h"

namespace sayloom {
namespace {

using namespace std::chrono_literals;
using Knowledge::Store;
using test::utc;

// Five hours behind UTC on 1 March 2025: a local evening is the next UTC day.
const bool zoneSet = test::useLocalTimeZone("America/New_York");

// Builds a default English store with one fully filled item. The fraction is added to the time
// given to sampleItem, to the first example's date and to the superseded date, while the second
// example keeps a whole-second date. This means an ISO round trip changes some fields and leaves
// that one unchanged.
Store sampleStore(std::chrono::milliseconds fraction) {
  Store store = Store::defaults(false);
  Knowledge::Item item = test::sampleItem("i1", "decisions", utc("2025-03-01T08:15:30Z") + fraction);
  item.notes = {"first note", "a/b"};
  item.examples = {{.quote = "we go with plan B", .date = utc("2025-02-28T10:00:00Z") + fraction, .source = "Slack",
                    .bundleID = "com.tinyspeck.slackmacgap"},
                   {.quote = "plan B it is", .date = utc("2025-03-01T08:00:00Z"), .source = "iPhone", .bundleID = {}}};
  item.superseded = {{.takeaway = "plan A", .until = utc("2025-02-27T09:00:00Z") + fraction, .reason = "too slow"}};
  item.mentions = 3;
  store.items.push_back(item);
  return store;
}

// Writes to text and parses it back, so the writer and the parser are tested together.
Store roundTrip(const Store& store, DateEncoding dates) {
  const nlohmann::json document = Json::parse(JsonWriter::write(store.toJson(dates)));
  return Store::fromJson(Json(document), dates);
}

// Rounds down rather than to the nearest second, so 08:15:30.250 becomes 08:15:30.
Knowledge::TimePoint wholeSeconds(Knowledge::TimePoint t) { return std::chrono::floor<std::chrono::seconds>(t); }

TEST(KnowledgeModelTest, StoreRoundTripsInBothDateForms) {
  const Store store = sampleStore(250ms);
  // Millisecond encoding keeps the 250 ms fractions, so the store comes back exactly equal.
  EXPECT_EQ(roundTrip(store, DateEncoding::millisecondsSince1970), store);

  // ISO 8601 keeps whole seconds only.
  const Store iso = roundTrip(store, DateEncoding::iso8601);
  // This inequality shows the sample really carries fractions; without them the floored comparison
  // below would pass trivially.
  EXPECT_NE(iso, store);
  // Floors every date field by hand to build what ISO decoding should yield, so any new date field
  // on items would need a line here.
  Store floored = store;
  for (auto& item : floored.items) {
    item.firstSeen = wholeSeconds(item.firstSeen);
    item.lastSeen = wholeSeconds(item.lastSeen);
    for (auto& e : item.examples) e.date = wholeSeconds(e.date);
    for (auto& s : item.superseded) s.until = wholeSeconds(s.until);
  }
  EXPECT_EQ(iso, floored);

  const nlohmann::json ms = store.toJson(DateEncoding::millisecondsSince1970);
  // This is 08:15:30.250 UTC in milliseconds since 1970, and its last three digits are the 250 ms
  // fraction.
  EXPECT_EQ(ms["items"][0]["lastSeen"], 1740816930250);
  // The same instant in ISO form has no fraction and a Z suffix.
  EXPECT_EQ(store.toJson(DateEncoding::iso8601)["items"][0]["lastSeen"], "2025-03-01T08:15:30Z");
}

// Each required item key is tried both removed and set to null, and in each case the whole store
// fails to decode, not just the one item.
TEST(KnowledgeModelTest, EveryItemKeyIsRequiredAndFailsTheWholeDocument) {
  const nlohmann::json good = sampleStore(0ms).toJson(DateEncoding::millisecondsSince1970);
  for (const char* key : {"id", "category", "title", "takeaway", "notes", "examples", "superseded", "firstSeen",
                          "lastSeen", "mentions"}) {
    nlohmann::json missing = good;
    missing["items"][0].erase(key);
    EXPECT_THROW(Store::fromJson(Json(missing), DateEncoding::millisecondsSince1970), DecodingError) << key;
    nlohmann::json null = good;
    null["items"][0][key] = nullptr;
    EXPECT_THROW(Store::fromJson(Json(null), DateEncoding::millisecondsSince1970), DecodingError) << key;
  }
  // Wrong types and missing keys of nested and outer objects fail as well.
  nlohmann::json wrong = good;
  wrong["items"][0]["mentions"] = "3";
  EXPECT_THROW(Store::fromJson(Json(wrong), DateEncoding::millisecondsSince1970), DecodingError);
  nlohmann::json isoDate = good;  // a date of the other form
  isoDate["items"][0]["lastSeen"] = "2025-03-01T08:15:30Z";
  // A string date is rejected when milliseconds are expected, so the decoder does not fall back to
  // the other form.
  EXPECT_THROW(Store::fromJson(Json(isoDate), DateEncoding::millisecondsSince1970), DecodingError);
  nlohmann::json noSource = good;
  noSource["items"][0]["examples"][0].erase("source");
  EXPECT_THROW(Store::fromJson(Json(noSource), DateEncoding::millisecondsSince1970), DecodingError);
  nlohmann::json noAbout = good;
  noAbout["categories"][3].erase("about");
  EXPECT_THROW(Store::fromJson(Json(noAbout), DateEncoding::millisecondsSince1970), DecodingError);
  nlohmann::json noVersion = good;
  noVersion.erase("version");
  EXPECT_THROW(Store::fromJson(Json(noVersion), DateEncoding::millisecondsSince1970), DecodingError);
}

// An absent key and an explicit null both decode to nullopt, and encoding leaves the key out
// instead of writing null, so a null becomes an absent key after one round trip.
TEST(KnowledgeModelTest, AbsentOrNullBundleIDIsNoneAndNeverWritten) {
  for (const char* text : {R"({"quote":"q","date":0,"source":"Journal"})",
                           R"({"quote":"q","date":0,"source":"Journal","bundleID":null})"}) {
    const nlohmann::json document = Json::parse(text);
    const Knowledge::Example example = Knowledge::Example::fromJson(Json(document), DateEncoding::millisecondsSince1970);
    EXPECT_EQ(example.bundleID, std::nullopt) << text;
    EXPECT_FALSE(example.toJson(DateEncoding::millisecondsSince1970).contains("bundleID")) << text;
  }
  const nlohmann::json numeric = Json::parse(R"({"quote":"q","date":0,"source":"s","bundleID":7})");
  // A number is refused as a bundle ID; only a string, null or absence is accepted.
  EXPECT_THROW(Knowledge::Example::fromJson(Json(numeric), DateEncoding::millisecondsSince1970), DecodingError);
}

TEST(KnowledgeModelTest, UnknownKeysAreReadAndDropped) {
  nlohmann::json document = sampleStore(0ms).toJson(DateEncoding::millisecondsSince1970);
  // Extra keys at the top, item and category levels are accepted on read, the decoded store equals
  // the original, and none of them is written back.
  document["futureField"] = {1, 2};
  document["items"][0]["colour"] = "blue";
  document["categories"][0]["icon"] = "star";
  const Store store = Store::fromJson(Json(document), DateEncoding::millisecondsSince1970);
  EXPECT_EQ(store, sampleStore(0ms));
  const nlohmann::json written = store.toJson(DateEncoding::millisecondsSince1970);
  EXPECT_FALSE(written.contains("futureField"));
  EXPECT_FALSE(written["items"][0].contains("colour"));
  EXPECT_FALSE(written["categories"][0].contains("icon"));
}

TEST(KnowledgeModelTest, IndexOwnerIsOptional) {
  const nlohmann::json document = Json::parse(R"({"version":1,"categories":[{"id":"a","name":"A","about":"x"}]})");
  const Knowledge::Index index = Knowledge::Index::fromJson(Json(document));
  EXPECT_EQ(index.owner, std::nullopt);
  ASSERT_EQ(index.categories.size(), 1u);
  EXPECT_FALSE(index.toJson().contains("owner"));
}

TEST(KnowledgeModelTest, EqualityIsExactOnDates) {
  const Store store = sampleStore(0ms);
  Store other = store;
  // A single millisecond makes both stores and items unequal, so equality does not round to the
  // seconds that ISO keeps.
  other.items[0].lastSeen += 1ms;
  EXPECT_NE(other, store);
  EXPECT_NE(other.items[0], store.items[0]);
  other = store;
  other.items[0].examples[1].bundleID = "";  // empty is not absent
  EXPECT_NE(other, store);
}

// Both languages share the same seven ids in the same order and the same about texts; only the
// names differ.
TEST(KnowledgeModelTest, DefaultsInBothLanguages) {
  const Store en = Store::defaults(false);
  const Store zh = Store::defaults(true);
  const std::vector<std::string> ids{"sales", "clients", "commitments", "decisions", "lessons", "knowhow", "ideas"};
  const std::vector<std::string> enNames{"Sales & pricing", "Clients & people", "Commitments", "Decisions", "Lessons",
                                         "Know-how / FAQ answers", "Ideas"};
  const std::vector<std::string> zhNames{"销售与报价", "客户与人脉", "承诺与待办", "决定", "经验与教训", "业务知识", "想法"};
  for (const Store* store : {&en, &zh}) {
    EXPECT_EQ(store->version, 1);
    EXPECT_TRUE(store->items.empty());
    ASSERT_EQ(store->categories.size(), ids.size());
  }
  for (std::size_t i = 0; i < ids.size(); ++i) {
    EXPECT_EQ(en.categories[i].id, ids[i]);
    EXPECT_EQ(zh.categories[i].id, ids[i]);
    EXPECT_EQ(en.categories[i].name, enNames[i]);
    EXPECT_EQ(zh.categories[i].name, zhNames[i]);
    EXPECT_EQ(zh.categories[i].about, en.categories[i].about);
  }
  EXPECT_EQ(en.categories[3].about, "What was decided, and why.");
}

TEST(KnowledgeModelTest, DayTextIsTheLocalDay) {
  ASSERT_TRUE(zoneSet);
  // 23:30 on 1 March in New York is 04:30 on 2 March in UTC.
  EXPECT_EQ(Knowledge::dayFormatter().string(utc("2025-03-02T04:30:00Z")), "2025-03-01");
  // At five hours behind, 05:00 UTC is local midnight, so the day changes exactly here.
  EXPECT_EQ(Knowledge::dayFormatter().string(utc("2025-03-02T05:00:00Z")), "2025-03-02");
  EXPECT_EQ(Knowledge::dayFormatter().string(utc("2024-02-29T12:00:00Z")), "2024-02-29");
}

// Day texts are remembered by quarter hour: across local midnights and both
// changes of the clock they still name the local day, made or remembered.
TEST(KnowledgeModelTest, DayTextsAroundMidnightsAndClockChanges) {
  ASSERT_TRUE(zoneSet);
  // Each start opens a 72-hour window that is meant, as the comment above says, to cross a clock
  // change in the set zone.
  for (const char* from : {"2025-03-08T00:00:00Z", "2025-11-01T00:00:00Z"}) {
    SCOPED_TRACE(from);
    // The second pass repeats the same instants, so days the formatter remembered in the first
    // pass are checked again.
    for (int pass = 0; pass < 2; ++pass) {
      // A 7-minute step does not divide 15 minutes, so the instants fall at varying offsets inside
      // each quarter hour.
      for (auto at = utc(from); at < utc(from) + 72h; at += 7min) {
        const std::time_t seconds = std::chrono::system_clock::to_time_t(at);
        std::tm local{};
        ::localtime_r(&seconds, &local);
        char expected[16];
        // The expected text comes from the C library's localtime_r in the same zone, independently
        // of the formatter.
        std::strftime(expected, sizeof expected, "%Y-%m-%d", &local);
        ASSERT_EQ(Knowledge::dayFormatter().string(at), expected) << "at " << seconds << ", pass " << pass;
      }
    }
  }
}

}  // namespace
}  // namespace sayloom
