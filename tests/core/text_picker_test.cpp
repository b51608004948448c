/*
 * Checks how the interface language is chosen from the interfaceLanguage default. Only the exact
 * string "en" counts as English; any other string, a missing key or a value that is not a string
 * counts as Chinese. Each test runs under a temporary home, so the defaults it writes belong to
 * that home alone.
 */
#include "core/TextPicker.h"

#include <gtest/gtest.h>

#include "platform/store/Defaults.h"
#include "support/TempHome.h"

namespace sayloom {
namespace {

using TextPickerTest = test::TempHomeTest;

TEST_F(TextPickerTest, OnlyExactlyEnSelectsEnglish) {
  struct Row {
    std::optional<std::string> stored;
    bool english;
  };
  const Row rows[] = {
      {std::nullopt, false}, {"zh", false}, {"EN", false}, {"en-US", false},
      {"", false},           {" en", false}, {"en", true},
  };
  for (const auto& row : rows) {
    // The trace names the stored value, and shows "(absent)" for the row that removes the key, so
    // a failing row can be told apart.
    SCOPED_TRACE(row.stored.value_or("(absent)"));
    if (row.stored) {
      Defaults::standard().setString("interfaceLanguage", *row.stored);
    } else {
      Defaults::standard().remove("interfaceLanguage");
    }
    EXPECT_EQ(L("Hello", "你好"), row.english ? "Hello" : "你好");
    // isChineseInterface must agree with the chosen text on every row, so the two cannot drift
    // apart.
    EXPECT_EQ(isChineseInterface(), !row.english);
  }
}

TEST_F(TextPickerTest, ANonStringValueSelectsChinese) {
  // A stored integer and a stored string list are both not strings, so they fall back to Chinese
  // like any other value that is not "en".
  Defaults::standard().setInteger("interfaceLanguage", 1);
  EXPECT_EQ(L("Hello", "你好"), "你好");
  Defaults::standard().setStringList("interfaceLanguage", {"en"});
  EXPECT_TRUE(isChineseInterface());
}

TEST_F(TextPickerTest, LanguageIsReadFromTheStoredFileOfThisHome) {
  Defaults::standard().setString("interfaceLanguage", "en");
  // After the reload the value comes from the file under this home, not from memory. The nested
  // TempHome switches to a fresh home that has no value, and once it ends the outer home's "en" is
  // seen again.
  Defaults::reloadForTesting();
  EXPECT_EQ(L("Hello", "你好"), "Hello");
  {
    test::TempHome fresh;
    EXPECT_EQ(L("Hello", "你好"), "你好");
  }
  EXPECT_EQ(L("Hello", "你好"), "Hello");
}

}  // namespace
}  // namespace sayloom
