#pragma once
// What the floating panel needs of its window: text measuring with the body
// font, sizing, placing, and the fades. The Qt window implements it; tests use
// a recorder. Main thread only.
#include <functional>
#include <string_view>

namespace sayloom {

struct PanelSize {
  double width = 0;
  double height = 0;
  bool operator==(const PanelSize&) const = default;
};

// Measures with the font the content view draws the text in.
class PanelTextMeasurer {
 public:
  virtual ~PanelTextMeasurer() = default;
  // Width of the text laid out on one line.
  virtual double singleLineWidth(std::string_view text) const = 0;
  // Height of the text wrapped at `width`, unlimited in height.
  virtual double wrappedHeight(std::string_view text, double width) const = 0;
  // Ascent + descent + leading of the font.
  virtual double lineHeight() const = 0;
};

class FloatingPanelView : public PanelTextMeasurer {
 public:
  virtual bool isVisible() const = 0;
  // The content's size; a hidden panel gets only this.
  virtual void setContentSize(PanelSize size) = 0;
  // Sets the window to `size`, centred 100 px above the bottom of the usable
  // area of the primary screen ((0, 100) without one), without animation.
  virtual void place(PanelSize size) = 0;
  // Opacity 0, shown in front without taking focus or activating, then
  // animated to 1 in 0.2 s (ease-out). Restarts from 0 when already visible.
  virtual void fadeIn() = 0;
  // Animates the opacity to 0 in 0.15 s (ease-in) and then calls `finished`
  // on the main queue.
  virtual void fadeOut(std::function<void()> finished) = 0;
  // Hides the window and sets its opacity back to 1.
  virtual void orderOut() = 0;
};

}  // namespace sayloom
