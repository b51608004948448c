/*
 * Checks PhoneJournal's reading of a JSON array of phone entries, its writing back through toJson,
 * and its filter for entries after a cut-off. Decoding is all or nothing: one malformed element, a
 * top level that is not an array, unparsable text or no bytes at all each give an empty list. The
 * filter drops entries at or before the cut-off and entries whose heard text is empty, and it
 * drops apps that fall in the same family as one of the given identifiers.
 */
#include <gtest/gtest.h>

#include "history/PhoneJournal.h"
#include "platform/text/Json.h"

namespace sayloom {
namespace {

using PhoneJournal::Entry;

// The parse result is dereferenced without a check, so only valid ISO 8601 text may be passed.
TimePoint iso(const char* text) { return *Json::parseIso8601(text); }

std::vector<Entry> decodeText(const std::string& text) { return PhoneJournal::decode(bytesOf(text)); }

TEST(PhoneJournalTest, DecodesCompleteEntriesInOrder) {
  auto entries = decodeText(R"([
    {"time": "2026-10-13T09:00:00Z", "heard": "helo", "sent": "hello", "live": false, "app": "com.apple.mobilenotes"},
    {"time": "2026-10-13T10:30:00+02:00", "heard": "b", "sent": "B", "live": true, "app": null},
    {"time": "2026-10-13T11:00:00Z", "heard": "c", "sent": "C", "live": false, "extra": 1}
  ])");
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0], (Entry{iso("2026-10-13T09:00:00Z"), "helo", "hello", false, "com.apple.mobilenotes"}));
  // The +02:00 offset is applied: 10:30 at that offset is 08:30 UTC.
  EXPECT_EQ(entries[1].time, iso("2026-10-13T08:30:00Z"));
  EXPECT_TRUE(entries[1].live);
  EXPECT_EQ(entries[1].app, std::nullopt);
  // An unknown key such as "extra" is ignored, and a missing "app" decodes as nullopt, the same as
  // null.
  EXPECT_EQ(entries[2].app, std::nullopt);

  // Written back with the same keys, without "app" when there is none.
  EXPECT_EQ(decodeText(nlohmann::json::array({entries[0].toJson(), entries[1].toJson()}).dump()),
            (std::vector<Entry>{entries[0], entries[1]}));
  EXPECT_FALSE(entries[1].toJson().contains("app"));
}

TEST(PhoneJournalTest, AnyBadElementEmptiesTheWholeDocument) {
  const std::string good = R"({"time": "2026-10-13T09:00:00Z", "heard": "a", "sent": "a", "live": false})";
  ASSERT_EQ(decodeText("[" + good + "]").size(), 1u);
  // Each bad element follows a good one, so an empty result proves the good element is thrown away
  // with it.
  const char* bad[] = {
      R"({"time": "2026-10-13T09:00:00Z", "heard": "a", "sent": "a"})",  // no "live"
      R"({"time": "2026-10-13T09:00:00Z", "heard": "a", "sent": "a", "live": null})",
      R"({"time": "13.10.2026 09:00", "heard": "a", "sent": "a", "live": false})",  // not ISO 8601
      R"({"time": 781952400, "heard": "a", "sent": "a", "live": false})",
      R"({"time": "2026-10-13T09:00:00Z", "heard": 5, "sent": "a", "live": false})",
      R"({"time": "2026-10-13T09:00:00Z", "heard": "a", "sent": "a", "live": "yes"})",
      R"({"time": "2026-10-13T09:00:00Z", "heard": "a", "sent": "a", "live": false, "app": 3})",
      R"("not an object")",
  };
  for (const char* element : bad) {
    SCOPED_TRACE(element);
    EXPECT_TRUE(decodeText("[" + good + "," + element + "]").empty());
  }
  EXPECT_TRUE(decodeText("[]").empty());
  // The string built here is just the good element itself: a lone object, which is not accepted as
  // the top level.
  EXPECT_TRUE(decodeText("{" + good.substr(1)).empty());  // an object, not an array
  // An array that is never closed is unparsable and gives no entries.
  EXPECT_TRUE(decodeText("[" + good).empty());
  // No bytes at all also gives an empty list rather than an error.
  EXPECT_TRUE(PhoneJournal::decode(std::nullopt).empty());
}

TEST(PhoneJournalTest, KeepsLaterEntriesWithTextOutsideExcludedFamilies) {
  // Entries are placed at the cut-off, at whole seconds after it and one 5 s before it, so the
  // strict "later than" rule can be seen.
  const TimePoint after = iso("2026-10-13T09:00:00Z");
  const std::vector<Entry> all = {
      {after, "at the cut-off", "", false, std::nullopt},
      {after + std::chrono::seconds(1), "a second later", "", false, std::nullopt},
      {after + std::chrono::seconds(2), "", "sent only", false, std::nullopt},
      {after + std::chrono::seconds(3), " ", "", false, std::nullopt},
      {after + std::chrono::seconds(4), "phone wechat", "", false, "com.tencent.xin"},
      {after + std::chrono::seconds(5), "other app", "", true, "com.example.phone"},
      {after - std::chrono::seconds(5), "earlier", "", false, std::nullopt},
  };
  auto heard = [](const std::vector<Entry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.heard);
    return out;
  };
  // With no exclusions: "at the cut-off" and "earlier" go on time, and "sent only" goes because
  // its heard text is empty. The whitespace-only heard text " " is kept, since it is not empty.
  EXPECT_EQ(heard(PhoneJournal::entries(all, after, {})),
            (std::vector<std::string>{"a second later", " ", "phone wechat", "other app"}));
  // The Mac's identifier, in any case, excludes the phone's one of the same family.
  EXPECT_EQ(heard(PhoneJournal::entries(all, after, {"COM.TENCENT.XINWECHAT"})),
            (std::vector<std::string>{"a second later", " ", "other app"}));
  // The identifier matches the phone's app in a different case and excludes it, while the other
  // family's entry stays.
  EXPECT_EQ(heard(PhoneJournal::entries(all, after, {"COM.EXAMPLE.PHONE"})),
            (std::vector<std::string>{"a second later", " ", "phone wechat"}));
}

}  // namespace
}  // namespace sayloom
