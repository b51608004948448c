// Speaker separation: one upload of the whole meeting to the speech server's
// diarization address, after the meeting.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "core/AIConsent.h"
#include "core/CloudflareAddresses.h"
#include "meetings/MeetingSession.h"
#include "platform/audio/AudioEncoder.h"
#include "platform/text/Url.h"
#include "platform/text/Uuid.h"

namespace sayloom {
namespace fs = std::filesystem;
namespace {

// diarizationURL swaps the first path ending for the second, so the diarization address sits next
// to the transcription address on the same server.
constexpr std::string_view kTranscriptions = "/audio/transcriptions";
constexpr std::string_view kDiarize = "/audio/diarize";
// Read and encoded 10 seconds at a time: an hour never sits in memory.
constexpr std::size_t kReadBlock = 10 * MeetingSession::kBytesPerSecond;

// The search resumes after the inserted text, so a replacement that itself contains `from` cannot
// loop forever.
std::string replacingAll(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

void appendText(Bytes& body, std::string_view text) { body.insert(body.end(), text.begin(), text.end()); }

// Reads the whole of `fd` in blocks, handing each to `take`; false on a read error.
template <class Take>
bool readBlocks(int fd, Take take) {
  // One reusable buffer of kReadBlock bytes; reads keep filling it until it is full or the file
  // ends.
  Bytes block(kReadBlock);
  std::size_t filled = 0;
  for (;;) {
    const ssize_t n = ::read(fd, block.data() + filled, block.size() - filled);
    // A read interrupted by a signal is retried; any other error makes the whole read fail.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    filled += static_cast<std::size_t>(n);
    if (n == 0 || filled == block.size()) {
      // Whole samples only; an odd byte waits for the next block.
      const std::size_t whole = n == 0 ? filled : filled - filled % 2;
      if (whole > 0) take(std::span<const std::uint8_t>(block.data(), whole));
      if (n == 0) return true;
      // Moves the carried odd byte to the front so the next read continues after it.
      std::copy(block.begin() + static_cast<std::ptrdiff_t>(whole), block.begin() + static_cast<std::ptrdiff_t>(filled),
                block.begin());
      filled -= whole;
    }
  }
}

}  // namespace

// Only servers that are neither a known public vendor nor a Cloudflare Whisper endpoint get an
// address, and only if the path ends in "/audio/transcriptions". For example,
// "/v1/audio/transcriptions" becomes "/v1/audio/diarize".
std::optional<std::string> MeetingSession::diarizationURL(std::string_view stt) {
  const auto url = Url::parse(stt);
  if (!url) return std::nullopt;
  const std::string host = url->host.value_or("");
  if (TranscriptionRequest::publicVendorHosts().contains(host)) return std::nullopt;
  if (isCloudflareWhisperEndpoint(stt)) return std::nullopt;
  if (!url->path.ends_with(kTranscriptions)) return std::nullopt;
  std::string diarize = replacingAll(std::string(stt), kTranscriptions, kDiarize);
  const auto parsed = Url::parse(diarize);
  // The rewritten text is parsed again: it must still have a host and an http or https scheme.
  if (!parsed || !parsed->host || (parsed->scheme != "http" && parsed->scheme != "https")) return std::nullopt;
  return diarize;
}

// Builds a multipart body with a single part named "file". The caller picks the boundary; diarize
// uses a fresh UUID each time, so it cannot appear in the audio.
HttpRequest MeetingSession::diarizationRequest(const std::string& url, TranscriptionRequest::Audio audio,
                                               const std::string& boundary) {
  HttpRequest request;
  request.method = "POST";
  request.url = url;
  request.timeout = Duration(kDiarizeTimeout);
  request.headers.emplace_back("Content-Type", "multipart/form-data; boundary=" + boundary);
  Bytes head;
  appendText(head, "--");
  appendText(head, boundary);
  appendText(head, "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"meeting.");
  appendText(head, audio.fileExtension);
  appendText(head, "\"\r\nContent-Type: ");
  appendText(head, TranscriptionRequest::contentType(audio.fileExtension));
  appendText(head, "\r\n\r\n");
  // The audio's own buffer becomes the body: an hour's upload is not copied.
  Bytes body = std::move(audio.data);
  // The part header goes in front of the audio, which shifts the buffer once instead of building a
  // second full-size copy.
  body.insert(body.begin(), head.begin(), head.end());
  appendText(body, "\r\n--");
  appendText(body, boundary);
  appendText(body, "--\r\n");
  request.body = std::move(body);
  return request;
}

// An empty or unreadable file gives nullopt. The duration comes from the raw size, so the AAC and
// WAV results report the same seconds.
std::optional<TranscriptionRequest::Audio> MeetingSession::encodeFile(const fs::path& pcm) {
  std::error_code error;
  const auto size = fs::file_size(pcm, error);
  if (error || size == 0) return std::nullopt;
  const int fd = ::open(pcm.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  const double seconds = static_cast<double>(size) / kBytesPerSecond;

  // AAC is tried first. If the encoder cannot start, the file is read once straight into WAV; if
  // the encoder yields nothing, the file is rewound and read again as WAV.
  if (auto stream = AudioEncoder::shared()->startAacM4a(TranscriptionRequest::kSampleRate,
                                                        TranscriptionRequest::kAacBitRate)) {
    std::vector<std::int16_t> samples;
    const bool read = readBlocks(fd, [&](std::span<const std::uint8_t> block) {
      samples.resize(block.size() / 2);
      for (std::size_t i = 0; i < samples.size(); ++i) {
        // Builds each sample little-endian from two bytes: 0x34 then 0x12 gives 0x1234.
        samples[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(block[2 * i] | (block[2 * i + 1] << 8)));
      }
      stream->feed(samples);
    });
    if (!read) {
      ::close(fd);
      return std::nullopt;
    }
    if (auto aac = stream->finish(); aac && !aac->empty()) {
      ::close(fd);
      return TranscriptionRequest::Audio{std::move(*aac), "m4a", seconds};
    }
    // The AAC pass has consumed the file, so the offset must go back to 0 before the WAV read
    // below.
    if (::lseek(fd, 0, SEEK_SET) != 0) {
      ::close(fd);
      return std::nullopt;
    }
  }
  // The fallback upload is WAV: the file's samples behind a header.
  Bytes pcmBytes;
  // Reserving the file's size up front means the vector is not grown again and again for an hour
  // of audio.
  pcmBytes.reserve(size);
  const bool read = readBlocks(fd, [&](std::span<const std::uint8_t> block) {
    pcmBytes.insert(pcmBytes.end(), block.begin(), block.end());
  });
  ::close(fd);
  if (!read || pcmBytes.empty()) return std::nullopt;
  return TranscriptionRequest::Audio{TranscriptionRequest::wav(pcmBytes), "wav", seconds};
}

// A reply that is not an object, lacks a "segments" array or has a non-object element is rejected
// as a whole. An element missing start, end or speaker, or with a wrong type, is only skipped, and
// an empty array gives an empty list rather than nullopt.
std::optional<std::vector<MeetingNote::Segment>> MeetingSession::parseSegments(std::span<const std::uint8_t> reply) {
  auto json = nlohmann::json::parse(reply.begin(), reply.end(), nullptr, false);
  if (json.is_discarded() || !json.is_object()) return std::nullopt;
  const auto list = json.find("segments");
  if (list == json.end() || !list->is_array()) return std::nullopt;
  std::vector<MeetingNote::Segment> segments;
  for (const auto& element : *list) {
    if (!element.is_object()) return std::nullopt;
    const auto start = element.find("start");
    const auto end = element.find("end");
    const auto speaker = element.find("speaker");
    if (start == element.end() || end == element.end() || speaker == element.end()) continue;
    if (!start->is_number() || !end->is_number() || !speaker->is_string()) continue;
    segments.push_back({start->get<double>(), end->get<double>(), speaker->get<std::string>()});
  }
  return segments;
}

// Every failure gives nullopt: no diarization address, no audio, a failed send or any status other
// than exactly 200.
std::optional<std::vector<MeetingNote::Segment>> MeetingSession::diarize() {
  const auto url = diarizationURL(config_.stt);
  if (!url) return std::nullopt;
  auto audio = uploadAudio();
  if (!audio) return std::nullopt;
  const HttpRequest request = diarizationRequest(*url, std::move(*audio), "Boundary-" + Uuid::generate());
  const AIConsent::SendResult sent = AIConsent::data(request, AIConsent::Role::speech, cancel_.get_token());
  if (!sent.ok() || sent.response().status != 200) return std::nullopt;
  return parseSegments(sent.response().body);
}

}  // namespace sayloom
