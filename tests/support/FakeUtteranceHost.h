#pragma once
// A stand-in for the dictation controller as the background field reads and
// the after-paste watch see it: one utterance with the fields they use, a
// settable recording start, and counts of resets and of the first-edit
// side effects. Main queue only, like the controller.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "session/PasteWatch.h"

namespace sayloom::test {

struct FakeUtterance {
  std::optional<std::string> bundleID;
  std::optional<std::string> selection;
  std::string context;
  std::string windowTitle;
  std::vector<std::string> screenTerms;
  std::string screenText;
  std::optional<std::string> pastedText;
  std::optional<std::string> processedText;
  std::optional<TimePoint> commitAt;
  bool userEditing = false;
  std::optional<std::string> editedSnapshot;
  std::optional<FocusedTextReader::TextAround> insertionAround;
  std::optional<std::string> pasteID;
  std::optional<std::string> entryID;
};

class FakeUtteranceHost final : public PasteWatch::Host {
 public:
  UtteranceFields utterance() override {
    return {u.bundleID,     u.selection,      u.context,        u.windowTitle,     u.screenTerms,
            u.screenText,   u.pastedText,     u.processedText,  u.commitAt,        u.userEditing,
            u.editedSnapshot, u.insertionAround, u.pasteID,     u.entryID};
  }
  std::optional<TimePoint> recordingStartedAt() override { return startedAt; }
  void resetUtterance() override {
    u = FakeUtterance{};
    ++resets;
  }
  void userEditBegan() override { ++editsBegan; }

  FakeUtterance u;
  std::optional<TimePoint> startedAt;
  int resets = 0;
  int editsBegan = 0;
};

}  // namespace sayloom::test
