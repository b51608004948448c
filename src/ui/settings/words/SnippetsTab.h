#pragma once
// The snippets tab: the explainer, one row per snippet (trigger field, text
// editor, delete button) and "Add Snippet". Every keystroke is saved through
// the model. The rows follow the settings, but an edit made here is never
// answered by rebuilding rows, so focus and caret stay where the user is.
#include <QWidget>

#include <string>
#include <vector>

#include "core/AppSettings.h"
#include "settings/SnippetsTabModel.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace sayloom {

class SnippetsTab : public QWidget {
 public:
  explicit SnippetsTab(AppSettings& settings, QWidget* parent = nullptr);

  SnippetsTabModel& model() { return model_; }
  QLabel* explainer() const { return explainer_; }
  QPushButton* addButton() const { return add_; }
  int rowCount() const { return static_cast<int>(rows_.size()); }
  QLineEdit* triggerField(int row) const { return rows_.at(static_cast<std::size_t>(row)).trigger; }
  QPlainTextEdit* textEditor(int row) const { return rows_.at(static_cast<std::size_t>(row)).text; }
  QToolButton* deleteButton(int row) const { return rows_.at(static_cast<std::size_t>(row)).remove; }
  // How many times the rows were made afresh.
  int rebuilds() const { return rebuilds_; }

  // Shows the settings' list: rows are made again only when the ids changed.
  void refresh();

 private:
  struct Row {
    std::string id;
    QWidget* widget = nullptr;
    QLineEdit* trigger = nullptr;
    QPlainTextEdit* text = nullptr;
    QToolButton* remove = nullptr;
  };
  void rebuild(const std::vector<Snippet>& snippets);
  Row makeRow(const Snippet& snippet);

  SnippetsTabModel model_;
  AppSettings& settings_;
  QLabel* explainer_ = nullptr;
  QVBoxLayout* rowsLayout_ = nullptr;
  QPushButton* add_ = nullptr;
  std::vector<Row> rows_;
  int rebuilds_ = 0;
  Observable<std::shared_ptr<const AppSettings::Values>>::Subscription settingsChanges_;
};

}  // namespace sayloom
