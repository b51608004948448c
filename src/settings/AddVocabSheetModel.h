#pragma once
// The add-vocabulary sheet without its widgets: two texts, "Add" enabled
// while both hold more than spaces and tabs, the texts handed on as typed,
// and what to say when the store did not take the pair: the pair rule when
// the rule refused it, a write failure otherwise. Either notice goes away
// when a text changes.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace sayloom {

class AddVocabSheetModel {
 public:
  // Adds the pair; true when the store took it.
  using OnAdd = std::function<bool(std::string_view original, std::string_view corrected)>;
  enum class Notice { none, ruleText, writeFailed };

  static constexpr int width = 380;

  explicit AddVocabSheetModel(OnAdd onAdd);

  const std::string& original() const { return original_; }
  const std::string& corrected() const { return corrected_; }
  void setOriginal(std::string text);
  void setCorrected(std::string text);

  bool canAdd() const;
  // Hands the texts on; true when the sheet is to close. Does nothing while
  // "Add" is disabled.
  bool add();
  Notice notice() const { return notice_; }
  bool refused() const { return notice_ == Notice::ruleText; }
  // The text under the form, "" when none.
  std::string noticeText() const;

  static std::string title();
  static std::string originalLabel();
  static std::string correctedLabel();
  static std::string ruleText();
  static std::string writeFailedText();
  static std::string cancelTitle();
  static std::string addTitle();

 private:
  OnAdd onAdd_;
  std::string original_;
  std::string corrected_;
  Notice notice_ = Notice::none;
};

}  // namespace sayloom
