/*
 * Implements the enum decoders and the speech error. An STTError fixes its English long text in
 * what_ when it is made. shortText and errorDescription build their text at each call, so the
 * notConfigured short text and the notAllowed long text follow the interface language of that
 * moment.
 */
#include "core/SharedTypes.h"

#include <array>

#include "core/AIConsentTexts.h"
#include "core/TextPicker.h"

namespace sayloom {

STTEngineType decodeSTTEngineType(const nlohmann::json& j) {
  // get<std::string> throws for a value that is not a string. Any other string, including "Cloud"
  // or "", gives apple.
  return j.get<std::string>() == "cloud" ? STTEngineType::cloud : STTEngineType::apple;
}

SendKeyType decodeSendKeyType(const nlohmann::json& j) {
  auto raw = j.get<std::string>();
  // The match against the table is exact; "enter" and "cmdEnter" decode, while "Enter" falls
  // through to the throw.
  if (auto type = fromString<SendKeyType>(raw)) return *type;
  // Thrown as the library's other_error 501, with the offending value attached, so the decoding
  // that called this fails like any other JSON error.
  throw nlohmann::json::other_error::create(
      501, "Cannot initialize SendKeyType from invalid String value " + raw, &j);
}

namespace {

// The English long description; notAllowed's follows the interface language
// only through errorDescription().
std::string englishDescription(STTError::Kind kind, const std::string& message, int statusCode) {
  using Kind = STTError::Kind;
  // Only network and http use a payload; for example, http with status 503 reads "STT server
  // returned HTTP 503.".
  switch (kind) {
    case Kind::network: return "Network error: " + message;
    case Kind::http: return "STT server returned HTTP " + std::to_string(statusCode) + ".";
    case Kind::noInputDevice: return "No audio input device available.";
    case Kind::noAudioCaptured: return "No microphone audio was captured.";
    case Kind::noPermission: return "Microphone or speech recognition permission denied.";
    case Kind::notConfigured: return "STT endpoint or API key is not configured.";
    case Kind::parseFailure: return "Failed to parse STT server response.";
    case Kind::engineUnavailable: return "Speech recognition engine unavailable.";
    case Kind::notAllowed: return "AI is off — Settings › AI › Data sent to AI";
  }
  // Reached only for a value that is none of the listed kinds; it gives an empty text.
  return {};
}

}  // namespace

// what_ is declared last, so it is built after message_ and statusCode_ are set, which it reads.
STTError::STTError(Kind kind, std::string message, int statusCode)
    : kind_(kind),
      message_(std::move(message)),
      statusCode_(statusCode),
      what_(englishDescription(kind_, message_, statusCode_)) {}

STTError STTError::network(std::string message) { return STTError(Kind::network, std::move(message)); }
// The message stays empty; the status code is the only payload.
STTError STTError::http(int statusCode) { return STTError(Kind::http, {}, statusCode); }

std::string STTError::shortText() const {
  switch (kind_) {
    case Kind::network: return "Network error";
    case Kind::http: return "STT server: HTTP " + std::to_string(statusCode_);
    case Kind::noInputDevice: return "Microphone unavailable";
    case Kind::noAudioCaptured: return "No microphone audio";
    case Kind::noPermission: return "Microphone permission denied";
    // L reads the interface language at each call, so this text can change between two calls on
    // the same error.
    case Kind::notConfigured: return L("Speech service not set up", "识别服务还没设好");
    case Kind::parseFailure: return "STT response parse failed";
    case Kind::engineUnavailable: return "Speech engine unavailable";
    case Kind::notAllowed: return "AI is off";
  }
  return {};
}

std::string STTError::errorDescription() const {
  // Asks AIConsent at each call, while what() keeps the English text fixed at construction.
  if (kind_ == Kind::notAllowed) return AIConsent::aiOffMessage();
  return what_;
}

bool operator==(const STTError& a, const STTError& b) {
  if (a.kind_ != b.kind_) return false;
  // network compares only messages and http only status codes; an error of any other kind equals
  // every error of the same kind.
  if (a.kind_ == STTError::Kind::network) return a.message_ == b.message_;
  if (a.kind_ == STTError::Kind::http) return a.statusCode_ == b.statusCode_;
  return true;
}

// A pure virtual destructor still needs a body, because every derived destructor calls it.
STTEngine::~STTEngine() = default;

}  // namespace sayloom
