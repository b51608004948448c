/*
 * Table tests for the transcript text helpers. containsCJK detects characters in the ranges the
 * rows mark, spacedPiece decides whether a piece needs a leading space after the text before it,
 * and joinTranscriptPieces joins a list of pieces.
 */
#include "audio/TranscriptPieces.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sayloom {
namespace {

TEST(TranscriptPiecesTest, ContainsCJK) {
  struct Row {
    const char* text;
    bool cjk;
  };
  // Han, kana, full-width punctuation and full-width forms count. Hangul, accented Latin, the em
  // dash, extension B and a row of raw bytes do not.
  const Row rows[] = {
      {"", false},          {"hello", false},      {"中", true},          {"abc语音", true},
      {"、", true},         {"ひらがな", true},    {"カタカナ", true},    {"㐀", true},  // extension A
      {"，", true},         {"Ａ", true},          {"한국어", false},     {"é", false},
      {"\xFF\xFE", false},  {"\u2014", false},     {"\U00020000", false},  // extension B is outside the ranges
  };
  for (const auto& row : rows) EXPECT_EQ(containsCJK(row.text), row.cjk) << row.text;
}

TEST(TranscriptPiecesTest, SpacedPiece) {
  struct Row {
    const char* before;
    const char* piece;
    const char* result;
  };
  // A space is added only between two non-empty texts when neither side already has whitespace,
  // the piece does not start with punctuation or a closing quote, and neither side touches CJK;
  // opening brackets, opening quotes, letters and digits get one.
  const Row rows[] = {
      {"", "hello", "hello"},
      {"hello", "", ""},
      {"hello", "world", " world"},
      {"hello", ", world", ", world"},
      {"hello", ". Next", ". Next"},
      {"hello", "!", "!"},
      {"hello", "-dash", "-dash"},  // a dash is punctuation too
      {"said", "(quietly)", " (quietly)"},
      {"said", "[x]", " [x]"},
      {"said", "{x}", " {x}"},
      {"said", "\"hi\"", " \"hi\""},
      {"said", "\u201Chi\u201D", " \u201Chi\u201D"},
      {"said", "\u2018hi\u2019", " \u2018hi\u2019"},
      {"said", "\u2019s", "\u2019s"},  // a closing quote is not an opening mark
      {"hello", "世界", "世界"},
      {"你好", "world", "world"},
      {"你好。", "world", "world"},  // a full-width full stop is CJK punctuation
      {"hello ", "world", "world"},
      {"hello\n", "world", "world"},
      {"hello", " world", " world"},
      {"hello", "\tworld", "\tworld"},
      {"e\u0301", "x", " x"},  // the last character is a whole grapheme
      {"100", "%", "%"},
      {"one", "2", " 2"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.before) + "|" + row.piece);
    EXPECT_EQ(spacedPiece(row.piece, row.before), row.result);
  }
}

TEST(TranscriptPiecesTest, JoinTranscriptPieces) {
  EXPECT_EQ(joinTranscriptPieces({}), "");
  EXPECT_EQ(joinTranscriptPieces({"", "", ""}), "");
  EXPECT_EQ(joinTranscriptPieces({"", "Hello"}), "Hello");
  // Spaces come only before world and (later). The full stop, both CJK pieces and then follow
  // without one, and the empty pieces add nothing.
  EXPECT_EQ(joinTranscriptPieces({"Hello", "world", ".", "我们", "开会", "then", "(later)", ""}),
            "Hello world.我们开会then (later)");
}

}  // namespace
}  // namespace sayloom
