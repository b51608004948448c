// The snippets tab without widgets: every change is the saved list.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/Snippet.h"
#include "settings/SnippetsTabModel.h"
#include "support/SettingsFixture.h"

namespace sayloom {
namespace {

// Drives SnippetsTabModel over the shared AppSettings and checks every add, edit and removal by
// decoding the saved settings document through saved(), not by asking the model. A change kept
// only in memory therefore fails the test. The last test checks the tab's fixed texts in English
// and Chinese.
class SnippetsTabTest : public test::SettingsFixture {
 protected:
  // The list as saved in the settings document.
  std::vector<Snippet> saved() {
    // A missing "snippets" key reads as an empty array, so a document with no snippets decodes to
    // an empty list.
    std::vector<Snippet> out;
    for (const auto& item : savedDocument().value("snippets", nlohmann::json::array()))
      out.push_back(Snippet::decode(item));
    return out;
  }
  SnippetsTabModel model{AppSettings::shared()};
};

TEST_F(SnippetsTabTest, AddsEditsAndRemovesAreSavedAtOnce) {
  EXPECT_TRUE(model.snippets().empty());
  auto first = model.add();
  auto second = model.add();
  // add returns the new snippet's id. Two empty snippets still get different ids.
  EXPECT_NE(first, second);
  ASSERT_EQ(saved().size(), 2u);
  // A new snippet has an empty trigger and an empty text and is appended in the order it was
  // added.
  EXPECT_EQ(saved()[0], (Snippet{first, "", ""}));
  EXPECT_EQ(saved()[1], (Snippet{second, "", ""}));

  // Each keystroke is on disk, untrimmed.
  model.setTrigger(first, "我");
  EXPECT_EQ(saved()[0].trigger, "我");
  model.setTrigger(first, "我的地址 ");
  model.setText(first, "上海市\n南京路 1 号");
  EXPECT_EQ(saved()[0], (Snippet{first, "我的地址 ", "上海市\n南京路 1 号"}));

  // Two alike: only the clicked one goes.
  model.setTrigger(second, "我的地址 ");
  model.setText(second, "上海市\n南京路 1 号");
  // The second snippet now matches the first in trigger and text, so removal has to go by id and
  // not by contents.
  model.remove(second);
  ASSERT_EQ(saved().size(), 1u);
  EXPECT_EQ(saved()[0].id, first);
  // An unknown id leaves the saved list unchanged and adds no snippet.
  model.setText("no-such-id", "x");
  EXPECT_EQ(saved().size(), 1u);
  model.remove(first);
  EXPECT_TRUE(saved().empty());
}

TEST_F(SnippetsTabTest, TextsInBothLanguages) {
  language("en");
  EXPECT_EQ(SnippetsTabModel::triggerPlaceholder(), "Trigger, e.g. 我的地址");
  EXPECT_EQ(SnippetsTabModel::addTitle(), "Add Snippet");
  language("zh");
  EXPECT_EQ(SnippetsTabModel::triggerPlaceholder(), "口令，比如「我的地址」");
  EXPECT_EQ(SnippetsTabModel::deleteHelp(), "删去这条");
  // The add button's title stays English under "zh".
  EXPECT_EQ(SnippetsTabModel::addTitle(), "Add Snippet");
}

}  // namespace
}  // namespace sayloom
