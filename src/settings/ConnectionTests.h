#pragma once
// The "Test Connection" checks of the engine pages. The speech check probes
// the server's model list or health address (or Cloudflare's token check)
// with the speech key and reads only the status; the language-model check
// sends one tiny chat request through the cleanup client, consent gate
// included. Neither changes a setting.
//
// The blocking checks run on a worker; start() runs them on GlobalQueue and
// hands the verdict to the main queue, where it is dropped once the owner
// (the page) is gone.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/AppSettings.h"
#include "platform/dispatch/CancelToken.h"
#include "platform/dispatch/Clock.h"

namespace sayloom {

class ConnectionTests {
 public:
  // What a test row shows: green only when the test succeeded.
  struct Verdict {
    std::string text;
    bool ok = false;
    bool operator==(const Verdict&) const = default;
  };

  // The addresses the speech check tries in order, or the verdict that ends
  // it before any request ("Enter the account ID").
  struct SpeechProbes {
    std::vector<std::string> urls;
    std::optional<Verdict> verdict;
  };

  static constexpr const char* okText = "OK";
  static constexpr const char* invalidURLText = "Invalid URL";
  static constexpr const char* enterAccountText = "Enter the account ID";
  static constexpr const char* badKeyText = "The API key holds a control character";
  static constexpr Duration speechTimeout{10.0};
  static constexpr Duration languageModelTimeout{20.0};
  static constexpr int maxRedirects = 5;

  static SpeechProbes speechProbes(std::string_view endpoint);

  // Blocking; on a worker thread.
  static Verdict testSpeechServer(const std::string& endpoint, const std::string& key,
                                  Duration timeout = speechTimeout, const CancelToken& token = {});
  static Verdict testLanguageModel(const AppSettings::Snapshot& settings, const std::string& model,
                                   Duration timeout = languageModelTimeout, const CancelToken& token = {});

  // Runs `test` on GlobalQueue; `done` gets its verdict on the main queue
  // unless `owner` has expired by then.
  static void start(std::function<Verdict()> test, std::weak_ptr<void> owner, std::function<void(Verdict)> done);
};

}  // namespace sayloom
