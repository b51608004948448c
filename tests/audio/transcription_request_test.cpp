/*
 * Tests TranscriptionRequest end to end. audio() turns 16 kHz 16-bit PCM into AAC in an MP4
 * container, falling back to WAV when the encoder fails or there is no PCM. make() builds either a
 * multipart form or, for addresses on the Whisper run path, a JSON body with base64 audio. The
 * reply readers pull text, timed segments, coverage and fallback notices out of server replies.
 * Checks use exact bytes, ffprobe on the encoded file, and a loopback server's real multipart
 * parser.
 */
#include "support/platform/FakeAudioEncoder.h"
#include "audio/TranscriptionRequest.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/audio/AudioEncoder.h"
#include "platform/text/Encoding.h"
#include "platform/net/Http.h"
#include "platform/store/Paths.h"
#include "support/LoopbackServer.h"
#include "support/TestSupport.h"

namespace sayloom {
namespace {
namespace fs = std::filesystem;

// Its path under ai/run selects the JSON body in make and the result.text reply shape in text.
const std::string kWhisperEndpoint =
    "https://api.cloudflare.com/client/v4/accounts/0123456789abcdef0123456789abcdef/ai/run/@cf/openai/"
    "whisper-large-v3-turbo";

// `seconds` of 16 kHz PCM: two tones with a slow swell, like a voice-ish signal.
Bytes tonePcm(double seconds) {
  // frames = seconds × 16000, so 3 s gives 48000 frames and 96000 bytes. The swell runs from 0.1
  // to 0.5 and the two sines sum to at most 1.5, so |v| stays under 0.75 and samples within
  // ±12000, far from clipping.
  const auto frames = static_cast<std::size_t>(seconds * 16000);
  Bytes pcm;
  pcm.reserve(frames * 2);
  for (std::size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / 16000;
    const double v = (0.3 + 0.2 * std::sin(2 * M_PI * 3 * t)) *
                     (std::sin(2 * M_PI * 220 * t) + 0.5 * std::sin(2 * M_PI * 1330 * t));
    const auto s = static_cast<std::int16_t>(std::lround(v * 16000));
    pcm.push_back(static_cast<std::uint8_t>(s & 0xFF));
    pcm.push_back(static_cast<std::uint8_t>((s >> 8) & 0xFF));
  }
  return pcm;
}

std::uint32_t le32(const Bytes& b, std::size_t at) {
  // The top byte is widened to 32 bits before the 24-bit shift, so a byte of 0x80 or more does not
  // shift into the sign bit of int.
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}
std::uint16_t le16(const Bytes& b, std::size_t at) { return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8)); }

// Lists files named enc-* in the private temp directory; the encoding tests expect none, so the
// encoder must remove its temporary files.
std::vector<fs::path> encoderTempFiles() {
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(Paths::privateTempDir())) {
    if (entry.path().filename().string().starts_with("enc-")) found.push_back(entry.path());
  }
  return found;
}

// Returns only the command's standard output, or an empty string if the command cannot be started.
std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[512];
  while (fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
  pclose(pipe);
  return out;
}

// Names match exactly, case included; <absent> keeps a missing header apart from an empty value.
std::string headerOf(const HttpRequest& request, const std::string& name) {
  for (const auto& [n, v] : request.headers) {
    if (n == name) return v;
  }
  return "<absent>";
}

std::string boundaryOf(const HttpRequest& request) {
  const std::string type = headerOf(request, "Content-Type");
  const std::string prefix = "multipart/form-data; boundary=";
  return type.starts_with(prefix) ? type.substr(prefix.size()) : "";
}

// Fixed bytes labelled m4a and 1.5 seconds; the bytes only need to be recognisable inside a body.
TranscriptionRequest::Audio sampleAudio() { return {bytesOf("AUDIO\x01\x02"), "m4a", 1.5}; }

// --- Encoding ---------------------------------------------------------------

