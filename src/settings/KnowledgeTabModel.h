#pragma once
// The knowledge tab: the category list, one category's page (rename, merge,
// delete, delete an item), Distil Now and its status. It draws from the
// keeper's published state, handed in by update(); every change goes through
// KnowledgeKeeper::edit and reaches the screen when the keeper republishes.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "knowledge/Knowledge.h"
#include "knowledge/KnowledgeKeeper.h"
#include "meetings/MeetingMarkdown.h"
#include "settings/PageContent.h"

namespace sayloom {

class AppSettings;

class KnowledgeTabModel {
 public:
  struct CategoryRow {
    std::string id;
    std::string name;
    std::size_t count = 0;
    bool operator==(const CategoryRow&) const = default;
  };
  struct Alert {
    std::string message;
    std::string informative;
    std::string button;
    bool operator==(const Alert&) const = default;
  };
  // How a block of an item is drawn.
  enum class LineStyle { heading, prominent, small, bullet };
  struct Line {
    LineStyle style;
    std::string text;
    bool operator==(const Line&) const = default;
  };

  // `distil` runs the reviewer's knowledge distil without a notice and blocks
  // (it is called on the global queue); `running` says whether the reviewer works.
  KnowledgeTabModel(KnowledgeKeeper& keeper, AppSettings& settings, std::function<void()> distil,
                    std::function<bool()> running);

  static GroupLabel groupLabel();
  static std::string intro();
  static std::string distilTitle();
  static std::string showFolderTitle();
  static std::string nothingYet();
  static std::string deleteItemTip();
  static std::filesystem::path pagesFolder();

  // The keeper's newly published state.
  void update(const KnowledgeKeeper::State& state) { state_ = state; }
  const KnowledgeKeeper::State& state() const { return state_; }

  bool distilEnabled() const;
  bool spinning() const { return running_ && running_(); }
  std::string status() const;
  void distilNow();

  std::vector<CategoryRow> categories() const;
  std::optional<std::string> openID;
  std::optional<std::string> newName;
  void open(const std::string& id) { openID = id; }
  void back() {
    openID.reset();
    newName.reset();
  }
  // The category whose page shows; none shows the list.
  std::optional<Knowledge::Category> openCategory() const;
  std::vector<Knowledge::Item> items() const;
  std::vector<Knowledge::Category> mergeTargets() const;

  void startRename();
  void cancelRename() { newName.reset(); }
  void commitRename();
  void mergeInto(const std::string& targetID);
  Alert deleteCategoryAlert() const;
  // After a confirmed alert.
  void deleteCategory();
  void deleteItem(const std::string& itemID);

  // The item's Markdown (labels in the dictation language) as display blocks.
  static std::vector<MeetingMarkdown::Block> itemBlocks(const Knowledge::Item& item,
                                                        const std::string& selectedLanguage);
  // What ItemText draws of the blocks: title, to-dos and timed lines draw nothing.
  static std::vector<Line> itemLines(const std::vector<MeetingMarkdown::Block>& blocks);

 private:
  KnowledgeKeeper& keeper_;
  AppSettings& settings_;
  std::function<void()> distil_;
  std::function<bool()> running_;
  KnowledgeKeeper::State state_;
};

}  // namespace sayloom
