// The knowledge tab without widgets, over a real keeper in a temporary
// home: counts and pages, rename (trimmed, 24/25 characters, clashes),
// merge, the delete alert's counts, item deletes, the status line and Distil
// Now's enabled state, the drawn lines of an item in the dictation language,
// and a distil that finishes after an erase storing nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "knowledge/KnowledgeKeeper.h"
#include "settings/KnowledgeTabModel.h"
#include "support/KnowledgeSamples.h"
#include "support/SettingsFixture.h"

namespace sayloom {
namespace {

using Model = KnowledgeTabModel;
using Style = Model::LineStyle;

// The fixture seeds three categories and three items with increasing dates: two in sales, one in
// clients, none in ideas. It then settles so the model starts from that state.
class KnowledgeTabModelTest : public test::SettingsFixture {
 protected:
  KnowledgeTabModelTest() {
    keeper.edit([](KnowledgeKeeper::State& s) {
      s.store.categories = {{"sales", "Sales", ""}, {"clients", "Clients", ""}, {"ideas", "Ideas", ""}};
      s.store.items = {test::sampleItem("s1", "sales", test::utc("2025-03-01T08:00:00Z")),
                       test::sampleItem("c1", "clients", test::utc("2025-03-02T08:00:00Z")),
                       test::sampleItem("s2", "sales", test::utc("2025-03-03T08:00:00Z"))};
    });
    settle();
  }
  // A destructor body runs before any member is destroyed, so the keeper finishes its pending work
  // while the model and keeper still exist.
  ~KnowledgeTabModelTest() override { keeper.waitForIdle(); }

  // Lets the keeper save and republish, and hands the state to the model.
  void settle() {
    // The order matters: first the keeper finishes saving, then the main loop delivers its
    // republished state, and only then does the model receive the final state.
    keeper.waitForIdle();
    main->runUntilIdle();
    model.update(keeper.state());
  }

  AppSettings& settings = AppSettings::shared();
  KnowledgeKeeper keeper;
  // distilNow's callback is awaited with test::eventually, so the count is atomic.
  std::atomic<int> distils{0};
  // The model's second callback reports this flag as "a distil is running".
  bool running = false;
  // model is declared last, so keeper, distils and running already exist when its lambdas capture
  // this.
  Model model{keeper, settings, [this] { ++distils; }, [this] { return running; }};
};

TEST_F(KnowledgeTabModelTest, ListPagesAndMerge) {
  // Each row counts the items in its category, in store order.
  EXPECT_EQ(model.categories(), (std::vector<Model::CategoryRow>{
                                    {"sales", "Sales", 2}, {"clients", "Clients", 1}, {"ideas", "Ideas", 0}}));
  model.open("sales");
  ASSERT_TRUE(model.openCategory());
  auto items = model.items();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].id, "s2");  // newest first
  // Merge targets leave out the open category.
  auto targets = model.mergeTargets();
  ASSERT_EQ(targets.size(), 2u);
  EXPECT_EQ(targets[0].id, "clients");
  {
    // A model with empty callbacks is fed a state by hand. With only one category there is nothing
    // to merge into.
    Model single{keeper, settings, {}, {}};
    KnowledgeKeeper::State one;
    one.store.categories = {{"only", "Only", ""}};
    single.update(one);
    single.open("only");
    EXPECT_TRUE(single.mergeTargets().empty());
  }

  // Merging moves the sales items into clients, removes sales, and moves the open page to the
  // target. Items stay newest first, s2 then c1.
  model.mergeInto("clients");
  settle();
  EXPECT_EQ(model.openID, "clients");
  items = model.items();
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].id, "s2");
  EXPECT_EQ(items[1].id, "c1");
  EXPECT_EQ(model.categories().size(), 2u);

  // The page of a category that went away shows the list, and comes back with it.
  model.open("gone");
  // openCategory is empty and the item list is empty while the open id names no category.
  EXPECT_FALSE(model.openCategory());
  EXPECT_TRUE(model.items().empty());
}

