#pragma once
// What the vocabulary tab shows and does, without the widgets: every stored
// pair, a search, a stable sort over several keys with the user's locale's
// collation, a selection of pairs, deleting the selection or every
// auto-learned pair (each after a question), adding a pair by hand, and the
// sharing row's status and count. A row is known by its pair itself.
// Everything runs on the main thread; the store calls are synchronous.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cleanup/VocabEntry.h"

namespace sayloom {

class AppSettings;
class Collator;
class VocabularyDB;
class VocabularySyncer;

class VocabularyTabModel {
 public:
  enum class Column { original, corrected, frequency, source };
  struct SortKey {
    Column column = Column::frequency;
    bool ascending = false;
    bool operator==(const SortKey&) const = default;
  };
  // A destructive question: the button that confirms it is `button`.
  struct Question {
    std::string message;
    std::string informative;
    std::string button;
    bool operator==(const Question&) const = default;
  };
  using Confirm = std::function<bool(const Question&)>;
  struct Status {
    std::string text;
    bool isProblem = false;  // drawn in red, at most two lines
    bool operator==(const Status&) const = default;
  };
  struct PairLess {
    bool operator()(const VocabPair& a, const VocabPair& b) const {
      return a.original != b.original ? a.original < b.original : a.corrected < b.corrected;
    }
  };
  using Selection = std::set<VocabPair, PairLess>;

  // `locale` picks the collation; "" is the user's.
  VocabularyTabModel(VocabularyDB& store, VocabularySyncer& syncer, AppSettings& settings,
                     const std::string& locale = "");
  ~VocabularyTabModel();
  VocabularyTabModel(const VocabularyTabModel&) = delete;
  VocabularyTabModel& operator=(const VocabularyTabModel&) = delete;

  // Reads every pair again, sorts it, and drops selected pairs that are gone.
  void reload();
  // Every loaded pair, in the sort order.
  const std::vector<VocabEntry>& entries() const { return entries_; }

  const std::string& searchText() const { return searchText_; }
  void setSearchText(std::string text);
  // Indices into entries() of the rows the search keeps, in order. An empty
  // search keeps all; otherwise the lower-cased, untrimmed search must occur
  // in the lower-cased original or corrected text.
  const std::vector<std::size_t>& filtered() const;

  const std::vector<SortKey>& sortOrder() const { return sortOrder_; }
  void setSortOrder(std::vector<SortKey> order);
  // A header click: `column` first in `ascending` order, the other keys after
  // it. Columns that do not sort are ignored.
  void sortBy(Column column, bool ascending);
  static bool isSortable(Column column) { return column != Column::frequency; }

  const Selection& selection() const { return selection_; }
  void setSelection(Selection selection);

  bool canDeleteSelected() const { return !selection_.empty(); }
  // Asks, then deletes every selected pair (hidden by the search or not),
  // empties the selection and reloads. False when nothing was deleted.
  bool deleteSelected(const Confirm& confirm);
  Question deleteSelectedQuestion() const;
  // Asks (also with none to delete), then deletes the loaded pairs whose
  // source is neither "manual" nor "user" and reloads; the selection stays.
  bool resetAutoLearned(const Confirm& confirm);
  Question resetAutoLearnedQuestion() const;
  // The add sheet's action: the texts go to the store as typed; a pair the
  // store took is shown at once.
  bool add(std::string_view original, std::string_view corrected);

  // The sharing row.
  bool syncEnabled() const;
  void setSyncEnabled(bool on);
  // None while sharing is off or there is nothing to say.
  std::optional<Status> syncStatus() const;
  void syncNow();
  std::string countText() const;

  // Fixed texts, in the interface language.
  static std::string searchPlaceholder();
  static std::string addTitle();
  static std::string deleteSelectedTitle();
  static std::string resetAutoLearnedTitle();
  static std::string columnTitle(Column column);
  static std::string syncToggleTitle();
  std::string syncHelp() const;
  static std::string syncNowTitle();

 private:
  void sortEntries();
  void refilter();
  const std::string& keyOf(std::size_t row, Column column);

  VocabularyDB& store_;
  VocabularySyncer& syncer_;
  AppSettings& settings_;
  std::unique_ptr<Collator> collator_;
  std::vector<VocabEntry> entries_;
  // Collation keys of entries_, per string column, made when first sorted by it.
  std::vector<std::string> keys_[3];
  // Lower-cased original and corrected of entries_, made at the first search.
  std::vector<std::pair<std::string, std::string>> lowered_;
  std::string searchText_;
  std::vector<SortKey> sortOrder_{SortKey{Column::frequency, false}};
  Selection selection_;
  std::vector<std::size_t> filtered_;
};

}  // namespace sayloom
