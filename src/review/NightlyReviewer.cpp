#include "review/NightlyReviewer.h"

#include <algorithm>
#include <unordered_set>

#include "audio/RecordingArchive.h"
#include "cleanup/DictationPrompt.h"
#include "cleanup/LLMRefiner.h"
#include "cleanup/VocabularyDB.h"
#include "history/CloudDocuments.h"
#include "history/SessionStore.h"
#include "platform/dispatch/Log.h"
#include "review/NightlyReviewBatches.h"

namespace sayloom {

namespace {

Logger& log() {
  static Logger logger("NightlyReview");
  return logger;
}

bool usable(const TranscriptEntry& entry) { return !entry.wasCancelled && !entry.rawText.empty(); }

NightlyReviewer::Row liveRow(const TranscriptEntry& entry) {
  return {.entry = {.time = entry.timestamp,
                    .app = entry.appName,
                    .heard = entry.rawText,
                    .sent = entry.finalText,
                    .again = std::nullopt,
                    .bundleID = entry.appBundleID},
          .recorded = false,
          .fromPhone = false};
}

}  // namespace

bool NightlyReviewer::ping(const AppSettings::Snapshot& settings, const CancelToken& token) {
  const auto body = DictationPrompt::chatBody(settings->llmModel, pingPrompt, pingMaxTokens);
  const auto outcome = LLMRefiner().complete(body, settings, pingTimeout, token);
  if (!outcome.ok()) log().info("Model check failed: {}", pub(outcome.message()));
  return outcome.ok();
}

std::vector<PhoneJournal::Entry> NightlyReviewer::fetchPhoneJournal(const AppSettings::Snapshot& settings) {
  if (!settings->vocabularySync) return {};
  const auto loaded = CloudDocuments::load(phoneJournalName);
  // Without the journal the review goes on with this computer's dictations.
  if (!loaded) return {};
  return PhoneJournal::decode(*loaded);
}

NightlyReviewer::Row NightlyReviewer::row(const TranscriptEntry& entry,
                                          const std::unordered_map<std::string, TimePoint>& dates) {
  Row row = liveRow(entry);
  row.recorded = true;
  if (entry.replaces) {
    if (const auto it = dates.find(*entry.replaces); it != dates.end()) {
      row.entry.time = it->second;  // when the audio was first spoken
    } else {
      row.recorded = false;
    }
  }
  return row;
}

std::vector<NightlyReviewer::Row> NightlyReviewer::phoneRows(const std::vector<PhoneJournal::Entry>& journal,
                                                             TimePoint after,
                                                             const std::vector<std::string>& excluding) {
  std::vector<Row> rows;
  for (const auto& e : PhoneJournal::entries(journal, after, excluding)) {
    rows.push_back({.entry = {.time = e.time,
                              .app = std::string(e.live ? "iPhone (live)" : "iPhone"),
                              .heard = e.heard,
                              .sent = e.sent,
                              .again = std::nullopt,
                              .bundleID = e.app},
                    .recorded = false,
                    .fromPhone = true});
  }
  return rows;
}

NightlyReviewer::Rows NightlyReviewer::rows(TimePoint since, const std::vector<PhoneJournal::Entry>& phone,
                                            std::optional<TimePoint> phoneReviewedUpTo) {
  return rows(since, phone, phoneReviewedUpTo, AppSettings::shared().snapshot());
}

NightlyReviewer::Rows NightlyReviewer::rows(TimePoint since, const std::vector<PhoneJournal::Entry>& phone,
                                            std::optional<TimePoint> phoneReviewedUpTo,
                                            const AppSettings::Snapshot& settings) {
  const std::vector<std::string>& excluded = settings->sessionBlacklist;
  std::vector<TranscriptEntry> dictations, lives;
  auto& store = SessionStore::shared();
  store.queue().sync([&] {
    dictations = store.recentEntries(since, EntryKind::dictation, true, historyReadLimit);
    lives = store.recentEntries(since, EntryKind::live, true, historyReadLimit);
  });

  std::unordered_map<std::string, TimePoint> dates;
  std::unordered_set<std::string> replaced;
  for (const auto& entry : dictations) {
    dates.emplace(entry.id, entry.timestamp);
    if (entry.replaces) replaced.insert(*entry.replaces);
  }

  std::vector<Row> all;
  for (const auto& entry : dictations) {
    if (replaced.count(entry.id) == 0 && usable(entry)) all.push_back(row(entry, dates));
  }
  for (const auto& entry : lives) {
    if (usable(entry)) all.push_back(liveRow(entry));
  }
  for (auto& r : phoneRows(phone, phoneReviewedUpTo.value_or(since), excluded)) all.push_back(std::move(r));
  std::stable_sort(all.begin(), all.end(), [](const Row& a, const Row& b) { return a.entry.time < b.entry.time; });

  // A full read may have left entries unread; a row later than the last
  // entry it did read would let the next review start past them.
  std::optional<TimePoint> readUpTo;
  for (const auto* read : {&dictations, &lives}) {
    if (read->size() < static_cast<std::size_t>(historyReadLimit)) continue;
    const TimePoint last = read->back().timestamp;
    readUpTo = readUpTo ? std::min(*readUpTo, last) : last;
  }
  if (readUpTo) {
    std::erase_if(all, [&](const Row& r) { return r.entry.time > *readUpTo; });
  }

  Rows result;
  result.complete = !readUpTo && all.size() <= rowLimit;
  if (all.size() > rowLimit) all.resize(rowLimit);
  result.rows = std::move(all);
  return result;
}

std::vector<NightlyReview::Entry> NightlyReviewer::addSecondTranscriptions(const std::vector<Row>& rows,
                                                                           DictationEngine& engine,
                                                                           const CancelToken& token) {
  std::vector<NightlyReview::Entry> entries;
  std::vector<std::size_t> recordedRows;
  std::vector<TimePoint> recordedTimes;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    entries.push_back(rows[i].entry);
    if (rows[i].recorded) {
      recordedRows.push_back(i);
      recordedTimes.push_back(rows[i].entry.time);
    }
  }
  if (recordedRows.empty()) return entries;

  std::vector<RecordingArchive::Item> items;
  for (auto& item : RecordingArchive::recentItems()) {
    if (item.text) items.push_back(std::move(item));
  }
  std::vector<TimePoint> itemDates;
  for (const auto& item : items) itemDates.push_back(item.date);
  const auto pairs = NightlyReview::matchRecordings(recordedTimes, itemDates, NightlyReview::recordingTolerance);
  if (pairs.empty()) return entries;

  const auto hints = VocabularyDB::shared().topTerms(static_cast<std::int32_t>(hintTermLimit));
  for (const auto& [recorded, item] : pairs) {  // ascending row order
    if (token.stop_requested()) break;
    entries[recordedRows[recorded]].again = engine.transcribeWithServer(items[item], hints, token);
  }
  return entries;
}

}  // namespace sayloom
