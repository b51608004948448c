#pragma once
// Modal alerts of the shell (permission notice, meeting notice, a meeting
// that could not start). The program shows them as message boxes; tests
// script the answers.
#include <optional>
#include <string>
#include <vector>

namespace sayloom {

struct Alert {
  enum class Style { informational, warning };
  Style style = Style::informational;
  std::string message;
  std::string informativeText;
  std::vector<std::string> buttons;  // first is the default; empty means one "OK"
  std::optional<std::string> suppressionText;  // a "don't show again" check box
  bool operator==(const Alert&) const = default;
};

struct AlertAnswer {
  int button = 0;  // index into Alert::buttons
  bool suppressed = false;
};

class AlertPresenter {
 public:
  virtual ~AlertPresenter() = default;
  // Shows the alert and waits for the user's answer (on the main thread).
  virtual AlertAnswer run(const Alert& alert) = 0;
};

}  // namespace sayloom