TEST(TranscriptionRequestEncoding, PcmBecomesAacAt16kHzMonoThatDecodes) {
  const Bytes pcm = tonePcm(3.0);
  const auto audio = TranscriptionRequest::audio(pcm);
  ASSERT_EQ(audio.fileExtension, "m4a");
  EXPECT_DOUBLE_EQ(audio.seconds, 3.0);
  ASSERT_GT(audio.data.size(), 8u);
  // Bytes 4 to 7 of an MP4 file hold the ftyp box type.
  EXPECT_EQ(stringOf(Bytes(audio.data.begin() + 4, audio.data.begin() + 8)), "ftyp");
  // About 24 kbit/s: 3 s is near 9 kB, far below the 96 kB of the PCM.
  EXPECT_LT(audio.data.size(), 20'000u);
  EXPECT_TRUE(encoderTempFiles().empty());

  // A fresh mkdtemp directory holds the file, and it is removed before any check, so it is gone
  // even when the ASSERT below returns early.
  char dir[] = "/tmp/sayloom-encode-test-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const fs::path file = fs::path(dir) / "out.m4a";
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(audio.data.data()),
                                             static_cast<std::streamsize>(audio.data.size()));
  const std::string probe = run("ffprobe -v error -count_frames -select_streams a:0 -show_entries "
                                "stream=codec_name,sample_rate,channels,nb_read_frames -of default=nw=1 '" +
                                file.string() + "'");
  fs::remove_all(dir);
  EXPECT_NE(probe.find("codec_name=aac"), std::string::npos) << probe;
  EXPECT_NE(probe.find("sample_rate=16000"), std::string::npos) << probe;
  EXPECT_NE(probe.find("channels=1"), std::string::npos) << probe;
  const auto at = probe.find("nb_read_frames=");
  ASSERT_NE(at, std::string::npos) << probe;
  // 15 skips the text nb_read_frames=; 3 s is 48000 samples, about 46.9 frames of 1024, so 40
  // leaves margin.
  EXPECT_GE(std::atoi(probe.c_str() + at + 15), 40) << probe;  // 3 s of 1024-sample frames, all decoded
}

TEST(TranscriptionRequestEncoding, NoPcmGivesAnEmptyWav) {
  const auto audio = TranscriptionRequest::audio(Bytes{});
  EXPECT_EQ(audio.fileExtension, "wav");
  EXPECT_EQ(audio.seconds, 0.0);
  // A bare header: the RIFF size is 44 - 8 = 36 and the data size 0.
  ASSERT_EQ(audio.data.size(), 44u);
  EXPECT_EQ(le32(audio.data, 4), 36u);
  EXPECT_EQ(le32(audio.data, 40), 0u);
  EXPECT_TRUE(encoderTempFiles().empty());
}

TEST(TranscriptionRequestEncoding, WavHeaderLayout) {
  const Bytes pcm{1, 2, 3, 4, 5};
  const Bytes wav = TranscriptionRequest::wav(pcm);
  // 44 header bytes plus the 5 PCM bytes, with no padding byte for the odd length.
  ASSERT_EQ(wav.size(), 49u);
  EXPECT_EQ(stringOf(Bytes(wav.begin(), wav.begin() + 4)), "RIFF");
  // The RIFF size counts everything after its first 8 bytes, 49 - 8 = 41. Then come fmt size 16,
  // format 1, one channel, 16000 Hz, byte rate 16000 × 2 = 32000, block align 2 and 16 bits.
  EXPECT_EQ(le32(wav, 4), 41u);
  EXPECT_EQ(stringOf(Bytes(wav.begin() + 8, wav.begin() + 16)), "WAVEfmt ");
  EXPECT_EQ(le32(wav, 16), 16u);
  EXPECT_EQ(le16(wav, 20), 1u);
  EXPECT_EQ(le16(wav, 22), 1u);
  EXPECT_EQ(le32(wav, 24), 16000u);
  EXPECT_EQ(le32(wav, 28), 32000u);
  EXPECT_EQ(le16(wav, 32), 2u);
  EXPECT_EQ(le16(wav, 34), 16u);
  EXPECT_EQ(stringOf(Bytes(wav.begin() + 36, wav.begin() + 40)), "data");
  EXPECT_EQ(le32(wav, 40), 5u);
  EXPECT_EQ(Bytes(wav.begin() + 44, wav.end()), pcm);
}

