/*
 * Keeps the history window's state and talks to the shared session store, each call made
 * synchronously on the store's queue. reload fills the session list. runSearch splits the query
 * into words and fills the results. confirmDelete asks through the injected callback, then deletes
 * and reloads. Everything else is derived from the loaded sessions without touching the store: day
 * groups keyed by label, the selected session found by id, and the row, footer and dialog texts.
 */
#include "history/SessionsRootModel.h"

#include <unicode/uchar.h>

#include <unordered_map>
#include <utility>

#include "core/DateLabels.h"
#include "core/TextPicker.h"
#include "platform/text/Text.h"

namespace sayloom {
namespace {

// Any Unicode white space separates words (an ideographic space too).
std::vector<std::string> words(std::string_view query) {
  std::vector<std::string> result;
  std::size_t start = 0;
  bool inWord = false;
  // Offsets are byte offsets into the UTF-8 query, so each substr cuts on scalar boundaries. Runs
  // of white space at the start, end or middle never yield an empty word: "  red   apple " gives
  // "red" and "apple".
  Text::forEachScalar(query, [&](auto c, std::size_t from, std::size_t) {
    if (u_isUWhiteSpace(static_cast<UChar32>(c))) {
      if (inWord) result.emplace_back(query.substr(start, from - start));
      inWord = false;
    } else if (!inWord) {
      start = from;
      inWord = true;
    }
  });
  // The last word has no white space after it, so it is flushed here.
  if (inWord) result.emplace_back(query.substr(start));
  return result;
}

}  // namespace

SessionsRootModel::SessionsRootModel(Confirm confirm) : confirm_(std::move(confirm)) {}

void SessionsRootModel::reload() {
  auto& store = SessionStore::shared();
  sessions = store.queue().sync([&] { return store.sessions(sessionLimit); });
}

std::vector<SessionsRootModel::DayGroup> SessionsRootModel::groupedSessions() const {
  std::vector<DayGroup> groups;
  std::unordered_map<std::string, size_t> byLabel;
  for (const auto& session : sessions) {
    std::string label = dayLabel(session.startedAt);
    // try_emplace inserts only on a label's first sighting and stores the index the new group is
    // about to get. Later sessions with that label reuse the index. Labels Today, Yesterday, Today
    // give two groups, with Today holding sessions one and three.
    auto [it, fresh] = byLabel.try_emplace(label, groups.size());
    if (fresh) groups.push_back({std::move(label), {}});
    groups[it->second].sessions.push_back(session);
  }
  return groups;
}

void SessionsRootModel::runSearch() {
  auto terms = words(searchQuery);
  // Skips the store round trip altogether when the query is blank.
  if (terms.empty()) {
    searchResults.clear();
    return;
  }
  auto& store = SessionStore::shared();
  searchResults = store.queue().sync(
      [&] { return store.search(terms, std::nullopt, std::nullopt, std::nullopt, {}, searchLimit); });
}

void SessionsRootModel::clearSearch() {
  searchQuery.clear();
  searchResults.clear();
}

bool SessionsRootModel::confirmDelete(const VSession& session) {
  auto texts = deleteTexts(session);
  // With no callback, or when the user declines, this returns false before the store is touched.
  if (!confirm_ || !confirm_(texts.title, texts.message, texts.confirmTitle)) return false;
  auto& store = SessionStore::shared();
  bool deleted = store.queue().sync([&] { return store.deleteSession(session.id); });
  // Reloads even when deleteSession reports false, so the list matches whatever the store now
  // holds.
  reload();
  return deleted;
}

std::optional<VSession> SessionsRootModel::selectedSession() const {
  if (!selectedID) return std::nullopt;
  for (const auto& session : sessions) {
    // Returns a copy of the first match. An id that is not among the loaded sessions, such as one
    // beyond the limit, gives nullopt.
    if (session.id == *selectedID) return session;
  }
  return std::nullopt;
}

std::string SessionsRootModel::footerText() const {
  auto count = std::to_string(sessions.size());
  return L(count + (sessions.size() == 1 ? " session" : " sessions"), "共 " + count + " 段");
}

std::string SessionsRootModel::refreshTitle() { return L("Refresh", "刷新"); }

std::string SessionsRootModel::windowTitle() { return L("Sayloom — Past", "Sayloom · 过往"); }

SessionsRootModel::DeleteTexts SessionsRootModel::deleteTexts(const VSession& session) {
  std::string name = session.appDisplayName.value_or("Unknown app");
  std::string message = name + " — " + std::to_string(session.entryCount) + " " +
                        (session.entryCount == 1 ? "entry" : "entries") + ". This cannot be undone.";
  return {"Delete this session?", std::move(message), deleteTitle};
}

std::string SessionsRootModel::rowName(const VSession& session) {
  if (session.appDisplayName) return *session.appDisplayName;
  if (session.appBundleID) return *session.appBundleID;
  return "Unknown";
}

std::string SessionsRootModel::searchRowName(const VSession& session) {
  return session.appDisplayName.value_or("Unknown");
}

std::string SessionsRootModel::rowTime(TimePoint date) { return timeLabel(date, false); }

}  // namespace sayloom
