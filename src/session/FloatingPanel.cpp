/*
 * Keeps the floating panel sized to its shown text and manages its fade in and out through the
 * view. Model changes to the three texts queue a resize on the main queue. A pending hide timer
 * and a show generation counter decide whether queued fade and hide work still applies. Queued
 * closures hold a weak pointer to a shared pointer to `this`, so work that runs after destruction
 * does nothing.
 */
#include "session/FloatingPanel.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/text/Text.h"

namespace sayloom {

// `self_` is the only strong owner of the pointer, so it expires with the panel and the weak
// copies in queued blocks lock to null.
FloatingPanel::FloatingPanel(std::shared_ptr<FloatingPanelView> view)
    : view_(std::move(view)), self_(std::make_shared<FloatingPanel*>(this)) {
  // Only the three texts resize the panel; level and refining changes redraw.
  std::weak_ptr<FloatingPanel*> weak = self_;
  textObservation_ = model_->observe([weak](FloatingPanelModel::Field field) {
    using F = FloatingPanelModel::Field;
    // Level and refining changes are ignored here, since they never change the size.
    if (field != F::partialText && field != F::toastText && field != F::errorText) return;
    MainQueue::shared().async([weak] {
      if (auto self = weak.lock()) (*self)->updateSize();
    });
  });
}

FloatingPanel::~FloatingPanel() {
  // Cancelling stops the timer from firing later into a destroyed panel.
  if (hideTimer_) hideTimer_->cancel();
}

// Only the recording text wraps; an error or notice is measured as one line.
FloatingPanel::ShownText FloatingPanel::shownText(const FloatingPanelModel& m) {
  if (m.errorText()) return {m.errorText(), false};
  if (m.toastText()) return {m.toastText(), false};
  return {m.partialText(), m.partialText().has_value()};
}

PanelSize FloatingPanel::panelSize(const std::optional<std::string>& text, bool wrapping,
                                   const PanelTextMeasurer& measurer) {
  // No text, or empty text, leaves the panel as the 60 × 60 square of the badge.
  if (!text || text->empty()) return {baseSize, baseSize};
  double w = measurer.singleLineWidth(*text);
  if (wrapping && w > wrapWidth) {
    double measured = measurer.wrappedHeight(*text, wrapWidth);
    double line = measurer.lineHeight();
    // The height is capped at three lines, plus 6 above and 6 below, but never below the base
    // size. With a 17-point line and an 80-point measure: min(51, 80) = 51, plus 12 gives 63.
    double height = std::max(std::ceil(std::min(3 * line, measured)) + 12, baseSize);
    return {maxWidth, height};
  }
  // Badge plus padding plus text: a 100-wide text gives 100 + 60 + 24 = 184, which is then clamped
  // to the range 60 to 360.
  double width = std::min(std::max(w + baseSize + textHorizontalPadding, baseSize), maxWidth);
  return {width, baseSize};
}

std::optional<std::string> FloatingPanel::trimmedOrNil(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string trimmed = Text::trimmingWhitespaceAndNewlines(*text);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

PanelSize FloatingPanel::currentSize() const {
  ShownText shown = shownText(*model_);
  return panelSize(shown.text, shown.wrapping);
}

void FloatingPanel::show() {
  if (hideTimer_) {
    hideTimer_->cancel();
    hideTimer_.reset();
  }
  // Bumping the generation makes any fade-out already running skip ordering the panel out.
  ++showGeneration_;
  PanelSize size = currentSize();
  view_->setContentSize(size);
  view_->place(size);
  view_->fadeIn();
}

void FloatingPanel::updateSize() {
  PanelSize size = currentSize();
  view_->setContentSize(size);
  // The content size always follows the text; the placement is changed only while the panel is on
  // screen.
  if (view_->isVisible()) view_->place(size);
}

void FloatingPanel::hide(Duration after) {
  if (hideTimer_) hideTimer_->cancel();
  std::weak_ptr<FloatingPanel*> weak = self_;
  hideTimer_ = MainQueue::shared().asyncAfter(after, [weak] {
    auto self = weak.lock();
    if (!self) return;
    FloatingPanel& panel = **self;
    // The timer is dropped before fading, so `hideTimer_` no longer refers to work that has
    // already fired.
    panel.hideTimer_.reset();
    panel.model_->setErrorText(std::nullopt);
    panel.fadeOut();
  });
}

void FloatingPanel::fadeOut() {
  // The generation is captured now to be compared when the fade completes.
  int generation = showGeneration_;
  std::weak_ptr<FloatingPanel*> weak = self_;
  view_->fadeOut([weak, generation] {
    auto self = weak.lock();
    if (!self) return;
    FloatingPanel& panel = **self;
    // A show() during the fade wins.
    if (panel.showGeneration_ != generation) return;
    panel.view_->orderOut();
    panel.model_->setPartialText(std::nullopt);
  });
}

}  // namespace sayloom
