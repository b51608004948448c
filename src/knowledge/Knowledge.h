#pragma once
// The knowledge base as plain values: categorised items distilled from what
// the user said and heard. The keeper owns the one live copy and hands out
// copies; nothing here does input or output, locks or threads.
//
// JSON: every key is required except an example's "bundleID" (absent or null
// reads as none and is never written as null); unknown keys are ignored. Dates
// take the holding document's form, chosen by the caller: milliseconds since
// 1970 in the state file, ISO 8601 whole seconds in the cloud records.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/text/Json.h"

namespace sayloom {
class AppSettings;
}

namespace sayloom::Knowledge {

using TimePoint = std::chrono::system_clock::time_point;

// A quote that supports an item.
struct Example {
  std::string quote;
  TimePoint date{};
  std::string source;                   // short label shown after the date
  std::optional<std::string> bundleID;  // the application dictated into, if any

  bool operator==(const Example&) const = default;
  nlohmann::json toJson(DateEncoding dates) const;
  static Example fromJson(const Json& json, DateEncoding dates);  // throws DecodingError
};

// A takeaway that a revision replaced.
struct Superseded {
  std::string takeaway;
  TimePoint until{};
  std::string reason;

  bool operator==(const Superseded&) const = default;
  nlohmann::json toJson(DateEncoding dates) const;
  static Superseded fromJson(const Json& json, DateEncoding dates);
};

struct Item {
  std::string id;
  std::string category;  // id of the item's category
  std::string title;
  std::string takeaway;
  std::vector<std::string> notes;
  std::vector<Example> examples;
  std::vector<Superseded> superseded;
  TimePoint firstSeen{};
  TimePoint lastSeen{};  // key of every newest-first order and of the cloud merge
  std::int64_t mentions = 0;

  bool operator==(const Item&) const = default;
  nlohmann::json toJson(DateEncoding dates) const;
  static Item fromJson(const Json& json, DateEncoding dates);

  // The item's Markdown block, with Chinese labels when `chinese`.
  std::string markdown(bool chinese) const;

  // Memory search filter: every (lower-cased) word occurs in the item's text,
  // and, when an application text or a date bound is given, some example
  // passes all of them.
  bool matches(const std::vector<std::string>& words, const std::optional<std::string>& app,
               const std::optional<TimePoint>& since, const std::optional<TimePoint>& until) const;
  // The same, given the item's searchable text already lower-cased.
  bool matchesLowered(std::string_view loweredText, const std::vector<std::string>& words,
                      const std::optional<std::string>& app, const std::optional<TimePoint>& since,
                      const std::optional<TimePoint>& until) const;
  // What matches() searches: title, takeaway, notes and quotes, one per line.
  std::string searchText() const;
  // How many of the (lower-cased) words occur in the lower-cased title.
  int titleHits(const std::vector<std::string>& words) const;
};

struct Category {
  std::string id;     // stable; items point to it
  std::string name;   // display name
  std::string about;  // one sentence for the distiller

  bool operator==(const Category&) const = default;
  nlohmann::json toJson() const;
  static Category fromJson(const Json& json);

  // The category's page from the store's items (it picks its own).
  std::string markdownPage(const std::vector<Item>& items, bool chinese) const;
  // The page's file name: the name without characters that paths or shells
  // trip over, trimmed; the id when nothing is left; then ".md". A leading
  // "." and whatever of the id could not stand in a name are encoded, and
  // the whole fits in one file name.
  std::string fileName() const;
};

struct Store {
  std::int64_t version = 1;
  std::vector<Category> categories;  // display order
  std::vector<Item> items;           // stored order

  bool operator==(const Store&) const = default;
  nlohmann::json toJson(DateEncoding dates) const;
  static Store fromJson(const Json& json, DateEncoding dates);

  // Version 1, no items, the seven built-in categories (Chinese names when asked).
  static Store defaults(bool chinese);

  // The items whose category is `categoryID`, newest lastSeen first (stable).
  std::vector<Item> itemsInCategory(std::string_view categoryID) const;
  // The category that `text` names: by exact id first, then by name ignoring
  // case and surrounding spaces; nullopt when none.
  std::optional<Category> categoryMatching(std::string_view text) const;

  // User edits. rename and merge return false (store unchanged) when refused.
  bool rename(std::string_view categoryID, std::string_view newName);
  bool merge(std::string_view categoryID, std::string_view intoCategoryID);
  void deleteCategory(std::string_view categoryID);
  void deleteItem(std::string_view itemID);
  // Drops examples heard in excluded applications (by family), and items left
  // with no example by that.
  void removeExcludedApps(const AppSettings& settings);
  void removeExcludedApps(const std::vector<std::string>& sessionBlacklist);
  // Trims every category to its protected items plus its newest others, 150 in all.
  void capCategories(const std::set<std::string>& keeping);

  // This store with another device's categories and items merged in: new
  // categories appended, newer items replace, unknown categories' items
  // dropped, nothing deleted, then capped.
  Store merged(const std::vector<Category>& otherCategories, const std::vector<Item>& otherItems) const;
};

// Most items a category keeps.
inline constexpr std::size_t maxItemsPerCategory = 150;

// The head record of the cloud copy.
struct Index {
  std::int64_t version = 1;
  std::optional<std::string> owner;  // never written as null
  std::vector<Category> categories;

  nlohmann::json toJson() const;
  static Index fromJson(const Json& json);
};

// The one formatter of day texts ("yyyy-MM-dd", en_US_POSIX) in the local
// time zone, for pages and prompts. Safe on any thread.
class DayFormatter {
 public:
  std::string string(TimePoint date) const;
};
const DayFormatter& dayFormatter();

// Order of memory search hits: higher score first, then later lastSeen.
namespace rankHits {
std::function<bool(const Item&, const Item&)> byScoreThenLastSeen(std::function<int(const Item&)> score);
}

// The part of `text` (line feeds as spaces) around the first occurrence of a
// word, `radius` characters on each side, "…" where cut; the whole text when
// it has at most 2 × radius characters.
std::string snippet(std::string_view text, const std::vector<std::string>& words, std::size_t radius);

}  // namespace sayloom::Knowledge
