#pragma once
// The tools an MCP client can call: the fixed catalogue it lists, and the one
// entry every "tools/call" goes through (control gate, routing by name), plus
// the rules the tools share for reading arguments and writing answers.
//
// The routing table has one slot per catalogue tool, in catalogue order;
// the tools fill their slots with setBranch() at start-up. A tool whose slot
// is still empty answers like a name outside the catalogue.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "audio/RecordingArchive.h"
#include "history/TranscriptEntry.h"
#include "platform/dispatch/NotificationCenter.h"
#include "knowledge/Knowledge.h"
#include "platform/dispatch/CancelToken.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/DispatchQueue.h"
#include "review/NightlyReviewState.h"

namespace sayloom {

class KnowledgeKeeper;
class NightlyReviewer;
class RecordingSession;
class SessionStore;
class VocabularyDB;

struct ToolResult {
  std::string text;
  bool isError = false;
  bool operator==(const ToolResult&) const = default;
};

class MCPTools {
 public:
  using Arguments = nlohmann::json;  // always an object
  // A tool's work; runs on a request thread. `token` is cancelled when the
  // client goes away (only tools that wait need to look at it).
  using Branch = std::function<ToolResult(const Arguments& arguments, const CancelToken& token)>;

  // What search_memory can search, in this order.
  enum class MemoryKind { dictation, live, meeting, knowledge };
  static const std::vector<MemoryKind>& allMemoryKinds();
  static const char* toString(MemoryKind kind);
  // Exactly the four raw values, case-sensitive.
  static std::optional<MemoryKind> memoryKindFromString(std::string_view text);

  // The seventeen tool descriptions as "tools/list" answers them.
  static const nlohmann::json& tools();
  // The tools gated by "Allow AI to record and type".
  static const std::set<std::string, std::less<>>& controlTools();

  // Refusal of a gated tool while control is off.
  static const std::string& notAllowedText();

  // The single entry of a tool call; never throws.
  static ToolResult call(const std::string& name, const Arguments& arguments, const CancelToken& token);

  // Fills the slot of a catalogue tool (an empty function empties it); false
  // for a name outside the catalogue.
  static bool setBranch(std::string_view name, Branch branch);
  // Empties every slot (tests).
  static void clearBranches();
  // Whether `name` is a catalogue tool (its name may then be logged).
  static bool isCatalogued(std::string_view name);

  // --- Argument readers: a value that does not qualify counts as absent ---

  // A JSON number that is a whole number (20, 20.0; not 20.5, "20", true),
  // else `fallback`; then clamped into [lower, upper].
  static std::int64_t integerArgument(const Arguments& arguments, std::string_view key,
                                      std::int64_t fallback, std::int64_t lower, std::int64_t upper);
  // Any JSON number (not a Boolean), else `fallback`.
  static double numberArgument(const Arguments& arguments, std::string_view key, double fallback);
  // A JSON string, untrimmed.
  static std::optional<std::string> stringArgument(const Arguments& arguments, std::string_view key);

  // A date argument: absent (missing or not a string), a date, or invalid.
  struct DateArgument {
    bool present = false;            // a string was given
    std::optional<TimePoint> date;   // when it read as an ISO 8601 time
    bool invalid() const { return present && !date; }
  };
  static DateArgument dateArgument(const Arguments& arguments, std::string_view key);

  // Internet date-time with Z or an offset, with or without fractions.
  static std::optional<TimePoint> parseDate(std::string_view text);
  // "2026-10-13T09:00:00.000Z": UTC with milliseconds.
  static std::string formatDate(TimePoint date);

  // A JSON answer: pretty, keys sorted; "[]" when it cannot be written.
  static ToolResult jsonAnswer(const nlohmann::json& value);

  // --- The tools ---

  // What the tools read and drive; an empty member means the process's
  // shared one (tests hand in their own).
  struct Services {
    std::function<SessionStore&()> history{};
    std::function<KnowledgeKeeper&()> knowledge{};
    std::function<NightlyReviewer&()> reviewer{};
    std::function<VocabularyDB&()> vocabulary{};
    std::function<RecordingSession&()> session{};
  };
  // Fills every slot of the catalogue with its tool.
  static void installBranches(Services services);
  static void installBranches();  // with the shared services

  // Answer rows (JSON objects; keys are sorted when written).
  static nlohmann::json transcriptRow(const TranscriptEntry& entry);
  static nlohmann::json categoryRow(const Knowledge::Category& category, const Knowledge::Store& store);
  static nlohmann::json recordingRow(const RecordingArchive::Item& item);
  static nlohmann::json reviewReport(const NightlyReview::State& state);
  static nlohmann::json reviewRun(const NightlyReview::Run& run);
  static nlohmann::json suggestionRow(const NightlyReview::Suggestion& suggestion);

  // The 15 extensions transcribe_file takes (lower case).
  static const std::set<std::string, std::less<>>& audioExtensions();

  // search_memory over history, meeting notes and the knowledge base.
  static ToolResult searchMemory(const Arguments& arguments);

  // The wait_for_dictation calls open at one time (at most kMax).
  class Waits {
   public:
    static constexpr int kMax = 4;
    // Takes a slot; false when all are taken.
    bool admit();
    void release();
    int open() const;

   private:
    mutable std::mutex lock_;
    int open_ = 0;
  };
  static Waits& waits();
  // Watches for "Sayloom.EntryLogged" from its making on, so an entry logged
  // between a caller's look at the history and its wait is not missed.
  class EntryWatch {
   public:
    EntryWatch();
    ~EntryWatch();
    EntryWatch(const EntryWatch&) = delete;
    EntryWatch& operator=(const EntryWatch&) = delete;
    // Returns once an entry was logged since the watch began, at `until`, or
    // when `token` is cancelled, whichever comes first.
    void wait(TimePoint until, const CancelToken& token);

   private:
    struct Wake;
    std::shared_ptr<Wake> wake_;
    NotificationCenter::Observer observer_;
  };

  // Runs `start` on the main queue and waits here for the result it hands to
  // its completion (for tools that reach the dictation controller). From the
  // main thread itself `start` runs inline, and the completion must then
  // have been called before it returns.
  static ToolResult onMain(const std::function<void(std::function<void(ToolResult)> done)>& start);
};

}  // namespace sayloom
