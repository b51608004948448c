/*
 * Edits the snippet list without keeping a copy of it. Each change reads the list from
 * AppSettings, changes that copy, and writes the whole list back through setSnippets. Because
 * nothing is cached here, every call sees what the last write stored. Rows are found by id, and a
 * trigger or text edit for an id that is not present is dropped without writing.
 */
#include "settings/SnippetsTabModel.h"

#include <algorithm>
#include <utility>

#include "core/AppSettings.h"
#include "core/TextPicker.h"

namespace sayloom {

SnippetsTabModel::SnippetsTabModel(AppSettings& settings) : settings_(settings) {}

std::vector<Snippet> SnippetsTabModel::snippets() const { return settings_.snippets(); }

std::string SnippetsTabModel::add() {
  auto list = settings_.snippets();
  list.push_back(Snippet::make("", ""));
  // The id comes from Snippet::make and is read from the back after the push, so the caller can
  // address the new empty row later.
  std::string id = list.back().id;
  settings_.setSnippets(std::move(list));
  return id;
}

void SnippetsTabModel::remove(const std::string& id) {
  auto list = settings_.snippets();
  // Removes every row with this id and writes the list even when none matched.
  std::erase_if(list, [&](const Snippet& s) { return s.id == id; });
  settings_.setSnippets(std::move(list));
}

void SnippetsTabModel::setTrigger(const std::string& id, std::string trigger) {
  auto list = settings_.snippets();
  auto it = std::find_if(list.begin(), list.end(), [&](const Snippet& s) { return s.id == id; });
  // An unknown id returns before the write, so nothing is saved.
  if (it == list.end()) return;
  it->trigger = std::move(trigger);
  settings_.setSnippets(std::move(list));
}

void SnippetsTabModel::setText(const std::string& id, std::string text) {
  auto list = settings_.snippets();
  auto it = std::find_if(list.begin(), list.end(), [&](const Snippet& s) { return s.id == id; });
  // As in setTrigger, a missing id leaves the stored list untouched.
  if (it == list.end()) return;
  it->text = std::move(text);
  settings_.setSnippets(std::move(list));
}

std::string SnippetsTabModel::explainer() {
  return L("Say a trigger on its own — or \"插入 …\" / \"insert …\" — and its text is typed as saved, with no "
           "cleanup. A sentence that only mentions it is dictated as usual.",
           "单独说出口令——或说「插入……」——便照存好的原样写上，不经润色。句子里只是顺带提到，照常听写。");
}

std::string SnippetsTabModel::triggerPlaceholder() { return L("Trigger, e.g. 我的地址", "口令，比如「我的地址」"); }

std::string SnippetsTabModel::deleteHelp() { return L("Delete this snippet", "删去这条"); }

}  // namespace sayloom
