/*
 * Tests the history window's two view models: SessionsRootModel (day groups, footer, search,
 * confirmed deletion, localized titles) and SessionDetailModel (folding neighbouring entries,
 * cards, Markdown export). Fixture tests write entries through test::logAt into a temporary home's
 * store and then reload the models, so each assertion follows the store's data. The ICU defaults
 * and fake clock are fixed, so labels such as "Today" and every formatted time are deterministic.
 */
#include <gtest/gtest.h>
#include <unicode/calendar.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "support/platform/FakeClock.h"
#include "history/SessionDetailModel.h"
#include "history/SessionStore.h"
#include "history/SessionsRootModel.h"
#include "platform/store/Defaults.h"
#include "support/HistorySeed.h"
#include "support/IcuDefaults.h"
#include "support/TempHome.h"
#include "support/TestSupport.h"

namespace sayloom {
namespace {

namespace fs = std::filesystem;
using test::logAt;
using test::sessionOf;
using Strings = std::vector<std::string>;

// A wall time in ICU's default zone.
TimePoint local(int year, int month, int day, int hour, int minute, int second) {
  UErrorCode status = U_ZERO_ERROR;
  // The calendar takes ICU's default locale and zone, which the fixture's ScopedIcuDefaults sets,
  // so the result depends on that member already being in place.
  std::unique_ptr<icu::Calendar> calendar(icu::Calendar::createInstance(status));
  // Clearing first zeroes every unset field, such as milliseconds, so equal arguments always give
  // equal instants.
  calendar->clear();
  // ICU months are zero-based, so June is passed as 5.
  calendar->set(year, month - 1, day, hour, minute, second);
  // getTime returns milliseconds since the epoch as a double; it is cast down to TimePoint's own
  // tick size.
  auto ms = std::chrono::duration<double, std::milli>(calendar->getTime(status));
  return TimePoint(std::chrono::duration_cast<TimePoint::duration>(ms));
}

TranscriptEntry entry(std::string id, std::string finalText, std::string rawText = "", int second = 0) {
  TranscriptEntry e;
  e.id = std::move(id);
  e.finalText = std::move(finalText);
  // An empty rawText means the raw text equals the final one. For example, entry("1", "A") has raw
  // "A", so the detail card shows no raw lines for it.
  e.rawText = rawText.empty() ? e.finalText : std::move(rawText);
  // Timestamps are offsets from 1750000000, so entry("2", "Hi", "hi", 5) is five seconds after
  // entry("1", "Hi", "hi", 0).
  e.timestamp = test::unixTime(1750000000 + second);
  return e;
}

// A temporary home with its own sessions.db, en_US in New York, now
// Wednesday 18 June 2025 at 15:00 there.
class HistoryWindowModelsTest : public ::testing::Test {
 protected:
  HistoryWindowModelsTest() {
    // Members are built before this body runs, so the shared store is dropped only after TempHome
    // is set up. The next use then opens sessions.db under the temporary home.
    SessionStore::resetSharedForTesting();
    language("en");
  }
  // Dropping it again keeps a store that points into the deleted home from reaching the next test.
  ~HistoryWindowModelsTest() override { SessionStore::resetSharedForTesting(); }

  // Model texts read this default each time they are called, as EmptyHistoryInBothLanguages shows
  // by switching language without a reload.
  void language(const char* value) { Defaults::standard().setString("interfaceLanguage", value); }

  // Session ids of the groups, by label.
  static std::vector<std::pair<std::string, Strings>> shape(const std::vector<SessionsRootModel::DayGroup>& groups) {
    std::vector<std::pair<std::string, Strings>> result;
    for (const auto& group : groups) {
      Strings ids;
      for (const auto& s : group.sessions) ids.push_back(s.id);
      result.emplace_back(group.label, ids);
    }
    return result;
  }

