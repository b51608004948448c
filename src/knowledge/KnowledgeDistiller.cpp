// Applying the model's operations to the store, the batch run and the
// nightly summary line. Every text from the answer is checked against its
// entry and for secrets, and cut to size, before it is stored.
#include "knowledge/KnowledgeDistiller.h"

#include <algorithm>
#include <cmath>

#include <unicode/uchar.h>

#include "platform/text/Regex.h"
#include "platform/text/Text.h"
#include "platform/text/Uuid.h"

namespace sayloom::KnowledgeDistiller {

namespace {

// Operations below this confidence are dropped in apply.
constexpr double lowestConfidence = 0.7;
// appendExample keeps an item at this many examples at most.
constexpr std::size_t maxExamples = 8;
// Notes and superseded takeaways keep only their newest five entries.
constexpr std::size_t keptNotes = 5;
constexpr std::size_t keptSuperseded = 5;
// resolveCategory refuses to create a category when the store already has more than 15. At exactly
// 15 it may still add a sixteenth.
constexpr std::size_t maxCategoriesBeforeCreating = 15;
constexpr double duplicateSimilarity = 0.8;

std::string cut(std::string_view text, std::size_t n) { return Text::graphemePrefix(text, n); }

// Lower-cases the text and keeps only alphanumerics, so case, spacing and punctuation do not
// count. For example, "Ship it, Friday!" becomes "shipitfriday".
std::string quoteKey(std::string_view quote) { return alphanumericOnly(Text::lowercased(quote)); }

// Compares by quoteKey, so a quote that differs only in case or punctuation already counts as
// held.
bool holdsQuote(const Knowledge::Item& item, const Knowledge::Example& example) {
  const std::string key = quoteKey(example.quote);
  return std::any_of(item.examples.begin(), item.examples.end(),
                     [&](const Knowledge::Example& held) { return quoteKey(held.quote) == key; });
}

// When the item is full, the new example is appended and the one at index 1 is erased. The first
// example always survives, and the oldest of the rest goes. For example, [e0..e7] plus n becomes
// [e0, e2..e7, n], still eight.
void appendExample(Knowledge::Item& item, const Knowledge::Example& example) {
  const bool full = item.examples.size() >= maxExamples;
  item.examples.push_back(example);
  if (full) item.examples.erase(item.examples.begin() + 1);
}

// Widens firstSeen and lastSeen so they include `date`, whether that date is older or newer than
// the current range.
void countMention(Knowledge::Item& item, TimePoint date) {
  item.mentions += 1;
  item.firstSeen = std::min(item.firstSeen, date);
  item.lastSeen = std::max(item.lastSeen, date);
}

// Drops entries from the front. For example, seven notes with n = 5 lose the first two.
template <class T>
void keepLast(std::vector<T>& list, std::size_t n) {
  if (list.size() > n) list.erase(list.begin(), list.end() - static_cast<std::ptrdiff_t>(n));
}

bool isIdeograph(UChar32 c) { return u_hasBinaryProperty(c, UCHAR_IDEOGRAPHIC); }

// Requires at least two ideographs or four ASCII letters. This keeps short names such as "ai" from
// matching inside longer category names through the substring checks in resolveCategory.
bool isSubstantial(std::string_view name) {
  std::size_t ideographs = 0, asciiLetters = 0;
  Text::forEachScalar(name, [&](UChar32 c, std::size_t, std::size_t) {
    if (isIdeograph(c)) ++ideographs;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) ++asciiLetters;
  });
  return ideographs >= 2 || asciiLetters >= 4;
}

bool isAsciiStart(std::string_view text) { return !text.empty() && static_cast<unsigned char>(text[0]) < 0x80; }

bool idTaken(const Knowledge::Store& store, const std::string& id) {
  return std::any_of(store.items.begin(), store.items.end(), [&](const auto& item) { return item.id == id; }) ||
         std::any_of(store.categories.begin(), store.categories.end(),
                     [&](const auto& category) { return category.id == id; });
}

// A new id no item or category of the store holds yet.
std::string freshID(const Knowledge::Store& store) {
  // newID takes only eight hex characters, so collisions are possible. The loop draws again until
  // no item or category holds the id.
  std::string id = newID();
  while (idTaken(store, id)) id = newID();
  return id;
}

// The pointer is into store.items. It becomes invalid if the vector reallocates, so use it before
// any item is added.
Knowledge::Item* findItem(Knowledge::Store& store, const std::string& id) {
  const auto found =
      std::find_if(store.items.begin(), store.items.end(), [&](const Knowledge::Item& item) { return item.id == id; });
  return found == store.items.end() ? nullptr : &*found;
}

}  // namespace