TEST(TranscriptionRequestEncoding, AnyAacFailureFallsBackToWav) {
  struct Row {
    const char* name;
    bool failStarts;
    bool failWrites;
  };
  const Row rows[] = {
      {"encoder does not start", true, false},
      {"encoder fails at the end", false, true},
  };
  const Bytes pcm = tonePcm(0.5);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The fake replaces the shared encoder for this pass only; a failure at start or at the end
    // must yield exactly the WAV of the same PCM, still 0.5 s (8000 frames).
    test::Installed<AudioEncoder, FakeAudioEncoder> encoder;
    encoder->failStarts = row.failStarts;
    encoder->failWrites = row.failWrites;
    const auto audio = TranscriptionRequest::audio(pcm);
    EXPECT_EQ(audio.fileExtension, "wav");
    EXPECT_EQ(audio.data, TranscriptionRequest::wav(pcm));
    EXPECT_DOUBLE_EQ(audio.seconds, 0.5);
  }
  // With no failure set, audio returns the fake's file contents as m4a and leaves no temporary
  // file.
  test::Installed<AudioEncoder, FakeAudioEncoder> encoder;
  const auto audio = TranscriptionRequest::audio(pcm);
  EXPECT_EQ(audio.fileExtension, "m4a");
  EXPECT_EQ(audio.data, encoder->fileContents);
  EXPECT_TRUE(encoderTempFiles().empty());
}

TEST(TranscriptionRequestEncoding, StreamFedInPiecesWritesTheSameBytesAsAllAtOnce) {
  const Bytes pcm = tonePcm(2.3);  // ends in a short frame
  // Rebuilt from the little-endian bytes through uint16, so values above 32767 wrap back to
  // negatives.
  std::vector<std::int16_t> samples(pcm.size() / 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(pcm[2 * i] | (pcm[2 * i + 1] << 8)));
  }
  // Encoding everything at once with kAacBitRate must match audio()'s bytes, so the test expects
  // audio to encode the same way.
  const auto whole = AudioEncoder::shared()->encodeAacM4a(samples, 16000, TranscriptionRequest::kAacBitRate);
  ASSERT_TRUE(whole);
  EXPECT_EQ(*whole, TranscriptionRequest::audio(pcm).data);

  auto stream = AudioEncoder::shared()->startAacM4a(16000, TranscriptionRequest::kAacBitRate);
  ASSERT_TRUE(stream);
  // Pieces that never line up with the encoder's 1,024-sample frames.
  for (std::size_t at = 0, piece = 1; at < samples.size(); at += piece, piece = piece * 7 % 3001 + 1) {
    // Piece sizes run 1, 8, 57, 400, 2801, 1602 and onward by piece × 7 mod 3001 + 1; the min
    // clips the last piece to the samples left.
    ASSERT_TRUE(stream->feed(std::span(samples).subspan(at, std::min(piece, samples.size() - at))));
  }
  // 2.3 s is 36800 samples: 35 full frames of 1024 and 960 left over for finish to flush.
  EXPECT_EQ(stream->framesFed(), static_cast<std::int64_t>(samples.size()));
  const auto pieces = stream->finish();
  ASSERT_TRUE(pieces);
  EXPECT_EQ(*pieces, *whole);
  EXPECT_FALSE(stream->finish());  // once only
  EXPECT_FALSE(stream->feed(samples));
}

// --- Multipart form ---------------------------------------------------------

TEST(TranscriptionRequestMultipart, GoldenBody) {
  const auto request = TranscriptionRequest::make("https://stt.example.net/v1/audio/transcriptions", "sk-1",
                                                  sampleAudio(), "zh", "whisper-1", "Sayloom, 语音", true, 42);
  // The boundary is Boundary- plus 36 characters, read back from the header so the expected body
  // can be built around it.
  const std::string b = boundaryOf(request);
  ASSERT_TRUE(b.starts_with("Boundary-")) << b;
  EXPECT_EQ(b.size(), 9u + 36u);
  auto field = [&](const std::string& name, const std::string& value) {
    return "--" + b + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
  };
  // Fields precede the file in a fixed order: language, temperature 0, model, prompt, vad 0 (sent
  // because VAD is disabled) and strict 1. The file part is named audio.<extension> with that
  // extension's type, and the closing boundary ends in two dashes.
  const std::string expected = field("language", "zh") + field("temperature", "0") + field("model", "whisper-1") +
                               field("prompt", "Sayloom, 语音") + field("vad", "0") + field("strict", "1") + "--" +
                               b +
                               "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"audio.m4a\"\r\n"
                               "Content-Type: audio/mp4\r\n\r\nAUDIO\x01\x02\r\n--" +
                               b + "--\r\n";
  EXPECT_EQ(stringOf(request.body), expected);
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.url, "https://stt.example.net/v1/audio/transcriptions");
  EXPECT_EQ(request.timeout.count(), 42.0);
  EXPECT_EQ(request.headers,
            (HttpHeaders{{"Authorization", "Bearer sk-1"}, {"Content-Type", "multipart/form-data; boundary=" + b}}));
  // parts stays empty; the whole form travels in body.
  EXPECT_TRUE(request.parts.empty());
}

