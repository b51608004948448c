/*
 * Checks SafeName: which names may stand as one entry directly inside a folder, how any text is
 * percent-encoded into such a name, and how a name is cut to fit the byte limit together with a
 * suffix.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "platform/store/SafeName.h"

namespace sayloom {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// This is 300 bytes, past the 255 that the table below accepts.
const std::string kLong(300, 'a');

TEST(SafeNameTest, OnlyOneEntryInsideTheFolderIsSafe) {
  struct Row {
    std::string name;
    bool safe;
    bool safeWhenHiddenAllowed;
  };
  // Each row gives the plain answer and then the answer when hidden names are allowed; only names
  // that start with a dot differ.
  const std::vector<Row> rows = {
      {"notes.md", true, true},
      {"2026-01-02 0930 Plan.md", true, true},
      {"日本語 メモ.md", true, true},
      {"...md", false, true},  // a leading dot hides the file
      {".hidden", false, true},
      {"../x", false, false},
      {"/etc/x", false, false},
      {"a/b", false, false},
      {"a\\b", false, false},
      {"..", false, false},
      {".", false, false},
      {"", false, false},
      {"a\0b"s, false, false},
      {"tab\there", false, false},
      {"del\x7f", false, false},
      {"broken \xff utf8", false, false},
      {std::string(255, 'a'), true, true},
      {kLong, false, false},
  };
  const fs::path folder = "/home/u/.sayloom/Knowledge";
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::PrintToString(row.name));
    EXPECT_EQ(SafeName::isSafe(row.name), row.safe);
    EXPECT_EQ(SafeName::isSafe(row.name, true), row.safeWhenHiddenAllowed);
    // confined follows the plain answer, and any path it gives sits directly in folder.
    const auto path = SafeName::confined(folder, row.name);
    EXPECT_EQ(path.has_value(), row.safe);
    if (path) {
      EXPECT_EQ(path->parent_path(), folder);
    }
  }
}

TEST(SafeNameTest, EncodedTextIsAlwaysSafeAndTellsTextsApart) {
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"../x", "%2E.%2Fx"},
      {"/etc/x", "%2Fetc%2Fx"},
      {"a/b", "a%2Fb"},
      {"..", "%2E."},
      {"", "_"},
      {"a\0b"s, "a%00b"},
      {"50%", "50%25"},
      {"a\\b", "a%5Cb"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
      {"bad\xff", "bad%FF"},
      {"people", "people"},
  };
  std::set<std::string> seen;
  for (const auto& [text, expected] : rows) {
    SCOPED_TRACE(testing::PrintToString(text));
    const auto name = SafeName::encoded(text);
    EXPECT_EQ(name, expected);
    EXPECT_TRUE(SafeName::isSafe(name));
    EXPECT_TRUE(seen.insert(name).second);
  }
  // Long text is cut to fit, never past a character.
  const std::string longName = SafeName::fitted(SafeName::encoded(kLong), ".md");
  EXPECT_EQ(longName.size(), SafeName::kMaxBytes);
  EXPECT_TRUE(SafeName::isSafe(longName));
  std::string wide;
  for (int i = 0; i < 100; ++i) wide += "\xe6\x97\xa5";  // three bytes each
  const std::string cut = SafeName::fitted(wide, ".md");
  // 84 characters of 3 bytes plus .md make 255 bytes; an 85th character would make 258, so the cut
  // stops on a character boundary.
  EXPECT_EQ(cut.size(), 84u * 3 + 3);
  EXPECT_TRUE(SafeName::isSafe(cut));
  EXPECT_EQ(SafeName::fitted("short", ".md"), "short.md");
}

}  // namespace
}  // namespace sayloom
