// search_memory across the history file, meeting notes and the knowledge
// base of a temporary home.
#include <chrono>
#include <filesystem>

#include "McpToolsFixture.h"

namespace sayloom::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

const TimePoint kT0 = utc("2026-10-13T09:00:00Z");

class SearchMemoryTest : public McpToolsTest {
 protected:
  // Returns the results array, and flags any answer that is not an object with results, such as an
  // error text.
  json results(const json& arguments) {
    auto answer = callJson("search_memory", arguments);
    EXPECT_TRUE(answer.is_object() && answer.contains("results")) << answer.dump();
    return answer["results"];
  }
  std::vector<std::string> kinds(const json& rows) {
    std::vector<std::string> out;
    for (const auto& row : rows) out.push_back(row["kind"]);
    return out;
  }
  void addItems(const std::function<void(Knowledge::Store&)>& body) {
    // item() reads this copy to find category ids while the body runs inside the commit.
    categories = keeper->stored().store.categories;  // not from inside the commit: it holds the lock
    ASSERT_TRUE(keeper->commit(keeper->generation(), [&](KnowledgeKeeper::State& state) { body(state.store); }));
  }
  // Builds a sample item in the category at the given index, with the chosen title and takeaway;
  // at() throws if that index does not exist.
  Knowledge::Item item(const std::string& id, TimePoint lastSeen, const std::string& title,
                       const std::string& takeaway, std::size_t category = 0) {
    auto item = sampleItem(id, categories.at(category).id, lastSeen);
    item.title = title;
    item.takeaway = takeaway;
    return item;
  }
  std::vector<Knowledge::Category> categories;
};

// The query is checked first, so a blank query with a bad since still gets "Give a query"; since
// is checked next, then until. The ideographic space counts as whitespace.
TEST_F(SearchMemoryTest, QueryAndDatesAreCheckedInOrder) {
  const ToolResult giveAQuery{"Give a query", true};
  const std::string since = "'since' must be an ISO 8601 time like 2026-10-13T09:00:00Z";
  const std::string until = "'until' must be an ISO 8601 time like 2026-10-13T09:00:00Z";
  const std::vector<std::pair<json, ToolResult>> cases = {
      {json::object(), giveAQuery},
      {{{"query", ""}}, giveAQuery},
      {{{"query", "   "}}, giveAQuery},
      {{{"query", "\u3000\t"}}, giveAQuery},
      {{{"query", 42}}, giveAQuery},
      {{{"query", " "}, {"since", "2026-10-13"}}, giveAQuery},
      {{{"query", "x"}, {"since", "2026-10-13"}}, {since, true}},
      {{{"query", "x"}, {"since", "bad"}, {"until", "bad"}}, {since, true}},
      {{{"query", "x"}, {"until", "yesterday"}}, {until, true}},
  };
  for (const auto& [arguments, expected] : cases) {
    EXPECT_EQ(call("search_memory", arguments), expected) << arguments.dump();
  }
  // A line break is a query without words: no error, nothing found.
  log(kT0, "a\nb");
  meeting("notes.md", "a\nb\n");
  EXPECT_EQ(results({{"query", "\n"}}), json::array());
  // The two hits are the history entry and the note.
  EXPECT_EQ(results({{"query", "a"}, {"since", 12}}).size(), 2u);  // a date that is no string is ignored
}

