#pragma once
// The wire format between the program and a speech-to-text server: a
// recording encoded for upload, the HTTP request for an OpenAI-compatible
// server (multipart form) or a Cloudflare Workers AI Whisper address (JSON
// with base64 audio), and the readers of the server's JSON reply.
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "audio/TranscriptLine.h"
#include "platform/text/Bytes.h"
#include "platform/net/Http.h"

namespace sayloom {

class TranscriptionRequest {
 public:
  TranscriptionRequest() = delete;

  // An encoded recording ready for upload.
  struct Audio {
    Bytes data;                 // the whole file: AAC in MPEG-4, or WAV
    std::string fileExtension;  // "m4a" or "wav" for recordings; a user's file keeps its own
    double seconds = 0;         // 0 when unknown
    bool operator==(const Audio&) const = default;
  };

  // Capture format of every producer: 16 kHz, mono, signed 16-bit little-endian.
  static constexpr int kSampleRate = 16'000;
  static constexpr int kBytesPerSecond = 32'000;
  static constexpr int kAacBitRate = 24'000;

  // AAC in .m4a, encoded in memory; WAV when anything about the AAC path
  // fails. Never fails.
  static Audio audio(std::span<const std::uint8_t> pcm);
  // The upload of `pcm` when its AAC file was already made (by a live
  // encoder): that file when there is one, else the WAV as above.
  static Audio audio(std::span<const std::uint8_t> pcm, std::optional<Bytes> aac);
  // The PCM behind a 44-byte WAV header.
  static Bytes wav(std::span<const std::uint8_t> pcm);

  // The request for the address `endpoint`: JSON for a Cloudflare Whisper
  // address, multipart otherwise. Never fails.
  static HttpRequest make(std::string_view endpoint, const std::string& key, const Audio& audio,
                          const std::optional<std::string>& language, const std::string& model,
                          const std::string& prompt, bool disableVAD, double timeout);
  // Appends one text field of a multipart form.
  static void appendField(std::string_view name, std::string_view value, std::string_view boundary, Bytes& body);
  // MIME type of an upload by its exact (case-sensitive) extension.
  static std::string contentType(std::string_view fileExtension);
  // Whether an extension may stand in a file name and a multipart header:
  // 1 to 8 of a-z and 0-9.
  static bool isSafeFileExtension(std::string_view fileExtension);
  // Hosts of the public speech APIs that reject the extra decoding fields.
  static const std::set<std::string>& publicVendorHosts();

  // The transcript in a 200 reply; nullopt when the reply has none.
  static std::optional<std::string> text(std::span<const std::uint8_t> reply, std::string_view endpoint,
                                         std::string_view language);
  // The reply's timed segments shifted by `offset` seconds; nullopt when the
  // reply has no "segments" array of objects.
  static std::optional<std::vector<TranscriptLine>> segments(std::span<const std::uint8_t> reply, double offset);
  // One segment as a line; nullopt when it lacks text, start or end.
  static std::optional<TranscriptLine> line(const nlohmann::json& segment, double offset);
  // True when a long recording's segments leave too much of it uncovered.
  static bool coverageFallsShort(std::span<const std::uint8_t> reply, double seconds);
  // Why a server attempt failed, and that `place` recognized it instead.
  static std::string fallbackNotice(int status, std::string_view endpoint, std::string_view place);
};

// The fixed decoding fields of every Whisper request.
const nlohmann::json& cloudflareWhisperDefaults();
// The JSON body of a Whisper request.
nlohmann::json cloudflareWhisperBody(std::span<const std::uint8_t> audio, const std::string& prompt,
                                     const std::optional<std::string>& language);
// "result"."text" of a Whisper reply.
std::optional<std::string> cloudflareWhisperText(std::span<const std::uint8_t> reply);

}  // namespace sayloom