TEST(TranscriptionRequestMultipart, OptionalFieldsAndVendorRules) {
  struct Row {
    const char* endpoint;
    std::optional<std::string> language;
    const char* model;
    const char* prompt;
    bool disableVAD;
    std::vector<std::string> fields;  // names in order
  };
  // Language is sent only when given, model and prompt only when non-empty, temperature always.
  // The two vendor hosts of the first rows get neither vad nor strict; any other host gets strict,
  // plus vad when VAD is disabled. An empty key sends no Authorization header.
  const Row rows[] = {
      {"https://api.openai.com/v1/audio/transcriptions", std::nullopt, "whisper-1", "", true,
       {"temperature", "model"}},
      {"https://api.groq.com/openai/v1/audio/transcriptions", "en", "", "hi", true,
       {"language", "temperature", "prompt"}},
      // Host names compare exactly: a differently written host is another server.
      {"https://API.OPENAI.COM/v1/audio/transcriptions", std::nullopt, "", "", false, {"temperature", "strict"}},
      // The host alone decides: a port does not hide a vendor, a subdomain is another server.
      {"https://api.openai.com:443/v1/audio/transcriptions", std::nullopt, "", "", true, {"temperature"}},
      {"https://eu.api.groq.com/openai/v1/audio/transcriptions", std::nullopt, "", "", true,
       {"temperature", "vad", "strict"}},
      {"/v1/audio/transcriptions", std::nullopt, "", "", false, {"temperature", "strict"}},  // no host at all
      {"http://127.0.0.1:8861/v1/audio/transcriptions", std::nullopt, "", "", true,
       {"temperature", "vad", "strict"}},
      {"http://127.0.0.1:8861/v1/audio/transcriptions", "zh", "m", "p", false,
       {"language", "temperature", "model", "prompt", "strict"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.endpoint);
    const auto request =
        TranscriptionRequest::make(row.endpoint, "", sampleAudio(), row.language, row.model, row.prompt, row.disableVAD, 20);
    const std::string body = stringOf(request.body);
    std::vector<std::string> names;
    const std::string marker = "Content-Disposition: form-data; name=\"";
    // Collects every field name in body order, leaving out the file part.
    for (auto at = body.find(marker); at != std::string::npos; at = body.find(marker, at + 1)) {
      const auto start = at + marker.size();
      const std::string name = body.substr(start, body.find('"', start) - start);
      if (name != "file") names.push_back(name);
    }
    EXPECT_EQ(names, row.fields);
    EXPECT_EQ(headerOf(request, "Authorization"), "<absent>");
  }
}

TEST(TranscriptionRequestMultipart, ContentTypesAndExtensions) {
  // Extensions match exactly and in lower case; anything else, M4A and the empty one included, is
  // sent as application/octet-stream.
  const std::map<std::string, std::string> types{{"m4a", "audio/mp4"},  {"mp4", "audio/mp4"},
                                                 {"wav", "audio/wav"},  {"mp3", "audio/mpeg"},
                                                 {"M4A", "application/octet-stream"},
                                                 {"ogg", "application/octet-stream"}, {"", "application/octet-stream"}};
  for (const auto& [extension, type] : types) EXPECT_EQ(TranscriptionRequest::contentType(extension), type) << extension;

  // The rows bound accepted extensions at eight lowercase letters or digits. Empty, upper case,
  // nine characters, quotes, spaces, slashes, line breaks and non-ASCII letters are refused.
  for (const char* ok : {"m4a", "wav", "mp3", "flac", "3gp", "abcdefgh"}) {
    EXPECT_TRUE(TranscriptionRequest::isSafeFileExtension(ok)) << ok;
  }
  for (const char* bad : {"", "M4A", "abcdefghi", "m4a\"", "a b", "../x", "m4a\r\nX: y", "wäv"}) {
    EXPECT_FALSE(TranscriptionRequest::isSafeFileExtension(bad)) << bad;
  }
}

TEST(TranscriptionRequestMultipart, AnOutsideExtensionNeverReachesThePartHeader) {
  // This extension fails isSafeFileExtension, so the part falls back to filename audio and the
  // generic type instead of copying it into the part header.
  TranscriptionRequest::Audio audio{bytesOf("x"), "m4a\"\r\nX-Injected: 1", 0};
  const std::string body = stringOf(
      TranscriptionRequest::make("http://127.0.0.1/v1", "", audio, std::nullopt, "", "", false, 20).body);
  EXPECT_NE(body.find("name=\"file\"; filename=\"audio\"\r\nContent-Type: application/octet-stream\r\n"),
            std::string::npos)
      << body;
  EXPECT_EQ(body.find("X-Injected"), std::string::npos);
}

TEST(TranscriptionRequestMultipart, ARealParserReadsEveryFieldBack) {
  LoopbackServer server;
  server.on("/v1/audio/transcriptions", LoopbackServer::Reply::json(R"({"text":"ok"})"));
  Bytes audioBytes = tonePcm(0.2);
  // The trailing CR LF and two dashes look like the start of a boundary line inside the file. The
  // prompt carries a quote, a line break and non-ASCII text. The parser reading all of them back
  // shows that none split or end a part.
  audioBytes.insert(audioBytes.end(), {'\r', '\n', '-', '-'});  // bytes that look like a boundary start
  const TranscriptionRequest::Audio audio{audioBytes, "wav", 0.2};
  const std::string prompt = "Names: 张伟, O'Brien\r\nline two";
  const auto request = TranscriptionRequest::make(server.url("/v1/audio/transcriptions"), "secret-key", audio, "zh",
                                                  "whisper-large-v3", prompt, true, 20);
  auto result = Http::send(request, CancelToken());
  ASSERT_TRUE(result.ok()) << result.error().message;
  EXPECT_EQ(result.response().status, 200);
  // The loopback server's JSON reply is read through text, closing the loop from request to
  // transcript.
  EXPECT_EQ(TranscriptionRequest::text(result.response().body, server.url("/v1/audio/transcriptions"), "zh"), "ok");

  ASSERT_EQ(server.requestCount(), 1u);
  const auto received = server.requests()[0];
  EXPECT_EQ(received.method, "POST");
  EXPECT_EQ(received.header("Authorization"), "Bearer secret-key");
  const std::map<std::string, std::string> expected{{"language", "zh"}, {"temperature", "0"},
                                                    {"model", "whisper-large-v3"}, {"prompt", prompt},
                                                    {"vad", "0"},          {"strict", "1"}};
  // Six fields plus the file part, and no field carries a filename.
  EXPECT_EQ(received.parts.size(), expected.size() + 1);
  for (const auto& [name, value] : expected) {
    const auto* part = received.part(name);
    ASSERT_NE(part, nullptr) << name;
    EXPECT_EQ(part->content, value) << name;
    EXPECT_EQ(part->filename, "") << name;
  }
  const auto* file = received.part("file");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->filename, "audio.wav");
  EXPECT_EQ(file->contentType, "audio/wav");
  EXPECT_EQ(bytesOf(file->content), audioBytes);
}

