/*
 * Wraps a LoopbackServer whose transcription path answers from a list of replies, and reads its
 * request log to find uploads and their arrival times.
 */
#include "support/ScriptedSpeechServer.h"

#include <nlohmann/json.hpp>
#include <thread>
#include <utility>

namespace sayloom::test {

ScriptedSpeechServer::ScriptedSpeechServer() { script({transcript("")}); }

// Replaces any earlier script for the transcription path.
void ScriptedSpeechServer::script(std::vector<Reply> replies) { server_.on(kPath, std::move(replies)); }

ScriptedSpeechServer::Reply ScriptedSpeechServer::transcript(const std::string& text) {
  return Reply::json(nlohmann::json{{"text", text}}.dump());
}

ScriptedSpeechServer::Reply ScriptedSpeechServer::whisperTranscript(const std::string& text) {
  return Reply::json(nlohmann::json{{"result", {{"text", text}}}, {"success", true}}.dump());
}

ScriptedSpeechServer::Reply ScriptedSpeechServer::status(int status) {
  // The body is the same for every status; only the status code changes.
  return Reply::json(R"({"error":"scripted failure"})", status);
}

std::vector<LoopbackServer::Request> ScriptedSpeechServer::uploads() const {
  std::vector<LoopbackServer::Request> result;
  for (auto& request : server_.requests()) {
    // Only POSTs to the transcription path are kept, so warm-up GETs and requests to other paths
    // are left out.
    if (request.method == "POST" && request.path == kPath) result.push_back(std::move(request));
  }
  return result;
}

std::size_t ScriptedSpeechServer::uploadCount() const { return uploads().size(); }

bool ScriptedSpeechServer::waitForUploads(std::size_t count, std::chrono::seconds bound) const {
  const auto until = std::chrono::steady_clock::now() + bound;
  while (uploadCount() < count) {
    if (std::chrono::steady_clock::now() > until) return false;
    // Polls every 2 ms on the calling thread; each check copies the request log again.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

std::vector<double> ScriptedSpeechServer::gaps() const {
  const auto all = uploads();
  std::vector<double> result;
  // n uploads give n−1 gaps; arrivals at 0.0, 0.5 and 2.0 s give {0.5, 1.5}.
  for (std::size_t i = 1; i < all.size(); ++i) {
    result.push_back(std::chrono::duration<double>(all[i].arrival - all[i - 1].arrival).count());
  }
  return result;
}

HttpResult ScriptedSpeechServer::receive(const HttpRequest& request, const CancelToken& token) const {
  // The copy keeps the method, headers and body and changes only the URL.
  HttpRequest here = request;
  here.url = endpoint();
  return Http::send(here, token);
}

}  // namespace sayloom::test
