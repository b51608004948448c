#pragma once
// The add-vocabulary sheet (380 wide): the two texts, and under them the
// pair rule when the store refused the pair, or a write failure.
#include "settings/AddVocabSheetModel.h"
#include "ui/settings/words/WordsSheet.h"

class QLineEdit;

namespace sayloom {

class AddVocabSheet : public WordsSheet {
 public:
  AddVocabSheet(AddVocabSheetModel::OnAdd onAdd, QWidget* parent);

  const AddVocabSheetModel& model() const { return model_; }
  QLineEdit* originalField() const { return original_; }
  QLineEdit* correctedField() const { return corrected_; }
  QLabel* notice() const { return notice_; }

 protected:
  void confirm() override;

 private:
  void refresh();

  AddVocabSheetModel model_;
  QLineEdit* original_ = nullptr;
  QLineEdit* corrected_ = nullptr;
  QLabel* notice_ = nullptr;
};

}  // namespace sayloom
