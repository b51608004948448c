#pragma once
// The consent sheet: draws the prompter's current question from its view-model
// (who receives the data, what is sent, why, the policies) above two buttons,
// side by side when they fit and stacked with "Allow" on top when narrow.
// Redraws on every change of the question or of the answer counter.
#include <QWidget>

#include <optional>

#include "core/AIConsentPrompter.h"
#include "core/AIConsentSheetModel.h"

class QBoxLayout;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace sayloom {

class AIConsentSheetView : public QWidget {
  Q_OBJECT

 public:
  explicit AIConsentSheetView(AIConsentPrompter& prompter = AIConsentPrompter::shared(), QWidget* parent = nullptr);
  ~AIConsentSheetView() override;

  // Rebuilds the contents from the prompter's current question.
  void refresh();

  const AIConsentSheetModel& model() const { return model_; }
  bool buttonsStacked() const { return stacked_; }
  QPushButton* allowButton() const { return allow_; }
  QPushButton* dontAllowButton() const { return dontAllow_; }
  // The scrolled question (empty when nothing is asked).
  QWidget* questionWidget() const;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void arrangeButtons();

  AIConsentPrompter& prompter_;
  AIConsentSheetModel model_;
  QScrollArea* scroll_ = nullptr;
  QWidget* buttons_ = nullptr;
  QPushButton* allow_ = nullptr;
  QPushButton* dontAllow_ = nullptr;
  bool stacked_ = false;
  std::optional<Observable<AIConsentPrompter::Current>::Subscription> currentChanges_;
  std::optional<Observable<int>::Subscription> revisionChanges_;
};

}  // namespace sayloom
