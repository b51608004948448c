#pragma once
// The snippets tab without its widgets: the list is AppSettings' own, and
// every change (an added row, a removed one, each keystroke in a trigger or
// a text) writes the whole list through AppSettings::setSnippets, which
// saves it. Nothing is checked or trimmed. Rows are known by their id.
#include <string>
#include <vector>

#include "core/Snippet.h"

namespace sayloom {

class AppSettings;

class SnippetsTabModel {
 public:
  explicit SnippetsTabModel(AppSettings& settings);

  std::vector<Snippet> snippets() const;
  // Appends an empty snippet with a fresh id; returns that id.
  std::string add();
  // Removes every snippet with `id`; the others keep their order.
  void remove(const std::string& id);
  // Change the first snippet with `id`; nothing happens when there is none.
  void setTrigger(const std::string& id, std::string trigger);
  void setText(const std::string& id, std::string text);

  static std::string explainer();
  static std::string triggerPlaceholder();
  static std::string deleteHelp();
  static std::string addTitle() { return "Add Snippet"; }  // one wording in both languages

 private:
  AppSettings& settings_;
};

}  // namespace sayloom
