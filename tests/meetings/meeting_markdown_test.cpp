#include "meetings/MeetingMarkdown.h"

#include <gtest/gtest.h>

namespace sayloom {

void PrintTo(const MeetingMarkdown::Block& b, std::ostream* os) {
  *os << "{kind " << static_cast<int>(b.kind) << " text '" << b.text << "' done " << b.done << " time '" << b.time
      << "' speaker '" << b.speaker.value_or("<none>") << "'}";
}

namespace {

using Block = MeetingMarkdown::Block;

TEST(MeetingMarkdownTest, ReadsEachLineShape) {
  struct Case {
    std::string line;
    std::vector<Block> blocks;
  };
  const std::vector<Case> cases{
      {"", {}},
      {" \n\t\n　\r\n", {}},
      {"# Weekly sync", {Block::title("Weekly sync")}},
      {"## 纪要", {Block::section("纪要")}},
      {"##  two spaces", {Block::section(" two spaces")}},
      {"### deeper", {Block::paragraph("### deeper")}},
      {"- [x] done", {Block::todo("done", true)}},
      {"* [X] done", {Block::todo("done", true)}},
      {"- [ ] **Alice**：Send（周五）", {Block::todo("**Alice**：Send（周五）", false)}},
      {"- [?] odd", {Block::todo("odd", false)}},
      {"- [ ] ", {Block::bullet("[ ]")}},  // trimmed first, so no "] " is left
      {"- [link](http://x)", {Block::bullet("[link](http://x)")}},
      {"- [a] b", {Block::todo("b", false)}},
      {"- [", {Block::bullet("[")}},
      {"- **Who pays?**（未答）", {Block::bullet("**Who pays?**（未答）")}},
      {"   - indented", {Block::bullet("indented")}},
      {"**[01:05] 说话人 A** Hi there", {Block::line("01:05", "说话人 A", "Hi there")}},
      {"**[1:00:00]** no speaker", {Block::line("1:00:00", std::nullopt, "no speaker")}},
      {"**[１２:٣٤]** other digits", {Block::line("１２:٣٤", std::nullopt, "other digits")}},
      {"**[ab:cd] X** text", {Block::paragraph("**[ab:cd] X** text")}},
      {"**[01:05] no closing", {Block::paragraph("**[01:05] no closing")}},
      {"**[]** empty", {Block::paragraph("**[]** empty")}},
      {"2025-06-03 14:30 · 1 分钟", {Block::paragraph("2025-06-03 14:30 · 1 分钟")}},
  };
  for (const auto& c : cases) EXPECT_EQ(MeetingMarkdown::blocks(c.line), c.blocks) << c.line;
}

TEST(MeetingMarkdownTest, SplitsAtEveryLineBreak) {
  // CRLF, U+2028, U+0085, U+2029 and a vertical tab each end a line, giving six blocks with no
  // empty ones between.
  const std::string text = "# T\r\n## S\u2028- b\u0085para\u2029**[00:01]** x\x0b" "y";
  const std::vector<Block> expected{Block::title("T"),     Block::section("S"),
                                    Block::bullet("b"),    Block::paragraph("para"),
                                    Block::line("00:01", std::nullopt, "x"), Block::paragraph("y")};
  EXPECT_EQ(MeetingMarkdown::blocks(text), expected);
}

}  // namespace
}  // namespace sayloom