// --- Cloudflare Whisper JSON form -------------------------------------------

TEST(TranscriptionRequestWhisper, JsonBodyAndHeaders) {
  const auto request = TranscriptionRequest::make(kWhisperEndpoint, "cf-token", sampleAudio(), std::nullopt,
                                                  "ignored-model", "术语：Sayloom", true, 30);
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.url, kWhisperEndpoint);
  EXPECT_EQ(request.timeout.count(), 30.0);
  // On this address the key becomes a bearer token, the model argument goes nowhere, and the audio
  // travels base64 inside the JSON body.
  EXPECT_EQ(headerOf(request, "Content-Type"), "application/json");
  EXPECT_EQ(headerOf(request, "Authorization"), "Bearer cf-token");

  const auto body = nlohmann::json::parse(stringOf(request.body));
  // With VAD disabled, vad_filter is false. No language key appears because none was given, and
  // the prompt's full-width colon is sent as a space.
  const nlohmann::json expected = {
      {"vad_filter", false},
      {"condition_on_previous_text", false},
      {"compression_ratio_threshold", 2.0},
      {"no_speech_threshold", 0.6},
      {"log_prob_threshold", -1.0},
      {"hallucination_silence_threshold", 2},
      {"beam_size", 5},
      {"audio", Base64::encode(sampleAudio().data)},
      {"initial_prompt", "术语 Sayloom"},
  };
  EXPECT_EQ(body, expected);
  // nlohmann's equality treats 2 and 2.0 as equal, so the number types are checked one by one.
  EXPECT_TRUE(body["hallucination_silence_threshold"].is_number_integer());
  EXPECT_TRUE(body["beam_size"].is_number_integer());
  EXPECT_TRUE(body["compression_ratio_threshold"].is_number_float());
}

