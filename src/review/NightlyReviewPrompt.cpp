/*
 * Builds the two prompt texts for the language model. The day review puts the memory as compact
 * JSON, the known vocabulary as a comma list and the entries as a JSON array between fixed
 * instruction texts. The audit lists numbered pairs, then the memory terms. Entry and pair i are
 * numbered i + 1, and those numbers are the ids the answer readers take back.
 */
#include "review/NightlyReviewPrompt.h"

#include <exception>

#include "platform/text/JsonWriter.h"
#include "review/ReviewText.h"

namespace sayloom::NightlyReview {

namespace {

// The day review writes the memory limits into its text.
static_assert(Memory::profileLimit == 600 && Memory::termLimit == 30);

// The day review around its three parts: memory, known terms, entries.
constexpr const char* kDayHead =
    R"PROMPT(You review one day of a user's voice dictation. Each entry has what speech recognition heard ("heard"), what was inserted after cleanup and the user's own edits ("sent"), sometimes a second, independent transcription of the same audio ("heard_again"), and the app it went to.

Find what was misheard, judging every sentence by its context and by the whole day:
1. "terms": words recognition gets wrong whenever they're said — names of people, products, projects, technical terms (e.g. "米瑞拉" and "Mirella" for the same child, Mirela). Only when the wrong spelling is never right: a real word that is only wrong here ("坐下去" for "做下去") is a fix, never a term. "heard" must appear verbatim in the listed entries.
2. "fixes": a sentence in "sent" that doesn't make sense where it was said, because of a homophone or a misheard word ("白子" for "孩子"), or an entry that clearly wasn't cleaned up (fillers, repeats, broken punctuation). "sent" must be copied verbatim from that entry — one sentence, or the whole entry when it wasn't cleaned up; "fixed" changes only what is wrong. Never fix style, wording or facts the user chose.
3. "memory": the user's profile, updated with this day: the people (with how their names are written), projects, products and topics they talk about, and how they write. At most 600 characters, in the user's own language; keep what is still true from the current one. "terms": up to 30 names and terms they use, spelled right — never a misheard form, and drop any already there that is clearly wrong (garbled, test text, an ordinary word that is no name).

If unsure, leave it out. Empty lists are fine.

Current memory:
)PROMPT";
constexpr const char* kDayKnown = R"PROMPT(

Their vocabulary (spellings already known): )PROMPT";
constexpr const char* kDayEntries = R"PROMPT(

Entries:
)PROMPT";
// The JSON shape asked for uses the keys parseAnswer reads: terms, fixes and memory.
constexpr const char* kDayTail = R"PROMPT(

Reply with only this JSON:
{"terms": [{"heard": "...", "written": "...", "ids": [1], "confidence": 0.0, "reason": "..."}],
 "fixes": [{"id": 1, "sent": "...", "fixed": "...", "reason": "..."}],
 "memory": {"profile": "...", "terms": ["..."]}})PROMPT";

// The audit around its two parts: pairs, memory terms.
constexpr const char* kAuditHead =
    R"PROMPT(These are a user's speech-recognition vocabulary: each pair turns what recognition heard (left) into what the user meant (right), wherever it appears. They dictate in Chinese mixed with English names and technical terms.

List only the pairs that are clearly wrong:
- garbled or test text on either side ("测试第一第二第三 → pe't'smart"), a spelling that can't be anyone's ("pe't'smart");
- an ordinary word on the right that is no name or term ("史事 → 只是"): replacing it everywhere is wrong, it depends on the sentence;
- a second spelling of a name another pair spells differently, keeping the right one;
- stray punctuation or spaces making a pair useless ("思远， → Siyuan").
Keep everything that could be right. If unsure, keep it.

)PROMPT";
constexpr const char* kAuditTerms = R"PROMPT(

Then their list of names and terms, which goes into every recognition prompt: list the ones clearly wrong the same way (garbled, an ordinary word, a misspelling of another one).
)PROMPT";
// "remove" and "drop_terms" are the keys read by removals and droppedTerms.
constexpr const char* kAuditTail = R"PROMPT(

Reply with only this JSON: {"remove": [{"id": 1, "reason": "..."}], "drop_terms": ["..."]})PROMPT";

// Compact, sorted keys, "/" as is, non-ASCII as is.
std::string compact(const nlohmann::json& value, const char* fallback) {
  try {
    return JsonWriter::write(value, JsonWriter::Options{.prettyPrinted = false, .escapeSlashes = false});
  } catch (const std::exception&) {
    return fallback;
  }
}

std::string joined(const std::vector<std::string>& items, std::size_t limit, const char* separator) {
  std::string out;
  // Items beyond `limit` are left out without notice; a limit of 0 gives an empty string.
  for (std::size_t i = 0; i < items.size() && i < limit; ++i) {
    if (i > 0) out += separator;
    out += items[i];
  }
  return out;
}

}  // namespace

nlohmann::json Entry::promptObject(std::int64_t id) const {
  nlohmann::json object = {{"id", id}, {"heard", heard}, {"sent", sent}};
  if (app) object["app"] = *app;
  // heard_again appears only when the second transcription differs from heard under sameText.
  if (again && !sameText(*again, heard)) object["heard_again"] = *again;
  return object;
}

std::string prompt(const std::vector<Entry>& entries, const std::vector<std::string>& known, const Memory& memory) {
  auto array = nlohmann::json::array();
  for (std::size_t i = 0; i < entries.size(); ++i)
    array.push_back(entries[i].promptObject(static_cast<std::int64_t>(i + 1)));
  std::string text = kDayHead;
  text += compact(toJson(memory), "{}");
  text += kDayKnown;
  // Only the first knownTermLimit known terms are listed.
  text += joined(known, knownTermLimit, ", ");
  text += kDayEntries;
  text += compact(array, "[]");
  text += kDayTail;
  return text;
}

std::string auditPrompt(const std::vector<Pair>& pairs, const std::vector<std::string>& terms) {
  std::string lines;
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    if (i > 0) lines += "\n";
    // Each pair becomes "n. heard → meant" numbered from 1; removals subtracts 1 to get back the
    // index.
    lines += std::to_string(i + 1) + ". " + pairs[i].first + " \u2192 " + pairs[i].second;
  }
  std::string text = kAuditHead;
  text += lines;
  text += kAuditTerms;
  // Memory terms are listed in full, with no limit.
  text += joined(terms, terms.size(), ", ");
  text += kAuditTail;
  return text;
}

}  // namespace sayloom::NightlyReview
