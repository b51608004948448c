// search_memory: history, meeting notes and the knowledge base in one list,
// newest first.
#include <algorithm>
#include <mutex>
#include <unordered_map>

#include "history/SessionStore.h"
#include "knowledge/KnowledgeKeeper.h"
#include "mcp/MCPToolServices.h"
#include "meetings/MeetingLibrary.h"
#include "platform/text/Text.h"

namespace sayloom {

using nlohmann::json;

namespace {

// One result of any source: time orders the final newest-first merge, row is the JSON object sent
// back.
struct Hit {
  TimePoint time;
  json row;
};

const std::string kGiveAQuery = "Give a query";

// Each knowledge item's lower-cased search text, kept while the item's text
// is the same: lower-casing a thousand items costs more than the search.
struct LoweredText {
  std::string text, lowered;
};
// Guards loweredItems for the whole matching loop, so concurrent searches do not rebuild the cache
// at the same time.
std::mutex loweredMutex;
std::unordered_map<std::string, LoweredText> loweredItems;  // by item id

// The items of `store` that match, in store order.
std::vector<Knowledge::Item> matchingItems(const Knowledge::Store& store, const std::vector<std::string>& lowered,
                                           const std::optional<std::string>& app,
                                           const std::optional<TimePoint>& since,
                                           const std::optional<TimePoint>& until) {
  std::vector<Knowledge::Item> items;
  // Rebuilt on each call and swapped in at the end, so entries of items no longer in the store
  // drop out of the cache.
  std::unordered_map<std::string, LoweredText> seen;  // only the present items stay
  seen.reserve(store.items.size());
  std::lock_guard lock(loweredMutex);
  for (const auto& item : store.items) {
    std::string text = item.searchText();
    auto cached = loweredItems.find(item.id);
    // A cached entry is moved out only when its text still matches; the old map is discarded by
    // the swap below, so moving from it is harmless.
    LoweredText entry = cached != loweredItems.end() && cached->second.text == text
                            ? std::move(cached->second)
                            : LoweredText{text, Text::lowercased(text)};
    if (item.matchesLowered(entry.lowered, lowered, app, since, until)) items.push_back(item);
    seen.insert_or_assign(item.id, std::move(entry));
  }
  loweredItems.swap(seen);
  return items;
}

std::string dateError(const char* name) {
  // The example in the message is only an illustration of the expected shape.
  return std::string("'") + name + "' must be an ISO 8601 time like 2026-10-13T09:00:00Z";
}

}  // namespace

// Validates the arguments, then gathers hits from history, meetings and the knowledge base. Each
// source yields at most limit hits, and the merged list is cut to limit again.
ToolResult MCPTools::searchMemory(const Arguments& arguments) {
  const auto query = stringArgument(arguments, "query");
  if (!query || MCPToolServices::isBlank(*query)) return {kGiveAQuery, true};
  const auto since = dateArgument(arguments, "since");
  // An absent date passes with date empty; only a present but unreadable one is rejected.
  if (since.invalid()) return {dateError("since"), true};
  const auto until = dateArgument(arguments, "until");
  if (until.invalid()) return {dateError("until"), true};

  std::set<MemoryKind> kinds;
  if (auto it = arguments.find("kinds"); it != arguments.end() && it->is_array()) {
    // The list is used only if every element is a string, and unknown names are dropped. If
    // nothing usable remains, every kind is searched: ["meeting", 3] searches everything.
    const bool allStrings = std::all_of(it->begin(), it->end(), [](const json& v) { return v.is_string(); });
    if (allStrings) {
      for (const auto& value : *it) {
        if (auto kind = memoryKindFromString(value.get_ref<const std::string&>())) kinds.insert(*kind);
      }
    }
  }
  if (kinds.empty()) kinds.insert(allMemoryKinds().begin(), allMemoryKinds().end());
  // Defaults to 20; 1 and 100 are passed as its bounds.
  const auto limit = integerArgument(arguments, "limit", 20, 1, 100);
  std::optional<std::string> app = stringArgument(arguments, "app");
  // An empty app string means no app filter.
  if (app && app->empty()) app.reset();
  const auto words = MCPToolServices::words(*query);

  std::vector<Hit> hits;

  std::vector<EntryKind> entryKinds;
  if (kinds.count(MemoryKind::dictation)) entryKinds.push_back(EntryKind::dictation);
  if (kinds.count(MemoryKind::live)) entryKinds.push_back(EntryKind::live);
  // History is searched only when the query yields words, and the search runs synchronously on the
  // store's own queue.
  if (!entryKinds.empty() && !words.empty()) {
    auto& store = MCPToolServices::history();
    auto found = store.queue().sync([&] {
      return store.search(words, app, since.date, until.date, entryKinds, static_cast<std::int32_t>(limit));
    });
    for (const auto& [session, entry] : found) {
      // Cancelled entries are skipped after the store applied limit, so history can return fewer
      // than limit hits.
      if (entry.wasCancelled) continue;
      const std::string& text = entry.finalText.empty() ? entry.rawText : entry.finalText;
      hits.push_back({entry.timestamp,
                      {{"kind", entry.kind == EntryKind::live ? "live" : "dictation"},
                       {"id", entry.id},
                       {"time", formatDate(entry.timestamp)},
                       {"app", session.appDisplayName.value_or(session.appBundleID.value_or(""))},
                       {"snippet", Knowledge::snippet(text, words, 80)}}});
    }
  }

  // Any app filter leaves meetings out entirely.
  if (kinds.count(MemoryKind::meeting) && !app) {
    const auto entries = MeetingLibrary::entries();
    for (const auto& [name, lines] : MeetingLibrary::search(*query, static_cast<std::size_t>(limit))) {
      // A meeting found by search but absent from entries has no date to filter or sort by, so it
      // is skipped.
      auto entry = std::find_if(entries.begin(), entries.end(), [&name = name](const auto& e) { return e.name == name; });
      if (entry == entries.end()) continue;
      const TimePoint date = entry->date();
      if (since.date && date < *since.date) continue;
      if (until.date && date > *until.date) continue;
      std::string snippet;
      // The first three matching lines at most, joined by an ellipsis.
      for (std::size_t i = 0; i < lines.size() && i < 3; ++i) {
        if (i > 0) snippet += " \u2026 ";
        snippet += lines[i];
      }
      hits.push_back({date, {{"kind", "meeting"}, {"id", name}, {"time", formatDate(date)}, {"snippet", snippet}}});
    }
  }

  if (kinds.count(MemoryKind::knowledge) && !words.empty()) {
    std::vector<std::string> lowered;
    for (const auto& word : words) lowered.push_back(Text::lowercased(word));
    // A copy taken under the keeper's lock: a distil that commits meanwhile
    // does not change this search.
    const auto store = MCPToolServices::knowledge().stored().store;
    const auto items = matchingItems(store, lowered, app, since.date, until.date);
    // Each title is scored once, not at every comparison of the sort (a
    // score lower-cases the title), and the items stay where they are.
    std::unordered_map<const Knowledge::Item*, int> scores;
    std::vector<const Knowledge::Item*> ranked;
    ranked.reserve(items.size());
    for (const auto& item : items) {
      scores.emplace(&item, item.titleHits(lowered));
      ranked.push_back(&item);
    }
    const auto rank =
        Knowledge::rankHits::byScoreThenLastSeen([&scores](const Knowledge::Item& i) { return scores.at(&i); });
    // Stable: items of equal score and lastSeen keep their store order.
    std::stable_sort(ranked.begin(), ranked.end(), [&rank](const auto* a, const auto* b) { return rank(*a, *b); });
    if (ranked.size() > static_cast<std::size_t>(limit)) ranked.resize(static_cast<std::size_t>(limit));
    for (const Knowledge::Item* hit : ranked) {
      const Knowledge::Item& item = *hit;
      // An item whose category is not in the store gets an empty category name.
      auto category = std::find_if(store.categories.begin(), store.categories.end(),
                                   [&](const auto& c) { return c.id == item.category; });
      hits.push_back({item.lastSeen,
                      {{"kind", "knowledge"},
                       {"id", item.id},
                       {"time", formatDate(item.lastSeen)},
                       {"category", category == store.categories.end() ? std::string() : category->name},
                       {"title", item.title},
                       {"snippet", item.takeaway}}});
    }
  }

  // Stable, so equal times keep source order: history, then meetings, then knowledge.
  std::stable_sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) { return a.time > b.time; });
  json results = json::array();
  // With limit 20, 20 history hits and 20 knowledge hits, only the 20 newest of the 40 are
  // returned.
  for (std::size_t i = 0; i < hits.size() && i < static_cast<std::size_t>(limit); ++i) results.push_back(hits[i].row);
  return jsonAnswer(json{{"results", results}});
}

}  // namespace sayloom
