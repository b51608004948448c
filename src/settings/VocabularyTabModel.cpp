/*
 * Holds a sorted copy of every stored vocabulary pair, the indexes of rows the search keeps, and a
 * selection of pairs, with per-row caches made lazily. reload reads the store, clears the caches,
 * sorts, trims the selection to pairs still present and refilters. A sort change resorts and then
 * refilters, while a search change only refilters. Sorting builds collator keys for each string
 * column over entries_ and then permutes them together with the rows. The lower-cased search texts
 * are dropped and rebuilt at the next search. Deletes and adds call the store directly and end
 * with a reload.
 */
#include "settings/VocabularyTabModel.h"

#include <algorithm>
#include <numeric>

#include "cleanup/EditLearning.h"
#include "cleanup/VocabularyDB.h"
#include "core/AppSettings.h"
#include "core/DateLabels.h"
#include "core/TextPicker.h"
#include "history/VocabularySyncer.h"
#include "platform/store/CloudDatabase.h"
#include "platform/text/Collator.h"
#include "platform/text/Text.h"

namespace sayloom {
namespace {

// Index into keys_ for each string column; frequency has no key vector and gets -1, so it must
// never reach keyOf.
int slot(VocabularyTabModel::Column column) {
  switch (column) {
    case VocabularyTabModel::Column::original: return 0;
    case VocabularyTabModel::Column::corrected: return 1;
    case VocabularyTabModel::Column::source: return 2;
    case VocabularyTabModel::Column::frequency: break;
  }
  return -1;
}

// Any column other than original and corrected reads source, frequency included; callers pass only
// string columns.
const std::string& textOf(const VocabEntry& entry, VocabularyTabModel::Column column) {
  switch (column) {
    case VocabularyTabModel::Column::original: return entry.original;
    case VocabularyTabModel::Column::corrected: return entry.corrected;
    default: return entry.source;
  }
}

// Hand-made means source "manual" or "user"; every other source, an empty one included, counts as
// auto-learned.
bool isHandMade(const VocabEntry& entry) { return entry.source == "manual" || entry.source == "user"; }

}  // namespace

VocabularyTabModel::VocabularyTabModel(VocabularyDB& store, VocabularySyncer& syncer, AppSettings& settings,
                                       const std::string& locale)
    : store_(store), syncer_(syncer), settings_(settings), collator_(std::make_unique<Collator>(locale)) {}

VocabularyTabModel::~VocabularyTabModel() = default;

void VocabularyTabModel::reload() {
  entries_ = store_.allEntries();
  // The rows changed, so every collation key and lowered text is stale. Emptying them makes keyOf
  // and refilter rebuild on demand.
  for (auto& keys : keys_) keys.clear();
  lowered_.clear();
  sortEntries();
  // Pairs that are gone are no longer selected, so a question counts real rows.
  Selection kept;
  for (const auto& entry : entries_) {
    VocabPair pair{entry.original, entry.corrected};
    // PairLess compares original, then corrected; a pair stored twice is still kept once in the
    // set.
    if (selection_.count(pair)) kept.insert(std::move(pair));
  }
  selection_ = std::move(kept);
  // Refilter comes last because filtered_ holds indices into entries_, which sorting has just
  // reordered.
  refilter();
}

void VocabularyTabModel::setSearchText(std::string text) {
  // An unchanged text returns early and skips the scan.
  if (text == searchText_) return;
  searchText_ = std::move(text);
  refilter();
}

const std::vector<std::size_t>& VocabularyTabModel::filtered() const { return filtered_; }

void VocabularyTabModel::refilter() {
  filtered_.clear();
  // An empty search keeps every row in order: three entries give {0, 1, 2}.
  if (searchText_.empty()) {
    filtered_.resize(entries_.size());
    std::iota(filtered_.begin(), filtered_.end(), std::size_t{0});
    return;
  }
  // A size mismatch means the lowered texts are missing or from an older row set, so they are
  // rebuilt in the current order.
  if (lowered_.size() != entries_.size()) {
    lowered_.clear();
    lowered_.reserve(entries_.size());
    for (const auto& entry : entries_)
      lowered_.emplace_back(Text::lowercased(entry.original), Text::lowercased(entry.corrected));
  }
  // The query is lower-cased but not trimmed, so "ab" finds "Cab", while "ab " needs the trailing
  // space in the text.
  const std::string query = Text::lowercased(searchText_);
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (lowered_[i].first.find(query) != std::string::npos || lowered_[i].second.find(query) != std::string::npos)
      filtered_.push_back(i);
  }
}

