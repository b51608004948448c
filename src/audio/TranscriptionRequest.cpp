/*
 * Builds what goes to a speech-to-text server and reads what comes back. A recording becomes AAC
 * in MPEG-4, or a WAV wrapped around the raw PCM when there is no AAC. make chooses the body by
 * address: JSON with base64 audio for a Cloudflare Whisper address, a multipart form for any other
 * address, and only hosts outside publicVendorHosts get the extra vad and strict fields. The reply
 * readers share parseObject and stringField, which turn a malformed reply into nullopt instead of
 * throwing.
 */
#include "audio/TranscriptionRequest.h"

#include <algorithm>
#include <cmath>

#include "core/CloudflareAddresses.h"
#include "core/ServiceHosts.h"
#include "platform/audio/AudioEncoder.h"
#include "platform/audio/PcmConverter.h"
#include "platform/text/Encoding.h"
#include "platform/text/Text.h"
#include "platform/text/Transliterator.h"
#include "platform/text/Url.h"
#include "platform/text/Uuid.h"

namespace sayloom {
namespace {

void append(Bytes& body, std::string_view text) { body.insert(body.end(), text.begin(), text.end()); }

// Writes the low `size` bytes of value, least significant first: putLE(out, 16000, 4) appends 80
// 3E 00 00.
void putLE(Bytes& out, std::uint32_t value, int size) {
  for (int i = 0; i < size; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

std::optional<nlohmann::json> parseObject(std::span<const std::uint8_t> reply) {
  // With exceptions off, bad JSON yields a discarded value instead of throwing; a top-level array
  // or scalar is rejected as well.
  auto json = nlohmann::json::parse(reply.begin(), reply.end(), nullptr, false);
  if (json.is_discarded() || !json.is_object()) return std::nullopt;
  return json;
}

std::optional<std::string> stringField(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::string replacingAll(std::string text, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a replacement that contains `from` is not
  // scanned again.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

}  // namespace

TranscriptionRequest::Audio TranscriptionRequest::audio(std::span<const std::uint8_t> pcm) {
  const auto samples = PcmConverter::samples(pcm);
  // The encoder's result may be nullopt or empty; the overload below then falls back to WAV.
  return audio(pcm, AudioEncoder::shared()->encodeAacM4a(samples, kSampleRate, kAacBitRate));
}

TranscriptionRequest::Audio TranscriptionRequest::audio(std::span<const std::uint8_t> pcm, std::optional<Bytes> aac) {
  // Duration comes from the PCM byte count, not from the encoded file: 64000 bytes / 32000 gives
  // 2.0 seconds.
  const double seconds = static_cast<double>(pcm.size()) / kBytesPerSecond;
  if (aac && !aac->empty()) return Audio{std::move(*aac), "m4a", seconds};
  return Audio{wav(pcm), "wav", seconds};
}

Bytes TranscriptionRequest::wav(std::span<const std::uint8_t> pcm) {
  const auto size = static_cast<std::uint32_t>(pcm.size());
  Bytes out;
  out.reserve(44 + pcm.size());
  append(out, "RIFF");
  // The RIFF size counts everything after this field: the 36 remaining header bytes plus the data.
  putLE(out, size + 36, 4);
  append(out, "WAVEfmt ");
  putLE(out, 16, 4);                  // format chunk size
  putLE(out, 1, 2);                   // integer PCM
  putLE(out, 1, 2);                   // channels
  putLE(out, kSampleRate, 4);
  // Byte rate: 16000 samples a second, times 2 bytes, times 1 channel, gives 32000.
  putLE(out, kBytesPerSecond, 4);
  putLE(out, 2, 2);                   // block align
  putLE(out, 16, 2);                  // bits a sample
  append(out, "data");
  putLE(out, size, 4);
  out.insert(out.end(), pcm.begin(), pcm.end());
  return out;
}

const std::set<std::string>& TranscriptionRequest::publicVendorHosts() {
  static const std::set<std::string> hosts{std::string(ServiceHosts::openAIAPI), std::string(ServiceHosts::groqAPI)};
  return hosts;
}

bool TranscriptionRequest::isSafeFileExtension(std::string_view fileExtension) {
  // An empty extension or one longer than eight is rejected, and so is uppercase: "WAV" fails,
  // which leaves the file name "audio" with an octet-stream type.
  if (fileExtension.empty() || fileExtension.size() > 8) return false;
  return std::all_of(fileExtension.begin(), fileExtension.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); });
}

std::string TranscriptionRequest::contentType(std::string_view fileExtension) {
  // The match is exact, so "M4A" falls through to application/octet-stream.
  if (fileExtension == "m4a" || fileExtension == "mp4") return "audio/mp4";
  if (fileExtension == "wav") return "audio/wav";
  if (fileExtension == "mp3") return "audio/mpeg";
  return "application/octet-stream";
}

void TranscriptionRequest::appendField(std::string_view name, std::string_view value, std::string_view boundary,
                                       Bytes& body) {
  // Each field is a delimiter line, a disposition header, a blank line, the value and a CRLF; the
  // name and value are copied in unchanged.
  append(body, "--");
  append(body, boundary);
  append(body, "\r\nContent-Disposition: form-data; name=\"");
  append(body, name);
  append(body, "\"\r\n\r\n");
  append(body, value);
  append(body, "\r\n");
}

HttpRequest TranscriptionRequest::make(std::string_view endpoint, const std::string& key, const Audio& audio,
                                       const std::optional<std::string>& language, const std::string& model,
                                       const std::string& prompt, bool disableVAD, double timeout) {
  HttpRequest request;
  request.method = "POST";
  request.url = std::string(endpoint);
  request.timeout = Duration(timeout);
  // An empty key sends no Authorization header at all.
  if (!key.empty()) request.headers.emplace_back("Authorization", "Bearer " + key);

  if (isCloudflareWhisperEndpoint(endpoint)) {
    request.headers.emplace_back("Content-Type", "application/json");
    // Any exception while building the JSON leaves an empty body, so make still returns a request.
    try {
      // Ill-formed UTF-8 in a prompt is sent as U+FFFD rather than dropping the body.
      request.body = bytesOf(cloudflareWhisperBody(audio.data, prompt, language)
                                 .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    } catch (const std::exception&) {
      request.body.clear();
    }
    return request;
  }

  // The random UUID makes the boundary unlikely to occur inside the audio bytes.
  const std::string boundary = "Boundary-" + Uuid::generate();
  request.headers.emplace_back("Content-Type", "multipart/form-data; boundary=" + boundary);
  Bytes& body = request.body;
  // The 1024 bytes of headroom cover the text fields and part headers around the audio.
  body.reserve(audio.data.size() + 1024);
  if (language) appendField("language", *language, boundary, body);
  appendField("temperature", "0", boundary, body);
  if (!model.empty()) appendField("model", model, boundary, body);
  if (!prompt.empty()) appendField("prompt", prompt, boundary, body);
  const auto url = Url::parse(endpoint);
  // An address that does not parse, or has no host, gives "", which is not a vendor host, so it
  // gets the vad and strict fields.
  const std::string host = url && url->host ? *url->host : "";
  if (!publicVendorHosts().contains(host)) {
    // vad=0 is sent only when asked; strict=1 goes to every host outside the vendor set.
    if (disableVAD) appendField("vad", "0", boundary, body);
    appendField("strict", "1", boundary, body);
  }

  // The extension may come from a user's file name: only a plain one reaches the part header.
  const bool safe = isSafeFileExtension(audio.fileExtension);
  append(body, "--");
  append(body, boundary);
  append(body, "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"audio");
  // With an unsafe extension the file is named plain "audio" and typed application/octet-stream.
  if (safe) {
    append(body, ".");
    append(body, audio.fileExtension);
  }
  append(body, "\"\r\nContent-Type: ");
  append(body, contentType(safe ? std::string_view(audio.fileExtension) : std::string_view()));
  append(body, "\r\n\r\n");
  body.insert(body.end(), audio.data.begin(), audio.data.end());
  // The closing delimiter carries the trailing "--" that ends the form.
  append(body, "\r\n--");
  append(body, boundary);
  append(body, "--\r\n");
  return request;
}

std::optional<std::string> TranscriptionRequest::text(std::span<const std::uint8_t> reply, std::string_view endpoint,
                                                      std::string_view language) {
  if (isCloudflareWhisperEndpoint(endpoint)) {
    auto text = cloudflareWhisperText(reply);
    if (!text) return std::nullopt;
    // For "mixed" and "zh" the Whisper text is converted from Traditional to Simplified; an empty
    // result from non-empty text is treated as a failed transform, and the original text is kept.
    if (language == "mixed" || language == "zh") {
      std::string simplified = Transliterator::hantToHans().transform(*text);
      if (!simplified.empty() || text->empty()) return simplified;
    }
    return text;
  }
  // Other servers answer with a top-level "text" string; a missing or non-string field gives
  // nullopt.
  auto object = parseObject(reply);
  if (!object) return std::nullopt;
  return stringField(*object, "text");
}

std::optional<TranscriptLine> TranscriptionRequest::line(const nlohmann::json& segment, double offset) {
  // A non-object, missing text, text that is blank after trimming, or a start or end that is not a
  // number gives nullopt.
  if (!segment.is_object()) return std::nullopt;
  auto text = stringField(segment, "text");
  if (!text) return std::nullopt;
  std::string trimmed = Text::trimmingWhitespaceAndNewlines(*text);
  if (trimmed.empty()) return std::nullopt;
  auto start = segment.find("start");
  auto end = segment.find("end");
  if (start == segment.end() || end == segment.end() || !start->is_number() || !end->is_number()) return std::nullopt;
  // The offset shifts both ends: a segment from 1.5 to 3.0 with offset 60 becomes 61.5 to 63.0.
  // The speaker is always unknown here.
  return TranscriptLine{start->get<double>() + offset, end->get<double>() + offset, std::nullopt, std::move(trimmed)};
}

std::optional<std::vector<TranscriptLine>> TranscriptionRequest::segments(std::span<const std::uint8_t> reply,
                                                                             double offset) {
  auto object = parseObject(reply);
  if (!object) return std::nullopt;
  auto list = object->find("segments");
  if (list == object->end() || !list->is_array()) return std::nullopt;
  // One element that is not an object rejects the whole reply, while an object lacking text or
  // times is only skipped below.
  if (!std::all_of(list->begin(), list->end(), [](const nlohmann::json& e) { return e.is_object(); })) {
    return std::nullopt;
  }
  std::vector<TranscriptLine> lines;
  for (const auto& element : *list) {
    if (auto line = TranscriptionRequest::line(element, offset)) lines.push_back(std::move(*line));
  }
  return lines;
}

bool TranscriptionRequest::coverageFallsShort(std::span<const std::uint8_t> reply, double seconds) {
  // Recordings under 10 seconds, and replies without segments, never count as falling short.
  if (seconds < 10) return false;
  auto lines = segments(reply, 0);
  if (!lines) return false;
  double covered = 0;
  for (const auto& line : *lines) covered += std::max(0.0, line.end - line.start);
  // The gap must reach the larger of 40% and 8 seconds. For 30 s with 15 s covered, the gap of 15
  // reaches max(12, 8) and the result is true; for 60 s with 40 s covered, the gap of 20 is below
  // 24 and the result is false. Overlapping segments are counted twice, and reversed ones count as
  // 0.
  return seconds - covered >= std::max(0.4 * seconds, 8.0);
}

std::string TranscriptionRequest::fallbackNotice(int status, std::string_view endpoint, std::string_view place) {
  const bool cloudflare = isCloudflareWhisperEndpoint(endpoint);
  std::string reason;
  // 401 and 403 point at credentials, 429 at quota or load, and every other status, including 0,
  // reads as unreachable.
  if (status == 401 || status == 403) {
    reason = cloudflare ? "Check the Cloudflare token / account ID" : "Check the API key";
  } else if (status == 429) {
    reason = cloudflare ? "Cloudflare free quota used up for today" : "Server busy";
  } else {
    reason = "Server unreachable";
  }
  // For example, fallbackNotice(429, a non-Cloudflare address, "device") gives "Server busy —
  // recognized on this device".
  return reason + " \u2014 recognized on this " + std::string(place);
}

const nlohmann::json& cloudflareWhisperDefaults() {
  // Built once; every Whisper body starts as a copy of these fields.
  static const nlohmann::json defaults = {
      {"vad_filter", false},
      {"condition_on_previous_text", false},
      {"compression_ratio_threshold", 2.0},
      {"no_speech_threshold", 0.6},
      {"log_prob_threshold", -1.0},
      {"hallucination_silence_threshold", 2},
      {"beam_size", 5},
  };
  return defaults;
}

nlohmann::json cloudflareWhisperBody(std::span<const std::uint8_t> audio, const std::string& prompt,
                                     const std::optional<std::string>& language) {
  nlohmann::json body = cloudflareWhisperDefaults();
  body["audio"] = Base64::encode(audio);
  // A full-width colon in the prompt becomes a blank; an empty prompt sends no initial_prompt
  // field.
  std::string initialPrompt = replacingAll(prompt, "\uFF1A", " ");
  if (!initialPrompt.empty()) body["initial_prompt"] = std::move(initialPrompt);
  if (language) body["language"] = *language;
  return body;
}

std::optional<std::string> cloudflareWhisperText(std::span<const std::uint8_t> reply) {
  auto object = parseObject(reply);
  if (!object) return std::nullopt;
  auto result = object->find("result");
  // The text must sit in a "result" object; any other shape gives nullopt.
  if (result == object->end() || !result->is_object()) return std::nullopt;
  return stringField(*result, "text");
}

}  // namespace sayloom