  test::TempHome home;
  test::ScopedIcuDefaults icu{"en_US", "America/New_York"};
  // Members initialize in declaration order, so icu precedes clock and local() here already sees
  // New York.
  test::ScopedFakeClock clock{std::make_shared<FakeClock>(local(2025, 6, 18, 15, 0, 0))};
};

TEST_F(HistoryWindowModelsTest, GroupsComeInOrderOfFirstAppearance) {
  // Begun yesterday and used again today (within the session gap): the most
  // recently active session, so "Yesterday" leads.
  std::string mail = sessionOf(logAt(local(2025, 6, 17, 23, 55, 0), "com.apple.mail", "Mail", "late"));
  // Eight minutes after the previous entry, the Mail log joins the same session. That session's
  // entryCount becomes 2 while startedAt stays at 23:55.
  EXPECT_EQ(sessionOf(logAt(local(2025, 6, 18, 0, 3, 0), "com.apple.mail", "Mail", "early")), mail);
  std::string notes = sessionOf(logAt(local(2025, 6, 18, 0, 1, 0), "com.apple.Notes", "Notes", "note"));
  std::string slack = sessionOf(logAt(local(2025, 6, 17, 9, 0, 0), "com.tinyspeck.slackmacgap", "Slack", "hi"));
  // The same month and day in two years share one group.
  std::string lastYear = sessionOf(logAt(local(2024, 6, 11, 12, 0, 0), "org.gnome.gedit", "Text Editor", "b"));
  std::string thisYear = sessionOf(logAt(local(2025, 6, 11, 14, 0, 0), "org.gnome.gedit", "Text Editor", "a"));

  SessionsRootModel model(nullptr);
  model.reload();
  ASSERT_EQ(model.sessions.size(), 5u);
  using Shape = std::vector<std::pair<std::string, Strings>>;
  // Sessions come newest activity first: mail (00:03), notes (00:01), slack, thisYear, lastYear.
  // Groups form in that order, so "Yesterday" collects mail and slack before "Today" appears.
  EXPECT_EQ(shape(model.groupedSessions()),
            (Shape{{"Yesterday", {mail, slack}}, {"Today", {notes}}, {"Jun 11", {thisYear, lastYear}}}));
  EXPECT_EQ(model.footerText(), "5 sessions");
  EXPECT_EQ(model.sessions.front().entryCount, 2);
  // ICU's en_US time pattern puts a narrow no-break space before PM.
  EXPECT_EQ(SessionsRootModel::rowTime(model.sessions.front().startedAt), "11:55\u202fPM");
}

TEST_F(HistoryWindowModelsTest, EmptyHistoryInBothLanguages) {
  SessionsRootModel model(nullptr);
  model.reload();
  // An id with no matching session makes selectedSession empty, not an error.
  model.selectedID = "nothing";
  EXPECT_TRUE(model.groupedSessions().empty());
  EXPECT_FALSE(model.selectedSession());
  EXPECT_EQ(model.footerText(), "0 sessions");
  // The footer counts sessions.size() directly, so resizing shows the singular form without
  // touching the store.
  model.sessions.resize(1);
  EXPECT_EQ(model.footerText(), "1 session");
  model.sessions.clear();
  EXPECT_EQ(SessionsRootModel::refreshTitle(), "Refresh");
  EXPECT_EQ(SessionsRootModel::windowTitle(), "Sayloom — Past");
  language("zh");
  EXPECT_EQ(model.footerText(), "共 0 段");
  EXPECT_EQ(SessionsRootModel::refreshTitle(), "刷新");
  EXPECT_EQ(SessionsRootModel::windowTitle(), "Sayloom · 过往");
}

TEST_F(HistoryWindowModelsTest, BlankQueryAsksNothingOfTheStore) {
  SessionsRootModel model(nullptr);
  // A placeholder result proves that a blank query clears the list rather than merely skipping the
  // search.
  model.searchResults.push_back({});
  // Blanks include a tab and the ideographic space U+3000, so trimming must be Unicode-aware.
  for (const char* blank : {"", "   ", " \t\u3000 "}) {
    model.searchQuery = blank;
    model.runSearch();
    EXPECT_TRUE(model.searchResults.empty()) << '"' << blank << '"';
  }
  // The store opens its file on first use: nothing asked, nothing made.
  EXPECT_FALSE(fs::exists(SessionStore::defaultPath()));
}

TEST_F(HistoryWindowModelsTest, SearchFindsEveryWordAndKeepsResultsUntilTheNextSearch) {
  logAt(local(2025, 6, 18, 9, 0, 0), "com.apple.mail", "Mail", "send the quarterly report", "send the report");
  std::string older = logAt(local(2025, 6, 18, 9, 1, 0), "com.apple.mail", "Mail", "report done");
  std::string newest = logAt(local(2025, 6, 18, 11, 0, 0), std::nullopt, std::nullopt, "周报 report 已发");

  SessionsRootModel model(nullptr);
  // The query splits on both kinds of space, and every word must appear. Only the newest entry
  // holds both "report" and "周报".
  model.searchQuery = "  report\u3000周报 ";
  model.runSearch();
  ASSERT_EQ(model.searchResults.size(), 1u);
  EXPECT_EQ(model.searchResults[0].entry.id, newest);
  // The entry was logged without a name or a bundle, so the search row shows "Unknown".
  EXPECT_EQ(SessionsRootModel::searchRowName(model.searchResults[0].session), "Unknown");

  model.searchQuery = "report";
  model.runSearch();
  ASSERT_EQ(model.searchResults.size(), 3u);
  EXPECT_EQ(model.searchResults[0].entry.id, newest);
  // Results are newest first: 11:00, then 9:01, then 9:00.
  EXPECT_EQ(model.searchResults[1].entry.id, older);
  EXPECT_TRUE(model.showsSearchResults());

  // Typing alone never searches: the results stay, hidden while the field is empty.
  model.searchQuery = "repo";
  EXPECT_TRUE(model.showsSearchResults());
  model.searchQuery = "";
  EXPECT_FALSE(model.showsSearchResults());
  model.searchQuery = "x";
  EXPECT_TRUE(model.showsSearchResults());
  EXPECT_EQ(model.searchResults.size(), 3u);

  model.searchQuery = "nowhere";
  model.runSearch();
  // showsSearchResults needs both a non-empty query and at least one result.
  EXPECT_FALSE(model.showsSearchResults());  // the session list stays

  model.searchQuery = "report";
  model.runSearch();
  model.clearSearch();
  EXPECT_EQ(model.searchQuery, "");
  EXPECT_TRUE(model.searchResults.empty());
}

TEST_F(HistoryWindowModelsTest, NamesAndDeleteTexts) {
  using O = std::optional<std::string>;
  // Each case gives the stored name and bundle, then the expected list row, search row and delete
  // message.
  struct Case {
    O name, bundle;
    int count;
    const char* row;
    const char* searchRow;
    const char* message;
  } cases[] = {
      {"Mail", "com.apple.mail", 3, "Mail", "Mail", "Mail — 3 entries. This cannot be undone."},
      {"Mail", std::nullopt, 1, "Mail", "Mail", "Mail — 1 entry. This cannot be undone."},
      {std::nullopt, "org.gnome.gedit", 2, "org.gnome.gedit", "Unknown",
       "Unknown app — 2 entries. This cannot be undone."},
      {std::nullopt, std::nullopt, 0, "Unknown", "Unknown", "Unknown app — 0 entries. This cannot be undone."},
  };
  // rowName falls back to the bundle id and then to "Unknown". searchRowName skips the bundle, and
  // the delete message says "Unknown app" and pluralizes by count, with 0 giving "entries".
  for (const auto& c : cases) {
    VSession s;
    s.appDisplayName = c.name;
    s.appBundleID = c.bundle;
    s.entryCount = c.count;
    EXPECT_EQ(SessionsRootModel::rowName(s), c.row);
    EXPECT_EQ(SessionsRootModel::searchRowName(s), c.searchRow);
    EXPECT_EQ(SessionsRootModel::deleteTexts(s),
              (SessionsRootModel::DeleteTexts{"Delete this session?", c.message, "Delete"}));
  }
}

TEST_F(HistoryWindowModelsTest, DeleteAsksFirstAndKeepsSelectionAndResults) {
  // Three Mail entries a minute apart form one session. The Notes session at 10:00 is newer, so it
  // becomes sessions[0] and Mail is sessions[1].
  for (int i = 0; i < 3; ++i) logAt(local(2025, 6, 18, 9, i, 0), "com.apple.mail", "Mail", "mail " + std::to_string(i));
  std::string keep = sessionOf(logAt(local(2025, 6, 18, 10, 0, 0), "com.apple.Notes", "Notes", "mail note"));

  std::vector<std::tuple<std::string, std::string, std::string>> asked;
  bool answer = false;
  // The callback records each prompt and returns answer, so the test controls whether deletion
  // goes ahead.
  SessionsRootModel model([&](const std::string& title, const std::string& message, const std::string& confirm) {
    asked.emplace_back(title, message, confirm);
    return answer;
  });
  model.reload();
  ASSERT_EQ(model.sessions.size(), 2u);
  VSession mail = model.sessions[1];
  model.selectedID = mail.id;
  model.searchQuery = "mail";
  model.runSearch();
  // Four hits: the three Mail entries and "mail note".
  ASSERT_EQ(model.searchResults.size(), 4u);

  // A declined prompt returns false and leaves both the list and the store untouched.
  EXPECT_FALSE(model.confirmDelete(mail));
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0], std::make_tuple(std::string("Delete this session?"),
                                      std::string("Mail — 3 entries. This cannot be undone."), std::string("Delete")));
  EXPECT_EQ(model.sessions.size(), 2u);