// Each case types a name, commits it, settles, and reads the open category's name. A rejected name
// leaves the previous one. 25 characters is too long; blank and empty input are refused; "clients"
// clashes with another category regardless of case; "PIPELINE" differs from its own name only by
// case, so it is accepted.
TEST_F(KnowledgeTabModelTest, RenameRules) {
  model.open("sales");
  struct Case {
    std::string typed;
    std::string nameAfter;
  };
  const std::vector<Case> cases = {
      {"  Deals\n", "Deals"},
      {std::string(24, 'x'), std::string(24, 'x')},
      {std::string(25, 'y'), std::string(24, 'x')},
      {"   ", std::string(24, 'x')},
      {"", std::string(24, 'x')},
      {"clients", std::string(24, 'x')},  // another category's name in another case
      {"Pipeline", "Pipeline"},
      {"PIPELINE", "PIPELINE"},  // its own name in another case
  };
  for (const auto& c : cases) {
    model.startRename();
    // newName is an optional holding the edit: startRename fills it, and both commit and cancel
    // empty it.
    EXPECT_TRUE(model.newName);
    model.newName = c.typed;
    model.commitRename();
    EXPECT_FALSE(model.newName);
    settle();
    EXPECT_EQ(model.openCategory()->name, c.nameAfter) << c.typed;
  }
  model.startRename();
  // startRename pre-fills the editor with the current name.
  EXPECT_EQ(model.newName, "PIPELINE");
  model.cancelRename();
  EXPECT_FALSE(model.newName);
}

// The English message chooses "item" or "items" by count, and 0 takes the plural. The Chinese
// message has no plural form, and its button stays "Delete".
TEST_F(KnowledgeTabModelTest, DeleteAlertsAndDeletes) {
  struct Case {
    const char* language;
    const char* category;
    Model::Alert alert;
  };
  const std::vector<Case> cases = {
      {"en", "sales", {"Delete \u201CSales\u201D?", "Its 2 items are deleted too. This cannot be undone.", "Delete"}},
      {"en", "clients", {"Delete \u201CClients\u201D?", "Its 1 item is deleted too. This cannot be undone.", "Delete"}},
      {"en", "ideas", {"Delete \u201CIdeas\u201D?", "Its 0 items are deleted too. This cannot be undone.", "Delete"}},
      {"zh", "sales", {"删除「Sales」？", "里面的 2 条也会一并删去，找不回来。", "Delete"}},
  };
  for (const auto& c : cases) {
    language(c.language);
    model.open(c.category);
    EXPECT_EQ(model.deleteCategoryAlert(), c.alert) << c.category;
  }
  model.open("clients");
  // Deleting the last item keeps its page open, and the category's count drops to 0.
  model.deleteItem("c1");
  settle();
  EXPECT_EQ(model.openID, "clients");  // the page stays, empty
  EXPECT_TRUE(model.items().empty());
  EXPECT_EQ(model.categories()[1].count, 0u);

  model.open("sales");
  // Deleting a category deletes its items too. clients was emptied above, so removing sales leaves
  // no items at all and closes the page.
  model.deleteCategory();
  settle();
  EXPECT_FALSE(model.openID);
  EXPECT_EQ(model.categories().size(), 2u);
  EXPECT_TRUE(keeper.state().store.items.empty());
}

