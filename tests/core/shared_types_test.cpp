/*
 * Tests the shared value types: string and JSON coding of STTEngineType and SendKeyType, the
 * StoppedRecording record, STTError texts, equality and throwing, and the STTEngine interface.
 * STTError texts read the interfaceLanguage default each time they are asked for, so tests set it
 * inside a temporary home; with it absent or anything other than exactly en, the Chinese texts
 * come back. STTEngineType decoding falls back to apple on unknown words, while SendKeyType
 * decoding throws.
 */
#include "core/SharedTypes.h"

#include <gtest/gtest.h>

#include <map>

#include "core/AIConsentTexts.h"
#include "platform/store/Defaults.h"
#include "support/TempHome.h"

namespace sayloom {
namespace {

using nlohmann::json;

// fromString matches the raw words case-sensitively and returns nullopt otherwise; allCases yields
// apple then cloud, and JSON encoding writes the raw word as a string.
TEST(STTEngineTypeCoding, RawValuesAndCases) {
  EXPECT_EQ(toString(STTEngineType::apple), "apple");
  EXPECT_EQ(toString(STTEngineType::cloud), "cloud");
  EXPECT_EQ(fromString<STTEngineType>("cloud"), STTEngineType::cloud);
  EXPECT_EQ(fromString<STTEngineType>("Cloud"), std::nullopt);
  auto cases = allCases<STTEngineType>();
  EXPECT_EQ(std::vector(cases.begin(), cases.end()), (std::vector{STTEngineType::apple, STTEngineType::cloud}));
  EXPECT_EQ(json(STTEngineType::cloud).dump(), "\"cloud\"");
  EXPECT_EQ(json(STTEngineType::apple).dump(), "\"apple\"");
}

// Any JSON string other than exactly cloud decodes to apple, including a wrong case and the empty
// string; only values that are not strings throw.
TEST(STTEngineTypeCoding, DecodingIsLenientAboutTheWord) {
  const std::pair<const char*, STTEngineType> rows[] = {
      {"\"cloud\"", STTEngineType::cloud}, {"\"apple\"", STTEngineType::apple}, {"\"Cloud\"", STTEngineType::apple},
      {"\"server\"", STTEngineType::apple}, {"\"\"", STTEngineType::apple},
  };
  for (const auto& [text, want] : rows) EXPECT_EQ(json::parse(text).get<STTEngineType>(), want) << text;
  for (const char* text : {"1", "null", "true", "[\"cloud\"]"})
    EXPECT_THROW(json::parse(text).get<STTEngineType>(), json::exception) << text;
}

TEST(SendKeyTypeCoding, RawValuesAndCases) {
  EXPECT_EQ(toString(SendKeyType::enter), "enter");
  EXPECT_EQ(toString(SendKeyType::cmdEnter), "cmdEnter");
  EXPECT_EQ(fromString<SendKeyType>("cmdEnter"), SendKeyType::cmdEnter);
  EXPECT_EQ(fromString<SendKeyType>("Enter"), std::nullopt);
  auto cases = allCases<SendKeyType>();
  EXPECT_EQ(std::vector(cases.begin(), cases.end()), (std::vector{SendKeyType::enter, SendKeyType::cmdEnter}));
  EXPECT_EQ(json(SendKeyType::cmdEnter).dump(), "\"cmdEnter\"");
}

// Unlike STTEngineType, every string other than the two exact words throws.
TEST(SendKeyTypeCoding, DecodingAcceptsOnlyTheTwoWords) {
  EXPECT_EQ(json::parse("\"enter\"").get<SendKeyType>(), SendKeyType::enter);
  EXPECT_EQ(json::parse("\"cmdEnter\"").get<SendKeyType>(), SendKeyType::cmdEnter);
  for (const char* text : {"\"Enter\"", "\"cmdenter\"", "\"\"", "\"return\"", "1", "null"})
    EXPECT_THROW(json::parse(text).get<SendKeyType>(), json::exception) << text;
}

// One bad value throws for the whole map rather than dropping that entry.
TEST(SendKeyTypeCoding, ABadValueFailsTheEnclosingRecord) {
  auto good = json::parse(R"({"slack": "enter", "mail": "cmdEnter"})");
  auto keys = good.get<std::map<std::string, SendKeyType>>();
  EXPECT_EQ(keys.at("mail"), SendKeyType::cmdEnter);
  auto bad = json::parse(R"({"slack": "enter", "mail": "Enter"})");
  EXPECT_THROW((bad.get<std::map<std::string, SendKeyType>>()), json::exception);
}

TEST(StoppedRecordingValue, HoldsItsFields) {
  // Aggregate order is pcm, language, hasVoice, keep.
  StoppedRecording recording{Bytes{1, 0, 2, 0}, "mixed", true, false};
  EXPECT_EQ(recording.pcm.size(), 4u);
  EXPECT_EQ(recording.language, "mixed");
  EXPECT_TRUE(recording.hasVoice);
  EXPECT_FALSE(recording.keep);
}

// Texts that do not depend on the interface language.
TEST(STTErrorTexts, FixedTexts) {
  struct Row {
    STTError error;
    const char* shortText;
    const char* description;
  };
  // The network payload follows a colon and space even when empty, and the HTTP code is printed as
  // given, five digits included.
  const Row rows[] = {
      {STTError::network("timed out"), "Network error", "Network error: timed out"},
      {STTError::network(""), "Network error", "Network error: "},
      {STTError::http(404), "STT server: HTTP 404", "STT server returned HTTP 404."},
      {STTError::http(12345), "STT server: HTTP 12345", "STT server returned HTTP 12345."},
      {STTError::noInputDevice(), "Microphone unavailable", "No audio input device available."},
      {STTError::noAudioCaptured(), "No microphone audio", "No microphone audio was captured."},
      {STTError::noPermission(), "Microphone permission denied",
       "Microphone or speech recognition permission denied."},
      {STTError::parseFailure(), "STT response parse failed", "Failed to parse STT server response."},
      {STTError::engineUnavailable(), "Speech engine unavailable", "Speech recognition engine unavailable."},
  };
  // Each pass sets the language in a fresh temporary home; the texts match in both, and what()
  // returns the same text as errorDescription.
  for (const auto& language : {"en", "zh"}) {
    test::TempHome home;
    Defaults::standard().setString("interfaceLanguage", language);
    for (const auto& row : rows) {
      EXPECT_EQ(row.error.shortText(), row.shortText) << language;
      EXPECT_EQ(row.error.errorDescription(), row.description) << language;
      EXPECT_STREQ(row.error.what(), row.description);
    }
  }
}

TEST(STTErrorTexts, LanguageDependentTexts) {
  struct Row {
    std::optional<std::string> language;
    const char* notConfiguredShort;
    const char* notAllowedDescription;
  };
  // Only the exact word en selects English: absent, zh and uppercase EN all give Chinese.
  // notConfigured's description stays English, notAllowed's short text is fixed, and its
  // description equals AIConsent::aiOffMessage.
  const Row rows[] = {
      {"en", "Speech service not set up", "AI is off — Settings › AI › Data sent to AI"},
      {std::nullopt, "识别服务还没设好", "AI 已关闭：设置 › AI › 发送给 AI 的数据"},
      {"zh", "识别服务还没设好", "AI 已关闭：设置 › AI › 发送给 AI 的数据"},
      {"EN", "识别服务还没设好", "AI 已关闭：设置 › AI › 发送给 AI 的数据"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.language.value_or("(absent)"));
    test::TempHome home;
    if (row.language) Defaults::standard().setString("interfaceLanguage", *row.language);
    EXPECT_EQ(STTError::notConfigured().shortText(), row.notConfiguredShort);
    EXPECT_EQ(STTError::notConfigured().errorDescription(), "STT endpoint or API key is not configured.");
    EXPECT_EQ(STTError::notAllowed().shortText(), "AI is off");
    EXPECT_EQ(STTError::notAllowed().errorDescription(), row.notAllowedDescription);
    EXPECT_EQ(AIConsent::aiOffMessage(), row.notAllowedDescription);
  }
}

// An error made with no language set switches to English once the default changes, so its text is
// not fixed when it is made.
TEST(STTErrorTexts, TextsFollowTheLanguageAtTheMomentOfAsking) {
  test::TempHome home;
  STTError error = STTError::notConfigured();
  EXPECT_EQ(error.shortText(), "识别服务还没设好");
  Defaults::standard().setString("interfaceLanguage", "en");
  EXPECT_EQ(error.shortText(), "Speech service not set up");
}

// Equal means same case and same payload; different cases are unequal whatever their payloads, and
// each row is compared in both directions.
TEST(STTErrorEquality, SameCaseAndPayload) {
  struct Row {
    STTError a, b;
    bool equal;
  };
  const Row rows[] = {
      {STTError::network("a"), STTError::network("a"), true},
      {STTError::network("a"), STTError::network("b"), false},
      {STTError::http(500), STTError::http(500), true},
      {STTError::http(500), STTError::http(502), false},
      {STTError::noPermission(), STTError::noPermission(), true},
      {STTError::noPermission(), STTError::noInputDevice(), false},
      {STTError::network(""), STTError::parseFailure(), false},
      {STTError::notAllowed(), STTError::notConfigured(), false},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(row.a == row.b, row.equal) << row.a.what() << " vs " << row.b.what();
    EXPECT_EQ(row.b == row.a, row.equal);
  }
}

// STTError can be thrown and caught as itself, keeping kind and statusCode, or as std::exception,
// where what gives the description.
TEST(STTErrorThrowing, CaughtAsItselfOrAsStdException) {
  try {
    throw STTError::http(503);
  } catch (const STTError& error) {
    EXPECT_EQ(error.kind(), STTError::Kind::http);
    EXPECT_EQ(error.statusCode(), 503);
  }
  try {
    throw STTError::network("reset");
  } catch (const std::exception& error) {
    EXPECT_STREQ(error.what(), "Network error: reset");
  }
}

class Engine : public STTEngine {};

TEST(STTEngineInterface, HoldsAnEngineThroughTheInterface) {
  std::shared_ptr<STTEngine> current = std::make_shared<Engine>();
  EXPECT_NE(dynamic_cast<Engine*>(current.get()), nullptr);
  // STTEngine itself is abstract, yet the empty Engine subclass can be made and held through a
  // shared pointer to the interface.
  static_assert(std::is_abstract_v<STTEngine>);
}

}  // namespace
}  // namespace sayloom