void VocabularyTabModel::setSortOrder(std::vector<SortKey> order) {
  // An equal order returns early and spares a sort.
  if (order == sortOrder_) return;
  sortOrder_ = std::move(order);
  sortEntries();
  refilter();
}

void VocabularyTabModel::sortBy(Column column, bool ascending) {
  // Frequency clicks stop here, although setSortOrder accepts frequency keys and the default order
  // is frequency descending.
  if (!isSortable(column)) return;
  std::vector<SortKey> order{{column, ascending}};
  // Earlier keys for other columns follow as tie-breakers: [frequency desc] plus a click on
  // original ascending gives [original asc, frequency desc].
  for (const auto& key : sortOrder_)
    if (key.column != column) order.push_back(key);
  setSortOrder(std::move(order));
}

const std::string& VocabularyTabModel::keyOf(std::size_t row, Column column) {
  // A key vector whose size differs from entries_ is rebuilt for the whole column; row must be in
  // range.
  auto& keys = keys_[slot(column)];
  if (keys.size() != entries_.size()) {
    keys.clear();
    keys.reserve(entries_.size());
    // Keys follow the current order of entries_; sortEntries later permutes them with the rows so
    // they stay parallel.
    for (const auto& entry : entries_) keys.push_back(collator_->sortKey(textOf(entry, column)));
  }
  return keys[row];
}

