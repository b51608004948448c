/*
 * Turns the panel model into a drawable description. The pill is chosen first. An error or a
 * notice shows its text in a one-line capsule. Otherwise the recording state gets wrapping partial
 * text, with glow and microphone sizes driven by the audio level.
 */
#include "session/FloatingContent.h"

#include <cstdint>

namespace sayloom {
namespace {

bool present(const std::optional<std::string>& text) { return text && !text->empty(); }

}  // namespace

FloatingContent::Pill FloatingContent::pillFor(const FloatingPanelModel& model) {
  // An error wins over a notice, which wins over recording.
  if (present(model.errorText())) return Pill::error;
  if (present(model.toastText())) return Pill::notice;
  return Pill::recording;
}

std::string FloatingContent::audioLevelValue(float level) {
  // In single precision, as the level is kept: 0.57 gives 57, not 56.
  float percent = level * 100.0f;
  // The cast truncates towards zero: a level of 0.999 reads as 99 percent.
  return "Audio level " + std::to_string(static_cast<std::int64_t>(percent)) + " percent";
}

FloatingContent FloatingContent::of(const FloatingPanelModel& model) {
  FloatingContent c;
  c.pill = pillFor(model);
  switch (c.pill) {
    case Pill::error:
      c.text = *model.errorText();
      c.capsule = true;
      c.capsuleAlpha = errorCapsuleOpacity;
      c.accessibleLabel = "Sayloom error";
      c.accessibleValue = c.text;
      return c;
    case Pill::notice:
      c.text = *model.toastText();
      c.capsule = true;
      c.capsuleAlpha = capsuleOpacity;
      c.accessibleLabel = "Sayloom notification";
      c.accessibleValue = c.text;
      return c;
    case Pill::recording:
      break;
  }
  double level = model.audioLevel();
  c.text = model.partialText().value_or("");
  c.oneLine = false;
  // With no partial text, the recording badge stands alone with a fully transparent capsule.
  c.capsule = !c.text.empty();
  c.capsuleAlpha = c.capsule ? capsuleOpacity : 0;
  c.spinner = model.isRefining();
  c.glow = !model.isRefining();
  // At level 0.5, the glow opacity is 0.275, the glow scale 1.3 and the microphone scale 1.075.
  c.glowOpacity = glowOpacityFor(level);
  c.glowScale = glowScaleFor(level);
  c.micScale = micScaleFor(level);
  if (model.isRefining()) {
    // While refining, no level value is announced, because the spinner replaces the microphone.
    c.accessibleLabel = "Sayloom refining";
  } else {
    c.accessibleLabel = "Sayloom recording";
    c.accessibleValue = audioLevelValue(model.audioLevel());
  }
  return c;
}

}  // namespace sayloom