  answer = true;
  EXPECT_TRUE(model.confirmDelete(mail));
  ASSERT_EQ(model.sessions.size(), 1u);
  EXPECT_EQ(model.sessions[0].id, keep);
  // Deletion keeps selectedID and searchResults as they were; only selectedSession stops finding
  // the removed session.
  EXPECT_EQ(model.selectedID, mail.id);
  EXPECT_FALSE(model.selectedSession());
  EXPECT_EQ(model.searchResults.size(), 4u);
  auto& store = SessionStore::shared();
  // The store is read on its own queue, synchronously, to confirm the entries were really removed.
  EXPECT_TRUE(store.queue().sync([&] { return store.entries(mail.id); }).empty());
}

TEST(SessionDetailGroups, OnlyNeighboursFold) {
  using Shape = std::vector<std::pair<std::string, size_t>>;
  auto shape = [](const std::vector<EntryGroup>& groups) {
    Shape result;
    for (const auto& g : groups) result.emplace_back(g.id, g.entries.size());
    return result;
  };
  EXPECT_TRUE(SessionDetailModel::groupEntries({}).empty());
  // Only adjacent equal final texts fold. The group takes its first entry's id, so the trailing
  // "A" starts a new group "4".
  EXPECT_EQ(
      shape(SessionDetailModel::groupEntries({entry("1", "A"), entry("2", "A"), entry("3", "B"), entry("4", "A")})),
      (Shape{{"1", 2}, {"3", 1}, {"4", 1}}));
  // Case and spaces count; canonically equal forms are the same text.
  EXPECT_EQ(shape(SessionDetailModel::groupEntries({entry("1", "a"), entry("2", "A"), entry("3", "A "),
                                                    entry("4", "caf\u00e9"), entry("5", "cafe\u0301")})),
            (Shape{{"1", 1}, {"2", 1}, {"3", 1}, {"4", 2}}));
}

