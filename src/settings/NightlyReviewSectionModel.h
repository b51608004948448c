#pragma once
// The nightly review section: the switch, Run Now and its status, the
// suggestions to confirm and those learned on its own, the run picker and
// the run it shows, and the memory editors. It draws from the reviewer's
// published state and running flag, handed in by update() and setRunning();
// every action goes through the reviewer (Reviewer::of gives the real one,
// tests give their own). The editors keep what the user typed: they reload
// from the memory only while unedited, and again after Save or Clear.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dispatch/Clock.h"
#include "review/NightlyReviewState.h"
#include "settings/PageContent.h"

namespace sayloom {

class AppSettings;
class NightlyReviewer;

class NightlyReviewSectionModel {
 public:
  using Suggestion = NightlyReview::Suggestion;
  // The reviewer's operations the section calls.
  struct Reviewer {
    std::function<void()> runNow;  // run(manual: true); blocks, so it is called on the global queue
    std::function<void(const std::string& id)> accept;
    std::function<void(Suggestion::Status, const std::string& id)> setStatus;
    std::function<void(const std::string& id)> undoLearned;
    std::function<void(const std::string& profile, const std::vector<std::string>& terms)> setMemory;
    static Reviewer of(NightlyReviewer& reviewer);
  };
  struct SuggestionRow {
    std::string id;
    std::string text;
    std::string reason;  // empty: no second line
    std::string firstButton;
    std::optional<std::string> secondButton;  // "Dismiss" in "To confirm"
    bool operator==(const SuggestionRow&) const = default;
  };
  struct RunOption {
    TimePoint date;
    std::string label;
    bool operator==(const RunOption&) const = default;
  };

  NightlyReviewSectionModel(AppSettings& settings, Reviewer reviewer);

  static GroupLabel groupLabel();
  static std::string switchTitle();
  static std::string explanation();
  static std::string runNowTitle();
  static std::string toConfirmTitle();
  static std::string learnedTitle();
  static std::string changesTitle();
  static std::string memoryTitle();
  static std::string memoryExplanation();
  static std::string termsPlaceholder();
  static std::string saveTitle();
  static std::string clearTitle();

  // The reviewer's newly published state and running flag (main queue).
  void update(const NightlyReview::State& state);
  void setRunning(bool running) { running_ = running; }
  const NightlyReview::State& state() const { return state_; }

  bool nightlyReview() const;
  void setNightlyReview(bool on);

  bool runNowEnabled() const;
  bool spinning() const { return running_; }
  std::string status() const;
  void runNow();

  std::vector<SuggestionRow> pendingRows() const;
  std::vector<SuggestionRow> learnedRows() const;  // most recently stored first
  static std::string suggestionText(const Suggestion& suggestion);
  void accept(const std::string& id);
  void dismiss(const std::string& id);
  void undo(const std::string& id);

  // Abbreviated date and short time in the user's locale.
  static std::string runLabel(TimePoint date);
  std::vector<RunOption> runOptions() const;
  // The option the picker marks: runDate when set, else the latest run's.
  std::optional<TimePoint> pickerSelection() const;
  void chooseRun(TimePoint date) { runDate = date; }
  std::optional<NightlyReview::Run> shownRun() const;
  std::optional<TimePoint> runDate;

  // The editors.
  const std::string& profile() const { return profile_; }
  const std::string& terms() const { return terms_; }
  void editProfile(std::string text);
  void editTerms(std::string text);
  bool edited() const { return edited_; }
  // Fills both editors from the memory (as the section comes on screen).
  void load();
  std::string counter() const;  // "123/600"
  static std::vector<std::string> splitTerms(std::string_view text);
  void save();
  void clear();

 private:
  AppSettings& settings_;
  Reviewer reviewer_;
  NightlyReview::State state_;
  bool running_ = false;
  std::string profile_;
  std::string terms_;
  bool edited_ = false;
  NightlyReview::Memory loaded_;  // the memory the editors were last filled from
};

}  // namespace sayloom
