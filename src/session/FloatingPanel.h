#pragma once
// The heads-up display of a dictation: sizes itself to the text it shows,
// fades in and out, and hides itself after a delay. Its window is a
// FloatingPanelView; the model is what callers write. Main thread only.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/dispatch/Clock.h"
#include "session/FloatingPanelModel.h"
#include "session/FloatingPanelView.h"

namespace sayloom {

class FloatingPanel {
 public:
  static constexpr double baseSize = 60;
  static constexpr double maxWidth = 360;
  static constexpr double textHorizontalPadding = 24;
  // Column the recording text wraps in.
  static constexpr double wrapWidth = 272;

  explicit FloatingPanel(std::shared_ptr<FloatingPanelView> view);
  ~FloatingPanel();
  FloatingPanel(const FloatingPanel&) = delete;
  FloatingPanel& operator=(const FloatingPanel&) = delete;

  FloatingPanelModel& model() { return *model_; }
  const FloatingPanelModel& model() const { return *model_; }
  FloatingPanelView& view() { return *view_; }

  void show();
  // After `seconds`, clears the error and fades out; a later call replaces it.
  void hide(Duration after);
  void hide(double afterSeconds) { hide(Duration(afterSeconds)); }
  // Fades out now; orders out only if no show() came meanwhile. Leaves a
  // pending hide and the notice texts alone.
  void fadeOut();
  void updateSize();
  bool isVisible() const { return view_->isVisible(); }
  int showGeneration() const { return showGeneration_; }

  // The text shown and whether it may wrap: the error, else the notice, else
  // the recording text (only that one wraps).
  struct ShownText {
    std::optional<std::string> text;
    bool wrapping = false;
  };
  static ShownText shownText(const FloatingPanelModel& model);
  static PanelSize panelSize(const std::optional<std::string>& text, bool wrapping,
                             const PanelTextMeasurer& measurer);
  PanelSize panelSize(const std::optional<std::string>& text, bool wrapping) const {
    return panelSize(text, wrapping, *view_);
  }
  // Trimmed of white space and newlines; nothing left (or nothing given) is nullopt.
  static std::optional<std::string> trimmedOrNil(const std::optional<std::string>& text);

 private:
  PanelSize currentSize() const;

  std::shared_ptr<FloatingPanelModel> model_ = std::make_shared<FloatingPanelModel>();
  std::shared_ptr<FloatingPanelView> view_;
  std::shared_ptr<Clock::Scheduled> hideTimer_;
  int showGeneration_ = 0;
  FloatingPanelModel::Observation textObservation_;
  // Lets queued work notice that the panel is gone.
  std::shared_ptr<FloatingPanel*> self_;
};

}  // namespace sayloom
