// The branches of MCPTools::call: each reads its arguments, asks the store or
// controller it serves, and answers text with an error flag.
#include <unicode/uchar.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "cleanup/VocabularyDB.h"
#include "core/AppSettings.h"
#include "history/SessionStore.h"
#include "knowledge/KnowledgeKeeper.h"
#include "mcp/MCPToolServices.h"
#include "meetings/MeetingLibrary.h"
#include "platform/dispatch/Log.h"
#include "platform/store/Files.h"
#include "platform/text/Text.h"
#include "review/NightlyReviewer.h"
#include "session/RecordingSession.h"

namespace sayloom {

using nlohmann::json;
namespace fs = std::filesystem;

// ---- Services ----

namespace {

// Guards the installed Services; resolve copies one getter out under it and calls that getter
// after unlocking, so a slow getter never holds the lock.
std::mutex servicesMutex;

MCPTools::Services& installed() {
  static MCPTools::Services services;
  return services;
}

// Picks the installed getter for one service when one is set, else the shared instance. Example: a
// test that installs only a history getter gets its fake for history while knowledge, reviewer,
// vocabulary and session stay shared.
template <typename T>
T& resolve(std::function<T&()> MCPTools::Services::*member, T& (*fallback)()) {
  std::function<T&()> get;
  {
    std::lock_guard lock(servicesMutex);
    get = installed().*member;
  }
  return get ? get() : fallback();
}

}  // namespace

// Replaces every getter at once; an empty member sends that service back to its shared instance.
void MCPToolServices::set(MCPTools::Services services) {
  std::lock_guard lock(servicesMutex);
  installed() = std::move(services);
}

SessionStore& MCPToolServices::history() { return resolve(&MCPTools::Services::history, &SessionStore::shared); }
KnowledgeKeeper& MCPToolServices::knowledge() {
  return resolve(&MCPTools::Services::knowledge, &KnowledgeKeeper::shared);
}
NightlyReviewer& MCPToolServices::reviewer() {
  return resolve(&MCPTools::Services::reviewer, &NightlyReviewer::shared);
}
VocabularyDB& MCPToolServices::vocabulary() {
  return resolve(&MCPTools::Services::vocabulary, &VocabularyDB::shared);
}
RecordingSession& MCPToolServices::session() {
  return resolve(&MCPTools::Services::session, &RecordingSession::shared);
}

// True for empty text and for text of only whitespace as Text trims it.
bool MCPToolServices::isBlank(std::string_view text) { return Text::trimmingWhitespace(text).empty(); }

// Splits on Unicode whitespace, not just ASCII spaces, copying each run of other scalars byte for
// byte. Example: "a  b" followed by an ideographic space and "c" gives three words; leading,
// trailing or repeated spaces add no empty pieces.
std::vector<std::string> MCPToolServices::words(std::string_view text) {
  std::vector<std::string> pieces;
  std::string current;
  Text::forEachScalar(text, [&](UChar32 c, std::size_t from, std::size_t to) {
    if (u_isUWhiteSpace(c)) {
      if (!current.empty()) pieces.push_back(std::move(current));
      current.clear();
    } else {
      current.append(text.substr(from, to - from));
    }
  });
  if (!current.empty()) pieces.push_back(std::move(current));
  return pieces;
}

// ---- Branches ----

namespace {

using Arguments = MCPTools::Arguments;

const Logger& log() {
  static const Logger logger("MCPTools");
  return logger;
}

const std::string kSinceError = "'since' must be an ISO 8601 time like 2026-10-13T09:00:00Z";

// Turns an agent result into a tool answer: the error's message with the error flag set, or the
// success formatted by text.
template <typename T>
ToolResult fromAgent(const Result<T, AgentError>& result, std::function<std::string(const T&)> text) {
  if (!result.ok()) return {result.error().message, true};
  return {text(*result), false};
}

ToolResult getTranscripts(const Arguments& arguments, const CancelToken&) {
  const auto limit = MCPTools::integerArgument(arguments, "limit", 20, 1, 200);
  const auto since = MCPTools::dateArgument(arguments, "since");
  if (since.invalid()) return {kSinceError, true};
  auto& store = MCPToolServices::history();
  // The history store is read on its own queue while this pool thread waits for the rows.
  auto entries = store.queue().sync(
      [&] { return store.recentEntries(since.date, std::nullopt, false, static_cast<std::int32_t>(limit)); });
  json rows = json::array();
  for (const auto& entry : entries) rows.push_back(MCPTools::transcriptRow(entry));
  return MCPTools::jsonAnswer(rows);
}

ToolResult listMeetings(const Arguments& arguments, const CancelToken&) {
  // Entries are taken in the order MeetingLibrary returns them and cut off at limit.
  const auto limit = static_cast<std::size_t>(MCPTools::integerArgument(arguments, "limit", 30, 1, 200));
  json rows = json::array();
  for (const auto& entry : MeetingLibrary::entries()) {
    if (rows.size() >= limit) break;
    rows.push_back({{"name", entry.name}, {"modified", MCPTools::formatDate(entry.modified)}});
  }
  return MCPTools::jsonAnswer(rows);
}

ToolResult readMeeting(const Arguments& arguments, const CancelToken&) {
  if (auto name = MCPTools::stringArgument(arguments, "name")) {
    if (auto text = MeetingLibrary::read(*name)) return {*text, false};
  }
  // A missing name and an unknown name get the same answer.
  return {"No meeting note by that name \u2014 see list_meetings", true};
}

ToolResult searchMeetings(const Arguments& arguments, const CancelToken&) {
  auto query = MCPTools::stringArgument(arguments, "query");
  // A missing, empty or whitespace-only query is refused before any search.
  if (!query || MCPToolServices::isBlank(*query)) return {"Give a query", true};
  json rows = json::array();
  // At most 20 results are asked for; each row pairs a note name with its matching lines.
  for (const auto& [name, lines] : MeetingLibrary::search(*query, 20)) {
    rows.push_back({{"name", name}, {"lines", lines}});
  }
  return MCPTools::jsonAnswer(rows);
}

ToolResult listKnowledge(const Arguments&, const CancelToken&) {
  // The working copy under the keeper's lock: this runs off the main thread.
  const auto state = MCPToolServices::knowledge().stored();
  json categories = json::array();
  for (const auto& category : state.store.categories) {
    categories.push_back(MCPTools::categoryRow(category, state.store));
  }
  // Without a distilled report the placeholder text is sent, so "report" is present in every
  // answer.
  return MCPTools::jsonAnswer({{"report", state.report.value_or("Nothing distilled yet")}, {"categories", categories}});
}

ToolResult readKnowledge(const Arguments& arguments, const CancelToken&) {
  const auto store = MCPToolServices::knowledge().stored().store;
  const auto language = AppSettings::shared().selectedLanguage();
  // A mixed language setting renders the markdown as Chinese too.
  const bool chinese = language == "zh" || language == "mixed";
  // An id that matches an item wins; a call giving both an unknown id and a category falls through
  // to the category.
  if (auto id = MCPTools::stringArgument(arguments, "id")) {
    auto item = std::find_if(store.items.begin(), store.items.end(), [&](const auto& i) { return i.id == *id; });
    if (item != store.items.end()) return {item->markdown(chinese), false};
  }
  if (auto text = MCPTools::stringArgument(arguments, "category")) {
    if (auto category = store.categoryMatching(*text)) return {category->markdownPage(store.items, chinese), false};
  }
  return {"Give a category (id or name) or an item id \u2014 see list_knowledge", true};
}

ToolResult listRecordings(const Arguments&, const CancelToken&) {
  json rows = json::array();
  for (const auto& item : RecordingArchive::recentItems()) rows.push_back(MCPTools::recordingRow(item));
  return MCPTools::jsonAnswer(rows);
}

// The standard 8-4-4-4-12 form, any letter case; upper-cased.
std::optional<std::string> uuidText(const std::string& text) {
  // Example: "aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee" passes and is upper-cased; the same digits
  // without dashes fail here, being 32 characters long.
  if (text.size() != 36) return std::nullopt;
  std::string upper;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Offsets 8, 13, 18 and 23 are the dashes of the 8-4-4-4-12 layout; every other position must
    // be a hex digit.
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return std::nullopt;
    } else if (!std::isxdigit(static_cast<unsigned char>(c))) {
      return std::nullopt;
    }
    // toupper leaves the dashes as they are, so the result keeps the layout.
    upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return upper;
}

ToolResult agentTranscript(const SpeechTranscriber::AudioSource& source) {
  return fromAgent<std::string>(MCPToolServices::session().transcribeForAgent(source),
                                [](const std::string& text) { return text; });
}

ToolResult transcribeRecording(const Arguments& arguments, const CancelToken&) {
  // A malformed id and an unknown one get this same answer.
  static const ToolResult noSuch{"No such recording \u2014 see list_recordings", true};
  const auto text = MCPTools::stringArgument(arguments, "id");
  const auto id = text ? uuidText(*text) : std::nullopt;
  if (!id) return noSuch;
  for (const auto& item : RecordingArchive::recentItems()) {
    // Archive ids are upper-cased as well, so the match ignores letter case on both sides.
    if (Text::uppercased(item.id) == *id) return agentTranscript(SpeechTranscriber::AudioSource::recording(item));
  }
  return noSuch;
}

std::string notAudioText() {
  std::string text = "Not an audio file (";
  bool first = true;
  // Example: the set orders its entries, so the message reads "aac, aif, aiff, caf, flac, …"
  // through "webm".
  for (const auto& extension : MCPTools::audioExtensions()) {  // a sorted set
    if (!first) text += ", ";
    text += extension;
    first = false;
  }
  return text + ")";
}

ToolResult transcribeFile(const Arguments& arguments, const CancelToken&) {
  static const ToolResult noFile{"No audio file at that path", true};
  const auto path = MCPTools::stringArgument(arguments, "path");
  // Relative and empty paths are refused outright.
  if (!path || path->empty() || path->front() != '/') return {"Give an absolute path", true};
  // An embedded NUL would cut the path short at the system call, so it is answered as no file.
  if (path->find('\0') != std::string::npos) return noFile;
  log().info("transcribe_file {}", priv(*path));
  // Links resolved as far as the path exists; the resolved name decides.
  std::error_code error;
  fs::path resolved = fs::weakly_canonical(fs::path(*path), error);
  // If canonicalising fails, the lexically normalised input path is used instead.
  if (error) resolved = fs::path(*path).lexically_normal();
  std::string extension = resolved.extension().string();
  // extension() keeps the leading dot: for /a/Talk.MP3 it gives ".MP3", which becomes "mp3" after
  // the dot is dropped and the case lowered.
  if (!extension.empty()) extension.erase(0, 1);
  extension = Text::lowercased(extension);
  if (MCPTools::audioExtensions().count(extension) == 0) return {notAudioText(), true};
  // Opened once and read through the descriptor that was checked, so a file
  // swapped in after the check is never what gets sent.
  auto read = Files::readRegularFile(resolved, SpeechTranscriber::kMaxFileBytes);
  // The reader stops at SpeechTranscriber::kMaxFileBytes and reports tooLarge; every other failure
  // is answered as no file.
  if (read.status == Files::CheckedRead::Status::tooLarge) return {"The file is over 25 MB", true};
  if (read.status != Files::CheckedRead::Status::read) return noFile;
  // The extension checked above travels with the bytes as the format hint.
  return agentTranscript(SpeechTranscriber::AudioSource::fromContents(bytesOf(read.contents), extension));
}

ToolResult getVocabulary(const Arguments&, const CancelToken&) {
  json rows = json::array();
  for (const auto& entry : MCPToolServices::vocabulary().allEntries()) {
    // At most 300 rows, in the order allEntries returns them.
    if (rows.size() >= 300) break;
    rows.push_back({{"heard", entry.original}, {"written", entry.corrected}, {"count", entry.frequency}});
  }
  return MCPTools::jsonAnswer(rows);
}

ToolResult addVocabulary(const Arguments& arguments, const CancelToken&) {
  const auto heard = MCPTools::stringArgument(arguments, "heard");
  const auto written = MCPTools::stringArgument(arguments, "written");
  // addManual decides what counts as usable; a missing argument and a rejected pair get the same
  // message.
  if (heard && written && MCPToolServices::vocabulary().addManual(*heard, *written)) {
    return {"Learned: " + *heard + " \u2192 " + *written, false};
  }
  return {"Not a usable pair: 'heard' needs 2\u201324 characters (4+ for English), 'written' a short single line", true};
}

ToolResult getNightlyReview(const Arguments&, const CancelToken&) {
  return MCPTools::jsonAnswer(MCPTools::reviewReport(MCPToolServices::reviewer().stored()));
}

ToolResult runNightlyReview(const Arguments& arguments, const CancelToken& token) {
  // Checked before running, so a client cannot start a review that is off; a run answers with the
  // stored report, as get_nightly_review does.
  if (!AppSettings::shared().nightlyReview()) return {"The nightly review is off in Settings", true};
  MCPToolServices::reviewer().run(true);  // blocks until the pass has ended or declined
  return getNightlyReview(arguments, token);
}

ToolResult dictate(const Arguments& arguments, const CancelToken&) {
  // Example: max_seconds 1 becomes 3 and 1000 becomes 600; the 120 passed to numberArgument is the
  // fallback.
  const double seconds = std::clamp(MCPTools::numberArgument(arguments, "max_seconds", 120), 3.0, 600.0);
  return fromAgent<std::string>(MCPToolServices::session().dictateForAgent(seconds),
                                [](const std::string& text) { return text; });
}

ToolResult insertText(const Arguments& arguments, const CancelToken&) {
  const auto text = MCPTools::stringArgument(arguments, "text");
  // The answer counts what gets typed, which leaves out trailing line breaks.
  const std::string typed = RecordingSession::typedForAgent(text.value_or(std::string()));
  // Missing text, or text that types as nothing, is refused before the session is asked.
  if (typed.empty()) return {"Empty text", true};
  auto result = MCPToolServices::session().insertForAgent(typed);
  if (!result.ok()) return {result.error().message, true};
  // Counts graphemes, so an emoji built from several code points counts as one character.
  return {"Inserted " + std::to_string(Text::graphemeCount(typed)) + " characters", false};
}

}  // namespace