TEST(SessionDetailGroups, CardsShowCountFirstTimeAndUpToThreeRawTexts) {
  test::ScopedIcuDefaults icu("en_US", "UTC");
  auto groups = SessionDetailModel::groupEntries(
      {entry("1", "Hi", "hi", 0), entry("2", "Hi", "hi", 5), entry("3", "Hi", "Hi", 9), entry("4", "Bye", "bye", 20)});
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(SessionDetailModel::badge(groups[0]), "×3");
  EXPECT_EQ(SessionDetailModel::cardTime(groups[0]), "3:06:40\u202fPM");  // 1750000000 is 15:06:40 UTC
  // Raw texts equal to the final text are dropped and duplicates are shown once. That leaves only
  // "hi" from "hi", "hi" and "Hi".
  EXPECT_EQ(SessionDetailModel::rawTexts(groups[0]), Strings{"hi"});
  EXPECT_EQ(SessionDetailModel::badge(groups[1]), "");

  auto many = SessionDetailModel::groupEntries({entry("1", "X", "x1"), entry("2", "X", "X"), entry("3", "X", "x2"),
                                                entry("4", "X", "x1"), entry("5", "X", "x3"), entry("6", "X", "x4")});
  ASSERT_EQ(many.size(), 1u);
  // Of x1, X, x2, x1, x3 and x4, "X" matches the final text and the second x1 repeats, so
  // first-seen order gives x1, x2 and x3 before the limit of three drops x4.
  EXPECT_EQ(SessionDetailModel::rawTexts(many[0]), (Strings{"x1", "x2", "x3"}));
  EXPECT_TRUE(SessionDetailModel::rawTexts(SessionDetailModel::groupEntries({entry("1", "same")})[0]).empty());
}

