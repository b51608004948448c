// Finding things in the knowledge base: a category's items, the category a
// text names, and the filter, score and snippet of the memory search.
#include <algorithm>

#include "knowledge/Knowledge.h"
#include "knowledge/KnowledgeInternal.h"
#include "platform/text/Text.h"

namespace sayloom::Knowledge {

namespace internal {

// The pointers point into items and stay valid only while that vector is not changed. The stable
// sort keeps store order for equal lastSeen.
std::vector<const Item*> newestFirst(const std::vector<Item>& items, std::string_view categoryID) {
  std::vector<const Item*> own;
  for (const Item& item : items)
    if (item.category == categoryID) own.push_back(&item);
  std::stable_sort(own.begin(), own.end(), [](const Item* a, const Item* b) { return a->lastSeen > b->lastSeen; });
  return own;
}

}  // namespace internal

std::vector<Item> Store::itemsInCategory(std::string_view categoryID) const {
  std::vector<Item> out;
  for (const Item* item : internal::newestFirst(items, categoryID)) out.push_back(*item);
  return out;
}

std::optional<Category> Store::categoryMatching(std::string_view text) const {
  // An exact id match wins first. Otherwise the first category whose lowercased name equals the
  // trimmed, lowercased text under NFC comparison is returned.
  for (const Category& category : categories)
    if (category.id == text) return category;
  const std::string wanted = Text::lowercased(Text::trimmingWhitespace(text));
  for (const Category& category : categories)
    if (Text::nfcEquals(Text::lowercased(category.name), wanted)) return category;
  return std::nullopt;
}

std::string Item::searchText() const {
  std::string text = title + "\n" + takeaway;
  for (const std::string& note : notes) text += "\n" + note;
  for (const Example& example : examples) text += "\n" + example.quote;
  return text;
}

bool Item::matches(const std::vector<std::string>& words, const std::optional<std::string>& app,
                   const std::optional<TimePoint>& since, const std::optional<TimePoint>& until) const {
  // The text is lowercased here but the words are not, so callers must pass words already
  // lowercased or they never match.
  return matchesLowered(Text::lowercased(searchText()), words, app, since, until);
}

bool Item::matchesLowered(std::string_view text, const std::vector<std::string>& words,
                          const std::optional<std::string>& app, const std::optional<TimePoint>& since,
                          const std::optional<TimePoint>& until) const {
  for (const std::string& word : words)
    if (text.find(word) == std::string::npos) return false;

  // With no filters, matching every word is enough. Otherwise at least one example must pass all
  // the filters, so an item with no examples fails.
  if (!app && !since && !until) return true;
  const std::optional<std::string> loweredApp = app ? std::optional(Text::lowercased(*app)) : std::nullopt;
  return std::any_of(examples.begin(), examples.end(), [&](const Example& example) {
    // The app filter is a case-insensitive substring test on the example's source, and both date
    // bounds are inclusive.
    if (loweredApp && Text::lowercased(example.source).find(*loweredApp) == std::string::npos) return false;
    if (since && example.date < *since) return false;
    if (until && example.date > *until) return false;
    return true;
  });
}

int Item::titleHits(const std::vector<std::string>& words) const {
  const std::string lowered = Text::lowercased(title);
  return static_cast<int>(std::count_if(words.begin(), words.end(),
                                        [&](const std::string& w) { return lowered.find(w) != std::string::npos; }));
}

// A higher score sorts first, and ties go to the more recently seen item.
std::function<bool(const Item&, const Item&)> rankHits::byScoreThenLastSeen(std::function<int(const Item&)> score) {
  return [score = std::move(score)](const Item& a, const Item& b) {
    const int sa = score(a), sb = score(b);
    if (sa != sb) return sa > sb;
    return a.lastSeen > b.lastSeen;
  };
}

std::string snippet(std::string_view text, const std::vector<std::string>& words, std::size_t radius) {
  std::string flat = Text::repairedUtf8(text);
  std::replace(flat.begin(), flat.end(), '\n', ' ');
  const std::vector<std::size_t> bounds = Text::graphemeBoundaries(flat);
  const std::size_t count = bounds.size() - 1;
  // Text of at most 2 × radius graphemes is returned whole; with radius 40, a 70-grapheme text
  // comes back unchanged.
  if (radius >= count || count <= 2 * radius) return flat;  // the first test keeps 2 × radius from wrapping

  // Lower-case character by character, remembering where each one starts, so
  // that a hit found in the lowered text maps back to whole characters.
  std::string lowered;
  lowered.reserve(flat.size());
  std::vector<std::size_t> loweredStart(count + 1);
  for (std::size_t i = 0; i < count; ++i) {
    loweredStart[i] = lowered.size();
    const std::string_view character(flat.data() + bounds[i], bounds[i + 1] - bounds[i]);
    // Single ASCII bytes are lowered directly; any other grapheme goes through full lowercasing,
    // which can change its byte length.
    if (character.size() == 1 && static_cast<unsigned char>(character[0]) < 0x80) {
      const char c = character[0];
      lowered.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    } else {
      lowered += Text::lowercased(character);
    }
  }
  loweredStart[count] = lowered.size();
  // Maps a byte offset in the lowered text to the grapheme whose lowered form contains it, using
  // the last start at or before that byte.
  const auto characterAt = [&](std::size_t byte) {
    return static_cast<std::size_t>(std::upper_bound(loweredStart.begin(), loweredStart.end(), byte) -
                                    loweredStart.begin()) - 1;
  };

  std::optional<std::size_t> hitStart, hitEnd;  // in characters; the end is exclusive
  for (const std::string& word : words) {
    const std::string needle = Text::lowercased(word);
    if (needle.empty()) continue;
    const std::size_t at = lowered.find(needle);
    if (at == std::string::npos) continue;
    const std::size_t start = characterAt(at);
    // Across all words, the hit that starts earliest in the text is kept.
    if (hitStart && start >= *hitStart) continue;  // on equal starts the earlier word wins
    hitStart = start;
    hitEnd = characterAt(at + needle.size() - 1) + 1;
  }
  // With no hit, the snippet is the first 2 × radius graphemes plus an ellipsis.
  if (!hitStart) return flat.substr(0, bounds[2 * radius]) + "…";

  // The window spans radius graphemes on each side of the hit. For example, radius 10, a hit over
  // graphemes 25 to 30 and a count of 100 give "…" plus graphemes 15 to 39 plus "…".
  const std::size_t from = *hitStart > radius ? *hitStart - radius : 0;
  const std::size_t to = std::min(count, *hitEnd + radius);
  std::string out = from > 0 ? "…" : "";
  out += flat.substr(bounds[from], bounds[to] - bounds[from]);
  if (to < count) out += "…";
  return out;
}

}  // namespace sayloom::Knowledge
