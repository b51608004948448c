// Changes to a store other than filing new knowledge: the user's edits, the
// exclusion of applications kept out of history, and the per-category cap.
#include <algorithm>

#include "core/AppFamily.h"
#include "core/AppSettings.h"
#include "knowledge/Knowledge.h"
#include "knowledge/KnowledgeInternal.h"
#include "platform/text/Text.h"

namespace sayloom::Knowledge {
namespace {

// Category name limit, counted in grapheme clusters.
constexpr std::size_t kMaxNameLength = 24;

}  // namespace

// Fails for an unknown id, a blank name, a name over 24 graphemes, or a name that matches another
// category's case-insensitively under NFC comparison. The stored name is the trimmed one.
bool Store::rename(std::string_view categoryID, std::string_view newName) {
  const std::string trimmed = Text::trimmingWhitespaceAndNewlines(newName);
  const auto target =
      std::find_if(categories.begin(), categories.end(), [&](const Category& c) { return c.id == categoryID; });
  if (target == categories.end() || trimmed.empty() || Text::graphemeCount(trimmed) > kMaxNameLength) return false;
  // Only another category's name is taken; a category may change the capitalisation of its own.
  const std::string lowered = Text::lowercased(trimmed);
  for (const Category& other : categories)
    if (other.id != categoryID && Text::nfcEquals(Text::lowercased(other.name), lowered)) return false;
  target->name = trimmed;
  return true;
}

// Fails when merging into itself or when either id is missing. Items move first, then the source
// category is removed. The target keeps its own name and about.
bool Store::merge(std::string_view categoryID, std::string_view intoCategoryID) {
  const auto has = [&](std::string_view id) {
    return std::any_of(categories.begin(), categories.end(), [&](const Category& c) { return c.id == id; });
  };
  if (categoryID == intoCategoryID || !has(intoCategoryID) || !has(categoryID)) return false;
  for (Item& item : items)
    if (item.category == categoryID) item.category = std::string(intoCategoryID);
  std::erase_if(categories, [&](const Category& c) { return c.id == categoryID; });
  return true;
}

// Also deletes every item filed under the category. An unknown id changes nothing.
void Store::deleteCategory(std::string_view categoryID) {
  std::erase_if(categories, [&](const Category& c) { return c.id == categoryID; });
  std::erase_if(items, [&](const Item& i) { return i.category == categoryID; });
}

void Store::deleteItem(std::string_view itemID) {
  std::erase_if(items, [&](const Item& i) { return i.id == itemID; });
}

void Store::removeExcludedApps(const AppSettings& settings) { removeExcludedApps(settings.sessionBlacklist()); }

// Drops examples whose bundleID is in the blacklist, matched by app family. Only items that this
// pass left with no examples are then removed.
void Store::removeExcludedApps(const std::vector<std::string>& sessionBlacklist) {
  std::set<std::string> emptied;
  for (Item& item : items) {
    const auto removed = std::erase_if(item.examples, [&](const Example& example) {
      return example.bundleID && appFamilyListContains(sessionBlacklist, example.bundleID);
    });
    // An item that never had examples is not evidence of an excluded application.
    if (removed > 0 && item.examples.empty()) emptied.insert(item.id);
  }
  if (!emptied.empty()) std::erase_if(items, [&](const Item& i) { return emptied.count(i.id) > 0; });
}

// For each category over maxItemsPerCategory, items in `keeping` always stay, and the remaining
// slots go to the newest other items. Example with a cap of 50: 60 items, 5 of them kept, gives a
// quota of 45 newest others, so 10 are removed. When the kept items alone reach the cap, every
// other item goes.
void Store::capCategories(const std::set<std::string>& keeping) {
  std::vector<bool> marked(items.size(), false);
  bool any = false;
  for (const Category& category : categories) {
    const std::vector<const Item*> own = internal::newestFirst(items, category.id);
    if (own.size() <= maxItemsPerCategory) continue;
    const auto protectedCount = static_cast<std::size_t>(
        std::count_if(own.begin(), own.end(), [&](const Item* i) { return keeping.count(i->id) > 0; }));
    std::size_t quota = protectedCount >= maxItemsPerCategory ? 0 : maxItemsPerCategory - protectedCount;
    for (const Item* item : own) {
      if (keeping.count(item->id) > 0) continue;
      if (quota > 0) {
        --quota;
        continue;
      }
      // newestFirst returns pointers into `items`, which stays untouched until marking ends, so
      // the pointer difference is the item's index.
      marked[static_cast<std::size_t>(item - items.data())] = true;
      any = true;
    }
  }
  if (!any) return;
  std::vector<Item> kept;
  kept.reserve(items.size());
  // The rebuild keeps the surviving items in their store order.
  for (std::size_t i = 0; i < items.size(); ++i)
    if (!marked[i]) kept.push_back(std::move(items[i]));
  items = std::move(kept);
}

}  // namespace sayloom::Knowledge
