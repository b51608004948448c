#pragma once
// What the history window shows and does, without widgets: the loaded
// sessions, the selection, the search and its results, the day groups, the
// row texts, the footer and the delete confirmation. Each store call runs
// synchronously on the shared store's queue; the caller is the UI thread.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "history/SessionStore.h"
#include "history/TranscriptEntry.h"
#include "history/VSession.h"

namespace sayloom {

class SessionsRootModel {
 public:
  // Asks the user (title, message, confirm button title); true to go ahead.
  using Confirm = std::function<bool(const std::string& title, const std::string& message,
                                     const std::string& confirmTitle)>;

  struct DayGroup {
    std::string label;
    std::vector<VSession> sessions;
    bool operator==(const DayGroup&) const = default;
  };

  struct DeleteTexts {
    std::string title;
    std::string message;
    std::string confirmTitle;
    bool operator==(const DeleteTexts&) const = default;
  };

  static constexpr int sessionLimit = 500;
  static constexpr int searchLimit = 200;
  static constexpr const char* searchPlaceholder = "Search transcripts…";
  static constexpr const char* emptySelectionTitle = "Select a session";
  static constexpr const char* deleteTitle = "Delete";

  explicit SessionsRootModel(Confirm confirm);

  std::vector<VSession> sessions;
  std::optional<std::string> selectedID;
  std::string searchQuery;
  std::vector<SessionStore::SearchHit> searchResults;

  // Loads at most 500 sessions, newest activity first; selection and search stay.
  void reload();
  // Consecutive runs do not matter: a label seen before joins its group, so
  // groups come in the order of their most recently active session.
  std::vector<DayGroup> groupedSessions() const;
  // Searches the words of the query (all must occur); an empty or blank
  // query clears the results without asking the store.
  void runSearch();
  void clearSearch();
  // Asks through the injected confirmation; on yes deletes the session and
  // reloads. Selection and results are left as they are. True when deleted.
  bool confirmDelete(const VSession& session);

  // The result list replaces the session list only while there is a query
  // and something was found.
  bool showsSearchResults() const { return !searchQuery.empty() && !searchResults.empty(); }
  // The right pane's session: the first loaded session with the selected id.
  std::optional<VSession> selectedSession() const;
  // "12 sessions" ("1 session") / "共 12 段", in the interface language.
  std::string footerText() const;
  static std::string refreshTitle();
  static std::string windowTitle();

  static DeleteTexts deleteTexts(const VSession& session);
  // Display name, else bundle id, else "Unknown".
  static std::string rowName(const VSession& session);
  // Display name, else "Unknown".
  static std::string searchRowName(const VSession& session);
  static std::string rowTime(TimePoint date);

 private:
  Confirm confirm_;
};

}  // namespace sayloom
