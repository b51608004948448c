#pragma once
// The consent window: a titled, floating 440 x 520 window around the consent
// sheet, without close, minimise or resize controls. It cannot be dismissed
// without an answer: closing and Escape are ignored until the consent window's
// logic closes it after the last answer.
#include <QWidget>

#include <memory>

#include "core/AIConsentWindow.h"

namespace sayloom {

class AIConsentSheetView;

class AIConsentWindowView : public QWidget {
  Q_OBJECT

 public:
  explicit AIConsentWindowView(AIConsentPrompter& prompter = AIConsentPrompter::shared());

  AIConsentSheetView* sheet() const { return sheet_; }
  // Centres the window on its screen, shows it in front and activates it.
  void present();
  // Closes it for good (after the last answer).
  void dismiss();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  AIConsentSheetView* sheet_ = nullptr;
  bool dismissing_ = false;
};

// What the consent window's logic uses to draw: a new window for each showing.
class AIConsentWindowPresenter final : public AIConsentWindow::Presenter {
 public:
  explicit AIConsentWindowPresenter(AIConsentPrompter& prompter = AIConsentPrompter::shared());
  ~AIConsentWindowPresenter() override;

  void open() override;
  void bringToFront() override;
  void close() override;

  AIConsentWindowView* window() const;

 private:
  AIConsentPrompter& prompter_;
  struct Holder;
  std::unique_ptr<Holder> holder_;
};

}  // namespace sayloom