TEST_F(HistoryWindowModelsTest, ExportBytesAndFileName) {
  TimePoint start = local(2025, 6, 18, 9, 41, 7);
  // The three logs are minutes apart, so all of them land in a single session that has a bundle
  // but no display name.
  std::string first = logAt(start, "org.gnome.gedit", std::nullopt, "**Ship** it_now", "ship it now");
  logAt(start + std::chrono::seconds(70), "org.gnome.gedit", std::nullopt, "line one\nline two");
  logAt(start + std::chrono::seconds(500), "org.gnome.gedit", std::nullopt, "发送周报", "发送 周报");
  // An empty summary is written to the store; it differs from having no summary at all.
  test::setSummary(sessionOf(first), "");

  SessionsRootModel root(nullptr);
  root.reload();
  ASSERT_EQ(root.sessions.size(), 1u);
  SessionDetailModel detail(root.sessions[0]);
  // A detail model holds no entries until loadEntries, so countText first reports 0.
  EXPECT_TRUE(detail.entries().empty());
  EXPECT_EQ(detail.countText(), "0 entries");
  detail.loadEntries();
  ASSERT_EQ(detail.entries().size(), 3u);

  // Unlike rowName, the header does not fall back to the bundle id.
  EXPECT_EQ(detail.headerName(), "Unknown App");
  EXPECT_EQ(detail.headerDate(), "Jun 18, 2025");
  EXPECT_EQ(detail.countText(), "3 entries");
  EXPECT_FALSE(detail.shownSummary());
  // The file name uses the start in UTC: 9:41:07 New York summer time is 13:41:07Z.
  EXPECT_EQ(detail.markdownFileName(), "session-2025-06-18T13:41:07Z.md");
  // The empty summary still produces a bare "> " quote line. A "_raw:_" line follows only entries
  // whose raw text differs, and the multi-line text goes in unchanged.
  EXPECT_EQ(detail.markdown(),
            "# Session — Jun 18, 2025\n"
            "\n"
            "> \n"
            "\n"
            "- **9:41\u202fAM** **Ship** it_now\n"
            "  - _raw:_ ship it now\n"
            "- **9:42\u202fAM** line one\nline two\n"
            "- **9:49\u202fAM** 发送周报\n"
            "  - _raw:_ 发送 周报\n");

  // A named session without summary: no quote block.
  std::string mail = sessionOf(logAt(local(2025, 6, 18, 14, 0, 0), "com.apple.mail", "Mail", "Hello"));
  root.reload();
  // Setting a session with a new id loads its entries, which is why the count and the Markdown are
  // ready without loadEntries.
  detail.setSession(root.sessions[0]);
  EXPECT_EQ(detail.session().id, mail);
  EXPECT_EQ(detail.markdown(), "# Mail — Jun 18, 2025\n\n- **2:00\u202fPM** Hello\n");
  EXPECT_EQ(detail.countText(), "1 entry");
  test::setSummary(mail, "Greeting");
  root.reload();
  // The session is replaced, so the new summary is shown, but its entries are kept.
  detail.setSession(root.sessions[0]);  // same id: not loaded again
  EXPECT_EQ(detail.shownSummary(), "Greeting");
  EXPECT_EQ(detail.markdown(), "# Mail — Jun 18, 2025\n\n> Greeting\n\n- **2:00\u202fPM** Hello\n");
}

}  // namespace
}  // namespace sayloom
