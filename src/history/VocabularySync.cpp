#include "history/VocabularySync.h"

#include <algorithm>
#include <chrono>
#include <map>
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

nlohmann::json termJson(const Term& term) {
  nlohmann::json json = {
      {"heard", term.heard},
      {"written", term.written},
      {"count", term.count},
      {"updated", Json::iso8601String(term.updated)},
  };
  if (term.deleted) json["deleted"] = *term.deleted;
  if (term.source) json["source"] = *term.source;
  return json;
}

// The document's version when it says one, without trusting anything else.
// nullopt when it is not an object with an integral "version".
std::optional<std::int64_t> probeVersion(const std::string& text) {
  try {
    nlohmann::json document = Json::parse(text);
    if (!document.is_object()) return std::nullopt;
    return Json(document).optionalInt("version");
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// An unreadable stored value: present, but not a file this program can read.
bool isUnreadableValue(Defaults& defaults) {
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
  key.push_back('\x01');
  key.append(written);
  return Text::nfc(key);
}

std::string encode(const File& file) {
  nlohmann::json terms = nlohmann::json::array();
  for (const auto& term : file.terms) terms.push_back(termJson(term));
  nlohmann::json document = {{"version", file.version}, {"terms", std::move(terms)}};
  return JsonWriter::write(document, {.prettyPrinted = true, .escapeSlashes = true});
}

File decode(std::string_view bytes) {
  nlohmann::json document = Json::parse(bytes);
  if (!document.is_object()) throw DecodingError("", "not an object");
  Json root(document);
  File file;
  file.version = root.requiredInt("version");
  for (const Json& item : root.requiredObjectList("terms")) {
    Term term;
    term.heard = item.requiredString("heard");
    term.written = item.requiredString("written");
    term.count = item.requiredInt("count");
    term.updated = item.requiredDate("updated", DateEncoding::iso8601);
    term.deleted = item.optionalBool("deleted");
    term.source = item.optionalString("source");
    file.terms.push_back(std::move(term));
  }
  return file;
}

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
  for (auto& term : existing)
    if (!keys.contains(pairKey(term.heard, term.written))) file.terms.push_back(std::move(term));
  for (const auto& pair : pairs)
    file.terms.push_back(Term{pair.original, pair.corrected, 0, date, true, std::nullopt});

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
  const TimePoint cutOff = newestTombstone ? newestTombstone->updated : TimePoint::min();

  std::vector<const Term*> live;
  for (const auto& term : group)
    if (!isTombstone(term) && term.updated > cutOff) live.push_back(&term);
  if (live.empty()) return newestTombstone ? *newestTombstone : group.front();

  const Term* newest = live.front();
  std::int64_t count = newest->count;
  for (const Term* term : live) {
    if (term->updated > newest->updated) newest = term;
    count = std::max(count, term->count);
  }
  Term result = *newest;
  result.count = count;
  if (!isHandMade(result.source)) {
    auto handMade = std::find_if(live.begin(), live.end(), [](const Term* t) { return isHandMade(t->source); });
    if (handMade != live.end()) result.source = (*handMade)->source;
  }
  return result;
}

std::vector<Term> merge(const std::vector<Term>& local, const std::vector<Term>& remote, TimePoint now) {
  std::unordered_map<std::string, size_t> groupOf;
  std::vector<std::vector<Term>> groups;
  auto add = [&](const Term& source) {
    if (!EditLearning::isPlausiblePair(source.heard, source.written)) return;
    Term term = source;
    if (term.updated > now) term.updated = now;
    if (isTombstone(term) && secondsBetween(now, term.updated) > tombstoneLifetime) return;
    auto [found, inserted] = groupOf.try_emplace(pairKey(term.heard, term.written), groups.size());
    if (inserted) groups.emplace_back();
    groups[found->second].push_back(std::move(term));
  };
  for (const auto& term : local) add(term);
  for (const auto& term : remote) add(term);

  struct Keyed {
    std::string heard, written;
    Term term;
  };
  std::vector<Keyed> folded;
  folded.reserve(groups.size());
  for (const auto& group : groups) {
    Term term = fold(group);
    folded.push_back(Keyed{Text::nfc(term.heard), Text::nfc(term.written), std::move(term)});
  }
  // NFC forms compared byte by byte: UTF-8 order is code point order.
  std::sort(folded.begin(), folded.end(), [](const Keyed& a, const Keyed& b) {
    return std::tie(a.heard, a.written) < std::tie(b.heard, b.written);
  });
  std::vector<Term> merged;
  merged.reserve(folded.size());
  for (auto& keyed : folded) merged.push_back(std::move(keyed.term));
  return merged;
}

DocumentMerge mergeDocument(const std::vector<Term>& local, const std::optional<Bytes>& current, TimePoint now) {
  std::vector<Term> remote;
  if (current) {
    const std::string text = stringOf(*current);
    if (auto version = probeVersion(text); version && *version > currentVersion)
      return DocumentMerge{DocumentMerge::Outcome::newerVersion, {}, std::nullopt};
    try {
      remote = decode(text).terms;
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
    if (!current || *current != bytes) result.bytes = std::move(bytes);
  } catch (const std::exception& error) {
    log().error("Could not encode the vocabulary: {}", pub(std::string(error.what())));
  }
  return result;
}

Changes changes(const std::vector<Term>& local, const std::vector<Term>& merged) {
  std::unordered_map<std::string, const Term*> index;
  for (const auto& term : local)
    if (!isTombstone(term)) index.try_emplace(pairKey(term.heard, term.written), &term);

  Changes result;
  for (const auto& term : merged) {
    auto found = index.find(pairKey(term.heard, term.written));
    const Term* mine = found == index.end() ? nullptr : found->second;
    if (isTombstone(term)) {
      if (mine != nullptr) result.deletions.push_back(term);
    } else if (mine == nullptr || mine->count < term.count ||
               (isHandMade(term.source) && !isHandMade(mine->source))) {
      result.upserts.push_back(term);
    }
  }
  return result;
}

}  // namespace sayloom::VocabularySync
