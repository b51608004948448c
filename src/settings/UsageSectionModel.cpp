/*
 * Counts dictations, words and time saved for three periods of the transcript history. computeRows
 * first gathers the ids that non-cancelled entries replace. It then adds the UsageStats counts of
 * each remaining, non-cancelled entry to the all-history total, and by timestamp to the week and
 * today totals, whose starts come from an ICU calendar at local midnight. load runs readAll and
 * computeRows on the global queue and posts the rows to the main queue. There a shared ticket
 * counter decides whether the rows are still wanted.
 */
#include "settings/UsageSectionModel.h"

#include <unicode/calendar.h>
#include <unicode/timezone.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <unordered_set>

#include "core/TextPicker.h"
#include "history/SessionStore.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/GlobalQueue.h"

namespace sayloom {
namespace {

// ICU's UDate is milliseconds since the epoch as a double, so the duration is cast to double
// milliseconds before counting.
UDate toUDate(TimePoint t) {
  return static_cast<UDate>(
      std::chrono::duration_cast<std::chrono::duration<double, std::milli>>(t.time_since_epoch()).count());
}

// The inverse of toUDate, taking double milliseconds back to the clock's own duration.
TimePoint fromUDate(UDate d) {
  return TimePoint(std::chrono::duration_cast<TimePoint::duration>(std::chrono::duration<double, std::milli>(d)));
}

// Midnight of `now`'s day in `zone`, and that midnight moved back six calendar days.
std::pair<TimePoint, TimePoint> dayAndWeekStart(TimePoint now, const icu::TimeZone& zone) {
  UErrorCode status = U_ZERO_ERROR;
  // createInstance takes ownership of the zone it is given, so it gets a clone and the caller's
  // zone stays the caller's.
  std::unique_ptr<icu::Calendar> calendar(icu::Calendar::createInstance(zone.clone(), status));
  // If no calendar can be made, both starts are now, so only entries at or after this instant
  // count for today and the week.
  if (U_FAILURE(status) || !calendar) return {now, now};
  calendar->setTime(toUDate(now), status);
  // Clearing hour, minute, second and millisecond gives local midnight of now's day: 14:30 on the
  // 10th becomes 00:00 on the 10th.
  calendar->set(UCAL_HOUR_OF_DAY, 0);
  calendar->set(UCAL_MINUTE, 0);
  calendar->set(UCAL_SECOND, 0);
  calendar->set(UCAL_MILLISECOND, 0);
  const UDate day = calendar->getTime(status);
  if (U_FAILURE(status)) return {now, now};
  // Moves back six calendar days rather than 6×24 hours, so the result stays on local midnight.
  // Midnight on the 10th gives midnight on the 4th, and the 4th through the 10th make seven days.
  calendar->add(UCAL_DATE, -6, status);
  const UDate week = calendar->getTime(status);
  // If the step back fails, the week starts at today's midnight.
  return {fromUDate(day), U_SUCCESS(status) ? fromUDate(week) : fromUDate(day)};
}

}  // namespace

GroupLabel UsageSectionModel::groupLabel() { return {L("Usage", "用量"), "chart.bar"}; }

std::vector<UsageSectionModel::Row> UsageSectionModel::computeRows(const std::vector<TranscriptEntry>& entries,
                                                                   TimePoint now, const icu::TimeZone& zone) {
  const auto [dayStart, weekStart] = dayAndWeekStart(now, zone);
  std::unordered_set<std::string> replaced;
  for (const auto& e : entries) {
    // Only a non-cancelled entry can take another out of the count; a cancelled entry's replaces
    // is ignored.
    if (!e.wasCancelled && e.replaces) replaced.insert(*e.replaces);
  }
  // Each text is counted once and added to every period it falls in.
  UsageStats::Totals today, week, all;
  for (const auto& e : entries) {
    // Skipped if cancelled or named by any surviving entry's replaces, whatever the order of
    // entries.
    if (e.wasCancelled || replaced.contains(e.id)) continue;
    const auto counts = UsageStats::counts(e.finalText);
    UsageStats::add(all, counts);
    // Both bounds are inclusive. With now on the 10th, an entry on the 3rd counts only in all
    // history, one on the 4th in the week too, and one at 00:00 on the 10th in all three.
    if (e.timestamp >= weekStart) UsageStats::add(week, counts);
    if (e.timestamp >= dayStart) UsageStats::add(today, counts);
  }
  return {{L("Today", "今天"), today}, {L("Last 7 days", "近七天"), week}, {L("All history", "全部"), all}};
}

std::vector<UsageSectionModel::Row> UsageSectionModel::computeRows(const std::vector<TranscriptEntry>& entries,
                                                                   TimePoint now) {
  // createDefault returns a new zone the caller owns; the unique_ptr frees it once the rows are
  // made.
  std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createDefault());
  return computeRows(entries, now, *zone);
}

