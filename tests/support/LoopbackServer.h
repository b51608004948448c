#pragma once
// A real HTTP server on 127.0.0.1 (a free port) for tests: it logs every
// request it receives and answers each path from a script. It runs on its own
// threads and stops in its destructor, ending any reply that is still waiting.
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/dispatch/CancelToken.h"
#include "platform/dispatch/Clock.h"

namespace sayloom {

class LoopbackServer {
 public:
  struct Part {
    std::string name;
    std::string filename;
    std::string contentType;
    std::string content;
  };

  struct Request {
    std::string method;
    std::string path;      // without the query
    httplib::Params query;
    httplib::Headers headers;  // names compare without regard to case
    std::string body;      // empty for multipart uploads: see parts
    std::vector<Part> parts;
    std::chrono::steady_clock::time_point arrival;

    // Value of the first header of that name, or "" when absent.
    std::string header(const std::string& name) const;
    // First part of that name, or nullptr.
    const Part* part(std::string_view name) const;
  };

  // Writes the answer itself; `stopping` is cancelled when the server stops,
  // so a callback that waits must wait on it.
  using Callback = std::function<void(const Request&, httplib::Response&, const CancelToken& stopping)>;

  struct Reply {
    int status = 200;
    std::string body;
    std::string contentType = "text/plain";
    std::vector<std::pair<std::string, std::string>> headers;
    Duration delay{0.0};  // waits this long first; cut short when the server stops
    bool hang = false;    // never answers until the server stops
    Callback callback;    // when set, answers instead of the fields above (after any delay)

    static Reply text(int status, std::string body = {});
    static Reply json(std::string body, int status = 200);
    static Reply redirect(std::string location, int status = 302);
    static Reply hangUntilStopped();
    static Reply call(Callback callback);
    Reply after(Duration wait) const;
    Reply withHeader(std::string name, std::string value) const;
  };

  // Binds 127.0.0.1 on a port the system picks and starts serving; throws when it cannot.
  LoopbackServer();
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>" followed by `path`.
  std::string url(std::string_view path = "/") const;

  // Requests for `path` (any method, query ignored) get these replies in turn;
  // the last one repeats. Paths without a script get 404.
  void on(const std::string& path, Reply reply);
  void on(const std::string& path, std::vector<Reply> replies);

  // Logged as they arrive, before any reply (so a hanging request is counted).
  std::vector<Request> requests() const;
  std::size_t requestCount() const;
  // False when fewer than `count` requests arrived within `timeout`.
  bool waitForRequests(std::size_t count, Duration timeout = Duration(10.0)) const;

  // Ends waiting replies (they answer 503), closes the port and joins the
  // server's threads. Idempotent; the destructor calls it.
  void stop();

 private:
  struct Route {
    std::vector<Reply> replies;
    std::size_t served = 0;
  };

  void serve(const httplib::Request& raw, httplib::Response& res);
  bool wait(Duration duration);  // false when the server stopped first

  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  CancelSource stopping_;
  std::mutex stopMutex_;
  bool stopped_ = false;

  mutable std::mutex mutex_;
  mutable std::condition_variable arrived_;
  std::vector<Request> log_;
  std::map<std::string, Route, std::less<>> routes_;
};

}  // namespace sayloom
