// What the panel draws follows from the model alone: an error beats a notice
// beats the recording badge (empty texts count as absent), the level drives
// the glow and the microphone, and assistive technologies hear the pill's
// name and the level as a truncated percentage.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "session/FloatingContent.h"

namespace sayloom {
namespace {

using Pill = FloatingContent::Pill;

// Each row builds a fresh model, sets all three texts and checks the chosen pill. The order is
// error, then notice, then recording, and an empty string loses just as none does. So {"",
// "Copied", "hello"} skips the empty error and shows the notice "Copied" over the partial text.
TEST(FloatingContent, PillChoiceTable) {
  struct Case {
    std::optional<std::string> error, toast, partial;
    Pill pill;
    std::string text;
    bool capsule;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, std::nullopt, Pill::recording, "", false},  // the badge alone
      {std::nullopt, std::nullopt, "", Pill::recording, "", false},
      {std::nullopt, std::nullopt, "hello", Pill::recording, "hello", true},
      {"", "Copied", "hello", Pill::notice, "Copied", true},  // an empty error counts as absent
      {std::nullopt, "", "hello", Pill::recording, "hello", true},
      {"Network error", "Copied", "hello", Pill::error, "Network error", true},
  };
  for (const auto& c : cases) {
    FloatingPanelModel model;
    model.setErrorText(c.error);
    model.setToastText(c.toast);
    model.setPartialText(c.partial);
    FloatingContent content = FloatingContent::of(model);
    // The trace names the expected text, so a failing row can be found in the table.
    SCOPED_TRACE(c.text);
    EXPECT_EQ(content.pill, c.pill);
    EXPECT_EQ(content.text, c.text);
    EXPECT_EQ(content.capsule, c.capsule);
    // oneLine is not a table column. It is derived from the pill, so the test asserts that a
    // single line is used exactly when the pill is not the recording badge.
    EXPECT_EQ(content.oneLine, c.pill != Pill::recording);
  }
}

// A level of 0.9 is set, yet the notice has no glow. Only the recording pill's glow follows the
// level. The notice capsule has alpha 0.55.
TEST(FloatingContent, PillsNameThemselvesAndErrorsSitOnADarkerCapsule) {
  FloatingPanelModel model;
  model.setAudioLevel(0.9f);
  model.setToastText("Copied");
  FloatingContent notice = FloatingContent::of(model);
  EXPECT_EQ(notice.accessibleLabel, "Sayloom notification");
  EXPECT_EQ(notice.accessibleValue, "Copied");
  EXPECT_DOUBLE_EQ(notice.capsuleAlpha, 0.55);
  EXPECT_FALSE(notice.glow);

  // The error is set on top of the still-present toast and takes over the pill, with a darker
  // alpha of 0.70.
  model.setErrorText("Recording failed");
  FloatingContent error = FloatingContent::of(model);
  EXPECT_EQ(error.accessibleLabel, "Sayloom error");
  EXPECT_EQ(error.accessibleValue, "Recording failed");
  EXPECT_DOUBLE_EQ(error.capsuleAlpha, 0.70);
}

// With a level of 0 from the default model, the glow sits at its floor values: opacity 0.15 and
// scale 1.
TEST(FloatingContent, LevelDrivesGlowMicrophoneAndValue) {
  FloatingPanelModel model;
  FloatingContent quiet = FloatingContent::of(model);
  EXPECT_EQ(quiet.accessibleLabel, "Sayloom recording");
  EXPECT_EQ(quiet.accessibleValue, "Audio level 0 percent");
  EXPECT_DOUBLE_EQ(quiet.glowOpacity, 0.15);
  EXPECT_DOUBLE_EQ(quiet.glowScale, 1);
  EXPECT_TRUE(quiet.glow);
  EXPECT_FALSE(quiet.spinner);

  // The expected numbers fit straight lines in the level: 0.15 + 0.25 × 0.57 = 0.2925, 1 + 0.6 ×
  // 0.57 = 1.342 and 1 + 0.15 × 0.57 = 1.0855.
  model.setAudioLevel(0.57f);
  FloatingContent loud = FloatingContent::of(model);
  EXPECT_EQ(loud.accessibleValue, "Audio level 57 percent");
  EXPECT_NEAR(loud.glowOpacity, 0.2925, 1e-6);
  EXPECT_NEAR(loud.glowScale, 1.342, 1e-6);
  EXPECT_NEAR(loud.micScale, 1.0855, 1e-6);

  // Truncated towards zero, in the level's own precision.
  const std::pair<float, const char*> values[] = {
      {1.0f, "Audio level 100 percent"}, {0.999f, "Audio level 99 percent"}, {0.29f, "Audio level 29 percent"},
      {0.005f, "Audio level 0 percent"}};
  // 0.999 gives 99.9 and shows 99, not 100. 0.29f lies just below 0.29, so its product with 100 in
  // double precision would truncate to 28. The expected 29 holds only when that product is taken
  // in float.
  for (auto [level, text] : values) EXPECT_EQ(FloatingContent::audioLevelValue(level), text) << level;
}

// Refining keeps the recording pill but swaps the glow for a spinner and empties the spoken value.
// The partial text still shows on a capsule.
TEST(FloatingContent, RefiningShowsASpinnerAndItsText) {
  FloatingPanelModel model;
  model.setAudioLevel(0.4f);
  model.setRefining(true);
  model.setPartialText("Finishing…");
  FloatingContent c = FloatingContent::of(model);
  EXPECT_EQ(c.pill, Pill::recording);
  EXPECT_TRUE(c.spinner);
  EXPECT_FALSE(c.glow);
  EXPECT_EQ(c.accessibleLabel, "Sayloom refining");
  EXPECT_EQ(c.accessibleValue, "");
  EXPECT_EQ(c.text, "Finishing…");
  EXPECT_TRUE(c.capsule);
}

}  // namespace
}  // namespace sayloom
