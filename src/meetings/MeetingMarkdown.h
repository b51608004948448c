#pragma once
// Cuts a note's Markdown (or a knowledge page) into display blocks: exactly
// the line shapes the note writer makes; anything else is a paragraph.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sayloom {

struct MeetingMarkdown {
  struct Block {
    enum class Kind { title, section, bullet, todo, paragraph, line };
    Kind kind = Kind::paragraph;
    std::string text;
    bool done = false;                   // todo only
    std::string time;                    // line only
    std::optional<std::string> speaker;  // line only

    static Block title(std::string t) { return of(Kind::title, std::move(t)); }
    static Block section(std::string t) { return of(Kind::section, std::move(t)); }
    static Block bullet(std::string t) { return of(Kind::bullet, std::move(t)); }
    static Block paragraph(std::string t) { return of(Kind::paragraph, std::move(t)); }
    static Block todo(std::string t, bool done) {
      Block b = of(Kind::todo, std::move(t));
      b.done = done;
      return b;
    }
    static Block line(std::string time, std::optional<std::string> speaker, std::string text) {
      Block b = of(Kind::line, std::move(text));
      b.time = std::move(time);
      b.speaker = std::move(speaker);
      return b;
    }
    static Block of(Kind kind, std::string text) {
      Block b;
      b.kind = kind;
      b.text = std::move(text);
      return b;
    }
    bool operator==(const Block&) const = default;
  };

  static std::vector<Block> blocks(std::string_view markdown);
};

}  // namespace sayloom
