/*
 * Holds one AIConsentSheetView in a fixed-size window that stays on top, plus the presenter that
 * the consent window logic drives. The view ignores close events unless dismiss has set
 * dismissing_ beforehand, and it swallows Escape. The presenter keeps at most one window in a
 * QPointer: open closes any earlier window before building a new one with WA_DeleteOnClose, so the
 * pointer turns null once Qt deletes that window.
 */
#include "ui/consent/AIConsentWindowView.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QScreen>
#include <QVBoxLayout>

#include "ui/ReadablePalette.h"
#include "ui/consent/AIConsentSheetView.h"

namespace sayloom {

AIConsentWindowView::AIConsentWindowView(AIConsentPrompter& prompter)
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint) {
  setWindowTitle(QString::fromStdString(AIConsentSheetModel::windowTitleText()));
  setFixedSize(AIConsentSheetModel::width, AIConsentSheetModel::height);
  useReadablePalette(this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  sheet_ = new AIConsentSheetView(prompter, this);
  layout->addWidget(sheet_);
}

void AIConsentWindowView::present() {
  if (!isVisible()) {
    // Centring happens only when the window is hidden; later calls only raise and activate it.
    if (QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen()) {
      QRect area = screen->availableGeometry();
      move(area.center() - QPoint(width() / 2, height() / 2));
    }
    show();
  }
  raise();
  activateWindow();
}

void AIConsentWindowView::dismiss() {
  // The flag must be set before close(), because closeEvent runs inside that call and would
  // otherwise ignore the close.
  dismissing_ = true;
  close();
}

void AIConsentWindowView::closeEvent(QCloseEvent* event) {
  // The only ways out of a question are its two answers.
  if (dismissing_) {
    QWidget::closeEvent(event);
  } else {
    event->ignore();
  }
}

void AIConsentWindowView::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}

struct AIConsentWindowPresenter::Holder {
  QPointer<AIConsentWindowView> window;
};

AIConsentWindowPresenter::AIConsentWindowPresenter(AIConsentPrompter& prompter)
    : prompter_(prompter), holder_(std::make_unique<Holder>()) {}

AIConsentWindowPresenter::~AIConsentWindowPresenter() { close(); }

void AIConsentWindowPresenter::open() {
  close();
  holder_->window = new AIConsentWindowView(prompter_);
  // Once a close is accepted the window deletes itself, which also clears the QPointer.
  holder_->window->setAttribute(Qt::WA_DeleteOnClose);
  holder_->window->present();
}

void AIConsentWindowPresenter::bringToFront() {
  if (holder_->window) holder_->window->present();
}

void AIConsentWindowPresenter::close() {
  if (holder_->window) holder_->window->dismiss();
  // The pointer is cleared at once, so window() returns null even before the closed window is
  // actually deleted.
  holder_->window.clear();
}

AIConsentWindowView* AIConsentWindowPresenter::window() const { return holder_->window.data(); }

}  // namespace sayloom
