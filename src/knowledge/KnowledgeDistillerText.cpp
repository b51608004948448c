// Sources, batches, the reading cursor and the text measures the distiller
// shares between its prompt and its checks.
#include <algorithm>
#include <cmath>

#include <unicode/uchar.h>

#include "knowledge/KnowledgeDistiller.h"
#include "platform/text/Text.h"

namespace sayloom::KnowledgeDistiller {

namespace {

// Consecutive boundary offsets delimit each grapheme cluster, so n boundaries give n-1 characters.
// The views point into `text`, which must outlive the result.
std::vector<std::string_view> characters(std::string_view text) {
  const auto bounds = Text::graphemeBoundaries(text);
  std::vector<std::string_view> out;
  out.reserve(bounds.size());
  for (std::size_t i = 0; i + 1 < bounds.size(); ++i) out.push_back(text.substr(bounds[i], bounds[i + 1] - bounds[i]));
  return out;
}

// Returns false from the callback to stop after the first scalar. An empty character yields 0.
UChar32 firstScalar(std::string_view character) {
  UChar32 first = 0;
  Text::forEachScalar(character, [&](UChar32 c, std::size_t, std::size_t) {
    first = c;
    return false;
  });
  return first;
}

// Letters and numbers only. Unlike alphanumericOnly, marks do not count here.
bool isLetterOrNumber(UChar32 c) {
  const auto mask = U_GET_GC_MASK(c);
  return (mask & (U_GC_L_MASK | U_GC_N_MASK)) != 0;
}

}  // namespace

// Unset optional dates are left out. "meetings" and "meetingParts" are always written, even when
// empty, because fromJson requires both.
nlohmann::json Cursor::toJson(DateEncoding dates) const {
  nlohmann::json json = nlohmann::json::object();
  if (readUpTo) json["readUpTo"] = Json::encodeDate(*readUpTo, dates);
  if (phoneReadUpTo) json["phoneReadUpTo"] = Json::encodeDate(*phoneReadUpTo, dates);
  nlohmann::json notes = nlohmann::json::object();
  for (const auto& [name, date] : meetings) notes[name] = Json::encodeDate(date, dates);
  json["meetings"] = notes;
  nlohmann::json partly = nlohmann::json::object();
  for (const auto& [name, read] : meetingParts)
    partly[name] = {{"modified", Json::encodeDate(read.modified, dates)}, {"read", read.read}};
  json["meetingParts"] = partly;
  return json;
}

// The two read-up-to dates are optional, while both meeting maps are required objects. Decoding
// errors carry the key path, for example "meetings.<name>".
Cursor Cursor::fromJson(const Json& json, DateEncoding dates) {
  Cursor cursor;
  cursor.readUpTo = json.optionalDate("readUpTo", dates);
  cursor.phoneReadUpTo = json.optionalDate("phoneReadUpTo", dates);
  const Json notes = json.requiredObject("meetings");
  for (const auto& [name, value] : notes.value().items())
    cursor.meetings[name] = Json::decodeDate(value, dates, notes.keyPath() + "." + name);
  const Json partly = json.requiredObject("meetingParts");
  for (const auto& [name, value] : partly.value().items()) {
    const Json entry = partly.requiredObject(name);
    cursor.meetingParts[name] = {.modified = entry.requiredDate("modified", dates), .read = entry.requiredInt("read")};
  }
  return cursor;
}

// Packs lines greedily into parts, counting length in grapheme clusters. Empty lines are dropped,
// and a line longer than `limit` keeps only its first `limit` characters. Example with limit 5:
// "abc\nde\nfghijk" gives "abc" (adding "de" would make 3+2+1=6), then "de", then "fghij".
std::vector<std::string> parts(std::string_view text, std::size_t limit) {
  std::vector<std::string> out;
  std::string current;
  std::size_t currentLength = 0;
  std::string line;
  std::size_t lineLength = 0;
  auto takeLine = [&] {
    if (line.empty()) return;
    // The joining newline counts toward the limit. A part that is still empty always takes the
    // line, so no part is ever empty.
    if (currentLength > 0 && currentLength + lineLength + 1 > limit) {
      out.push_back(std::move(current));
      current.clear();
      currentLength = 0;
    }
    if (currentLength > 0) {
      current += '\n';
      ++currentLength;
    }
    current += line;
    currentLength += lineLength;
    line.clear();
    lineLength = 0;
  };
  for (std::string_view character : characters(text)) {
    if (character == "\n") {
      takeLine();
      continue;
    }
    if (lineLength < limit) {
      line += character;
      ++lineLength;
    }
  }
  takeLine();
  if (currentLength > 0) out.push_back(std::move(current));
  return out;
}

// Each source costs its label and text graphemes plus perSourceOverhead. A new batch starts when
// adding a source would pass batchBudget. A single source larger than the budget still gets a
// batch of its own. Example: costs 3040 and 3040 sum to 6080 > 6000, giving two batches.
std::vector<std::vector<Source>> batches(const std::vector<Source>& sources) {
  std::vector<std::vector<Source>> out;
  std::vector<Source> current;
  std::size_t running = 0;
  for (const Source& source : sources) {
    const std::size_t cost = Text::graphemeCount(source.label) + Text::graphemeCount(source.text) + perSourceOverhead;
    if (!current.empty() && running + cost > batchBudget) {
      out.push_back(std::move(current));
      current.clear();
      running = 0;
    }
    current.push_back(source);
    running += cost;
  }
  if (!current.empty()) out.push_back(std::move(current));
  return out;
}

// The last consumed source of each origin decides that cursor. A complete run consumed to the end
// moves readUpTo to `now`. An incomplete gathering with no dictation left unconsumed moves it just
// past `readTo`. Otherwise it moves 1 ms past the last consumed Mac source, or stays unchanged
// when there is none. phoneReadUpTo takes the last phone source's time exactly, without the 1 ms
// step.
Cursor advanced(const Cursor& cursor, const std::vector<Source>& sources, std::size_t consumed, bool complete,
                TimePoint now, std::optional<TimePoint> readTo) {
  Cursor next = cursor;
  consumed = std::min(consumed, sources.size());
  const Source* lastMac = nullptr;
  const Source* lastPhone = nullptr;
  std::map<std::string, MeetingOrigin> lastParts;
  for (std::size_t i = 0; i < consumed; ++i) {
    const Source& source = sources[i];
    if (std::holds_alternative<MacOrigin>(source.origin)) lastMac = &source;
    if (std::holds_alternative<PhoneOrigin>(source.origin)) lastPhone = &source;
    if (const auto* meeting = std::get_if<MeetingOrigin>(&source.origin)) lastParts[meeting->name] = *meeting;
  }
  // Phone sources count as dictations here too: anything that is not a meeting part.
  const bool dictationsLeft = std::any_of(sources.begin() + static_cast<std::ptrdiff_t>(consumed), sources.end(),
                                          [](const Source& s) { return !std::holds_alternative<MeetingOrigin>(s.origin); });
  if (consumed == sources.size() && complete)
    next.readUpTo = now;
  else if (!complete && readTo && !dictationsLeft)
    next.readUpTo = std::max(next.readUpTo.value_or(*readTo), *readTo + std::chrono::microseconds(1000));
  else if (lastMac)
    next.readUpTo = lastMac->time + std::chrono::microseconds(1000);
  if (lastPhone) next.phoneReadUpTo = lastPhone->time;
  for (const auto& [name, part] : lastParts) {
    // Parts are numbered from 0. For part 1 of 3, read becomes 2. After part 2 of 3, the whole
    // note is marked read at its modified time and its partial record is dropped.
    if (part.part + 1 < part.total) {
      next.meetingParts[name] = {.modified = part.modified, .read = part.part + 1};
    } else {
      next.meetings[name] = part.modified;
      next.meetingParts.erase(name);
    }
  }
  return next;
}

// Keeps scalars in the letter, mark and number categories, copied byte for byte. "a-b 1!" gives
// "ab1". Keeping marks means combining accents stay with their letters.
std::string alphanumericOnly(std::string_view text) {
  std::string out;
  Text::forEachScalar(text, [&](UChar32 c, std::size_t from, std::size_t to) {
    if ((U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0) out.append(text.substr(from, to - from));
  });
  return out;
}

// Works on the lower-cased text. A maximal run of ideographs yields each adjacent pair, or the
// lone ideograph when the run has one. Other letter and number runs yield words of two or more
// characters. Anything else separates tokens. Example: "ab 知识库 x" gives {"ab", "知识", "识库"}, and
// "x" is dropped.
std::set<std::string> tokens(std::string_view text) {
  const std::string lower = Text::lowercased(text);
  std::set<std::string> out;
  std::string word;
  std::size_t wordLength = 0;
  std::vector<std::string_view> run;
  auto flushRun = [&] {
    // An empty run adds nothing, because the pair loop does not execute for size 0.
    if (run.size() == 1) {
      out.emplace(run[0]);
    } else {
      for (std::size_t i = 0; i + 1 < run.size(); ++i) out.insert(std::string(run[i]) + std::string(run[i + 1]));
    }
    run.clear();
  };
  auto flushWord = [&] {
    if (wordLength >= 2) out.insert(word);
    word.clear();
    wordLength = 0;
  };
  for (std::string_view character : characters(lower)) {
    const UChar32 first = firstScalar(character);
    if (u_hasBinaryProperty(first, UCHAR_IDEOGRAPHIC)) {
      flushWord();
      run.push_back(character);
    } else if (isLetterOrNumber(first)) {
      flushRun();
      word += character;
      ++wordLength;
    } else {
      flushRun();
      flushWord();
    }
  }
  flushRun();
  flushWord();
  return out;
}

// Example: 4 tokens against 9 with 3 shared gives 3/√36 = 0.5. Two identical non-empty sets give
// 1.
double similarity(std::string_view a, std::string_view b) {
  const auto ta = tokens(a), tb = tokens(b);
  if (ta.empty() || tb.empty()) return 0;
  std::size_t shared = 0;
  for (const auto& token : ta) shared += tb.count(token);
  return static_cast<double>(shared) / std::sqrt(static_cast<double>(ta.size()) * static_cast<double>(tb.size()));
}

}  // namespace sayloom::KnowledgeDistiller