std::string newID() { return Text::lowercased(Uuid::generate().substr(0, 8)); }

// The quote's key must have at least four scalars and must occur in the entry's key. The quote
// must therefore appear in the entry up to case, spacing and punctuation. The returned text is the
// trimmed original, cut to 240.
std::optional<std::string> verifiedQuote(std::string_view quote, std::string_view entryText) {
  const std::string key = quoteKey(quote);
  if (Text::scalarCount(key) < 4) return std::nullopt;
  if (quoteKey(entryText).find(key) == std::string::npos) return std::nullopt;
  return cut(Text::trimmingWhitespaceAndNewlines(quote), 240);
}

// Any one match rejects the text. The patterns are: nine or more digits in a row; 13 to 19 digits,
// each optionally followed by a space or dash; 24 or more letters, digits, underscores or dashes;
// or English and Chinese keywords, matched without regard to case. The list is compiled once, on
// the first call.
bool looksSecret(std::string_view text) {
  static const std::vector<Regex> patterns = [] {
    std::vector<Regex> list;
    list.emplace_back(R"(\d{9,})");
    list.emplace_back(R"((\d[ -]?){13,19})");
    list.emplace_back(R"([A-Za-z0-9_\-]{24,})");
    list.emplace_back("(?i)(password|passcode|passwd|api[ _-]?key|secret|token|密码|口令|验证码|密钥|私钥)");
    return list;
  }();
  return std::any_of(patterns.begin(), patterns.end(),
                     [&](const Regex& pattern) { return pattern.firstMatch(text).has_value(); });
}

// Returns the first item in stored order whose title key equals this title, or whose title and
// takeaway together reach 0.8 similarity.
std::optional<std::size_t> similarItem(std::string_view title, std::string_view takeaway,
                                       const std::vector<Knowledge::Item>& items) {
  const std::string titleKey = quoteKey(title);
  const std::string text = std::string(title) + " " + std::string(takeaway);
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (quoteKey(items[i].title) == titleKey) return i;
    if (similarity(items[i].title + " " + items[i].takeaway, text) >= duplicateSimilarity) return i;
  }
  return std::nullopt;
}

// The name is grounded when it shares a token with the entry. An ASCII-started token of four or
// more graphemes counts when its first four graphemes match the first four of an ASCII-started
// entry token; for example, "Invoices" matches entry token "Invoice" through "Invo". Any other
// token counts only when it is exactly two graphemes long and appears whole among the entry
// tokens.
bool isGrounded(std::string_view name, std::string_view entryText) {
  const auto entryTokens = tokens(entryText);
  std::set<std::string> prefixes;
  for (const auto& token : entryTokens)
    if (isAsciiStart(token)) prefixes.insert(cut(token, 4));
  for (const auto& token : tokens(name)) {
    const std::size_t length = Text::graphemeCount(token);
    if (isAsciiStart(token)) {
      if (length >= 4 && prefixes.count(cut(token, 4))) return true;
    } else if (length == 2 && entryTokens.count(token)) {
      return true;
    }
  }
  return false;
}