TEST(TranscriptionRequestWhisper, PromptAndLanguageKeys) {
  struct Row {
    std::string prompt;
    std::optional<std::string> language;
    std::optional<std::string> initialPrompt;
  };
  // An empty prompt drops initial_prompt, but any non-empty one is sent, even when replacing its
  // full-width colons leaves only a space; language appears only when given.
  const Row rows[] = {
      {"", std::nullopt, std::nullopt},
      {"：", "zh", " "},  // a lone full-width colon becomes a blank, which is still sent
      {"a：b：c", "en", "a b c"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.prompt);
    const auto body = cloudflareWhisperBody(bytesOf("a"), row.prompt, row.language);
    EXPECT_EQ(body.contains("initial_prompt"), row.initialPrompt.has_value());
    if (row.initialPrompt) {
      EXPECT_EQ(body["initial_prompt"], *row.initialPrompt);
    }
    EXPECT_EQ(body.contains("language"), row.language.has_value());
    if (row.language) {
      EXPECT_EQ(body["language"], *row.language);
    }
  }
  // The multipart form sends the prompt as given.
  const auto form = TranscriptionRequest::make("http://127.0.0.1/x", "", sampleAudio(), std::nullopt, "", "a：b", false, 20);
  // The multipart form, by contrast, keeps the colon.
  EXPECT_NE(stringOf(form.body).find("\r\n\r\na：b\r\n"), std::string::npos);
}

TEST(TranscriptionRequestWhisper, WorkerAddressGetsTheJsonFormAndOtherPathsDoNot) {
  const std::string worker = "https://sayloom-ai.someone.workers.dev/ai/run/@cf/openai/whisper-large-v3-turbo";
  // A different host on the same run path also gets the JSON body, while an ai/v1 transcriptions
  // path on that host gets the multipart form, so the path chooses, not the host.
  EXPECT_EQ(headerOf(TranscriptionRequest::make(worker, "", sampleAudio(), std::nullopt, "", "", false, 20),
                     "Content-Type"),
            "application/json");
  const std::string other = "https://sayloom-ai.someone.workers.dev/ai/v1/audio/transcriptions";
  EXPECT_TRUE(headerOf(TranscriptionRequest::make(other, "", sampleAudio(), std::nullopt, "", "", false, 20),
                       "Content-Type")
                  .starts_with("multipart/form-data; boundary=Boundary-"));
}

// --- Reply readers ----------------------------------------------------------

TEST(TranscriptionRequestReplies, Text) {
  const std::string server = "https://api.groq.com/openai/v1/audio/transcriptions";
  struct Row {
    const char* name;
    std::string endpoint;
    std::string reply;
    std::string language;
    std::optional<std::string> text;
  };
  // Ordinary servers answer with a top-level text string; a missing key, a non-string, an array or
  // non-JSON gives nullopt. The JSON-form address reads result.text only. With zh or mixed the
  // rows expect the characters' simplified forms, and with en the text as sent.
  const Row rows[] = {
      {"server text", server, R"({"text":"hello 語音"})", "zh", "hello 語音"},
      {"server without text", server, R"({"result":{"text":"x"}})", "en", std::nullopt},
      {"server text not a string", server, R"({"text":5})", "en", std::nullopt},
      {"not json", server, "<html>", "en", std::nullopt},
      {"array", server, R"(["text"])", "en", std::nullopt},
      {"whisper mixed", kWhisperEndpoint, R"({"result":{"text":"語音輸入"}})", "mixed", "语音输入"},
      {"whisper zh", kWhisperEndpoint, R"({"result":{"text":"語音輸入"}})", "zh", "语音输入"},
      {"whisper en", kWhisperEndpoint, R"({"result":{"text":"語音輸入"}})", "en", "語音輸入"},
      {"whisper ignores top-level text", kWhisperEndpoint, R"({"text":"top","result":{}})", "en", std::nullopt},
      {"whisper result not an object", kWhisperEndpoint, R"({"result":"x"})", "en", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(TranscriptionRequest::text(bytesOf(row.reply), row.endpoint, row.language), row.text);
  }
}

TEST(TranscriptionRequestReplies, Segments) {
  const std::string reply = R"({"segments":[
      {"start":0.0,"end":1.5,"text":"  first  "},
      {"start":1.5,"end":2.0,"text":" \n\t "},
      {"start":2.0,"text":"no end"},
      {"start":"3","end":4,"text":"start not a number"},
      {"start":4,"end":5,"text":7},
      {"start":5,"end":6.25,"text":"last\n","speaker":"A"}]})";
  // Kept lines are offset by the 100 passed in and trimmed. Entries with blank text, no end, a
  // non-numeric start or non-string text are skipped, and speaker stays unset even when the reply
  // has one.
  const auto lines = TranscriptionRequest::segments(bytesOf(reply), 100);
  ASSERT_TRUE(lines.has_value());
  const std::vector<TranscriptLine> expected{{100.0, 101.5, std::nullopt, "first"},
                                                {105.0, 106.25, std::nullopt, "last"}};
  EXPECT_EQ(*lines, expected);

  // Missing segments, segments that are not an array, a non-object entry anywhere, and non-JSON
  // all give nullopt rather than a partial list; an empty array gives an empty list.
  for (const char* none : {R"({"text":"x"})", R"({"segments":{}})", R"({"segments":[{"start":0,"end":1,"text":"a"},3]})",
                           "not json"}) {
    EXPECT_FALSE(TranscriptionRequest::segments(bytesOf(none), 0).has_value()) << none;
  }
  EXPECT_EQ(TranscriptionRequest::segments(bytesOf(R"({"segments":[]})"), 0), std::vector<TranscriptLine>{});
}