// One dictation and one live entry, each with an app, one meeting note, and one knowledge item
// whose example carries an app. Without filters the hits come newest first: live, dictation,
// knowledge, meeting.
TEST_F(SearchMemoryTest, KindsAppAndLimitChooseTheSources) {
  log(kT0, "budget talk", EntryKind::dictation, "WeChat");
  log(kT0 + 1min, "budget live", EntryKind::live, "Editor");
  meeting("2026-10-01 1000 Budget.md", "# Budget\nbudget is tight\n");
  addItems([&](auto& store) {
    auto i = item("k1", kT0 - 1h, "Budget rule", "Keep a budget");
    i.examples = {{"the budget quote", kT0 - 1h, "WeChat", std::nullopt}};
    store.items.push_back(i);
  });
  struct Case {
    json arguments;
    std::vector<std::string> kinds;
  };
  // kinds filters only when it is an array of strings, and exact-case unknown names such as
  // "Meeting" are dropped. An empty array, a list of unknown names only, a plain string or an
  // array holding a non-string means every kind. app matches regardless of case, and knowledge
  // matches through its example's app. limit 0 gives one row, and "3" falls back to the default.
  const std::vector<Case> cases = {
      {{{"kinds", {"meeting", "Meeting"}}}, {"meeting"}},
      {{{"kinds", json::array()}}, {"live", "dictation", "knowledge", "meeting"}},
      {{{"kinds", {"notes"}}}, {"live", "dictation", "knowledge", "meeting"}},
      {{{"kinds", "meeting"}}, {"live", "dictation", "knowledge", "meeting"}},
      {{{"kinds", {"meeting", 3}}}, {"live", "dictation", "knowledge", "meeting"}},
      {{{"kinds", {"live", "knowledge"}}}, {"live", "knowledge"}},
      {{{"app", "wechat"}}, {"dictation", "knowledge"}},  // meetings have no app
      {{{"app", "WeChat"}, {"kinds", {"meeting"}}}, {}},
      {{{"app", ""}}, {"live", "dictation", "knowledge", "meeting"}},  // an empty app is no filter
      {{{"limit", 0}}, {"live"}},
      {{{"limit", 2}}, {"live", "dictation"}},
      {{{"limit", "3"}}, {"live", "dictation", "knowledge", "meeting"}},
      {{{"since", "2026-10-13T08:30:00Z"}}, {"live", "dictation"}},
      {{{"until", "2026-10-13T08:00:00Z"}}, {"knowledge", "meeting"}},
  };
  for (const auto& c : cases) {
    auto arguments = c.arguments;
    arguments["query"] = "BUDGET";
    EXPECT_EQ(kinds(results(arguments)), c.kinds) << arguments.dump();
  }
}

// One hundred dictations on even minutes and one hundred items on odd minutes after the base time,
// each matching the query.
TEST_F(SearchMemoryTest, TheLimitAppliesToEverySourceAndToTheMergedList) {
  for (int i = 0; i < 100; ++i) log(kT0 + std::chrono::minutes(2 * i), "offer number " + std::to_string(i));
  addItems([&](auto& store) {
    for (int i = 0; i < 100; ++i) {
      store.items.push_back(item("k" + std::to_string(i), kT0 + std::chrono::minutes(2 * i + 1),
                                 "Item " + std::to_string(i), "an offer " + std::to_string(i)));
    }
  });
  auto rows = results({{"query", "offer"}, {"limit", 20}});
  ASSERT_EQ(rows.size(), 20u);
  // The 20 newest of the 20 newest dictations and the 20 newest items: minutes 179 to 198, alternating.
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const int minute = 199 - static_cast<int>(i);
    EXPECT_EQ(rows[i]["time"], MCPTools::formatDate(kT0 + std::chrono::minutes(minute))) << i;
    EXPECT_EQ(rows[i]["kind"], minute % 2 ? "knowledge" : "dictation") << i;
  }
  // Of 200 matches, a limit of 1000 returns only 100, so the limit is capped.
  EXPECT_EQ(results({{"query", "offer"}, {"limit", 1000}}).size(), 100u);
}