// Tries the named category first. It then tries the proposed name: exactly, then by substring in
// either direction when the contained side is substantial. For example, newName "clients" resolves
// to "Clients & people". Only after all of these fail is a category created.
std::optional<std::string> resolveCategory(const Op& op, std::string_view entryText, Knowledge::Store& store,
                                           int& allowance, std::vector<Knowledge::Category>& created) {
  if (auto found = store.categoryMatching(op.category)) return found->id;
  // A category text that is not "new" still goes on to the name checks whenever a newName was
  // given.
  if (Text::lowercased(op.category) != "new" && op.newName.empty()) return std::nullopt;
  const std::string name = cut(op.newName, 24);
  if (name.empty()) return std::nullopt;
  if (auto found = store.categoryMatching(name)) return found->id;
  const std::string lowerName = Text::lowercased(name);
  for (const auto& category : store.categories) {
    const std::string lowerCategory = Text::lowercased(category.name);
    if (isSubstantial(lowerName) && lowerCategory.find(lowerName) != std::string::npos) return category.id;
    if (isSubstantial(lowerCategory) && lowerName.find(lowerCategory) != std::string::npos) return category.id;
  }
  // Creation needs all of the following: allowance left, room under the category cap, no secret in
  // the name or about text, and a name grounded in the entry.
  if (allowance <= 0 || store.categories.size() > maxCategoriesBeforeCreating || looksSecret(name + op.newAbout) ||
      !isGrounded(name, entryText))
    return std::nullopt;
  // The allowance is decremented through the reference, so later operations in the same apply call
  // see the reduced count.
  --allowance;
  Knowledge::Category category{.id = freshID(store), .name = name, .about = cut(op.newAbout, 160)};
  store.categories.push_back(category);
  created.push_back(category);
  return category.id;
}

// Edits a copy and writes it back only if something changed, so an operation that changes nothing
// leaves mentions and dates untouched. When `revise` is set the result always counts as changed.
// The replaced takeaway is recorded with the example's date, and the reason defaults to "refined"
// when empty.
bool change(Knowledge::Item& item, const Knowledge::Example& example, const std::optional<std::string>& takeaway,
            const std::optional<std::string>& note, std::string_view reason, bool revise) {
  Knowledge::Item changedItem = item;
  bool changed = revise;
  if (!holdsQuote(changedItem, example)) {
    appendExample(changedItem, example);
    changed = true;
  }
  if (takeaway && *takeaway != changedItem.takeaway) {
    changedItem.superseded.push_back({.takeaway = changedItem.takeaway,
                                      .until = example.date,
                                      .reason = reason.empty() ? std::string("refined") : cut(reason, 160)});
    keepLast(changedItem.superseded, keptSuperseded);
    changedItem.takeaway = *takeaway;
    changed = true;
  }
  // A note identical to one already held is not added again.
  if (note && std::find(changedItem.notes.begin(), changedItem.notes.end(), *note) == changedItem.notes.end()) {
    changedItem.notes.push_back(*note);
    keepLast(changedItem.notes, keptNotes);
    changed = true;
  }
  if (!changed) return false;
  countMention(changedItem, example.date);
  item = std::move(changedItem);
  return true;
}

