#pragma once
// The nightly distiller: turns what the user said (dictations, the phone's
// journal, meeting notes) into knowledge operations through the language
// model, and applies them defensively to a store. Everything here except
// run() is a pure function of its arguments.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "knowledge/Knowledge.h"
#include "platform/text/Json.h"

namespace sayloom::KnowledgeDistiller {

using TimePoint = Knowledge::TimePoint;

inline constexpr std::size_t partSize = 3000;
inline constexpr std::size_t perSourceOverhead = 40;
inline constexpr std::size_t batchBudget = 6000;
inline constexpr std::size_t maxBatchesPerRun = 8;
inline constexpr std::size_t knownItemLimit = 20;
inline constexpr int newCategoriesPerRun = 2;

// One part of a meeting note.
struct MeetingOrigin {
  std::string name;  // the note's file name
  TimePoint modified{};
  int part = 0;
  int total = 0;
  bool operator==(const MeetingOrigin&) const = default;
};
struct MacOrigin {
  bool operator==(const MacOrigin&) const = default;
};
struct PhoneOrigin {
  bool operator==(const PhoneOrigin&) const = default;
};
using Origin = std::variant<MeetingOrigin, MacOrigin, PhoneOrigin>;

struct Source {
  TimePoint time{};
  std::string label;
  std::string text;
  Origin origin = MacOrigin{};
  std::optional<std::string> bundleID;
  std::string kind;  // "dictation" or "meeting"
  bool operator==(const Source&) const = default;
};

struct MeetingParts {
  TimePoint modified{};
  std::int64_t read = 0;
  bool operator==(const MeetingParts&) const = default;
};

struct Cursor {
  std::optional<TimePoint> readUpTo;
  std::optional<TimePoint> phoneReadUpTo;
  std::map<std::string, TimePoint> meetings;
  std::map<std::string, MeetingParts> meetingParts;
  bool operator==(const Cursor&) const = default;
  nlohmann::json toJson(DateEncoding dates) const;
  static Cursor fromJson(const Json& json, DateEncoding dates);  // throws DecodingError
};

// Lines of `text` packed into parts of at most `limit` characters.
std::vector<std::string> parts(std::string_view text, std::size_t limit);
// Sources cut into batches that fit one request, order kept.
std::vector<std::vector<Source>> batches(const std::vector<Source>& sources);
// The cursor after the first `consumed` sources of the run were worked through.
// `readTo`: how far an incomplete gathering went through the history (entries
// it passed over as unusable included); once every dictation source is
// consumed, `readUpTo` moves just past it.
Cursor advanced(const Cursor& cursor, const std::vector<Source>& sources, std::size_t consumed, bool complete,
                TimePoint now, std::optional<TimePoint> readTo = std::nullopt);

// Letters, marks and numbers of every script, in order.
std::string alphanumericOnly(std::string_view text);
// Words of 2+ characters and ideograph pairs (single ideographs alone) of the lower-cased text.
std::set<std::string> tokens(std::string_view text);
// Shared tokens over the geometric mean of the set sizes; 0 when either is empty.
double similarity(std::string_view a, std::string_view b);

// One operation of the model's answer.
struct Op {
  enum class Kind { add, enrich, revise, skip };
  Kind kind = Kind::skip;
  std::string item;
  std::string category;
  std::string newName;
  std::string newAbout;
  std::string title;
  std::string takeaway;
  std::string note;
  std::string reason;
  std::string quote;
  std::int64_t entry = 0;
  double confidence = 0;
  bool operator==(const Op&) const = default;
};

// Items worth showing the model for a batch, in order.
std::vector<Knowledge::Item> knownItems(const std::vector<Knowledge::Item>& items, std::string_view batchText,
                                        std::size_t limit);
nlohmann::json categoryObject(const Knowledge::Category& category, const Knowledge::Store& store);
std::string prompt(const std::vector<Source>& batch, const Knowledge::Store& store,
                   const std::vector<Knowledge::Item>& known, TimePoint today);
// The answer's operations; nullopt when the reply holds no "ops" list.
std::optional<std::vector<Op>> ops(std::string_view reply);
std::optional<Op> op(const nlohmann::json& object);

// What one batch did to the store.
struct BatchOutcome {
  std::vector<std::string> added;
  std::vector<std::string> enriched;  // may repeat
  std::vector<std::string> revised;
  std::vector<Knowledge::Category> created;
};

BatchOutcome apply(const std::vector<Op>& operations, const std::vector<Source>& batch, Knowledge::Store& store,
                   int newCategoryAllowance, const std::set<std::string>& knownIDs);
std::optional<std::string> verifiedQuote(std::string_view quote, std::string_view entryText);
bool looksSecret(std::string_view text);
std::optional<std::size_t> similarItem(std::string_view title, std::string_view takeaway,
                                       const std::vector<Knowledge::Item>& items);
std::optional<std::string> resolveCategory(const Op& op, std::string_view entryText, Knowledge::Store& store,
                                           int& allowance, std::vector<Knowledge::Category>& created);
bool isGrounded(std::string_view name, std::string_view entryText);
bool change(Knowledge::Item& item, const Knowledge::Example& example, const std::optional<std::string>& takeaway,
            const std::optional<std::string>& note, std::string_view reason, bool revise);
// 8 lower-case hex digits of a fresh random UUID.
std::string newID();

// What a whole run did.
struct Outcome {
  std::map<std::string, std::string> added;  // item id -> category name
  std::set<std::string> touched;
  std::vector<std::string> newCategories;
  std::size_t consumed = 0;
  bool llmFailed = false;
  bool stale = false;
};

// What the run needs of the keeper; the keeper fills these.
struct RunHooks {
  std::function<Knowledge::Store()> storeCopy;
  // The model's reply to one prompt, or none.
  std::function<std::optional<std::string>(const std::string& prompt)> ask;
  // Applies `body` to the live store under the run's generation; false when refused.
  std::function<bool(const std::function<void(Knowledge::Store&)>& body)> commit;
  std::function<bool(std::size_t consumed)> checkpoint;
};

Outcome run(const std::vector<Source>& sources, TimePoint now, const RunHooks& hooks);

// The "Last night" line; none when nothing happened.
std::optional<std::string> lastNightSummary(bool chinese, const std::map<std::string, std::string>& added,
                                            const std::set<std::string>& touched,
                                            const std::vector<std::string>& newCategories);

}  // namespace sayloom::KnowledgeDistiller