// The cancelled dictation is left out, so five candidates give four rows. A meeting snippet joins
// its first three matching lines with " … ". An item whose category no longer exists shows an
// empty category.
TEST_F(SearchMemoryTest, RowsTiesAndSnippets) {
  // Equal times: history, then meetings, then knowledge.
  const auto note = meeting("Undated plan.md", "one plan\ntwo plan\nthree plan\nfour plan\nfive plan\n");
  // The note's file time is set to the base time so that it ties with the live entry and k1.
  fs::last_write_time(note, std::chrono::file_clock::from_sys(kT0));
  const auto id = log(kT0, "the plan", EntryKind::live, "Editor");
  log(kT0 + 1s, "a cancelled plan", EntryKind::dictation, "Editor", std::nullopt, true);
  addItems([&](auto& store) {
    store.items.push_back(item("k1", kT0, "Plan", "Make a plan"));
    auto orphan = item("k2", kT0 - 1h, "Orphan plan", "No category");
    orphan.category = "deleted";
    store.items.push_back(orphan);
  });
  auto rows = results({{"query", "plan"}});
  ASSERT_EQ(rows.size(), 4u) << rows.dump();
  EXPECT_EQ(rows[0], json({{"kind", "live"}, {"id", id}, {"time", "2026-10-13T09:00:00.000Z"}, {"app", "Editor"},
                           {"snippet", "the plan"}}));
  EXPECT_EQ(rows[1], json({{"kind", "meeting"}, {"id", "Undated plan.md"}, {"time", "2026-10-13T09:00:00.000Z"},
                           {"snippet", "one plan \u2026 two plan \u2026 three plan"}}));
  EXPECT_EQ(rows[2], json({{"kind", "knowledge"}, {"id", "k1"}, {"time", "2026-10-13T09:00:00.000Z"},
                           {"category", keeper->stored().store.categories[0].name}, {"title", "Plan"},
                           {"snippet", "Make a plan"}}));
  EXPECT_EQ(rows[3]["category"], "");

  // Snippets of history hits.
  const std::string long200 = std::string(150, 'x') + "needle" + std::string(44, 'y');
  log(kT0 + 1h, long200);
  const std::string shown = std::string(170, 'z');
  log(kT0 + 2h, shown, EntryKind::dictation, "Editor", shown + " hiddenword");
  log(kT0 + 3h, "", EntryKind::dictation, "Editor", "only heard rawword");
  EXPECT_EQ(results({{"query", "needle"}})[0]["snippet"], "\u2026" + long200.substr(70));
  EXPECT_EQ(results({{"query", "hiddenword"}})[0]["snippet"], shown.substr(0, 160) + "\u2026");
  EXPECT_EQ(results({{"query", "rawword"}})[0]["snippet"], "only heard rawword");
}

// Every query word must appear, regardless of case. A history text may hold the words anywhere,
// and an item may hold them in different fields, such as title and notes. A meeting line must hold
// the query as typed, so "call about sales", with the words the other way round, matches in
// neither note.
TEST_F(SearchMemoryTest, EveryWordMustMatchEachSourceInItsOwnWay) {
  const auto hit = log(kT0, "sales went up after the CALL");
  log(kT0 + 1min, "sales only");
  meeting("2026-10-01 1000 A.md", "# A\nthe Sales Call went well\ncall about sales\n");
  meeting("2026-10-02 1000 B.md", "# B\ncall about sales\n");
  addItems([&](auto& store) {
    auto i = item("k1", kT0 - 1h, "Sales rhythm", "Weekly");
    i.notes = {"call every monday"};
    store.items.push_back(i);
    store.items.push_back(item("k2", kT0 - 2h, "Sales only", "nothing else"));
  });
  auto rows = results({{"query", "sales CALL"}});
  ASSERT_EQ(rows.size(), 3u) << rows.dump();
  EXPECT_EQ(rows[0]["id"], hit);
  EXPECT_EQ(rows[1]["id"], "k1");
  EXPECT_EQ(rows[2], json({{"kind", "meeting"}, {"id", "2026-10-01 1000 A.md"},
                           {"time", rows[2]["time"]}, {"snippet", "the Sales Call went well"}}));
  // A Chinese phrase is one word.
  log(kT0 + 2min, "明天开会讨论预算");
  EXPECT_EQ(results({{"query", "讨论预算"}}).size(), 1u);
}

}  // namespace
}  // namespace sayloom::test
