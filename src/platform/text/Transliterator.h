#pragma once
// ICU transforms by id ("Hant-Hans", "Han-Latin", ...). ICU's own transliterator
// objects are not thread-safe; this one keeps a compiled prototype and lends
// each caller a private clone, so one instance serves every thread.
// Invalid UTF-8 input is read with U+FFFD for each ill-formed sequence.
#include <memory>
#include <string>
#include <string_view>

namespace sayloom {

class Transliterator {
 public:
  // Compiles the transform `id` (an ICU id or compound rule list); throws std::invalid_argument when ICU rejects it.
  explicit Transliterator(std::string_view id);
  ~Transliterator();
  Transliterator(const Transliterator&) = delete;
  Transliterator& operator=(const Transliterator&) = delete;

  // The id as given.
  const std::string& id() const;
  // `text` transformed; safe to call from many threads at once.
  std::string transform(std::string_view text) const;

  // Traditional to Simplified Chinese: 語音 -> 语音.
  static const Transliterator& hantToHans();
  // Chinese characters to pinyin with tone marks, one reading per character: 张伟 -> "zhāng wěi".
  static const Transliterator& hanToLatin();
  // Removes combining marks ("NFD; [:Nonspacing Mark:] Remove; NFC"): "Café" -> "Cafe"; Æ and ø stay.
  static const Transliterator& stripDiacritics();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace sayloom
