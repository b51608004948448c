/*
 * Implements the vocabulary exchange as functions over Term lists. decode and encode convert
 * between the JSON document and File. tombstones and recordTombstones keep deleted pairs in the
 * defaults. merge groups the local and remote terms by their composed pair, and fold reduces each
 * group to one term. mergeDocument wraps the merge with parsing the remote bytes and encoding the
 * result, and changes compares the merge with the local terms to give the store's upserts and
 * deletions.
 */
#include "history/VocabularySync.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <numeric>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

#include "cleanup/EditLearning.h"
#include "core/UnreadableDefaults.h"
#include "platform/dispatch/Log.h"
#include "platform/store/Defaults.h"
#include "platform/text/Json.h"
#include "platform/text/JsonWriter.h"
#include "platform/text/Text.h"

namespace sayloom::VocabularySync {

namespace {

const Logger& log() {
  static const Logger logger("VocabSync");
  return logger;
}

double secondsBetween(TimePoint later, TimePoint earlier) {
  return std::chrono::duration<double>(later - earlier).count();
}

bool isTombstone(const Term& term) { return term.deleted == true; }

// The document's version when it says one, without trusting anything else.
// nullopt when it is not an object with an integral "version".
std::optional<std::int64_t> probeVersion(const nlohmann::json& document) {
  try {
    if (!document.is_object()) return std::nullopt;
    // A present but mistyped "version" may throw, and the catch turns that into nullopt as well.
    return Json(document).optionalInt("version");
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

File decodeDocument(const nlohmann::json& document) {
  // decode, and through it isUnreadableValue and tombstones, treat this throw like any other
  // decoding failure.
  if (!document.is_object()) throw DecodingError("", "not an object");
  Json root(document);
  File file;
  file.version = root.requiredInt("version");
  const auto items = root.requiredObjectList("terms");
  file.terms.reserve(items.size());
  for (const Json& item : items) {
    Term term;
    term.heard = item.requiredString("heard");
    term.written = item.requiredString("written");
    term.count = item.requiredInt("count");
    term.updated = item.requiredDate("updated", DateEncoding::iso8601);
    // An absent "deleted" stays nullopt rather than false. encode writes the field only when it is
    // set, so a round trip keeps it absent.
    term.deleted = item.optionalBool("deleted");
    term.source = item.optionalString("source");
    file.terms.push_back(std::move(term));
  }
  return file;
}

// An unreadable stored value: present, but not a file this program can read.
bool isUnreadableValue(Defaults& defaults) {
  // A missing key is not unreadable, so the first recorded deletion keeps nothing aside.
  if (!defaults.contains(tombstonesKey)) return false;
  auto data = defaults.getData(tombstonesKey);
  if (!data) return true;
  try {
    decode(stringOf(*data));
    return false;
  } catch (const std::exception&) {
    return true;
  }
}

}  // namespace

const std::set<std::string>& handMadeSources() {
  static const std::set<std::string> sources{"manual", "user"};
  return sources;
}

bool isHandMade(const std::optional<std::string>& source) {
  return source && handMadeSources().contains(*source);
}

std::string pairKey(std::string_view heard, std::string_view written) {
  std::string key;
  key.reserve(heard.size() + written.size() + 1);
  key.append(heard);
  // The separator keeps ("ab", "c") and ("a", "bc") apart as two different keys.
  key.push_back('\x01');
  key.append(written);
  // Composing the key makes differently composed spellings of the same text meet as one pair.
  return Text::nfc(key);
}

std::string encode(const File& file) {
  // With no terms, the whole document goes through the writer instead of the hand-written layout
  // below.
  if (file.terms.empty()) {
    nlohmann::json document = {{"version", file.version}, {"terms", nlohmann::json::array()}};
    return JsonWriter::write(document, {.prettyPrinted = true, .escapeSlashes = true});
  }
  // The pretty, key-sorted layout written out directly: this runs over every
  // term on every sync, and a tree of objects per term costs more than the
  // rest of the merge. Strings still go through the writer's own escaping.
  auto quoted = [](const std::string& text) { return JsonWriter::write(nlohmann::json(text)); };
  // Keys are written in alphabetical order (count, deleted, heard, source, updated, written, and
  // at the top level terms before version) to match the sorted layout.
  std::string out = "{\n  \"terms\" : [\n";
  for (size_t i = 0; i < file.terms.size(); ++i) {
    const Term& term = file.terms[i];
    out += "    {\n      \"count\" : ";
    out += std::to_string(term.count);
    if (term.deleted) {
      out += ",\n      \"deleted\" : ";
      out += *term.deleted ? "true" : "false";
    }
    out += ",\n      \"heard\" : ";
    out += quoted(term.heard);
    if (term.source) {
      out += ",\n      \"source\" : ";
      out += quoted(*term.source);
    }
    out += ",\n      \"updated\" : \"";
    out += Json::iso8601String(term.updated);
    out += "\",\n      \"written\" : ";
    out += quoted(term.written);
    // Every term but the last gets a trailing comma.
    out += i + 1 < file.terms.size() ? "\n    },\n" : "\n    }\n";
  }
  out += "  ],\n  \"version\" : ";
  out += std::to_string(file.version);
  out += "\n}";
  return out;
}

File decode(std::string_view bytes) { return decodeDocument(Json::parse(bytes)); }

std::vector<Term> tombstones(Defaults& defaults, TimePoint now) {
  auto data = defaults.getData(tombstonesKey);
  if (!data) return {};
  File file;
  try {
    file = decode(stringOf(*data));
  } catch (const std::exception&) {
    return {};
  }
  std::vector<Term> kept;
  // Expired tombstones are dropped; the survivors keep their stored order.
  for (auto& term : file.terms)
    if (secondsBetween(now, term.updated) <= tombstoneLifetime) kept.push_back(std::move(term));
  return kept;
}

void recordTombstones(const std::vector<VocabPair>& pairs, Defaults& defaults, TimePoint date) {
  if (pairs.empty()) return;
  std::set<std::string> keys;
  for (const auto& pair : pairs) keys.insert(pairKey(pair.original, pair.corrected));

  // Expiry is judged at the present, whatever date the deletion carries.
  std::vector<Term> existing = tombstones(defaults, Clock::shared().now());
  File file;
  // An earlier tombstone of a pair being deleted again is dropped here, so each pair has one
  // tombstone carrying the new date.
  for (auto& term : existing)
    if (!keys.contains(pairKey(term.heard, term.written))) file.terms.push_back(std::move(term));
  // New tombstones have count 0, deleted true and no source.
  for (const auto& pair : pairs)
    file.terms.push_back(Term{pair.original, pair.corrected, 0, date, true, std::nullopt});

  // The check runs before the write so an unreadable value can be copied aside first. If that copy
  // fails, the write still goes ahead after logging.
  if (isUnreadableValue(defaults)) {
    if (!keepUnreadableDefaultsValue(defaults, tombstonesKey))
      log().error("Replacing the unreadable value of {} without a copy", pub(std::string(tombstonesKey)));
  }
  if (!defaults.setData(tombstonesKey, bytesOf(encode(file))))
    log().error("Could not store {} tombstones", file.terms.size());
}

Term fold(const std::vector<Term>& group) {
  const Term* newestTombstone = nullptr;
  for (const auto& term : group)
    if (isTombstone(term) && (newestTombstone == nullptr || term.updated > newestTombstone->updated))
      newestTombstone = &term;
  // Only live entries strictly newer than the newest tombstone survive it. With no tombstone every
  // live entry counts.
  const TimePoint cutOff = newestTombstone ? newestTombstone->updated : TimePoint::min();

  std::vector<const Term*> live;
  for (const auto& term : group)
    if (!isTombstone(term) && term.updated > cutOff) live.push_back(&term);
  // Either every live entry predates the tombstone, so the pair stays deleted, or nothing
  // qualifies and the first entry stands.
  if (live.empty()) return newestTombstone ? *newestTombstone : group.front();

  const Term* newest = live.front();
  std::int64_t count = newest->count;
  for (const Term* term : live) {
    if (term->updated > newest->updated) newest = term;
    // The count is the largest among the live entries, not the newest entry's own. Entries at t3
    // with count 4 and at t7 with count 2 give the t7 entry with count 4.
    count = std::max(count, term->count);
  }
  Term result = *newest;
  result.count = count;
  // A hand-made source from any live entry wins over a learned one. Among several, the first in
  // group order is taken, which puts local entries first.
  if (!isHandMade(result.source)) {
    auto handMade = std::find_if(live.begin(), live.end(), [](const Term* t) { return isHandMade(t->source); });
    if (handMade != live.end()) result.source = (*handMade)->source;
  }
  return result;
}

std::vector<Term> merge(const std::vector<Term>& local, const std::vector<Term>& remote, TimePoint now) {
  // A pair's group with the composed forms of its key: U+0001 neither
  // composes nor reorders, so composing the parts composes the whole key.
  struct Group {
    std::string heard, written;
    std::vector<Term> members;
  };
  std::unordered_map<std::string, size_t> groupOf;
  std::vector<Group> groups;
  // Both sides mostly hold the same pairs: judge each spelling once.
  std::unordered_map<std::string, bool> plausible;
  auto add = [&](const Term& source) {
    // Expired tombstones never enter a group. A tombstone dated in the future is measured at age
    // zero.
    if (isTombstone(source) && secondsBetween(now, std::min(source.updated, now)) > tombstoneLifetime) return;
    // Plausibility is cached by raw spelling, so a pair present on both sides is judged once.
    auto [verdict, fresh] = plausible.try_emplace(source.heard + '\x01' + source.written, false);
    if (fresh) verdict->second = EditLearning::isPlausiblePair(source.heard, source.written);
    if (!verdict->second) return;
    Term term = source;
    // Clamping means an entry dated ahead of now cannot outrank every later edit in fold.
    if (term.updated > now) term.updated = now;
    std::string heard = Text::nfc(term.heard), written = Text::nfc(term.written);
    // Groups are keyed by the composed forms, so the local and remote spellings of one pair fold
    // together.
    auto [found, inserted] = groupOf.try_emplace(heard + '\x01' + written, groups.size());
    if (inserted) {
      groups.push_back(Group{std::move(heard), std::move(written), {}});
      groups.back().members.reserve(2);  // mostly one term from each side
    }
    groups[found->second].members.push_back(std::move(term));
  };
  const size_t most = local.size() + remote.size();
  groupOf.reserve(most);
  groups.reserve(most);
  plausible.reserve(most);
  for (const auto& term : local) add(term);
  for (const auto& term : remote) add(term);

  // NFC forms compared byte by byte: UTF-8 order is code point order. The
  // groups stay where they are; only their numbers are sorted.
  std::vector<size_t> order(groups.size());
  // Only indices are sorted; the groups themselves are not moved.
  std::iota(order.begin(), order.end(), size_t{0});
  std::sort(order.begin(), order.end(), [&groups](size_t a, size_t b) {
    return std::tie(groups[a].heard, groups[a].written) < std::tie(groups[b].heard, groups[b].written);
  });
  std::vector<Term> merged;
  merged.reserve(order.size());
  // One folded term per group, in heard-then-written order.
  for (size_t index : order) merged.push_back(fold(groups[index].members));
  return merged;
}

DocumentMerge mergeDocument(const std::vector<Term>& local, const std::optional<Bytes>& current, TimePoint now) {
  std::vector<Term> remote;
  // With no current document, the merge runs over the local terms alone.
  if (current) {
    nlohmann::json document;
    try {
      document = Json::parse(std::string_view(reinterpret_cast<const char*>(current->data()), current->size()));
    } catch (const std::exception&) {
      return DocumentMerge{DocumentMerge::Outcome::unreadable, {}, std::nullopt};
    }
    // The version is probed before the full decode, so a newer document with an unknown layout
    // reads as newerVersion rather than unreadable.
    if (auto version = probeVersion(document); version && *version > currentVersion)
      return DocumentMerge{DocumentMerge::Outcome::newerVersion, {}, std::nullopt};
    try {
      remote = decodeDocument(document).terms;
    } catch (const std::exception&) {
      // Rewriting it from the local side alone would lose what the other
      // devices put there; the caller keeps a copy and reports it.
      return DocumentMerge{DocumentMerge::Outcome::unreadable, {}, std::nullopt};
    }
  }
  DocumentMerge result;
  result.terms = merge(local, remote, now);
  try {
    Bytes bytes = bytesOf(encode(File{currentVersion, result.terms}));
    // Bytes identical to the current document leave bytes empty, so nothing is written.
    if (!current || *current != bytes) result.bytes = std::move(bytes);
  } catch (const std::exception& error) {
    // An encoding failure leaves the outcome merged with no bytes; the terms are still returned
    // for import.
    log().error("Could not encode the vocabulary: {}", pub(std::string(error.what())));
  }
  return result;
}

Changes changes(const std::vector<Term>& local, const std::vector<Term>& merged) {
  // Only live local terms are indexed; the first term of a pair wins.
  std::unordered_map<std::string, const Term*> index;
  for (const auto& term : local)
    if (!isTombstone(term)) index.try_emplace(pairKey(term.heard, term.written), &term);

  Changes result;
  for (const auto& term : merged) {
    auto found = index.find(pairKey(term.heard, term.written));
    const Term* mine = found == index.end() ? nullptr : found->second;
    if (isTombstone(term)) {
      // A merged tombstone becomes a deletion only when the local store still holds the pair live.
      if (mine != nullptr) result.deletions.push_back(term);
    } else if (mine == nullptr || mine->count < term.count ||
               (isHandMade(term.source) && !isHandMade(mine->source))) {
      // An existing pair is upserted only for a higher count or a newly hand-made source; a lower
      // remote count changes nothing.
      result.upserts.push_back(term);
    }
  }
  return result;
}

}  // namespace sayloom::VocabularySync