// Each operation passes these filters in order before its kind is handled: not skip, enough
// confidence, a valid entry, a quote found in the entry, no secret in any text. Enrich and revise
// act only on ids in knownIDs. At the end, categories are capped with this call's new items
// protected.
BatchOutcome apply(const std::vector<Op>& operations, const std::vector<Source>& batch, Knowledge::Store& store,
                   int newCategoryAllowance, const std::set<std::string>& knownIDs) {
  BatchOutcome outcome;
  for (const Op& op : operations) {
    if (op.kind == Op::Kind::skip) continue;
    if (!(op.confidence >= lowestConfidence)) continue;  // NaN fails too
    // Entries are numbered from 1. Entry 1 reads batch[0]; 0, negative values and anything past
    // the batch size are dropped.
    if (op.entry < 1 || op.entry > static_cast<std::int64_t>(batch.size())) continue;
    const Source& entry = batch[static_cast<std::size_t>(op.entry - 1)];
    const auto quote = verifiedQuote(op.quote, entry.text);
    if (!quote) continue;
    // The note is checked for every kind, including add, which never stores a note.
    if (looksSecret(op.title) || looksSecret(op.takeaway) || looksSecret(op.note) || looksSecret(*quote)) continue;
    const Knowledge::Example example{.quote = *quote, .date = entry.time, .source = entry.label,
                                     .bundleID = entry.bundleID};
    const std::string takeaway = cut(op.takeaway, 400);

    switch (op.kind) {
      case Op::Kind::add: {
        const std::string title = cut(op.title, 60);
        if (title.empty() || Text::graphemeCount(takeaway) < 4) break;
        // A near-duplicate absorbs the quote instead of becoming a new item, even if the duplicate
        // sits in another category. It is reported as enriched, and nothing happens when it
        // already holds the quote.
        if (const auto similar = similarItem(title, takeaway, store.items)) {
          Knowledge::Item& item = store.items[*similar];
          if (holdsQuote(item, example)) break;
          appendExample(item, example);
          countMention(item, example.date);
          outcome.enriched.push_back(item.id);
          break;
        }
        const auto category = resolveCategory(op, entry.text, store, newCategoryAllowance, outcome.created);
        if (!category) break;
        Knowledge::Item item;
        item.id = freshID(store);
        item.category = *category;
        item.title = title;
        item.takeaway = takeaway;
        item.examples = {example};
        item.firstSeen = entry.time;
        item.lastSeen = entry.time;
        item.mentions = 1;
        outcome.added.push_back(item.id);
        store.items.push_back(std::move(item));
        break;
      }
      case Op::Kind::enrich: {
        if (!knownIDs.count(op.item)) break;
        Knowledge::Item* item = findItem(store, op.item);
        if (!item) break;
        // The reason is not stored unless the takeaway changes, but it still
        // must not carry a secret into the store's history.
        if (looksSecret(op.reason)) break;
        // An empty takeaway means keep the current one. A takeaway equal to the current one is
        // ignored inside change.
        const std::optional<std::string> newTakeaway =
            takeaway.empty() ? std::nullopt : std::optional<std::string>(takeaway);
        const std::optional<std::string> note =
            op.note.empty() ? std::nullopt : std::optional<std::string>(cut(op.note, 200));
        if (change(*item, example, newTakeaway, note, op.reason, false)) outcome.enriched.push_back(item->id);
        break;
      }
      case Op::Kind::revise: {
        if (!knownIDs.count(op.item)) break;
        Knowledge::Item* item = findItem(store, op.item);
        if (!item) break;
        // A revise needs a takeaway that differs from the current one and a reason free of
        // secrets.
        if (takeaway.empty() || takeaway == item->takeaway) break;
        if (op.reason.empty() || looksSecret(op.reason)) break;
        // The result of change is not checked, because revise = true always makes it report a
        // change.
        change(*item, example, takeaway, std::nullopt, op.reason, true);
        outcome.revised.push_back(item->id);
        break;
      }
      case Op::Kind::skip:
        break;
    }
  }
  // Only items added in this call are protected. Enriched and revised items compete with the rest
  // for the 150 places.
  store.capCategories(std::set<std::string>(outcome.added.begin(), outcome.added.end()));
  return outcome;
}