std::string UsageSectionModel::formatSaved(double minutes) {
  // Below 60 the minutes are rounded to a whole number, halves away from zero: 12.5 gives "13
  // min".
  if (minutes < 60) return std::to_string(static_cast<long long>(std::round(minutes))) + " min";
  char text[32];
  // From an hour up, hours with one decimal: 90 minutes gives "1.5 h", 100 gives "1.7 h".
  std::snprintf(text, sizeof text, "%.1f h", minutes / 60);
  return text;
}

// English counts read as English: "1 dictation", "2 dictations".
std::string UsageSectionModel::dictationsText(std::int64_t count) {
  // The English singular is used only for exactly one, so 0 reads "0 dictations"; the Chinese
  // wording has a single form.
  return std::to_string(count) + L(count == 1 ? " dictation" : " dictations", " 次开口");
}

std::string UsageSectionModel::wordsText(std::int64_t count) {
  return std::to_string(count) + L(count == 1 ? " word" : " words", " 字");
}

std::string UsageSectionModel::savedText(double minutes) {
  return L("\u2248 " + formatSaved(minutes) + " saved", "省下约 " + formatSaved(minutes));
}

std::string UsageSectionModel::footnote(std::int64_t retentionDays) {
  // A retention of 0 means history is kept forever; 30 gives "last 30 days".
  const std::string kept = retentionDays == 0 ? "kept forever" : "last " + std::to_string(retentionDays) + " days";
  return "Counted from History (" + kept +
         "). Time saved: typing at 40 words or 60 Chinese characters a minute, against speaking at 150 / 220.";
}

std::vector<TranscriptEntry> UsageSectionModel::readAll(SessionStore& store) {
  std::vector<TranscriptEntry> entries;
  store.queue().sync([&] {
    // No bounds and the largest int32 as the limit, so the read covers all stored entries. The
    // vector is filled inside the block and returned after sync comes back.
    entries = store.recentEntries(std::nullopt, std::nullopt, false, std::numeric_limits<std::int32_t>::max());
  });
  return entries;
}

void UsageSectionModel::load(SessionStore& store, std::function<void(std::vector<Row>)> deliver) {
  // Each load takes the next ticket. Rows are delivered only if their ticket still equals latest_:
  // when loads 1 and 2 overlap, load 1's rows arrive while latest is 2 and are dropped.
  const std::uint64_t ticket = ++*latest_;
  // A weak pointer lets the posted work notice the model is gone: lock fails and nothing is
  // delivered.
  std::weak_ptr<std::atomic<std::uint64_t>> latest = latest_;
  // The store is captured by reference, so it must outlive the background read.
  GlobalQueue::shared().async([&store, ticket, latest, deliver = std::move(deliver)] {
    // Now is read when the pool work starts, not when load was called.
    const TimePoint now = Clock::shared().now();
    auto rows = computeRows(readAll(store), now);
    MainQueue::shared().async([ticket, latest, deliver, rows = std::move(rows)]() mutable {
      auto current = latest.lock();
      // The ticket is checked on the main queue just before delivery, so a load started meanwhile
      // on the main queue wins.
      if (current && *current == ticket) deliver(std::move(rows));
    });
  });
}

}  // namespace sayloom
