/*
 * Checks the Markdown rendering of category pages and single item blocks, and the file names
 * derived for categories. Pages are compared as exact strings, so any change to wording,
 * punctuation, spacing or day format fails here. Days on pages are local days in the New York
 * zone, which is set once at load, so an instant late in the local evening must show the earlier
 * day. File names are built from the category name, fall back to an encoded id, and must pass
 * SafeName::isSafe.
 */
#include <gtest/gtest.h>

#include "knowledge/Knowledge.h"
#include "platform/store/SafeName.h"
#include "support/KnowledgeSamples.h"
#include "support/LocalTimeZone.h"

namespace sayloom {
namespace {

using Knowledge::Category;
using Knowledge::Item;
using test::utc;

const bool zoneSet = test::useLocalTimeZone("America/New_York");

// One item with one example, one note and one superseded entry. Its lastSeen falls on 2 March in
// UTC but on 1 March locally, and the page must show the local day.
Item decisionItem() {
  Item item;
  item.id = "d1";
  item.category = "decisions";
  item.title = "Go with plan B";
  item.takeaway = "Plan B ships first.";
  item.notes = {"Ask finance"};
  item.examples = {{.quote = "we go with plan B", .date = utc("2025-02-28T15:00:00Z"), .source = "Slack",
                    .bundleID = "com.tinyspeck.slackmacgap"}};
  item.superseded = {{.takeaway = "Plan A first", .until = utc("2025-02-28T15:00:00Z"), .reason = "too slow"}};
  item.firstSeen = utc("2025-02-27T15:00:00Z");
  // 23:30 on 1 March in New York: the UTC day is already the 2nd.
  item.lastSeen = utc("2025-03-02T04:30:00Z");
  item.mentions = 1;
  return item;
}

const Category decisions{"decisions", "Decisions", "What was decided, and why."};

TEST(KnowledgePagesTest, PageOfOneItemInBothLanguages) {
  ASSERT_TRUE(zoneSet);
  const std::vector<Item> items{decisionItem(), test::sampleItem("x", "ideas", utc("2025-03-05T12:00:00Z"))};
  // Only items of the page's category are listed, so the ideas item is left out and the header
  // counts 1 item. "updated" shows the local day of the newest lastSeen, and the lines below the
  // takeaway run in the order example, note, superseded.
  EXPECT_EQ(decisions.markdownPage(items, false),
            "# Decisions\n\n"
            "1 item · updated 2025-03-01\n\n"
            "## Go with plan B\n\n"
            "Plan B ships first.\n\n"
            "Seen 1× · 2025-02-27 → 2025-03-01\n\n"
            "- “we go with plan B” — 2025-02-28 · Slack\n"
            "- Note: Ask finance\n"
            "- Superseded (2025-02-28, too slow): Plan A first\n"
            "\n");
  Category chinese = decisions;
  chinese.name = "决定";
  // The Chinese page changes the labels and uses full-width punctuation, but the item's own text
  // is not translated.
  EXPECT_EQ(chinese.markdownPage(items, true),
            "# 决定\n\n"
            "1 条 · 更新于 2025-03-01\n\n"
            "## Go with plan B\n\n"
            "Plan B ships first.\n\n"
            "出现 1 次 · 2025-02-27 → 2025-03-01\n\n"
            "- “we go with plan B” — 2025-02-28 · Slack\n"
            "- 备注：Ask finance\n"
            "- 已被取代（2025-02-28，too slow）：Plan A first\n"
            "\n");
}

TEST(KnowledgePagesTest, EmptyCategoryPage) {
  const Category ideas{"ideas", "Ideas", "x"};
  EXPECT_EQ(ideas.markdownPage({}, false), "# Ideas\n\n0 items\n\nNothing here yet.\n");
  // An ideas page that is given only a decision item still counts 0 and omits the "updated" part.
  EXPECT_EQ(ideas.markdownPage({decisionItem()}, true), "# Ideas\n\n0 条\n\n还没有内容。\n");
}

TEST(KnowledgePagesTest, ItemsNewestFirstWithPluralAndLatestDay) {
  Item older = test::sampleItem("a", "decisions", utc("2025-01-10T12:00:00Z"));
  Item newer = test::sampleItem("b", "decisions", utc("2025-02-20T12:00:00Z"));
  newer.mentions = 12;
  const std::string page = decisions.markdownPage({older, newer}, false);
  // The newer item comes first even though it was passed second, the header day is the latest
  // lastSeen, and two items take the plural "items".
  EXPECT_EQ(page.substr(0, page.find("## ")), "# Decisions\n\n2 items · updated 2025-02-20\n\n");
  // A block without lists ends with its count line and a blank line; the page adds one more line feed.
  EXPECT_EQ(page.substr(page.find("## ")),
            "## Title b\n\nTakeaway b\n\nSeen 12× · 2025-02-19 → 2025-02-20\n\n\n"
            "## Title a\n\nTakeaway a\n\nSeen 1× · 2025-01-09 → 2025-01-10\n\n\n");
  EXPECT_NE(decisions.markdownPage({older, newer}, true).find("2 条 · 更新于 2025-02-20"), std::string::npos);
}

TEST(KnowledgePagesTest, TitlesAndQuotesAreNotEscaped) {
  Item item = decisionItem();
  item.title = "#1 *bold*\nsecond line";
  item.examples[0].quote = "a \"quote\" with <b>";
  const std::string block = item.markdown(false);
  // Markdown signs and the line feed in the title pass through unchanged into the heading.
  EXPECT_TRUE(block.starts_with("## #1 *bold*\nsecond line\n\nPlan B ships first.\n\n")) << block;
  EXPECT_NE(block.find("- “a \"quote\" with <b>” — "), std::string::npos);
}

TEST(KnowledgePagesTest, FileNames) {
  struct Case {
    std::string id, name, expected;
  };
  // The name is cleaned first: slashes, colons, question marks, control characters and similar
  // signs are removed, and ordinary and full-width spaces are trimmed. If nothing is left, the id
  // is used instead, with "/", a leading "." and NUL percent-encoded and an empty id written as
  // "_". Either form is cut to 252 characters before ".md".
  const std::vector<Case> cases = {
      {"sales", "Sales/Marketing: Q1?", "SalesMarketing Q1.md"},
      {"sales", "  * ?? *", "sales.md"},
      {"ideas", "Ideas ", "Ideas.md"},
      {"x", "\tTabs\t", "Tabs.md"},
      {"x", "a\\b|c<d>e\"f", "abcdef.md"},
      {"x", "line\nfeed", "linefeed.md"},
      {"x", "bell\x07" "del\x7F", "belldel.md"},
      {"x", "\u3000全角\u3000", "全角.md"},
      {"x", "..", "%2E..md"},  // a leading dot would hide the page
      {"x", ".NET", "%2ENET.md"},
      // Ids from another device stand in only as encoded names.
      {"../../escaped", "***", "%2E.%2F..%2Fescaped.md"},
      {"/etc/x", "***", "%2Fetc%2Fx.md"},
      {"a/b", "", "a%2Fb.md"},
      {"..", "***", "%2E..md"},
      {"", "***", "_.md"},
      {std::string("a\0b", 3), "***", "a%00b.md"},
      {std::string(300, 'i'), "***", std::string(252, 'i') + ".md"},
      {"x", std::string(300, 'n'), std::string(252, 'n') + ".md"},
  };
  for (const auto& c : cases) {
    const std::string name = Category{c.id, c.name, ""}.fileName();
    EXPECT_EQ(name, c.expected) << c.id << " " << c.name;
    // Every produced name must also pass the shared safety check.
    EXPECT_TRUE(SafeName::isSafe(name)) << name;
  }
  // Two names that clean to the same text share a file name.
  EXPECT_EQ((Category{"a", "Q1?", ""}.fileName()), (Category{"b", "Q1", ""}.fileName()));
}

}  // namespace
}  // namespace sayloom
