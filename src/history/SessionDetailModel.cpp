/*
 * Builds the texts that the history window's detail pane shows for one session. The constructor
 * only stores the session, so entries stay empty until loadEntries runs; setSession calls it only
 * when the id changes. Grouping folds neighbouring entries with equal final text into runs, which
 * badge, rawTexts and cardTime describe. markdown ignores the runs and writes every entry.
 */
#include "history/SessionDetailModel.h"

#include <chrono>
#include <ctime>
#include <unordered_set>
#include <utility>

#include "core/DateLabels.h"
#include "history/SessionStore.h"
#include "platform/text/Text.h"

namespace sayloom {
namespace {

// Texts compare as Unicode text does: canonically equal forms are equal.
bool sameText(const std::string& a, const std::string& b) { return a == b || Text::nfcEquals(a, b); }

// Seconds are floored and printed in UTC, so 09:41:07.9 gives "09:41:07Z". A time that gmtime_r
// cannot convert gives "unknown".
std::string isoUTC(TimePoint date) {
  auto seconds = std::chrono::floor<std::chrono::seconds>(date).time_since_epoch().count();
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm utc{};
  if (!gmtime_r(&t, &utc)) return "unknown";
  char buffer[32];
  std::size_t n = std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return std::string(buffer, n);
}

}  // namespace

SessionDetailModel::SessionDetailModel(VSession session) : session_(std::move(session)) {}

void SessionDetailModel::setSession(VSession session) {
  // The ids are compared before the move replaces the old session. The same id with new fields
  // swaps the session but keeps the loaded entries.
  bool changed = session.id != session_.id;
  session_ = std::move(session);
  if (changed) loadEntries();
}

void SessionDetailModel::loadEntries() {
  auto& store = SessionStore::shared();
  // Blocks until the store's queue has run the read, then hands back its result.
  entries_ = store.queue().sync([&] { return store.entries(session_.id); });
}

std::vector<EntryGroup> SessionDetailModel::groupEntries(const std::vector<TranscriptEntry>& entries) {
  std::vector<EntryGroup> groups;
  for (const auto& entry : entries) {
    // The new entry is compared with the run's first entry only; every member already matched it,
    // so that first text stands for the whole run.
    if (!groups.empty() && sameText(groups.back().first().finalText, entry.finalText)) {
      groups.back().entries.push_back(entry);
    } else {
      groups.push_back({entry.id, {entry}});
    }
  }
  return groups;
}

std::string SessionDetailModel::headerName() const { return session_.appDisplayName.value_or("Unknown App"); }

std::string SessionDetailModel::headerDate() const { return dateWithYearLabel(session_.startedAt); }

std::string SessionDetailModel::countText() const {
  return std::to_string(entries_.size()) + (entries_.size() == 1 ? " entry" : " entries");
}

std::optional<std::string> SessionDetailModel::shownSummary() const {
  if (session_.summary && !session_.summary->empty()) return session_.summary;
  return std::nullopt;
}

std::string SessionDetailModel::badge(const EntryGroup& group) {
  return group.entries.size() >= 2 ? "×" + std::to_string(group.entries.size()) : std::string();
}

std::vector<std::string> SessionDetailModel::rawTexts(const EntryGroup& group) {
  std::vector<std::string> texts;
  std::unordered_set<std::string> seen;
  const std::string& finalText = group.first().finalText;
  for (const auto& entry : group.entries) {
    // Checked before each entry, so at most maxRawTexts come back even when later raw texts
    // differ.
    if (texts.size() == maxRawTexts) break;
    if (sameText(entry.rawText, finalText)) continue;
    // Duplicates are judged by their normalised form, so two canonically equal spellings show
    // once, as first written.
    if (seen.insert(Text::nfc(entry.rawText)).second) texts.push_back(entry.rawText);
  }
  return texts;
}

std::string SessionDetailModel::cardTime(const EntryGroup& group) { return timeLabel(group.first().timestamp, true); }

std::string SessionDetailModel::markdown() const {
  std::string text = "# " + session_.appDisplayName.value_or("Session") + " — " +
                     dateWithYearLabel(session_.startedAt) + "\n\n";
  // Unlike shownSummary, this writes a quote line even for an empty summary.
  if (session_.summary) text += "> " + *session_.summary + "\n\n";
  for (const auto& entry : entries_) {
    text += "- **" + timeLabel(entry.timestamp, false) + "** " + entry.finalText + "\n";
    // The raw text becomes a nested bullet under its entry only when it differs from the final
    // text.
    if (!sameText(entry.rawText, entry.finalText)) text += "  - _raw:_ " + entry.rawText + "\n";
  }
  return text;
}

std::string SessionDetailModel::markdownFileName() const { return "session-" + isoUTC(session_.startedAt) + ".md"; }

}  // namespace sayloom
