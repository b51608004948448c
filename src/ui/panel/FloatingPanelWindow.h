#pragma once
// The floating panel's window: a frameless tool window that stays on top,
// never takes input focus and never activates (override-redirect on X11, no
// input hint), so the window being dictated into keeps its caret. It measures
// text with its body font, places itself above the bottom of the primary
// screen, fades its opacity, and paints the pill FloatingContent describes.
// Without a compositor the opacity has no effect; showing and hiding still do.
// Main thread only.
#include <QFont>
#include <QWidget>

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "session/FloatingContent.h"
#include "session/FloatingPanel.h"
#include "session/FloatingPanelModel.h"
#include "session/FloatingPanelView.h"

class QPropertyAnimation;
class QTimer;
class QVariantAnimation;

namespace sayloom {

class FloatingPanelWindow : public QWidget, public FloatingPanelView {
  Q_OBJECT

 public:
  static constexpr int fadeInMs = 200;
  static constexpr int fadeOutMs = 150;
  // Distance of the panel's bottom edge from the bottom of the usable area.
  static constexpr int bottomMargin = 100;

  FloatingPanelWindow();
  ~FloatingPanelWindow() override;

  // A panel drawn by a new window that follows the panel's model.
  static std::unique_ptr<FloatingPanel> makePanel();
  // Draws `model` from now on: every change redraws, level changes animate.
  // The window keeps its own copy of the values, so it may outlive the model.
  void attach(FloatingPanelModel& model);

  // What is drawn now (the level values are the targets of the animations).
  const FloatingContent& content() const { return content_; }
  QFont bodyFont() const { return font(); }
  PanelSize contentSize() const { return contentSize_; }
  // Where place() puts a panel of `size` (also used by tests).
  static QRect placement(PanelSize size);

  double singleLineWidth(std::string_view text) const override;
  double wrappedHeight(std::string_view text, double width) const override;
  double lineHeight() const override;

  bool isVisible() const override { return QWidget::isVisible(); }
  void setContentSize(PanelSize size) override;
  void place(PanelSize size) override;
  void fadeIn() override;
  void fadeOut(std::function<void()> finished) override;
  void orderOut() override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void modelChanged(const FloatingPanelModel& model, FloatingPanelModel::Field field);
  void contentChanged();
  void animateLevel(QVariantAnimation* animation, double& shown, double target);
  void updateSpinner();
  void finishFadeOut();
  void releaseFadeOutCallbacks();

  FloatingPanelModel shown_;  // our copy of the attached model's values
  FloatingContent content_;
  FloatingPanelModel::Observation observation_;
  PanelSize contentSize_{FloatingPanel::baseSize, FloatingPanel::baseSize};

  QPropertyAnimation* fade_ = nullptr;
  bool fadingOut_ = false;
  std::vector<std::function<void()>> fadeOutDone_;

  // Levels as drawn, following the model's level with short ease-outs.
  double glowLevel_ = 0;
  double micLevel_ = 0;
  QVariantAnimation* glowAnimation_ = nullptr;
  QVariantAnimation* micAnimation_ = nullptr;

  QTimer* spinnerTimer_ = nullptr;
  int spinnerPhase_ = 0;
};

}  // namespace sayloom
