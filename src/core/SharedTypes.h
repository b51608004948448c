#pragma once
// Small value types shared by the settings, the per-application profiles and
// the speech side: the recognizer choice, the send key, a stopped recording,
// the speech error and the engine interface.
#include <exception>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "platform/text/Bytes.h"
#include "platform/text/EnumStrings.h"

namespace sayloom {

// Which recognizer turns a recording into text.
enum class STTEngineType { apple, cloud };

template <>
struct EnumStrings<STTEngineType> {
  static constexpr std::array<std::pair<STTEngineType, std::string_view>, 2> table{{
      {STTEngineType::apple, "apple"},
      {STTEngineType::cloud, "cloud"},
  }};
};

// Stored values decode leniently: exactly "cloud" is cloud, any other string
// is apple. Only a JSON value that is not a string fails (type_error).
STTEngineType decodeSTTEngineType(const nlohmann::json& j);

// Which key auto-send presses after a paste.
enum class SendKeyType { enter, cmdEnter };

template <>
struct EnumStrings<SendKeyType> {
  static constexpr std::array<std::pair<SendKeyType, std::string_view>, 2> table{{
      {SendKeyType::enter, "enter"},
      {SendKeyType::cmdEnter, "cmdEnter"},
  }};
};

// Only "enter" and "cmdEnter" decode; anything else throws, so the record
// that holds it fails to decode as a whole.
SendKeyType decodeSendKeyType(const nlohmann::json& j);

// Both are stored as their raw value in a single JSON string. Templates so
// that they win over the library's integer encoding of enumerations for every
// JSON flavour.
template <class BasicJsonType>
void to_json(BasicJsonType& j, const STTEngineType& value) {
  j = std::string(toString(value));
}
template <class BasicJsonType>
void from_json(const BasicJsonType& j, STTEngineType& value) {
  value = decodeSTTEngineType(nlohmann::json(j));
}
template <class BasicJsonType>
void to_json(BasicJsonType& j, const SendKeyType& value) {
  j = std::string(toString(value));
}
template <class BasicJsonType>
void from_json(const BasicJsonType& j, SendKeyType& value) {
  value = decodeSendKeyType(nlohmann::json(j));
}

// What the dictation engine hands back when a recording stops.
struct StoppedRecording {
  Bytes pcm;             // 16 kHz mono signed 16-bit little-endian
  std::string language;  // the recognition language code the engine was started with
  bool hasVoice = false; // a recording without voice is never sent to a service
  bool keep = false;     // goes into the recording archive
};

// The error of microphone capture, system audio capture and every step of
// speech recognition. Texts are English except the short text of
// notConfigured and the long text of notAllowed, which follow the interface
// language at the moment they are asked for.
class STTError : public std::exception {
 public:
  enum class Kind {
    network,
    http,
    noInputDevice,
    noAudioCaptured,
    noPermission,
    notConfigured,
    parseFailure,
    engineUnavailable,
    notAllowed,
  };

  static STTError network(std::string message);
  static STTError http(int statusCode);
  static STTError noInputDevice() { return STTError(Kind::noInputDevice); }
  static STTError noAudioCaptured() { return STTError(Kind::noAudioCaptured); }
  static STTError noPermission() { return STTError(Kind::noPermission); }
  static STTError notConfigured() { return STTError(Kind::notConfigured); }
  static STTError parseFailure() { return STTError(Kind::parseFailure); }
  static STTError engineUnavailable() { return STTError(Kind::engineUnavailable); }
  static STTError notAllowed() { return STTError(Kind::notAllowed); }

  Kind kind() const { return kind_; }
  // The payload of network (empty otherwise).
  const std::string& message() const { return message_; }
  // The payload of http (0 otherwise).
  int statusCode() const { return statusCode_; }

  // The short status text for the floating panel and the menu bar.
  std::string shortText() const;
  // The long description, for logs.
  std::string errorDescription() const;
  // The long description in English, fixed when the error was made.
  const char* what() const noexcept override { return what_.c_str(); }

  // Same case and, for network and http, the same payload.
  friend bool operator==(const STTError& a, const STTError& b);

 private:
  explicit STTError(Kind kind, std::string message = {}, int statusCode = 0);

  Kind kind_;
  std::string message_;
  int statusCode_;
  std::string what_;
};

// The interface behind which the dictation controller keeps its current
// speech engine. The dictation engine is its only implementation, and nothing
// calls through it, so it adds no members of its own.
class STTEngine {
 public:
  virtual ~STTEngine() = 0;

 protected:
  STTEngine() = default;
  STTEngine(const STTEngine&) = default;
  STTEngine& operator=(const STTEngine&) = default;
};

}  // namespace sayloom
