// The in-memory clipboard, layouts and modifier keys stand in for the desktop
// in the session's tests, so their own rules must hold.
#include <gtest/gtest.h>

#include "support/platform/FakeInputSources.h"
#include "support/platform/FakeKeySynth.h"
#include "support/platform/FakeModifierState.h"
#include "support/platform/FakePasteboard.h"

namespace sayloom {
namespace {

// The change count rises once for clearContents and once for a non-empty writeItems. An empty item
// list leaves it unchanged, so a caller comparing counts sees only real writes.
TEST(FakePasteboard, EveryWriteByAnyoneMovesTheChangeCount) {
  FakePasteboard board;
  const auto start = board.changeCount();

  board.clearContents();
  EXPECT_EQ(board.changeCount(), start + 1);
  board.writeItems({});  // writes nothing
  EXPECT_EQ(board.changeCount(), start + 1);

  // This is one item with two types. string() returns the plain-text entry, and hasType finds the
  // transient marker even though its value is empty.
  board.writeItems({{{Pasteboard::plainTextType, "one"}, {Pasteboard::transientType, ""}}});
  EXPECT_EQ(board.changeCount(), start + 2);
  EXPECT_EQ(board.string(), "one");
  EXPECT_TRUE(board.hasType(Pasteboard::transientType));

  // The first value is built with an explicit length of 5, so its embedded NUL byte is kept. The
  // size check below shows that values are stored as raw bytes. simulateCopy costs two counts, one
  // for its clear and one for its write, which moves the count from start + 2 to start + 4.
  board.simulateCopy({{{"image/png", std::string("\x89PNG\0", 5)}}, {{Pasteboard::plainTextType, "two"}}});
  EXPECT_EQ(board.changeCount(), start + 4);  // a clear and a write
  ASSERT_EQ(board.items().size(), 2u);
  EXPECT_EQ(board.items()[0][0].second.size(), 5u);
  EXPECT_EQ(board.string(), "two");
  // simulateCopy cleared the board first, so the transient marker from the earlier write is gone.
  EXPECT_FALSE(board.hasType(Pasteboard::transientType));
}

TEST(FakeKeySynth, RecordsPostsAndRefusesWhenBroken) {
  FakeKeySynth keys;
  std::vector<PostedKey> seen;
  // The callback fires only for posts that succeed, so seen must match posted().
  keys.setOnPost([&](const PostedKey& key) { seen.push_back(key); });

  EXPECT_TRUE(keys.post(KeySynth::keyV, true, KeySynth::commandFlag));
  keys.setPostingWorks(false);
  // With posting turned off, post returns false and neither records the key nor calls the
  // callback. Both lists therefore hold only the first press.
  EXPECT_FALSE(keys.post(KeySynth::keyV, false, KeySynth::commandFlag));

  const std::vector<PostedKey> expected{{KeySynth::keyV, true, KeySynth::commandFlag}};
  EXPECT_EQ(keys.posted(), expected);
  EXPECT_EQ(seen, expected);
}

TEST(FakeInputSources, ListsEnabledAsciiSourcesInOrderAndSelectsListedOnes) {
  FakeInputSources sources;
  // Each entry is an identifier, an optional ASCII-capable flag and an enabled flag. The last
  // argument, "ru", is the current source.
  sources.setSources({{"ru", false, true},
                      {"us", true, true},
                      {"missing-property", std::nullopt, true},
                      {"de-disabled", true, false},
                      {"fr", true, true}},
                     "ru");

  std::vector<std::string> ascii;
  // enabledASCIICapable keeps the setSources order. It drops entries that are not ASCII-capable,
  // entries whose property is nullopt, and disabled entries.
  for (const auto& source : sources.enabledASCIICapable()) ascii.push_back(source.identifier);
  EXPECT_EQ(ascii, (std::vector<std::string>{"us", "fr"}));

  EXPECT_TRUE(sources.select({"fr", true, true}));
  EXPECT_EQ(sources.current()->identifier, "fr");
  // select succeeds only for an enabled source that is in the list. A refused select leaves
  // current() where it was.
  EXPECT_FALSE(sources.select({"de-disabled", true, false}));
  EXPECT_FALSE(sources.select({"unknown", true, true}));
  EXPECT_EQ(sources.current()->identifier, "fr");

  sources.setSelectWorks(false);
  EXPECT_FALSE(sources.select({"us", true, true}));
  EXPECT_EQ(sources.current()->identifier, "fr");
  // selections() logs every attempt in call order, including ones that were refused or failed.
  EXPECT_EQ(sources.selections(), (std::vector<std::string>{"fr", "de-disabled", "unknown", "us"}));

  sources.setSources({}, std::nullopt);
  // An empty list with no current source makes current() nullopt.
  EXPECT_EQ(sources.current(), std::nullopt);
}

TEST(FakeModifierState, ReleasesHeldKeysAfterTheGivenReads) {
  FakeModifierState modifiers;
  // releaseAfter reports the given flags for the next two reads, then reports 0. reads() counts
  // every call, which gives 3 here.
  modifiers.releaseAfter(KeySynth::optionFlag | KeySynth::controlFlag, 2);
  EXPECT_EQ(modifiers.currentFlags(), KeySynth::optionFlag | KeySynth::controlFlag);
  EXPECT_EQ(modifiers.currentFlags(), KeySynth::optionFlag | KeySynth::controlFlag);
  EXPECT_EQ(modifiers.currentFlags(), 0u);
  EXPECT_EQ(modifiers.reads(), 3);

  modifiers.set(KeySynth::shiftFlag);
  // A value from set has no read limit, so it is still reported on the second read.
  EXPECT_EQ(modifiers.currentFlags(), KeySynth::shiftFlag);
  EXPECT_EQ(modifiers.currentFlags(), KeySynth::shiftFlag);
}

}  // namespace
}  // namespace sayloom
