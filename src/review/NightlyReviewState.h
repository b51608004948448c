#pragma once
// What the nightly review keeps between runs: the state in "review.json"
// (when it last ran, its report, its suggestions, what it remembers about
// the user, how far it read the phone's journal, its recent runs), the lists
// derived from it, and the file's JSON form.
//
// Plain values: copy them freely between threads. Texts compare by canonical
// equivalence (ReviewText.h); lengths count user-perceived characters.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/dispatch/Clock.h"
#include "platform/text/EnumStrings.h"
#include "platform/text/Uuid.h"

namespace sayloom::NightlyReview {

// What the review knows about the user.
struct Memory {
  static constexpr std::size_t profileLimit = 600;  // characters
  static constexpr std::size_t termLimit = 30;      // terms
  static constexpr std::size_t termLength = 30;     // characters per term

  std::string profile{};             // short prose about the user, in their language
  std::vector<std::string> terms{};  // names and terms they use

  // Every memory made from a model's answer or the user's edit comes from
  // here: terms trimmed, empty and over-long ones skipped, the first of each
  // lower-cased form kept, at most 30; the trimmed profile cut to 600
  // characters. A memory read from the file is taken as it is.
  static Memory normalized(std::string_view profile, const std::vector<std::string>& terms);

  bool operator==(const Memory& other) const;
};

struct Suggestion {
  enum class Kind { term, fix };
  // pending: waiting for the user; learned: applied by the review itself;
  // accepted / dismissed: the user's answer.
  enum class Status { pending, learned, accepted, dismissed };

  std::string id = Uuid::generate();  // upper-case UUID; the identity
  Kind kind = Kind::term;
  std::string heard{};    // term: as recognition heard it; fix: the sentence as sent
  std::string written{};  // term: how it is written; fix: the corrected sentence
  std::string reason{};   // the model's short reason
  TimePoint date{};       // when it was made
  Status status = Status::pending;

  bool operator==(const Suggestion& other) const;
};

// One finished run; identified by its date.
struct Run {
  TimePoint date{};
  std::int64_t reviewed = 0;        // dictations reviewed
  std::int64_t fromPhone = 0;       // of which from the phone's journal
  std::vector<Suggestion> found{};  // with the status they had when the run ended
  Memory memoryBefore{};
  Memory memoryAfter{};
  std::int64_t failedParts = 0;  // batches without a usable answer

  // Two runs of the same date are the same run in a list.
  TimePoint id() const { return date; }

  std::vector<Suggestion> learnedSuggestions() const;
  // Terms the run did not learn itself (pending, accepted, dismissed).
  std::vector<Suggestion> openTerms() const;
  // Fixes of every status.
  std::vector<Suggestion> fixes() const;
  // Terms of memoryAfter missing from memoryBefore, and the other way round.
  std::vector<std::string> addedTerms() const;
  std::vector<std::string> removedTerms() const;

  bool operator==(const Run& other) const;
};

struct State {
  static constexpr std::size_t runLimit = 30;

  std::optional<TimePoint> lastRun{};   // history reviewed up to here
  std::optional<std::string> report{};  // the latest report line
  std::vector<Suggestion> suggestions{};
  Memory memory{};
  std::optional<TimePoint> phoneReviewedUpTo{};
  std::vector<Run> runs{};  // newest first

  std::vector<Suggestion> pendingSuggestions() const;

  bool operator==(const State& other) const;
};

// ---- review.json ----

// The state as one compact JSON object (UTF-8): dates as seconds since
// 2001-01-01 UTC, ids as upper-case UUIDs, absent optionals left out.
std::string encode(const State& state);
nlohmann::json toJson(const State& state);
nlohmann::json toJson(const Suggestion& suggestion);
nlohmann::json toJson(const Memory& memory);
nlohmann::json toJson(const Run& run);

// Reads a file written by encode(). Strict: a missing "suggestions",
// "memory" or "runs", any missing or mistyped field, an unknown kind or
// status or a malformed UUID throws DecodingError naming the place; unknown
// keys are ignored; "lastRun", "report" and "phoneReviewedUpTo" may be
// missing or null.
State decodeState(std::string_view text);

// The instant a date reads back as once written to the file (the file keeps
// seconds as a double). Dates stamped through it compare equal after a reload.
TimePoint storedDate(TimePoint date);

}  // namespace sayloom::NightlyReview

namespace sayloom {

template <>
struct EnumStrings<NightlyReview::Suggestion::Kind> {
  static constexpr std::array<std::pair<NightlyReview::Suggestion::Kind, std::string_view>, 2> table{{
      {NightlyReview::Suggestion::Kind::term, "term"},
      {NightlyReview::Suggestion::Kind::fix, "fix"},
  }};
};

template <>
struct EnumStrings<NightlyReview::Suggestion::Status> {
  static constexpr std::array<std::pair<NightlyReview::Suggestion::Status, std::string_view>, 4> table{{
      {NightlyReview::Suggestion::Status::pending, "pending"},
      {NightlyReview::Suggestion::Status::learned, "learned"},
      {NightlyReview::Suggestion::Status::accepted, "accepted"},
      {NightlyReview::Suggestion::Status::dismissed, "dismissed"},
  }};
};

}  // namespace sayloom
