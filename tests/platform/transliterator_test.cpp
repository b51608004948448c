#include "platform/text/Transliterator.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace sayloom {
namespace {

struct Case {
  const Transliterator& transform;
  std::string input;
  std::string expected;
};

std::vector<Case> cases() {
  const auto& hans = Transliterator::hantToHans();
  const auto& latin = Transliterator::hanToLatin();
  const auto& plain = Transliterator::stripDiacritics();
  return {
      {hans, "語音", "语音"},
      {hans, "語音輸入", "语音输入"},
      {hans, "用 Whisper 轉寫會議記錄", "用 Whisper 转写会议记录"},
      {hans, "语音输入", "语音输入"},  // already simplified
      {hans, "", ""},
      {hans, "\xFF語", "\xEF\xBF\xBD语"},
      {latin, "张伟", "zhāng wěi"},
      {latin, "银行", "yín xíng"},  // one reading per character, not per word
      {latin, "你好 world", "nǐ hǎo world"},
      {latin, "", ""},
      {plain, "Café", "Cafe"},
      {plain, "naïve résumé", "naive resume"},
      {plain, "Tiếng Việt", "Tieng Viet"},
      {plain, "cafe\u0301", "cafe"},
      {plain, "Æ ø ß", "Æ ø ß"},  // letters, not letters with marks
      {plain, "zhāng wěi", "zhang wei"},
      {plain, "中文 👍🏽", "中文 👍🏽"},
  };
}

TEST(TransliteratorTest, TransformsSamples) {
  for (const auto& c : cases()) EXPECT_EQ(c.transform.transform(c.input), c.expected) << c.transform.id() << ": " << c.input;
}

TEST(TransliteratorTest, RejectsUnknownIds) {
  EXPECT_THROW(Transliterator("No-Such-Transform"), std::invalid_argument);
  const Transliterator custom("Latin-ASCII");
  EXPECT_EQ(custom.transform("Æsir"), "AEsir");
}

TEST(TransliteratorTest, SharedInstancesServeManyThreads) {
  const auto all = cases();
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 40; ++round) {
        const auto& c = all[(static_cast<std::size_t>(t) + static_cast<std::size_t>(round)) % all.size()];
        if (c.transform.transform(c.input) != c.expected) ++mismatches;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
}  // namespace sayloom
