#pragma once
// The usage rows of the Memory & Knowledge page: dictations, words and time
// saved for today, the last seven days (today and the six days before it,
// from local midnight) and all history. The load reads the whole history on
// the store's queue from a pool thread and hands the rows to the main queue;
// when loads overlap, the one started last is the one shown.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <unicode/timezone.h>

#include "history/TranscriptEntry.h"
#include "history/UsageStats.h"
#include "platform/dispatch/Clock.h"
#include "settings/PageContent.h"


namespace sayloom {

class SessionStore;

class UsageSectionModel {
 public:
  struct Row {
    std::string label;  // in the interface language; the row's identity
    UsageStats::Totals totals;
    bool operator==(const Row&) const = default;
  };

  static GroupLabel groupLabel();

  // Today, Last 7 days, All history over `entries` (any order): cancelled
  // entries and entries a later one replaced are left out.
  static std::vector<Row> computeRows(const std::vector<TranscriptEntry>& entries, TimePoint now,
                                      const icu::TimeZone& zone);
  // In the default time zone.
  static std::vector<Row> computeRows(const std::vector<TranscriptEntry>& entries, TimePoint now);

  // "59 min" below an hour (halves away from zero), else "1.5 h".
  static std::string formatSaved(double minutes);
  // The three texts after the label, in the interface language.
  static std::string dictationsText(std::int64_t count);
  static std::string wordsText(std::int64_t count);
  static std::string savedText(double minutes);
  // One English wording in both languages.
  static std::string footnote(std::int64_t retentionDays);

  // Every entry, newest first; blocks on the store's queue (never call it from there).
  static std::vector<TranscriptEntry> readAll(SessionStore& store);

  // Starts a load on the global queue; `deliver` runs on the main queue with
  // the rows, unless a later load was started meanwhile or the model is gone.
  void load(SessionStore& store, std::function<void(std::vector<Row>)> deliver);

 private:
  std::shared_ptr<std::atomic<std::uint64_t>> latest_ = std::make_shared<std::atomic<std::uint64_t>>(0);
};

}  // namespace sayloom
