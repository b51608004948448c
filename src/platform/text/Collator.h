#pragma once
// Comparing texts the way people of a locale sort them (ICU collation):
// "apple" next to "Apple", accents after their letter, Chinese by the
// locale's order. compare() for a few comparisons; sortKey() once per text
// when a long list is sorted again and again (keys compare bytewise).
#include <memory>
#include <string>
#include <string_view>

namespace sayloom {

class Collator {
 public:
  // The user's locale (ICU's default) unless `locale` names one ("zh_CN").
  explicit Collator(const std::string& locale = "");
  ~Collator();
  Collator(const Collator&) = delete;
  Collator& operator=(const Collator&) = delete;

  // Negative, zero or positive as `a` sorts before, with or after `b`.
  int compare(std::string_view a, std::string_view b) const;
  // Bytes that compare as the texts do (std::string's operator<).
  std::string sortKey(std::string_view text) const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace sayloom