TEST_F(KnowledgeTabModelTest, StatusAndDistilNow) {
  language("en");
  // Distil Now needs the LLM switched on with a base URL; later steps show it also needs no distil
  // running and session logging on.
  EXPECT_FALSE(model.distilEnabled());  // no model configured
  settings.setLlmEnabled(true);
  settings.setLlmBaseURL("http://127.0.0.1:9/v1");
  EXPECT_TRUE(model.distilEnabled());
  EXPECT_EQ(model.status(), "");
  keeper.setReport("The LLM couldn't be reached \u2014 trying again later.");
  settle();
  EXPECT_EQ(model.status(), "The LLM couldn't be reached \u2014 trying again later.");  // no time, no dash
  // Once lastRun is set, the status puts a time before the report, joined by an em dash. Only the
  // time's colon and the suffix are checked.
  keeper.edit([](KnowledgeKeeper::State& s) { s.lastRun = test::utc("2025-03-03T15:05:00Z"); });
  settle();
  EXPECT_TRUE(model.status().ends_with(" \u2014 The LLM couldn't be reached \u2014 trying again later."));
  EXPECT_NE(model.status().find(':'), std::string::npos);

  // The callback may run later, so the count is polled with test::eventually.
  model.distilNow();
  ASSERT_TRUE(test::eventually([&] { return distils == 1; }));
  // While the running callback returns true, the button is disabled and the spinner shows.
  running = true;
  EXPECT_FALSE(model.distilEnabled());
  EXPECT_TRUE(model.spinning());
  running = false;

  // With session logging off, Distil Now is disabled and the status names the paused memory
  // setting instead of the report.
  settings.setSessionLoggingEnabled(false);
  EXPECT_FALSE(model.distilEnabled());
  EXPECT_EQ(model.status(), "Memory is paused (Memory & Knowledge).");
  language("zh");
  EXPECT_EQ(Model::showFolderTitle(), "在文件管理器中显示");
}

// The interface language is set to English once. Yet "mixed" and "zh" passed as the dictation
// language give the Chinese count and note prefixes, so itemBlocks follows its argument.
TEST_F(KnowledgeTabModelTest, ItemLinesFollowTheDictationLanguage) {
  auto item = test::sampleItem("x", "sales", test::utc("2025-03-03T08:00:00Z"));
  item.mentions = 3;
  item.notes = {"Ask again in May"};
  struct Case {
    const char* selectedLanguage;
    const char* countPrefix;
    const char* notePrefix;
  };
  const std::vector<Case> cases = {{"en", "Seen 3\u00D7 \u00B7 ", "\u2022 Note: "},
                                   {"mixed", "出现 3 次 \u00B7 ", "\u2022 备注："},
                                   {"zh", "出现 3 次 \u00B7 ", "\u2022 备注："}};
  language("en");
  for (const auto& c : cases) {
    auto lines = Model::itemLines(Model::itemBlocks(item, c.selectedLanguage));
    ASSERT_EQ(lines.size(), 4u) << c.selectedLanguage;
    EXPECT_EQ(lines[0], (Model::Line{Style::heading, "Title x"}));
    EXPECT_EQ(lines[1], (Model::Line{Style::prominent, "Takeaway x"}));
    EXPECT_EQ(lines[2].style, Style::small);
    EXPECT_TRUE(lines[2].text.starts_with(c.countPrefix)) << lines[2].text;
    EXPECT_EQ(lines[3].style, Style::bullet);
    EXPECT_TRUE(lines[3].text.starts_with(c.notePrefix)) << lines[3].text;
  }
  item.takeaway = "";  // the count line moves up and becomes the prominent one
  auto lines = Model::itemLines(Model::itemBlocks(item, "en"));
  EXPECT_EQ(lines[1].style, Style::prominent);
  EXPECT_TRUE(lines[1].text.starts_with("Seen 3"));
}

TEST_F(KnowledgeTabModelTest, ADistilFinishingAfterAnEraseStoresNothing) {
  // The generation is read before the erase, the way a distil would record it when it starts.
  const auto generation = keeper.generation();
  keeper.eraseAll();  // Delete All's first step, while the distil works
  const bool stored = keeper.commit(generation, [](KnowledgeKeeper::State& s) {
    s.store.items.push_back(test::sampleItem("late", s.store.categories.front().id, test::utc("2025-03-04T08:00:00Z")));
  });
  // commit refuses a change made under a generation older than the erase.
  EXPECT_FALSE(stored);
  settle();
  EXPECT_TRUE(keeper.stored().store.items.empty());
  // Only the stored items are checked empty. The state handed to the model still has categories,
  // so the erase does not leave the list empty.
  EXPECT_TRUE(model.categories().size() > 0);
}

}  // namespace
}  // namespace sayloom
