/*
 * Backs the knowledge tab from a snapshot of the keeper's state, which is copied at construction
 * and replaced by update. From that snapshot it derives the category rows, the open category's
 * items and merge targets, and the Distil Now status. The open page is only openID, and each
 * lookup searches the snapshot again, so a category that has disappeared reads as no open
 * category. Every change goes through keeper_.edit with ids captured by value, and it reaches this
 * model only when a new state is handed in. Distil Now posts the injected distil function to the
 * batch queue because that function blocks.
 */
#include "settings/KnowledgeTabModel.h"

#include <algorithm>

#include "core/AppSettings.h"
#include "core/DateLabels.h"
#include "core/TextPicker.h"
#include "platform/dispatch/GlobalQueue.h"
#include "platform/store/Paths.h"

namespace sayloom {

KnowledgeTabModel::KnowledgeTabModel(KnowledgeKeeper& keeper, AppSettings& settings, std::function<void()> distil,
                                     std::function<bool()> running)
    : keeper_(keeper), settings_(settings), distil_(std::move(distil)), running_(std::move(running)) {
  // Seeds the snapshot so the tab has something to draw before the first update arrives.
  state_ = keeper_.state();
}

GroupLabel KnowledgeTabModel::groupLabel() { return {L("Knowledge", "知识"), "books.vertical"}; }

std::string KnowledgeTabModel::intro() {
  return L("Each night, what you said and your meetings are distilled into notes on sales, clients, commitments, "
           "decisions, lessons, know-how and ideas \u2014 richer every day. Private: on this computer and in your "
           "sync folder; your AI reads it over MCP.",
           "每到夜里，你说过的话和开过的会，被整理成一条条笔记：报价、客户、承诺、决定、教训、门道、点子——一天比一天丰厚。"
           "只在这台电脑和你的同步文件夹里；你的 AI 经 MCP 来读。");
}

std::string KnowledgeTabModel::distilTitle() { return L("Distil Now", "现在就整理"); }
std::string KnowledgeTabModel::showFolderTitle() { return L("Show in File Manager", "在文件管理器中显示"); }
std::string KnowledgeTabModel::nothingYet() { return L("Nothing here yet.", "这里还空着。"); }
std::string KnowledgeTabModel::deleteItemTip() { return L("Delete this item", "删去这条"); }

std::filesystem::path KnowledgeTabModel::pagesFolder() {
  return Paths::home() / ".sayloom" / KnowledgeKeeper::pagesFolderName;
}

bool KnowledgeTabModel::distilEnabled() const {
  // The button is disabled while a distil runs, when no LLM is configured, or when session logging
  // is off. The last case matches the paused message that status() shows.
  return !spinning() && settings_.isLLMConfigured() && settings_.sessionLoggingEnabled();
}

std::string KnowledgeTabModel::status() const {
  // The paused message wins over any report. With no report the status is empty, and a report with
  // no run time is shown bare. For example, a lastRun with the report "12 notes" gives
  // timeLabel(...) followed by " — 12 notes".
  if (!settings_.sessionLoggingEnabled()) {
    return L("Memory is paused (Memory & Knowledge).", "记忆已暂停（见上方「记住我说的话」）。");
  }
  if (!state_.report) return {};
  if (!state_.lastRun) return *state_.report;
  return timeLabel(*state_.lastRun, false) + " \u2014 " + *state_.report;
}

void KnowledgeTabModel::distilNow() {
  // distil_ may be empty; calling an empty std::function throws, so this returns without doing
  // anything.
  if (!distil_) return;
  GlobalQueue::batch().async(distil_);
}

std::vector<KnowledgeTabModel::CategoryRow> KnowledgeTabModel::categories() const {
  std::vector<CategoryRow> rows;
  for (const auto& c : state_.store.categories) {
    // Scans every item once per category, so the cost is categories × items. An item whose
    // category id matches no category is counted nowhere.
    const auto count = static_cast<std::size_t>(std::count_if(
        state_.store.items.begin(), state_.store.items.end(), [&](const auto& i) { return i.category == c.id; }));
    rows.push_back({c.id, c.name, count});
  }
  return rows;
}

std::optional<Knowledge::Category> KnowledgeTabModel::openCategory() const {
  // The id is looked up in the current snapshot on every call. After a delete or merge removes the
  // category, this returns nothing and the view falls back to the list.
  if (!openID) return std::nullopt;
  for (const auto& c : state_.store.categories) {
    if (c.id == *openID) return c;
  }
  return std::nullopt;
}

std::vector<Knowledge::Item> KnowledgeTabModel::items() const {
  auto category = openCategory();
  // With no open category this returns an empty list without asking the store.
  return category ? state_.store.itemsInCategory(category->id) : std::vector<Knowledge::Item>{};
}

std::vector<Knowledge::Category> KnowledgeTabModel::mergeTargets() const {
  std::vector<Knowledge::Category> targets;
  auto category = openCategory();
  if (!category) return targets;
  for (const auto& c : state_.store.categories) {
    // Every other category is offered, so with a single category the list is empty.
    if (c.id != category->id) targets.push_back(c);
  }
  return targets;
}

void KnowledgeTabModel::startRename() {
  if (auto category = openCategory()) newName = category->name;
}

void KnowledgeTabModel::commitRename() {
  auto category = openCategory();
  // Commits only when a rename was started (newName is set) and the category still exists. newName
  // is cleared either way, which ends the rename.
  if (category && newName) {
    keeper_.edit([id = category->id, name = *newName](KnowledgeKeeper::State& s) { s.store.rename(id, name); });
  }
  newName.reset();
}

void KnowledgeTabModel::mergeInto(const std::string& targetID) {
  auto category = openCategory();
  if (!category) return;
  keeper_.edit([id = category->id, targetID](KnowledgeKeeper::State& s) { s.store.merge(id, targetID); });
  // Follows the merge to the target's page. If the target id is missing from the next snapshot,
  // openCategory finds nothing and the list shows.
  openID = targetID;
}

KnowledgeTabModel::Alert KnowledgeTabModel::deleteCategoryAlert() const {
  auto category = openCategory();
  // Works even with no open category, giving an empty name and a count of 0. The count is compared
  // as text, so only "1" takes the singular: "Its 1 item is" versus "Its 2 items are".
  const std::string name = category ? category->name : std::string();
  const std::string n = std::to_string(items().size());
  return {L("Delete \u201C" + name + "\u201D?", "删除「" + name + "」？"),
          L("Its " + n + (n == "1" ? " item is" : " items are") + " deleted too. This cannot be undone.",
            "里面的 " + n + " 条也会一并删去，找不回来。"),
          "Delete"};
}

void KnowledgeTabModel::deleteCategory() {
  auto category = openCategory();
  if (category) {
    keeper_.edit([id = category->id](KnowledgeKeeper::State& s) { s.store.deleteCategory(id); });
  }
  // Closes the page even when the category was already gone.
  openID.reset();
}

void KnowledgeTabModel::deleteItem(const std::string& itemID) {
  // The item id is passed to the store without checking it against the open category.
  keeper_.edit([itemID](KnowledgeKeeper::State& s) { s.store.deleteItem(itemID); });
}

std::vector<MeetingMarkdown::Block> KnowledgeTabModel::itemBlocks(const Knowledge::Item& item,
                                                                  const std::string& selectedLanguage) {
  // "mixed" selects the Chinese labels as well. Any other value, such as "en" or an empty string,
  // selects the English ones.
  const bool chinese = selectedLanguage == "zh" || selectedLanguage == "mixed";
  return MeetingMarkdown::blocks(item.markdown(chinese));
}

std::vector<KnowledgeTabModel::Line> KnowledgeTabModel::itemLines(const std::vector<MeetingMarkdown::Block>& blocks) {
  using Kind = MeetingMarkdown::Block::Kind;
  std::vector<Line> lines;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const auto& b = blocks[i];
    switch (b.kind) {
      case Kind::section: lines.push_back({LineStyle::heading, b.text}); break;
      case Kind::bullet: lines.push_back({LineStyle::bullet, "\u2022 " + b.text}); break;
      case Kind::paragraph:
        // Only a paragraph at index 1 is prominent; every other paragraph is small. For example,
        // the blocks [title, paragraph, section, paragraph] give prominent, heading, small,
        // because the title produces no line.
        lines.push_back({i == 1 ? LineStyle::prominent : LineStyle::small, b.text});
        break;
      case Kind::title:
      case Kind::todo:
      // These kinds draw nothing, so the output can be shorter than the input.
      case Kind::line: break;
    }
  }
  return lines;
}

}  // namespace sayloom
