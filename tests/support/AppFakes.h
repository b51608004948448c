#pragma once
// Recording fakes of the shell's services: a dictation controller, a meeting
// recorder, a status item, scripted alerts, and a service table whose every
// slot writes its name to one log. Plus a text form of the tray menu for
// snapshot comparisons.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/AlertPresenter.h"
#include "app/AppMenu.h"
#include "app/AppServices.h"
#include "app/DictationControl.h"
#include "app/MeetingControl.h"
#include "app/StatusItem.h"

namespace sayloom::test {

class FakeDictationControl final : public DictationControl {
 public:
  State currentState = State::idle;
  std::optional<std::string> last;
  std::vector<std::string> calls;  // "start dictate", "stop", "paste <text>", ...

  State state() const override { return currentState; }
  std::optional<std::string> lastOutput() const override { return last; }
  void start(HotkeyMode mode) override {
    calls.push_back("start " + std::string(toString(mode)));
    // Starts only from idle, like the controller.
    if (currentState == State::idle) currentState = State::recording;
  }
  void stop() override {
    calls.push_back("stop");
    currentState = State::refining;
  }
  void hotkeyModeChanged(HotkeyMode mode) override { calls.push_back("mode " + std::string(toString(mode))); }
  void retranscribe(const RecordingArchive::Item& item) override { calls.push_back("retranscribe " + item.id); }
  void pasteAgain(const std::string& text) override { calls.push_back("paste " + text); }
  void cancelPendingSend() override { calls.push_back("cancel send"); }
  void showToast(const std::string& text, double seconds) override {
    calls.push_back("toast " + text + " " + std::to_string(seconds).substr(0, 3));
  }
};

class FakeMeetingControl final : public MeetingControl {
 public:
  Phase current;
  std::optional<std::string> startProblem;
  int starts = 0, stops = 0;

  Phase phase() const override { return current; }
  std::optional<std::string> start() override {
    ++starts;
    if (!startProblem) current = {Phase::Kind::recording, {}};
    return startProblem;
  }
  void stop() override {
    ++stops;
    current = {Phase::Kind::writing, {}};
  }
};

class FakeStatusItem final : public StatusItem {
 public:
  bool button = true;
  std::vector<StatusIcon> icons;
  int menuUpdates = 0;
  std::function<void(const StatusIcon&)> onIcon;

  bool hasButton() const override { return button; }
  void setIcon(const StatusIcon& icon) override {
    icons.push_back(icon);
    if (onIcon) onIcon(icon);
  }
  void menuNeedsUpdate() override { ++menuUpdates; }
};

// Answers each alert with the next scripted answer (the first button when
// the script has run out) and keeps every alert shown.
class ScriptedAlertPresenter final : public AlertPresenter {
 public:
  std::vector<AlertAnswer> answers;
  std::vector<Alert> shown;

  AlertAnswer run(const Alert& alert) override {
    shown.push_back(alert);
    if (answers.empty()) return {};
    AlertAnswer next = answers.front();
    answers.erase(answers.begin());
    return next;
  }
};

// One line per item, submenus indented: "title\thint [symbol] action ✓ (disabled) key".
inline void describeMenu(const std::vector<MenuItem>& items, std::string& out, int depth = 0) {
  for (const auto& item : items) {
    out.append(static_cast<size_t>(depth) * 2, ' ');
    if (item.separator) {
      out += "---\n";
      continue;
    }
    out += item.displayTitle();
    if (!item.symbol.empty()) out += " [" + item.symbol + "]";
    if (item.action != MenuAction::none) out += " " + std::string(toString(item.action));
    if (const auto* mode = std::get_if<HotkeyMode>(&item.object)) out += " <" + std::string(toString(*mode)) + ">";
    if (const auto* text = std::get_if<std::string>(&item.object)) out += " <" + *text + ">";
    if (item.checked) out += " ✓";
    if (!item.enabled) out += " (disabled)";
    if (!item.key.empty()) out += " key:" + item.key;
    out += "\n";
    describeMenu(item.submenu, out, depth + 1);
  }
}

inline std::string describeMenu(const std::vector<MenuItem>& items) {
  std::string out;
  describeMenu(items, out);
  return out;
}

}  // namespace sayloom::test
