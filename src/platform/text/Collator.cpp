/*
 * Compares and sorts UTF-8 text with an ICU collator held behind an opaque State, so the header
 * carries no ICU types. The constructor tries the requested or default locale, then the root
 * order, and may end with no collator at all. In that case compare() and sortKey() both fall back
 * to plain byte order, so they still agree with each other.
 */
#include "platform/text/Collator.h"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <vector>

namespace sayloom {

struct Collator::State {
  std::unique_ptr<icu::Collator> collator;
};

Collator::Collator(const std::string& locale) : state_(std::make_unique<State>()) {
  UErrorCode status = U_ZERO_ERROR;
  // An empty `locale` means ICU's default locale, not the root.
  icu::Locale where = locale.empty() ? icu::Locale::getDefault() : icu::Locale(locale.c_str());
  state_->collator.reset(icu::Collator::createInstance(where, status));
  if (U_FAILURE(status)) {
    // Without collation data the root order still sorts sensibly.
    status = U_ZERO_ERROR;
    state_->collator.reset(icu::Collator::createInstance(icu::Locale::getRoot(), status));
    // If even the root collator fails, the pointer stays null, and both methods test for that
    // first.
    if (U_FAILURE(status)) state_->collator.reset();
  }
}

Collator::~Collator() = default;

int Collator::compare(std::string_view a, std::string_view b) const {
  if (!state_->collator) return a.compare(b);
  UErrorCode status = U_ZERO_ERROR;
  // Lengths are narrowed to int32_t as ICU requires. A failed comparison falls back to byte order.
  auto result = state_->collator->compareUTF8(icu::StringPiece(a.data(), static_cast<int32_t>(a.size())),
                                              icu::StringPiece(b.data(), static_cast<int32_t>(b.size())), status);
  if (U_FAILURE(status)) return a.compare(b);
  return result == UCOL_LESS ? -1 : result == UCOL_GREATER ? 1 : 0;
}

std::string Collator::sortKey(std::string_view text) const {
  // Without a collator the text itself is the key, which orders the same way as compare's bytewise
  // fallback.
  if (!state_->collator) return std::string(text);
  auto unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  // The buffer starts at 64 bytes. getSortKey returns the full length it needs, so a 90-byte key
  // causes one resize and a second call.
  std::vector<uint8_t> key(64);
  int32_t length = state_->collator->getSortKey(unicode, key.data(), static_cast<int32_t>(key.size()));
  if (length > static_cast<int32_t>(key.size())) {
    key.resize(static_cast<std::size_t>(length));
    length = state_->collator->getSortKey(unicode, key.data(), length);
  }
  // The key ends in a zero byte, which bytewise order does not need.
  if (length > 0) --length;
  return std::string(reinterpret_cast<const char*>(key.data()), static_cast<std::size_t>(length));
}

}  // namespace sayloom
