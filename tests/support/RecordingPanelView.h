#pragma once
// A FloatingPanelView that records what the panel asks of its window and
// measures text with a fixed rule: 10 per byte on one line, 20 a line, lines
// wrapped at whole characters. Fades finish when the test says so, or at once
// on the main queue when `finishFadesAtOnce` is set.
#include <cmath>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/dispatch/DispatchQueue.h"
#include "session/FloatingPanelView.h"

namespace sayloom::test {

class RecordingPanelView : public FloatingPanelView {
 public:
  double singleLineWidth(std::string_view text) const override { return 10.0 * text.size(); }
  double wrappedHeight(std::string_view text, double width) const override {
    double perLine = std::floor(width / 10.0);
    return lineHeight() * std::ceil(text.size() / perLine);
  }
  double lineHeight() const override { return 20; }

  bool isVisible() const override { return visible; }
  void setContentSize(PanelSize size) override {
    contentSize = size;
    calls.push_back("content");
  }
  void place(PanelSize size) override {
    frameSize = size;
    calls.push_back("place");
  }
  void fadeIn() override {
    visible = true;
    opacity = 1;
    calls.push_back("fadeIn");
  }
  void fadeOut(std::function<void()> finished) override {
    calls.push_back("fadeOut");
    if (finishFadesAtOnce) {
      MainQueue::shared().async([this, finished = std::move(finished)] {
        opacity = 0;
        finished();
      });
    } else {
      pendingFades.push_back(std::move(finished));
    }
  }
  void orderOut() override {
    visible = false;
    opacity = 1;
    calls.push_back("orderOut");
  }

  // Completes the fades started so far.
  void finishFades() {
    auto fades = std::move(pendingFades);
    pendingFades.clear();
    for (auto& f : fades) f();
  }

  bool visible = false;
  double opacity = 1;
  bool finishFadesAtOnce = true;
  PanelSize contentSize;
  PanelSize frameSize;
  std::vector<std::string> calls;
  std::vector<std::function<void()>> pendingFades;
};

}  // namespace sayloom::test