const std::set<std::string, std::less<>>& MCPTools::audioExtensions() {
  static const std::set<std::string, std::less<>> extensions = {
      "m4a", "mp3", "mp4", "mpeg", "mpga", "wav", "webm", "ogg", "oga", "opus", "flac", "aac", "caf", "aif", "aiff"};
  return extensions;
}

// Empty Services: every tool falls back to the shared instances.
void MCPTools::installBranches() { installBranches(Services{}); }

void MCPTools::installBranches(Services services) {
  // Each call replaces all services and registers every tool name with its branch again.
  MCPToolServices::set(std::move(services));
  setBranch("get_transcripts", getTranscripts);
  // This branch is taken from MCPToolServices rather than defined above.
  setBranch("wait_for_dictation", MCPToolServices::waitForDictation);
  setBranch("list_meetings", listMeetings);
  setBranch("read_meeting", readMeeting);
  setBranch("search_meetings", searchMeetings);
  // searchMemory takes only the arguments, so this adapter drops the token.
  setBranch("search_memory", [](const Arguments& arguments, const CancelToken&) { return searchMemory(arguments); });
  setBranch("list_knowledge", listKnowledge);
  setBranch("read_knowledge", readKnowledge);
  setBranch("list_recordings", listRecordings);
  setBranch("transcribe_recording", transcribeRecording);
  setBranch("transcribe_file", transcribeFile);
  setBranch("get_vocabulary", getVocabulary);
  setBranch("add_vocabulary", addVocabulary);
  setBranch("get_nightly_review", getNightlyReview);
  setBranch("run_nightly_review", runNightlyReview);
  setBranch("dictate", dictate);
  setBranch("insert_text", insertText);
}

}  // namespace sayloom
