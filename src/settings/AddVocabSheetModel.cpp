/*
 * Holds the add-vocabulary sheet's two texts and decides whether "Add" is enabled. add() hands the
 * pair to the OnAdd callback and turns a refusal into a notice. Setting either text to a new value
 * clears the notice, so it describes only the pair last tried.
 */
#include "settings/AddVocabSheetModel.h"

#include <utility>

#include "cleanup/EditLearning.h"
#include "core/TextPicker.h"
#include "platform/text/Text.h"

namespace sayloom {

AddVocabSheetModel::AddVocabSheetModel(OnAdd onAdd) : onAdd_(std::move(onAdd)) {}

void AddVocabSheetModel::setOriginal(std::string text) {
  // Setting the same text again keeps the current notice.
  if (text == original_) return;
  original_ = std::move(text);
  notice_ = Notice::none;
}

void AddVocabSheetModel::setCorrected(std::string text) {
  if (text == corrected_) return;
  corrected_ = std::move(text);
  notice_ = Notice::none;
}

bool AddVocabSheetModel::canAdd() const {
  // Both texts must be non-empty after trimming. For example, "  " and "x" leave Add disabled.
  return !Text::trimmingWhitespace(original_).empty() && !Text::trimmingWhitespace(corrected_).empty();
}

bool AddVocabSheetModel::add() {
  if (!canAdd()) return false;
  // The texts go to the callback untrimmed, as typed.
  if (onAdd_(original_, corrected_)) {
    notice_ = Notice::none;
    return true;
  }
  // The store answers false both for a refused pair and for a failed write;
  // only the first is the user's to mend.
  bool plausible =
      EditLearning::isPlausiblePair(Text::trimmingWhitespace(original_), Text::trimmingWhitespace(corrected_));
  notice_ = plausible ? Notice::writeFailed : Notice::ruleText;
  return false;
}

std::string AddVocabSheetModel::noticeText() const {
  switch (notice_) {
    case Notice::ruleText: return ruleText();
    case Notice::writeFailed: return writeFailedText();
    case Notice::none: break;
  }
  return {};
}

std::string AddVocabSheetModel::title() { return L("Add Vocabulary Entry", "添一个词"); }
std::string AddVocabSheetModel::originalLabel() { return L("Original (what STT produces)", "原词（识别写成的样子）"); }
std::string AddVocabSheetModel::correctedLabel() { return L("Corrected (what you want)", "改为（你要的写法）"); }

std::string AddVocabSheetModel::ruleText() {
  return L("Original: 2–24 characters (English ≥ 4), different from corrected. Corrected: one line, up to 40 "
           "characters.",
           "原词 2–24 个字（英文至少 4 个字母），且与改为不同；改为限一行、40 个字以内。");
}

std::string AddVocabSheetModel::writeFailedText() {
  return L("The vocabulary database could not save this entry. Your text is still here: try again.",
           "词库没能存下这个词。填的字还在，可以再试一次。");
}

std::string AddVocabSheetModel::cancelTitle() { return L("Cancel", "取消"); }
std::string AddVocabSheetModel::addTitle() { return L("Add", "添上"); }

}  // namespace sayloom
