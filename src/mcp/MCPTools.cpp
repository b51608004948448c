/*
 * Holds the fixed tool catalogue and the single entry every tool call passes through. Both the
 * JSON catalogue from tools() and the routing table are built from toolSpecs, so their names and
 * order stay in step. routes starts with one empty slot per spec, and setBranch fills the slots
 * under routesMutex. call refuses control tools while the setting is off, copies the branch out
 * under the lock, runs it outside the lock, and turns exceptions into error results. The argument
 * readers, formatDate and jsonAnswer give all tools the same rules, and onMain lets a request
 * thread wait for work done on the main queue.
 */
#include "mcp/MCPTools.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <ctime>
#include <cstdio>
#include <map>
#include <mutex>
#include <utility>

#include "core/AppSettings.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/text/Json.h"
#include "platform/text/JsonWriter.h"

namespace sayloom {

namespace {

using nlohmann::json;

// One property of a tool's input schema; `type` is copied as is into the JSON Schema "type".
struct ArgumentSpec {
  const char* name;
  const char* type;
  const char* description;  // nullptr: the schema has no description
};

struct ToolSpec {
  const char* name;
  const char* description;
  std::vector<ArgumentSpec> arguments;
  // Names copied into the schema's "required" array; nothing here checks incoming arguments
  // against them.
  std::vector<const char*> required;
};

// In the order clients list them and the dispatcher routes them.
const std::vector<ToolSpec>& toolSpecs() {
  // A function-local static, built once on first use; C++ makes that first initialisation
  // thread-safe.
  static const std::vector<ToolSpec> specs = {
  {"get_transcripts", R"~(Recent dictations, newest first: when, in which app, what speech recognition heard ('heard') and the text that was inserted ('text').)~", {
      {"limit", "integer", R"~(How many (1–200, default 20))~"},
      {"since", "string", R"~(Only after this ISO 8601 time)~"},
  }, {}},
  {"wait_for_dictation", R"~(A live feed of what the user dictates: waits until they dictate something new, then returns it (same fields as get_transcripts, oldest first) — save it as a note, a task, a reply. An entry with 'replaces' is the user's edit of the earlier entry with that id: act on the edit, not twice. Returns an empty list if nothing comes within the timeout; call again to keep listening. Only dictations kept in History count.)~", {
      {"after", "string", R"~(Only dictations after this ISO 8601 time (default: now). Pass the last 'time' you got to miss nothing between calls.)~"},
      {"timeout_seconds", "integer", R"~(How long to wait (5–300, default 50: under most clients' request timeout))~"},
  }, {}},
  {"list_meetings", R"~(The user's meeting notes, newest first: file name (date, time and title) and when it last changed. Read one with read_meeting.)~", {
      {"limit", "integer", R"~(How many (1–200, default 30))~"},
  }, {}},
  {"read_meeting", R"~(One meeting note in full: title, date, length, speakers, summary, action items (- [ ] owner: task (due)) and the timed transcript.)~", {
      {"name", "string", R"~(The file name from list_meetings or search_meetings)~"},
  }, {}},
  {"search_meetings", R"~(Meeting notes mentioning a word or name (case-insensitive), newest first, with the lines that do — a person, a product, a decision.)~", {
      {"query", "string", R"~(What to look for)~"},
  }, {}},
  {"search_memory", R"~(Search everything the user said and every meeting at once: dictations, live long-form segments, meeting notes and the knowledge base. Case-insensitive; every word of the query must match (a Chinese phrase works as is). Newest first, with a snippet, when, the app, and the id to read it in full (get_transcripts for dictations, read_meeting for a meeting, read_knowledge for knowledge).)~", {
      {"query", "string", R"~(Words to look for)~"},
      {"app", "string", R"~(Only dictations and knowledge from this app (bundle ID or name, e.g. WeChat))~"},
      {"since", "string", R"~(Only after this ISO 8601 time)~"},
      {"until", "string", R"~(Only before this ISO 8601 time)~"},
      {"kinds", "array", R"~(Which to search (default: all))~"},
      {"limit", "integer", R"~(How many (1–100, default 20))~"},
  }, {"query"}},
  {"list_knowledge", R"~(The user's knowledge base, built every night from what they say and their meetings: categories (sales & pricing, clients & people, commitments, decisions, lessons, know-how, ideas, and any the AI added) with item counts and the latest titles, and what the last night did.)~", {
  }, {}},
  {"read_knowledge", R"~(One category as Markdown — each item's takeaway, the dated quotes behind it, notes, and earlier conclusions it replaced — or one item by id.)~", {
      {"category", "string", R"~(A category id or name from list_knowledge)~"},
      {"id", "string", R"~(An item id (from search_memory or a category page))~"},
  }, {}},
  {"list_recordings", R"~(Kept audio of recent dictations (last 7 days), newest first, with their transcript if one succeeded. Use transcribe_recording to run one again.)~", {
  }, {}},
  {"transcribe_recording", R"~(Transcribe a kept recording again (e.g. one whose transcription failed). Returns the raw transcript with the user's vocabulary applied.)~", {
      {"id", "string", R"~(Recording id from list_recordings)~"},
  }, {"id"}},
  {"transcribe_file", R"~(Transcribe an audio file on this computer (m4a, mp3, wav, … up to 25 MB) with the user's speech recognition server and vocabulary.)~", {
      {"path", "string", R"~(Absolute path of the audio file)~"},
  }, {"path"}},
  {"get_vocabulary", R"~(The user's personal vocabulary: words speech recognition mishears ('heard') and how the user writes them ('written').)~", {
  }, {}},
  {"add_vocabulary", R"~(Teach a spelling: future dictations write 'written' where speech recognition heard 'heard'. Needs "Allow AI to record and type".)~", {
      {"heard", "string", nullptr},
      {"written", "string", nullptr},
  }, {"heard", "written"}},
  {"get_nightly_review", R"~(What the nightly review did in its last runs (newest first): how many dictations it read, the terms it learned on its own or asks the user about, the sentence fixes it suggests (before → after), and how it changed what it remembers about the user; plus what still waits for the user.)~", {
  }, {}},
  {"run_nightly_review", R"~(Run the nightly review now on the dictations since the last run (it reads them with the user's LLM; can take minutes) and return what it did. Needs "Allow AI to record and type".)~", {
  }, {}},
  {"dictate", R"~(Ask the user to speak: Sayloom starts recording (the user sees it and finishes with Super+Ctrl), and the cleaned-up text is returned to you instead of being typed anywhere. Needs "Allow AI to record and type".)~", {
      {"max_seconds", "number", R"~(Stop recording after this long (default 120, at most 600))~"},
  }, {}},
  {"insert_text", R"~(Type text at the cursor of the app the user is in, as a dictation would. Needs "Allow AI to record and type".)~", {
      {"text", "string", nullptr},
  }, {"text"}},

  };
  return specs;
}

json argumentSchema(const ArgumentSpec& argument) {
  json schema = json::object();
  schema["type"] = argument.type;
  if (argument.description != nullptr) schema["description"] = argument.description;
  // Matched by argument name, so any argument called "kinds" gets an enum built from
  // allMemoryKinds, and a new MemoryKind reaches the schema without editing this table.
  if (std::string_view(argument.name) == "kinds") {
    json values = json::array();
    for (auto kind : MCPTools::allMemoryKinds()) values.push_back(MCPTools::toString(kind));
    schema["items"] = json{{"type", "string"}, {"enum", values}};
  }
  return schema;
}

struct Route {
  std::string name;
  MCPTools::Branch branch;
};

// Guards only the branch of each route; the names are fixed once the table is built.
std::mutex routesMutex;

std::vector<Route>& routes() {
  // One slot per spec, with a null branch, so call answers "Unknown tool" for a tool until
  // setBranch fills its slot.
  static std::vector<Route> table = [] {
    std::vector<Route> t;
    for (const auto& tool : toolSpecs()) t.push_back({tool.name, nullptr});
    return t;
  }();
  return table;
}

}  // namespace

const std::vector<MCPTools::MemoryKind>& MCPTools::allMemoryKinds() {
  static const std::vector<MemoryKind> kinds = {MemoryKind::dictation, MemoryKind::live, MemoryKind::meeting,
                                                MemoryKind::knowledge};
  return kinds;
}

const char* MCPTools::toString(MemoryKind kind) {
  switch (kind) {
    case MemoryKind::dictation: return "dictation";
    case MemoryKind::live: return "live";
    case MemoryKind::meeting: return "meeting";
    case MemoryKind::knowledge: return "knowledge";
  }
  // Reached only for a value outside the four enumerators, since the switch returns for each of
  // them.
  return "";
}

std::optional<MCPTools::MemoryKind> MCPTools::memoryKindFromString(std::string_view text) {
  for (auto kind : allMemoryKinds()) {
    // Exact, case-sensitive match: "Meeting" gives nullopt.
    if (text == toString(kind)) return kind;
  }
  return std::nullopt;
}

const json& MCPTools::tools() {
  // Built once. Tools without arguments still get an empty "properties" object, and every tool
  // gets a "required" array, empty when nothing is required.
  static const json catalogue = [] {
    json list = json::array();
    for (const auto& tool : toolSpecs()) {
      json properties = json::object();
      for (const auto& argument : tool.arguments) properties[argument.name] = argumentSchema(argument);
      json required = json::array();
      for (const char* name : tool.required) required.push_back(name);
      list.push_back(json{{"name", tool.name},
                          {"description", tool.description},
                          {"inputSchema", {{"type", "object"}, {"properties", properties}, {"required", required}}}});
    }
    return list;
  }();
  return catalogue;
}

const std::set<std::string, std::less<>>& MCPTools::controlTools() {
  // std::less<> allows count() with a string_view or string without building a new key.
  static const std::set<std::string, std::less<>> names = {"add_vocabulary", "dictate", "insert_text",
                                                           "run_nightly_review"};
  return names;
}

const std::string& MCPTools::notAllowedText() {
  static const std::string text =
      "Not allowed: the user has to turn on \"Allow AI to record and type\" in Sayloom Settings \xE2\x86\x92 Your AI (MCP).";
  return text;
}

bool MCPTools::isCatalogued(std::string_view name) {
  const auto& specs = toolSpecs();
  // Looks only at the catalogue; an empty routing slot does not change the answer.
  return std::any_of(specs.begin(), specs.end(), [&](const ToolSpec& s) { return name == s.name; });
}

bool MCPTools::setBranch(std::string_view name, Branch branch) {
  std::lock_guard lock(routesMutex);
  for (auto& route : routes()) {
    if (route.name == name) {
      // The branch is moved into the slot. An unknown name falls through to false and leaves the
      // table unchanged.
      route.branch = std::move(branch);
      return true;
    }
  }
  return false;
}

void MCPTools::clearBranches() {
  std::lock_guard lock(routesMutex);
  for (auto& route : routes()) route.branch = nullptr;
}

ToolResult MCPTools::call(const std::string& name, const Arguments& arguments, const CancelToken& token) {
  // The gate reads the setting on every call, before any argument.
  if (controlTools().count(name) != 0 && !AppSettings::shared().mcpAllowControl()) {
    return {notAllowedText(), true};
  }
  // Copied under the lock and run after it is released, so a long call such as wait_for_dictation
  // does not block setBranch or other calls.
  Branch branch;
  {
    std::lock_guard lock(routesMutex);
    for (const auto& route : routes()) {
      if (route.name == name) {
        branch = route.branch;
        break;
      }
    }
  }
  if (!branch) return {"Unknown tool " + name, true};
  // A non-object `arguments` (null, array, scalar) is swapped for this empty object, so each
  // branch can rely on having an object.
  static const json empty = json::object();
  try {
    return branch(arguments.is_object() ? arguments : empty, token);
  } catch (const std::exception& e) {
    return {std::string("Failed: ") + e.what(), true};
  }
}

std::int64_t MCPTools::integerArgument(const Arguments& arguments, std::string_view key, std::int64_t fallback,
                                       std::int64_t lower, std::int64_t upper) {
  std::int64_t value = fallback;
  // When `arguments` is not an object, the iterator starts at end() and the fallback stands.
  auto it = arguments.is_object() ? arguments.find(key) : arguments.end();
  if (it != arguments.end()) {
    if (it->is_number_integer()) {
      // An unsigned value above INT64_MAX, such as 2^63, becomes `upper` instead of wrapping
      // negative.
      if (it->is_number_unsigned() && it->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
        value = upper;
      } else {
        value = it->get<std::int64_t>();
      }
    } else if (it->is_number_float()) {
      double d = it->get<double>();
      // NaN, infinities and fractions such as 20.5 leave the fallback; 20.0 becomes 20.
      if (std::isfinite(d) && d == std::floor(d)) {
        // Whole numbers beyond the range still clamp to the nearer bound.
        if (d >= 9.2e18) {
          value = upper;
        } else if (d <= -9.2e18) {
          value = lower;
        } else {
          value = static_cast<std::int64_t>(d);
        }
      }
    }
  }
  // The fallback is clamped too. With bounds 1–200, a limit of 500 gives 200 and -3 gives 1.
  return std::clamp(value, lower, upper);
}

double MCPTools::numberArgument(const Arguments& arguments, std::string_view key, double fallback) {
  auto it = arguments.is_object() ? arguments.find(key) : arguments.end();
  // nlohmann's is_number is false for Booleans. The value is not range-checked here, so callers
  // bound it themselves.
  if (it != arguments.end() && it->is_number()) return it->get<double>();
  return fallback;
}

std::optional<std::string> MCPTools::stringArgument(const Arguments& arguments, std::string_view key) {
  auto it = arguments.is_object() ? arguments.find(key) : arguments.end();
  // An empty string still counts as given.
  if (it != arguments.end() && it->is_string()) return it->get<std::string>();
  return std::nullopt;
}

MCPTools::DateArgument MCPTools::dateArgument(const Arguments& arguments, std::string_view key) {
  DateArgument result;
  if (auto text = stringArgument(arguments, key)) {
    // `present` is set even when parsing fails, which lets invalid() tell bad text apart from an
    // absent argument.
    result.present = true;
    result.date = parseDate(*text);
  }
  return result;
}

std::optional<TimePoint> MCPTools::parseDate(std::string_view text) { return Json::parseIso8601(text); }

std::string MCPTools::formatDate(TimePoint date) {
  // Cut, never rounded up: a client that hands a row's time back as a "since"
  // bound must get that row again.
  auto ms = std::chrono::floor<std::chrono::milliseconds>(date.time_since_epoch()).count();
  // Floor division for times before 1970. ms = -1 gives seconds -1 and millis 999, i.e.
  // 1969-12-31T23:59:59.999Z; ms = 1500 gives seconds 1 and millis 500.
  auto seconds = static_cast<std::time_t>(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
  int millis = static_cast<int>(ms - static_cast<std::int64_t>(seconds) * 1000);
  std::tm tm{};
  // gmtime_r converts to UTC and writes only into the local tm.
  gmtime_r(&seconds, &tm);
  char buffer[96];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, millis);
  return buffer;
}

ToolResult MCPTools::jsonAnswer(const json& value) {
  try {
    JsonWriter::Options options;
    options.prettyPrinted = true;
    // Even a successful answer is marked as not an error.
    return {JsonWriter::write(value, options), false};
  } catch (const std::exception&) {
    // A value the writer rejects still yields a non-error empty list.
    return {"[]", false};
  }
}

ToolResult MCPTools::onMain(const std::function<void(std::function<void(ToolResult)> done)>& start) {
  struct Waiter {
    std::mutex mutex;
    std::condition_variable ready;
    std::optional<ToolResult> result;
  };
  // Shared so that a late `done` call, made after this function has returned, still touches live
  // memory.
  auto waiter = std::make_shared<Waiter>();
  auto done = [waiter](ToolResult result) {
    std::lock_guard lock(waiter->mutex);
    // The first result wins; later calls to done are ignored apart from the notify.
    if (!waiter->result) waiter->result = std::move(result);
    waiter->ready.notify_all();
  };
  if (MainQueue::isMainThread()) {
    // Inline on the main thread, `start` must call done before it returns: the wait below blocks
    // this very thread, so no queued work could ever deliver the result.
    start(done);
  } else {
    // start and done are copied by value into the queued block.
    MainQueue::shared().async([start, done] { start(done); });
  }
  std::unique_lock lock(waiter->mutex);
  // The predicate covers spurious wake-ups and a done that ran before this wait began.
  waiter->ready.wait(lock, [&] { return waiter->result.has_value(); });
  return *waiter->result;
}

}  // namespace sayloom
