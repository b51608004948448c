#pragma once
// A stand-in speech-to-text server on 127.0.0.1 for the engine's tests: the
// transcription path answers from a script (a transcript, a failing status,
// a delay or a hang), and every upload is logged with its arrival time.
#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "platform/dispatch/CancelToken.h"
#include "platform/dispatch/Clock.h"
#include "platform/net/Http.h"
#include "support/LoopbackServer.h"

namespace sayloom::test {

class ScriptedSpeechServer {
 public:
  using Reply = LoopbackServer::Reply;
  static constexpr const char* kPath = "/v1/audio/transcriptions";

  // Answers every upload with an empty transcript until scripted.
  ScriptedSpeechServer();

  // The address of the transcription path.
  std::string endpoint() const { return server_.url(kPath); }
  // Uploads get these replies in turn; the last one repeats.
  void script(std::vector<Reply> replies);

  // A 200 reply of an OpenAI-compatible server, and of Cloudflare's Whisper.
  static Reply transcript(const std::string& text);
  static Reply whisperTranscript(const std::string& text);
  static Reply status(int status);

  // POSTs to the transcription path; the engine's warm-up GETs are not uploads.
  std::vector<LoopbackServer::Request> uploads() const;
  std::size_t uploadCount() const;
  // False when fewer than `count` uploads arrived within `bound`.
  bool waitForUploads(std::size_t count, std::chrono::seconds bound = std::chrono::seconds(10)) const;
  // Seconds between consecutive uploads.
  std::vector<double> gaps() const;

  // Sends `request` to this server's transcription path whatever host it
  // names: stands in for service hosts that tests may not contact.
  HttpResult receive(const HttpRequest& request, const CancelToken& token) const;

  LoopbackServer& loopback() { return server_; }

 private:
  LoopbackServer server_;
};

}  // namespace sayloom::test
