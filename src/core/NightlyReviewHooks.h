#pragma once
// What the engine and the language-model client read from the nightly
// reviewer, which lives in a library above them. The application fills the
// slots at start-up; tests fill them with fakes. An empty slot gives nothing
// (no terms, no profile).
#include <string>
#include <vector>

#include "platform/dispatch/Hook.h"

namespace sayloom::NightlyReviewHooks {

// NightlyReviewer::shared().hintTerms(limit): most used corrected terms and
// the review's remembered terms, best first, up to limit + 10. Never fails;
// callable from any thread.
inline Hook<std::vector<std::string>(int limit)> hintTerms{"NightlyReviewHooks::hintTerms"};

// The trimmed profile (at most 600 characters, may be empty) of the
// reviewer's memory, read under its state lock.
inline Hook<std::string()> memoryProfile{"NightlyReviewHooks::memoryProfile"};

// What the review remembers about the user, as shared with the phone.
struct Memory {
  std::string profile;
  std::vector<std::string> terms;  // in their stored order
};
// A copy of the reviewer's memory, taken under its state lock.
inline Hook<Memory()> memory{"NightlyReviewHooks::memory"};

}  // namespace sayloom::NightlyReviewHooks