// Splits the sources into batches, keeping at most maxBatchesPerRun of them. For each batch it
// asks the model with a fresh store copy and the known items found in the batch text, then commits
// the parsed operations through the hook. The first ask or parse failure sets llmFailed and ends
// the run; a refused commit sets stale and ends it. Batches already committed stay counted.
Outcome run(const std::vector<Source>& sources, TimePoint now, const RunHooks& hooks) {
  Outcome outcome;
  auto all = batches(sources);
  if (all.size() > maxBatchesPerRun) all.resize(maxBatchesPerRun);
  int createdCount = 0;
  for (const auto& batch : all) {
    const Knowledge::Store copy = hooks.storeCopy();
    std::string batchText;
    for (std::size_t i = 0; i < batch.size(); ++i) {
      if (i > 0) batchText += '\n';
      batchText += batch[i].text;
    }
    const auto known = knownItems(copy.items, batchText, knownItemLimit);
    const auto reply = hooks.ask(prompt(batch, copy, known, now));
    if (!reply) {
      outcome.llmFailed = true;
      break;
    }
    const auto operations = ops(*reply);
    if (!operations) {
      outcome.llmFailed = true;
      break;
    }
    std::set<std::string> knownIDs;
    for (const auto& item : known) knownIDs.insert(item.id);
    BatchOutcome applied;
    // The new-category allowance spans the whole run. For example, with two categories created in
    // earlier batches, this batch may create newCategoriesPerRun − 2.
    const int allowance = newCategoriesPerRun - createdCount;
    // The hook decides which store the operations are applied to. `applied` is filled only if the
    // hook runs the closure.
    const bool committed = hooks.commit(
        [&](Knowledge::Store& store) { applied = apply(*operations, batch, store, allowance, knownIDs); });
    if (!committed) {
      outcome.stale = true;
      break;
    }
    createdCount += static_cast<int>(applied.created.size());
    // A second copy is read after the commit to name each added item's category. Items the cap
    // already removed are skipped, so they do not appear in the summary.
    const Knowledge::Store after = hooks.storeCopy();
    for (const auto& id : applied.added) {
      const auto item = std::find_if(after.items.begin(), after.items.end(), [&](const auto& i) { return i.id == id; });
      if (item == after.items.end()) continue;
      const auto category = std::find_if(after.categories.begin(), after.categories.end(),
                                         [&](const auto& c) { return c.id == item->category; });
      if (category != after.categories.end()) outcome.added[id] = category->name;
    }
    outcome.touched.insert(applied.enriched.begin(), applied.enriched.end());
    outcome.touched.insert(applied.revised.begin(), applied.revised.end());
    for (const auto& category : applied.created) outcome.newCategories.push_back(category.name);
    // Counts only entries of committed batches. The checkpoint receives this running total after
    // each one.
    outcome.consumed += batch.size();
    hooks.checkpoint(outcome.consumed);
  }
  return outcome;
}

std::optional<std::string> lastNightSummary(bool chinese, const std::map<std::string, std::string>& added,
                                            const std::set<std::string>& touched,
                                            const std::vector<std::string>& newCategories) {
  // Ids in both touched and added count only as added, not also as enriched.
  const auto enriched = std::count_if(touched.begin(), touched.end(), [&](const auto& id) { return !added.count(id); });
  if (added.empty() && enriched == 0 && newCategories.empty()) return std::nullopt;
  std::map<std::string, int> perCategory;
  for (const auto& [id, name] : added) perCategory[name] += 1;
  std::vector<std::pair<std::string, int>> pairs(perCategory.begin(), perCategory.end());
  // Sorts by count, highest first, then by name. For example, added {Sales: 2, Ideas: 1}, three
  // enriched and new category Travel give "Last night: 2 in Sales, 1 in Ideas; enriched 3; new
  // category: Travel".
  std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) {
    if (a.second != b.second) return a.second > b.second;
    return a.first < b.first;
  });
  auto join = [](const std::vector<std::string>& parts, const std::string& separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? separator : "") + parts[i];
    return out;
  };
  std::vector<std::string> lines;
  if (!pairs.empty()) {
    std::vector<std::string> counts;
    for (const auto& [name, count] : pairs)
      counts.push_back(chinese ? std::to_string(count) + " 条" + name : std::to_string(count) + " in " + name);
    lines.push_back(chinese ? "昨晚整理了 " + join(counts, "、") : "Last night: " + join(counts, ", "));
  }
  if (enriched > 0) {
    const std::string count = std::to_string(enriched);
    // The "last night" prefix is added only when no count line already opened the summary.
    if (chinese)
      lines.push_back(std::string(pairs.empty() ? "昨晚" : "") + "补充了 " + count + " 条已有内容");
    else
      lines.push_back(std::string(pairs.empty() ? "Last night: " : "") + "enriched " + count);
  }
  if (!newCategories.empty()) {
    if (chinese)
      lines.push_back("新分类：" + join(newCategories, "、"));
    else
      lines.push_back(std::string("new categor") + (newCategories.size() == 1 ? "y" : "ies") + ": " +
                      join(newCategories, ", "));
  }
  return join(lines, chinese ? "；" : "; ");
}

}  // namespace sayloom::KnowledgeDistiller
