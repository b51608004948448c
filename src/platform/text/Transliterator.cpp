/*
 * Wraps an ICU transform so one object can serve many threads. The constructor compiles the id
 * into a prototype that is only ever cloned. transform borrows a clone from a mutex-guarded pool,
 * runs it over the text converted to UTF-16, then hands the clone back. Clones are made on demand,
 * and at most eight are kept idle. The three named transforms are function-local statics, each
 * built on its first call.
 */
#include "platform/text/Transliterator.h"

#include <unicode/translit.h>
#include <unicode/unistr.h>

#include <mutex>
#include <stdexcept>
#include <vector>

#include "platform/text/IcuString.h"

namespace sayloom {

struct Transliterator::Impl {
  std::string id;
  std::unique_ptr<icu::Transliterator> prototype;  // never used to transform, only cloned
  mutable std::mutex mutex;
  mutable std::vector<std::unique_ptr<icu::Transliterator>> idle;  // clones between uses

  // Pops the most recently returned clone under the lock; when the pool is empty it clones the
  // prototype after the lock is released, so cloning never holds up other callers.
  std::unique_ptr<icu::Transliterator> acquire() const {
    {
      std::lock_guard lock(mutex);
      if (!idle.empty()) {
        auto t = std::move(idle.back());
        idle.pop_back();
        return t;
      }
    }
    std::unique_ptr<icu::Transliterator> t(prototype->clone());
    if (!t) throw std::runtime_error("ICU could not clone transliterator " + id);
    return t;
  }

  void release(std::unique_ptr<icu::Transliterator> t) const {
    // Enough clones for the threads that realistically transform at once.
    constexpr std::size_t kMaxIdle = 8;
    std::lock_guard lock(mutex);
    // A clone returned while eight are already idle is not kept: it is destroyed when `t` goes out
    // of scope.
    if (idle.size() < kMaxIdle) idle.push_back(std::move(t));
  }
};

Transliterator::Transliterator(std::string_view id) : impl_(std::make_unique<Impl>()) {
  impl_->id = std::string(id);
  UErrorCode status = U_ZERO_ERROR;
  const auto uid = icustring::toUnicode(id);
  impl_->prototype.reset(icu::Transliterator::createInstance(uid, UTRANS_FORWARD, status));
  if (U_FAILURE(status) || !impl_->prototype) {
    throw std::invalid_argument("unknown transform \"" + impl_->id + "\": " + u_errorName(status));
  }
}

Transliterator::~Transliterator() = default;

const std::string& Transliterator::id() const { return impl_->id; }

std::string Transliterator::transform(std::string_view text) const {
  auto u = icustring::toUnicode(text);
  auto t = impl_->acquire();
  // The clone is held only for the transliterate call; converting the result back to UTF-8 happens
  // after it is back in the pool.
  t->transliterate(u);
  impl_->release(std::move(t));
  return icustring::toUtf8(u);
}

const Transliterator& Transliterator::hantToHans() {
  // Built once, on the first call, even when several threads make that first call at once; a
  // rejected id would throw from that call.
  static const Transliterator instance("Hant-Hans");
  return instance;
}

const Transliterator& Transliterator::hanToLatin() {
  static const Transliterator instance("Han-Latin");
  return instance;
}

const Transliterator& Transliterator::stripDiacritics() {
  static const Transliterator instance("NFD; [:Nonspacing Mark:] Remove; NFC");
  return instance;
}

}  // namespace sayloom
