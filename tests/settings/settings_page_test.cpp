// The page list, its titles and badges, the navigation's start, what each
// page is made of, and the backdrop's numbers.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "settings/GlassStyle.h"
#include "settings/PageContent.h"
#include "settings/SettingsNavigation.h"
#include "settings/SettingsPage.h"
#include "support/SettingsFixture.h"

namespace sayloom {
namespace {

using PageTest = test::SettingsFixture;

// Checks the settings page enum and the values hung on it: the order from allCases, the string
// round trip, each page's badge and its title in both languages, the shared navigation's page
// value and how it reaches subscribers through the fixture's main queue, the block list
// pageContent gives each page, and the ground colour and three circles of backdropSpec. The page
// tests use the settings fixture for the defaults, the language switch and the main queue. The
// backdrop test is a plain test because backdropSpec takes only a width, a height and a dark flag.
TEST_F(PageTest, PagesInOrderWithTitlesAndBadges) {
  // One expected page: its raw name, its English and Chinese titles, and its badge as a symbol
  // name plus colour. Rows are compared by index with allCases, so the table order is the page
  // order.
  struct Row {
    SettingsPage page;
    const char* raw;
    const char* en;
    const char* zh;
    SettingsBadge badge;
  };
  const std::vector<Row> table = {
      {SettingsPage::general, "general", "General & Shortcuts", "通用与快捷键", {"gearshape", BadgeColour::grey}},
      {SettingsPage::speech, "speech", "Speech Recognition", "语音识别", {"mic.fill", BadgeColour::blue}},
      {SettingsPage::cleanup, "cleanup", "Cleanup", "润色", {"sparkles", BadgeColour::purple}},
      {SettingsPage::words, "words", "Words & Snippets", "词库与快捷短语",
       {"character.book.closed", BadgeColour::orange}},
      {SettingsPage::memory, "memory", "Memory & Knowledge", "记忆与知识", {"books.vertical", BadgeColour::green}},
      {SettingsPage::ai, "ai", "Your AI (MCP)", "接入你的 AI",
       {"point.3.connected.trianglepath.dotted", BadgeColour::indigo}},
      {SettingsPage::privacy, "privacy", "Privacy & Data", "隐私与数据", {"lock.fill", BadgeColour::darkGrey}},
      {SettingsPage::about, "about", "About", "关于Sayloom", {"info", BadgeColour::secondaryLabel}},
  };
  auto all = allCases<SettingsPage>();
  // ASSERT stops the test before the loop indexes past either vector, so adding a page fails here
  // until a row is added.
  ASSERT_EQ(all.size(), table.size());
  for (size_t i = 0; i < table.size(); ++i) {
    const Row& row = table[i];
    // Tags every failure inside this iteration with the page's raw name.
    SCOPED_TRACE(row.raw);
    EXPECT_EQ(all[i], row.page);
    EXPECT_EQ(toString(row.page), row.raw);
    EXPECT_EQ(fromString<SettingsPage>(row.raw), row.page);
    EXPECT_EQ(badge(row.page), row.badge);
    // Absent, "en" and anything else: only exactly "en" is English.
    Defaults::standard().remove("interfaceLanguage");
    EXPECT_EQ(title(row.page), row.zh);
    // Upper-case "EN", an empty value and other codes all give the Chinese title, the same as an
    // absent setting.
    for (const char* value : {"EN", "zh", "fr", ""}) {
      language(value);
      EXPECT_EQ(title(row.page), row.zh) << value;
    }
    // "en" stays set when the loop moves on. The next iteration removes it first, so every row
    // starts from the absent case again.
    language("en");
    EXPECT_EQ(title(row.page), row.en);
  }
  // "General" shows the match is case-sensitive, and "general " shows nothing is trimmed. Each of
  // these names yields an empty optional.
  for (const char* unknown : {"General", "", "settings", "general "}) EXPECT_FALSE(fromString<SettingsPage>(unknown));
}

TEST_F(PageTest, NavigationStartsOnGeneralAndTellsSubscribersOnTheMainQueue) {
  auto& page = SettingsNavigation::shared().page;
  EXPECT_EQ(page.get(), SettingsPage::general);
  std::vector<std::optional<SettingsPage>> heard;
  auto subscription = page.subscribe([&](const std::optional<SettingsPage>& p) { heard.push_back(p); });
  page.set(SettingsPage::speech);
  page.set(std::nullopt);
  // set does not call subscribers at once. Both changes wait on the main queue until it is run.
  EXPECT_TRUE(heard.empty());
  main->runUntilIdle();
  // Both changes arrive in the order they were set, nullopt included, with neither dropped.
  EXPECT_EQ(heard, (std::vector<std::optional<SettingsPage>>{SettingsPage::speech, std::nullopt}));
  EXPECT_EQ(SettingsNavigation::shown(page.get()), SettingsPage::general);
}

TEST_F(PageTest, PageContentTable) {
  language("en");
  auto general = pageContent(SettingsPage::general);
  // General, speech and cleanup report inSettingsScroll false; words, memory, ai, privacy and
  // about report true.
  EXPECT_FALSE(general.inSettingsScroll);
  // A block pairs a view with an optional group label. nullopt means the view carries no group
  // heading.
  EXPECT_EQ(general.blocks, (std::vector<PageBlock>{{PageView::generalTab, std::nullopt}}));
  EXPECT_EQ(pageContent(SettingsPage::speech).blocks.at(0).view, PageView::engineSpeech);
  EXPECT_EQ(pageContent(SettingsPage::cleanup).blocks.at(0).view, PageView::engineCleanup);
  EXPECT_FALSE(pageContent(SettingsPage::speech).inSettingsScroll);

  auto words = pageContent(SettingsPage::words);
  EXPECT_TRUE(words.inSettingsScroll);
  EXPECT_EQ(words.blocks,
            (std::vector<PageBlock>{{PageView::vocabTab, GroupLabel{"Vocabulary", "text.book.closed"}, 280},
                                    {PageView::snippetsTab, GroupLabel{"Snippets", "text.badge.plus"}, 0},
                                    {PageView::perAppTab, GroupLabel{"Per-app styles", "app.badge"}, 240}}));
  auto memory = pageContent(SettingsPage::memory);
  EXPECT_EQ(memory.blocks,
            (std::vector<PageBlock>{{PageView::usageSection, std::nullopt},
                                    {PageView::sessionLoggingSection, std::nullopt},
                                    {PageView::knowledgeTab, GroupLabel{"Knowledge", "books.vertical"}},
                                    {PageView::nightlyReviewSection, std::nullopt}}));
  // The ai, privacy and about pages are each one ungrouped section inside the settings scroll.
  for (auto [page, view] : {std::pair{SettingsPage::ai, PageView::aiAccessSection},
                            std::pair{SettingsPage::privacy, PageView::privacySection},
                            std::pair{SettingsPage::about, PageView::aboutSection}}) {
    auto content = pageContent(page);
    EXPECT_TRUE(content.inSettingsScroll);
    EXPECT_EQ(content.blocks, (std::vector<PageBlock>{{view, std::nullopt}}));
  }
  // Group titles are looked up when pageContent is called, so switching the language changes them
  // without other steps.
  language("zh");
  // Block 2 of words is the per-app group. Its group is set, so dereferencing the optional is
  // valid here.
  EXPECT_EQ(pageContent(SettingsPage::words).blocks.at(2).group->title, "因 App 而异");
  EXPECT_EQ(pageContent(SettingsPage::memory).blocks.at(2).group->title, "知识");
}

TEST(BackdropSpecTest, SpotsFollowTheWidthAndSitAtTheirFractions) {
  // A 700 by 500 light backdrop. Each expected size and position below is a fixed fraction of the
  // width or the height.
  auto backdrop = backdropSpec(700, 500, false);
  EXPECT_EQ(backdrop.ground, (Rgb{0.96, 0.95, 0.97}));
  // 665 = 0.95 × 700, and the blur is 0.28 of the diameter: 0.28 × 665 = 186.2. EXPECT_NEAR
  // absorbs the binary rounding of that product.
  EXPECT_DOUBLE_EQ(backdrop.circles[0].diameter, 665);
  EXPECT_NEAR(backdrop.circles[0].blurRadius, 186.2, 1e-9);
  // Centres: x = 0.15 × 700 = 105 and y = 0.1 × 500 = 50.
  EXPECT_DOUBLE_EQ(backdrop.circles[0].centreX, 105);
  EXPECT_DOUBLE_EQ(backdrop.circles[0].centreY, 50);
  EXPECT_DOUBLE_EQ(backdrop.circles[1].diameter, 700);
  EXPECT_DOUBLE_EQ(backdrop.circles[1].blurRadius, 196);
  // The second circle: diameter 1.0 × 700, blur 0.28 × 700 = 196, x = 0.95 × 700 = 665, y = 0.38 ×
  // 500 = 190.
  EXPECT_DOUBLE_EQ(backdrop.circles[1].centreX, 665);
  EXPECT_DOUBLE_EQ(backdrop.circles[1].centreY, 190);
  EXPECT_NEAR(backdrop.circles[2].diameter, 770, 1e-9);
  EXPECT_NEAR(backdrop.circles[2].blurRadius, 215.6, 1e-9);
  EXPECT_DOUBLE_EQ(backdrop.circles[2].centreX, 175);
  EXPECT_DOUBLE_EQ(backdrop.circles[2].centreY, 460);
  // All three circles share opacity 0.85.
  for (const auto& c : backdrop.circles) EXPECT_DOUBLE_EQ(c.opacity, 0.85);
  EXPECT_EQ(backdrop.circles[0].colour, (Rgb{1.0, 0.8, 0.7}));
  EXPECT_EQ(backdrop.circles[2].colour, (Rgb{0.74, 0.89, 1.0}));

  // Dark mode changes the ground and all three circle colours. A height of 1000 moves the third
  // centre to 0.92 × 1000 = 920, against 460 at height 500.
  auto dark = backdropSpec(700, 1000, true);
  EXPECT_EQ(dark.ground, (Rgb{0.07, 0.06, 0.10}));
  EXPECT_EQ(dark.circles[0].colour, (Rgb{0.55, 0.25, 0.18}));
  EXPECT_EQ(dark.circles[1].colour, (Rgb{0.30, 0.24, 0.62}));
  EXPECT_EQ(dark.circles[2].colour, (Rgb{0.12, 0.36, 0.55}));
  EXPECT_DOUBLE_EQ(dark.circles[2].centreY, 920);
  // The height moves the centres only.
  EXPECT_DOUBLE_EQ(dark.circles[2].diameter, backdrop.circles[2].diameter);
}

}  // namespace
}  // namespace sayloom
