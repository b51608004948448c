/*
 * Backs the nightly review settings section. It mirrors the reviewer's published state and running
 * flag, and turns them into a status line, suggestion rows and run picker options. Each user
 * action is forwarded through the Reviewer function table. Reviewer::of binds that table to a real
 * NightlyReviewer by reference, so the reviewer must outlive the section. The memory editors keep
 * their own profile and terms text. update refills them from the published memory only while they
 * are unedited, and Save and Clear reset the edited flag so that later updates refill them again.
 */
#include "settings/NightlyReviewSectionModel.h"

#include <unicode/datefmt.h>
#include <unicode/locid.h>

#include <algorithm>
#include <memory>

#include "core/AppSettings.h"
#include "core/DateLabels.h"
#include "core/TextPicker.h"
#include "platform/dispatch/GlobalQueue.h"
#include "platform/text/IcuString.h"
#include "platform/text/Text.h"
#include "review/NightlyReviewer.h"

namespace sayloom {

using Status = NightlyReview::Suggestion::Status;

NightlyReviewSectionModel::Reviewer NightlyReviewSectionModel::Reviewer::of(NightlyReviewer& reviewer) {
  // Each lambda captures the reviewer by reference, so the table dangles if the reviewer is
  // destroyed first. runNow passes true to mark the run as manual.
  Reviewer r;
  r.runNow = [&reviewer] { reviewer.run(true); };
  r.accept = [&reviewer](const std::string& id) { reviewer.accept(id); };
  r.setStatus = [&reviewer](Status status, const std::string& id) { reviewer.setStatus(status, id); };
  r.undoLearned = [&reviewer](const std::string& id) { reviewer.undoLearned(id); };
  r.setMemory = [&reviewer](const std::string& profile, const std::vector<std::string>& terms) {
    reviewer.setMemory(profile, terms);
  };
  return r;
}

NightlyReviewSectionModel::NightlyReviewSectionModel(AppSettings& settings, Reviewer reviewer)
    : settings_(settings), reviewer_(std::move(reviewer)) {}

GroupLabel NightlyReviewSectionModel::groupLabel() { return {L("Nightly Review", "夜间整理"), "moon.stars"}; }
std::string NightlyReviewSectionModel::switchTitle() {
  return L("Review the day's dictations every night", "每夜回看当天的话");
}
std::string NightlyReviewSectionModel::explanation() {
  return L("After 3:00, when the computer is idle and on power, the day's dictations are read back as a whole "
           "\u2014 the kept recordings transcribed again on your server \u2014 by your LLM. Words it is sure about "
           "go into the vocabulary; the rest waits here for you.",
           "凌晨三点后，电脑闲着、接着电时，你的润色模型把当天的话通读一遍，留下的录音也再识别一次。有把握的词收进词库，"
           "拿不准的留在这里等你定夺。");
}
std::string NightlyReviewSectionModel::runNowTitle() { return L("Run Now", "现在就整理"); }
std::string NightlyReviewSectionModel::toConfirmTitle() { return L("To confirm", "待你定夺"); }
std::string NightlyReviewSectionModel::learnedTitle() { return L("Learned on its own", "自己学会的"); }
std::string NightlyReviewSectionModel::changesTitle() { return L("What it changed", "改了什么"); }
std::string NightlyReviewSectionModel::memoryTitle() { return L("What it remembers about you", "它记得的你"); }
std::string NightlyReviewSectionModel::memoryExplanation() {
  return L("Given to speech recognition and the LLM with every dictation. Edit or clear it any time.",
           "每次听写都交给识别和润色参考；随时可改，也可清空。");
}
std::string NightlyReviewSectionModel::termsPlaceholder() {
  return L("Names and terms, comma-separated", "人名和术语，用逗号隔开");
}
std::string NightlyReviewSectionModel::saveTitle() { return L("Save", "保存"); }
std::string NightlyReviewSectionModel::clearTitle() { return L("Clear", "清空"); }

void NightlyReviewSectionModel::update(const NightlyReview::State& state) {
  state_ = state;
  // A republished state never overwrites typing. The editors are refilled only when they are
  // unedited and the memory differs from the one they were last filled from.
  if (!edited_ && !(state_.memory == loaded_)) load();
}

bool NightlyReviewSectionModel::nightlyReview() const { return settings_.nightlyReview(); }
void NightlyReviewSectionModel::setNightlyReview(bool on) { settings_.setNightlyReview(on); }

bool NightlyReviewSectionModel::runNowEnabled() const {
  // Run Now does not depend on the nightly switch. It stays usable with the nightly review turned
  // off, but not while a run is going, without a configured LLM, or with session logging off.
  return !running_ && settings_.isLLMConfigured() && settings_.sessionLoggingEnabled();
}

std::string NightlyReviewSectionModel::status() const {
  // The missing-history message takes priority over any report. A report without a lastRun is
  // shown without a time.
  if (!settings_.sessionLoggingEnabled()) {
    return L("Needs session history (above).", "要先打开上面的「记住我说的话」。");
  }
  if (!state_.report) return {};
  if (!state_.lastRun) return *state_.report;
  return timeLabel(*state_.lastRun, false) + " \u2014 " + *state_.report;
}

void NightlyReviewSectionModel::runNow() {
  // Does nothing when the table has no runNow. Otherwise the run is posted to the batch queue
  // because it blocks.
  if (reviewer_.runNow) GlobalQueue::batch().async(reviewer_.runNow);
}

std::string NightlyReviewSectionModel::suggestionText(const Suggestion& s) {
  // A fix quotes both sides, so heard "teh" and written "the" give “teh” → “the”. Other kinds show
  // heard → written without quotes.
  if (s.kind == Suggestion::Kind::fix) return "\u201C" + s.heard + "\u201D \u2192 \u201C" + s.written + "\u201D";
  return s.heard + " \u2192 " + s.written;
}

std::vector<NightlyReviewSectionModel::SuggestionRow> NightlyReviewSectionModel::pendingRows() const {
  std::vector<SuggestionRow> rows;
  // Term suggestions offer Add and other kinds offer Copy. Every pending row gets Dismiss as its
  // second button.
  for (const auto& s : state_.pendingSuggestions()) {
    rows.push_back({s.id, suggestionText(s), s.reason,
                    s.kind == Suggestion::Kind::term ? L("Add", "收进词库") : L("Copy", "复制"),
                    L("Dismiss", "不用了")});
  }
  return rows;
}

std::vector<NightlyReviewSectionModel::SuggestionRow> NightlyReviewSectionModel::learnedRows() const {
  std::vector<SuggestionRow> rows;
  // Walks backwards so the most recently stored learned suggestion comes first. The {} leaves the
  // second button empty, so learned rows offer only Undo.
  for (auto it = state_.suggestions.rbegin(); it != state_.suggestions.rend(); ++it) {
    if (it->status == Status::learned) rows.push_back({it->id, suggestionText(*it), it->reason, L("Undo", "撤销"), {}});
  }
  return rows;
}

void NightlyReviewSectionModel::accept(const std::string& id) {
  if (reviewer_.accept) reviewer_.accept(id);
}
void NightlyReviewSectionModel::dismiss(const std::string& id) {
  // Dismissing is a status change to dismissed through setStatus; the reviewer has no separate
  // call for it.
  if (reviewer_.setStatus) reviewer_.setStatus(Status::dismissed, id);
}
void NightlyReviewSectionModel::undo(const std::string& id) {
  if (reviewer_.undoLearned) reviewer_.undoLearned(id);
}

std::string NightlyReviewSectionModel::runLabel(TimePoint date) {
  UErrorCode status = U_ZERO_ERROR;
  // "yMMMdjm" is an ICU skeleton: year, abbreviated month, day, and hour and minute in the
  // locale's hour cycle. ICU chooses the order and separators for the default locale.
  std::unique_ptr<icu::DateFormat> format(icu::DateFormat::createInstanceForSkeleton(
      icu::UnicodeString("yMMMdjm"), icu::Locale::getDefault(), status));
  // A failed or null formatter gives an empty label instead of an error.
  if (U_FAILURE(status) || !format) return {};
  icu::UnicodeString text;
  // UDate counts milliseconds as a double, so the time point is first converted to whole
  // milliseconds.
  format->format(static_cast<UDate>(std::chrono::duration_cast<std::chrono::milliseconds>(date.time_since_epoch())
                                        .count()),
                 text);
  return icustring::toUtf8(text);
}

std::vector<NightlyReviewSectionModel::RunOption> NightlyReviewSectionModel::runOptions() const {
  std::vector<RunOption> options;
  // One option per run, in the state's order.
  for (const auto& run : state_.runs) options.push_back({run.date, runLabel(run.date)});
  return options;
}

std::optional<TimePoint> NightlyReviewSectionModel::pickerSelection() const {
  // runDate is returned as set, without checking it against the runs. When it is unset, the first
  // run's date is used.
  if (runDate) return runDate;
  if (state_.runs.empty()) return std::nullopt;
  return state_.runs.front().date;
}

std::optional<NightlyReview::Run> NightlyReviewSectionModel::shownRun() const {
  if (state_.runs.empty()) return std::nullopt;
  // A runDate that matches no run falls back to the first run, the same as having no runDate. With
  // no runs there is nothing to show.
  if (runDate) {
    for (const auto& run : state_.runs) {
      if (run.date == *runDate) return run;
    }
  }
  return state_.runs.front();
}

void NightlyReviewSectionModel::editProfile(std::string text) {
  profile_ = std::move(text);
  // Any edit marks the editors as edited, which stops update from refilling them until save, clear
  // or load.
  edited_ = true;
}

void NightlyReviewSectionModel::editTerms(std::string text) {
  terms_ = std::move(text);
  edited_ = true;
}

void NightlyReviewSectionModel::load() {
  // Remembers which memory filled the editors so that update can recognise a different one.
  loaded_ = state_.memory;
  profile_ = state_.memory.profile;
  terms_.clear();
  // Terms are joined with ", ", so ["Ada", "ICU"] becomes "Ada, ICU".
  for (std::size_t i = 0; i < state_.memory.terms.size(); ++i) {
    if (i > 0) terms_ += ", ";
    terms_ += state_.memory.terms[i];
  }
  edited_ = false;
}

std::string NightlyReviewSectionModel::counter() const {
  // Counts graphemes rather than bytes, so a Chinese character or an emoji counts as one.
  // profileLimit is only displayed here, not enforced.
  return std::to_string(Text::graphemeCount(profile_)) + "/" + std::to_string(NightlyReview::Memory::profileLimit);
}

std::vector<std::string> NightlyReviewSectionModel::splitTerms(std::string_view text) {
  static constexpr std::string_view fullWidthComma = "\uFF0C";
  std::vector<std::string> pieces;
  std::string piece;
  // Splits on the ASCII comma and on the full-width comma (three UTF-8 bytes), drops empty pieces
  // and trims nothing. For example, "Ada,,ICU，Kai" gives ["Ada", "ICU", "Kai"], and "Ada, ICU"
  // gives ["Ada", " ICU"].
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == ',') {
      ++i;
    } else if (text.substr(i, fullWidthComma.size()) == fullWidthComma) {
      i += fullWidthComma.size();
    } else {
      // Other bytes are copied one at a time, so multi-byte characters pass through whole. The
      // continue skips the flush that follows a separator.
      piece += text[i++];
      continue;
    }
    if (!piece.empty()) pieces.push_back(piece);
    piece.clear();
  }
  if (!piece.empty()) pieces.push_back(piece);
  return pieces;
}

void NightlyReviewSectionModel::save() {
  // Cleared before saving so that the next published memory refills the editors with what the
  // reviewer stored.
  edited_ = false;
  if (reviewer_.setMemory) reviewer_.setMemory(profile_, splitTerms(terms_));
}

void NightlyReviewSectionModel::clear() {
  profile_.clear();
  terms_.clear();
  edited_ = false;
  // The editors are emptied even when the table has no setMemory.
  if (reviewer_.setMemory) reviewer_.setMemory("", {});
}

}  // namespace sayloom