TEST(TranscriptionRequestReplies, CoverageFallsShort) {
  auto covering = [](std::vector<std::pair<double, double>> spans) {
    nlohmann::json segments = nlohmann::json::array();
    for (auto [start, end] : spans) segments.push_back({{"start", start}, {"end", end}, {"text", "w"}});
    return bytesOf(nlohmann::json{{"segments", segments}}.dump());
  };
  struct Row {
    const char* name;
    Bytes reply;
    double seconds;
    bool fallsShort;
  };
  // Under 10 s never falls short, nor does a reply without segments. Covered time is the sum of
  // segment lengths, with a backwards one counting 0. At 20 s, 12 covered leaves 8 s (40%) missing
  // and falls short, while 12.5 covered does not; at 100 s the same line lies between 60 and 61
  // covered.
  const Row rows[] = {
      {"short recording never", covering({}), 9.9, false},
      {"no segments key", bytesOf(R"({"text":"x"})"), 60, false},
      {"empty segments at 10 s", covering({}), 10, true},
      {"20 s, 12 covered", covering({{0, 6}, {10, 16}}), 20, true},
      {"20 s, 12.5 covered", covering({{0, 6.5}, {10, 16}}), 20, false},
      {"backwards segment counts 0", covering({{0, 5}, {9, 3}}), 20, true},
      {"100 s needs 40 missing", covering({{0, 60}}), 100, true},
      {"100 s, 61 covered", covering({{0, 61}}), 100, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(TranscriptionRequest::coverageFallsShort(row.reply, row.seconds), row.fallsShort);
  }
}

TEST(TranscriptionRequestReplies, FallbackNotice) {
  const std::string server = "https://api.openai.com/v1/audio/transcriptions";
  struct Row {
    int status;
    bool cloudflare;
    const char* reason;
  };
  // 401 and 403 point at the key, 429 at a busy server, and 500 and 0 at reachability. The
  // JSON-form address swaps in its own token and quota wording, while 0 stays the same.
  const Row rows[] = {
      {401, false, "Check the API key"},
      {403, false, "Check the API key"},
      {429, false, "Server busy"},
      {500, false, "Server unreachable"},
      {0, false, "Server unreachable"},
      {401, true, "Check the Cloudflare token / account ID"},
      {403, true, "Check the Cloudflare token / account ID"},
      {429, true, "Cloudflare free quota used up for today"},
      {0, true, "Server unreachable"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.status);
    // The reason is followed by an em dash and recognized on this, then the third argument.
    EXPECT_EQ(TranscriptionRequest::fallbackNotice(row.status, row.cloudflare ? kWhisperEndpoint : server, "computer"),
              std::string(row.reason) + " \u2014 recognized on this computer");
  }
}

}  // namespace
}  // namespace sayloom