void VocabularyTabModel::sortEntries() {
  // With fewer than two rows or no sort keys, entries stay in store order and no keys are built.
  if (entries_.size() < 2 || sortOrder_.empty()) return;
  for (const auto& key : sortOrder_)
    if (key.column != Column::frequency) keyOf(0, key.column);  // make the keys before comparing
  std::vector<std::size_t> order(entries_.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // Sorting indexes lets one permutation be applied to entries_ and to every key vector;
  // stable_sort keeps store order for full ties.
  std::stable_sort(order.begin(), order.end(), [this](std::size_t a, std::size_t b) {
    for (const auto& key : sortOrder_) {
      int c = 0;
      if (key.column == Column::frequency) {
        // Three-way comparison on frequency, -1, 0 or 1.
        c = entries_[a].frequency < entries_[b].frequency ? -1 : entries_[a].frequency > entries_[b].frequency ? 1 : 0;
      } else {
        const auto& keys = keys_[slot(key.column)];
        c = keys[a].compare(keys[b]);
      }
      // The first differing key decides, flipped when descending: frequencies 5 and 3 give c = 1
      // and true, so 5 comes first.
      if (c != 0) return key.ascending ? c < 0 : c > 0;
    }
    // A full tie is not less, so the earlier index stays first.
    return false;
  });
  std::vector<VocabEntry> sorted;
  sorted.reserve(entries_.size());
  for (std::size_t i : order) sorted.push_back(std::move(entries_[i]));
  entries_ = std::move(sorted);
  // Lowered texts are in the old order, so they are dropped for refilter to rebuild.
  lowered_.clear();
  for (auto& keys : keys_) {
    // Only full key vectors are permuted; an empty one, for a column never sorted by, is left for
    // keyOf.
    if (keys.size() != order.size()) continue;
    std::vector<std::string> moved;
    moved.reserve(keys.size());
    for (std::size_t i : order) moved.push_back(std::move(keys[i]));
    keys = std::move(moved);
  }
}

// Taken as given; pairs not among the loaded rows stay selected until the next reload trims them.
void VocabularyTabModel::setSelection(Selection selection) { selection_ = std::move(selection); }

VocabularyTabModel::Question VocabularyTabModel::deleteSelectedQuestion() const {
  auto n = std::to_string(selection_.size());
  // Counts the whole selection, rows hidden by the search included; "entry" only for exactly one.
  return {L("Delete " + n + (selection_.size() == 1 ? " entry?" : " entries?"), "删除这 " + n + " 条？"),
          L("This cannot be undone.", "删了就找不回来。"), L("Delete", "删除")};
}

bool VocabularyTabModel::deleteSelected(const Confirm& confirm) {
  // An empty selection returns false without asking, and a declined question returns false with
  // nothing changed.
  if (selection_.empty() || !confirm(deleteSelectedQuestion())) return false;
  std::vector<VocabPair> pairs;
  // Walks entries_ rather than selection_, so only pairs among the loaded rows are deleted.
  for (const auto& entry : entries_) {
    VocabPair pair{entry.original, entry.corrected};
    if (selection_.count(pair)) pairs.push_back(std::move(pair));
  }
  store_.deletePairs(pairs);
  // Cleared before reload, so reload has nothing left to keep.
  selection_.clear();
  reload();
  return true;
}

VocabularyTabModel::Question VocabularyTabModel::resetAutoLearnedQuestion() const {
  auto count = static_cast<std::size_t>(
      std::count_if(entries_.begin(), entries_.end(), [](const VocabEntry& e) { return !isHandMade(e); }));
  auto n = std::to_string(count);
  return {L("Delete " + n + (count == 1 ? " auto-learned entry?" : " auto-learned entries?"),
            "清掉 " + n + " 条自动学会的词？"),
          L("Entries you added by hand (here or on the iPhone) are kept. This cannot be undone.",
            "你亲手添的词（这里或 iPhone 上）都会留着。删了就找不回来。"),
          L("Reset", "清掉")};
}

bool VocabularyTabModel::resetAutoLearned(const Confirm& confirm) {
  // Asks even when no row is auto-learned; confirming then sends an empty list to the store.
  if (!confirm(resetAutoLearnedQuestion())) return false;
  std::vector<VocabPair> pairs;
  for (const auto& entry : entries_)
    if (!isHandMade(entry)) pairs.push_back({entry.original, entry.corrected});
  store_.deletePairs(pairs);
  // The selection is not cleared; reload drops the deleted pairs from it.
  reload();
  return true;
}

bool VocabularyTabModel::add(std::string_view original, std::string_view corrected) {
  bool taken = store_.addManual(original, corrected);
  // A pair that passed the rule but failed to write may have changed part of
  // the store: show what it holds. A refused pair changed nothing.
  if (taken ||
      EditLearning::isPlausiblePair(Text::trimmingWhitespace(original), Text::trimmingWhitespace(corrected)))
    reload();
  // The result is the store's answer alone; a reload after a failed write does not turn it true.
  return taken;
}

bool VocabularyTabModel::syncEnabled() const { return settings_.vocabularySync(); }

void VocabularyTabModel::setSyncEnabled(bool on) { settings_.setVocabularySync(on); }

std::optional<VocabularyTabModel::Status> VocabularyTabModel::syncStatus() const {
  // With sharing off nothing shows, even if the syncer holds a problem or a last time.
  if (!settings_.vocabularySync()) return std::nullopt;
  // A problem wins over a last sync time and is drawn as a problem.
  if (auto problem = syncer_.problem.get()) return Status{*problem, true};
  if (auto last = syncer_.lastSync.get()) return Status{L("Synced ", "上次同步 ") + timeLabel(*last, false), false};
  return std::nullopt;
}

void VocabularyTabModel::syncNow() { syncer_.syncNow(); }

// Counts every loaded entry, not only those the search keeps.
std::string VocabularyTabModel::countText() const {
  auto n = std::to_string(entries_.size());
  return L(n + (entries_.size() == 1 ? " entry" : " entries"), "共 " + n + " 条");
}

std::string VocabularyTabModel::searchPlaceholder() { return L("Search vocabulary…", "在词库里找…"); }
std::string VocabularyTabModel::addTitle() { return L("Add", "添上"); }
std::string VocabularyTabModel::deleteSelectedTitle() { return L("Delete Selected", "删除所选"); }
std::string VocabularyTabModel::resetAutoLearnedTitle() { return L("Reset Auto-learned", "清掉自动学会的"); }

std::string VocabularyTabModel::columnTitle(Column column) {
  switch (column) {
    case Column::original: return L("Original", "原词");
    case Column::corrected: return L("Corrected", "改为");
    case Column::frequency: return L("Frequency", "次数");
    case Column::source: return L("Source", "来源");
  }
  // An out-of-range value gets an empty title.
  return {};
}

std::string VocabularyTabModel::syncToggleTitle() {
  return L("Sync with iPhone through the sync folder", "经同步文件夹与 iPhone 相通");
}

std::string VocabularyTabModel::syncHelp() const {
  // The folder is read at each call, so the help names the current location.
  std::string folder = CloudDatabase::shared()->location();
  return L("Shares this vocabulary — and what the nightly review knows about you — with Sayloom on your iPhone, "
           "through your own sync folder (" + folder +
               "). Automatic when the iPhone reaches the same folder; nothing to set up on the iPhone.",
           "把词库和夜里整理出的「你」，经你自己的同步文件夹（" + folder +
               "）交给 iPhone 上的Sayloom。iPhone 能读到同一个文件夹即自动相通，手机上无需设置。");
}

std::string VocabularyTabModel::syncNowTitle() { return L("Sync Now", "立即同步"); }

}  // namespace sayloom
