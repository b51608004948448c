/*
 * Runs a cpp-httplib server on a background thread, with every method routed to serve. serve logs
 * each request under mutex_, picks the next scripted reply for its path, and then waits for any
 * delay or hang. Waits end early through the stopping_ token. stop cancels that token before
 * shutting the server down, so waiting handlers answer 503 and the listen thread can be joined.
 */
#include "support/LoopbackServer.h"

#include <algorithm>
#include <condition_variable>
#include <stdexcept>

#include "support/TestSupport.h"

namespace sayloom {

std::string LoopbackServer::Request::header(const std::string& name) const {
  auto found = headers.find(name);
  // Lookup goes through httplib::Headers, so with several headers of that name the first one in
  // its order is returned.
  return found == headers.end() ? std::string() : found->second;
}

const LoopbackServer::Part* LoopbackServer::Request::part(std::string_view name) const {
  for (const auto& p : parts) {
    if (p.name == name) return &p;
  }
  return nullptr;
}

LoopbackServer::Reply LoopbackServer::Reply::text(int status, std::string body) {
  Reply reply;
  reply.status = status;
  reply.body = std::move(body);
  return reply;
}

LoopbackServer::Reply LoopbackServer::Reply::json(std::string body, int status) {
  Reply reply = text(status, std::move(body));
  reply.contentType = "application/json";
  return reply;
}

LoopbackServer::Reply LoopbackServer::Reply::redirect(std::string location, int status) {
  // The redirect carries no body; only the status and the Location header are set.
  Reply reply = text(status);
  reply.headers.emplace_back("Location", std::move(location));
  return reply;
}

LoopbackServer::Reply LoopbackServer::Reply::hangUntilStopped() {
  Reply reply;
  reply.hang = true;
  return reply;
}

LoopbackServer::Reply LoopbackServer::Reply::call(Callback callback) {
  Reply reply;
  reply.callback = std::move(callback);
  return reply;
}

// Returns a changed copy, so a base reply can be reused with different delays.
LoopbackServer::Reply LoopbackServer::Reply::after(Duration wait) const {
  Reply reply = *this;
  reply.delay = wait;
  return reply;
}

LoopbackServer::Reply LoopbackServer::Reply::withHeader(std::string name, std::string value) const {
  Reply reply = *this;
  reply.headers.emplace_back(std::move(name), std::move(value));
  return reply;
}

LoopbackServer::LoopbackServer() {
  // Enough workers that a few hanging requests do not hold up the others.
  server_.new_task_queue = [] { return new httplib::ThreadPool(16); };
  // An idle kept-alive connection holds a worker (and so stop()) this long at most.
  server_.set_keep_alive_timeout(1);
  // One catch-all pattern per method sends every request to serve, which does its own path
  // matching.
  auto handler = [this](const httplib::Request& req, httplib::Response& res) { serve(req, res); };
  server_.Get(".*", handler);
  server_.Post(".*", handler);
  server_.Put(".*", handler);
  server_.Patch(".*", handler);
  server_.Delete(".*", handler);
  server_.Options(".*", handler);

  // Port 0 would mean no port was bound.
  port_ = server_.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("loopback server: cannot bind 127.0.0.1");
  // listen_after_bind blocks on this thread until server_.stop() is called.
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  // stop() only works once the accept loop runs; connections made before that
  // already wait in the listen queue.
  if (!test::eventually([this] { return server_.is_running(); })) {
    thread_.detach();  // cannot be stopped; leaking it beats hanging the test
    throw std::runtime_error("loopback server: did not start");
  }
}

// Stopping in the destructor ends hanging replies before the members they use go away.
LoopbackServer::~LoopbackServer() { stop(); }

void LoopbackServer::stop() {
  std::lock_guard lock(stopMutex_);
  // A second call returns at once; stopMutex_ makes a concurrent caller wait until the first has
  // joined.
  if (stopped_) return;
  stopped_ = true;
  // Cancelling first wakes the handlers blocked in wait(), so the worker pool can drain when
  // server_.stop() ends the listen loop.
  stopping_.request_stop();
  server_.stop();
  if (thread_.joinable()) thread_.join();
}

std::string LoopbackServer::url(std::string_view path) const {
  std::string result = "http://127.0.0.1:" + std::to_string(port_);
  // A path without a leading slash gets one, so url("v1") and url("/v1") give the same result, and
  // url("") ends in "/".
  if (path.empty() || path.front() != '/') result += '/';
  result += path;
  return result;
}

void LoopbackServer::on(const std::string& path, Reply reply) { on(path, std::vector<Reply>{std::move(reply)}); }

void LoopbackServer::on(const std::string& path, std::vector<Reply> replies) {
  if (replies.empty()) throw std::invalid_argument("loopback server: a script needs at least one reply");
  std::lock_guard lock(mutex_);
  // Setting a path again replaces its script and restarts it at the first reply.
  routes_[path] = Route{std::move(replies), 0};
}

std::vector<LoopbackServer::Request> LoopbackServer::requests() const {
  std::lock_guard lock(mutex_);
  return log_;
}

std::size_t LoopbackServer::requestCount() const {
  std::lock_guard lock(mutex_);
  return log_.size();
}

bool LoopbackServer::waitForRequests(std::size_t count, Duration timeout) const {
  std::unique_lock lock(mutex_);
  // The predicate is checked at once, so requests that arrived earlier count toward `count`.
  return arrived_.wait_for(lock, timeout, [&] { return log_.size() >= count; });
}

// The predicate is always false, so the wait ends only when the stop token fires or the duration
// runs out. The result is true when the time ran out without a stop.
bool LoopbackServer::wait(Duration duration) {
  std::mutex m;
  std::unique_lock lock(m);
  std::condition_variable_any cv;
  CancelToken token = stopping_.get_token();
  if (duration == Duration::max()) {
    // Duration::max() waits with no deadline, ending only when the server stops.
    cv.wait(lock, token, [] { return false; });
  } else {
    cv.wait_for(lock, token, duration, [] { return false; });
  }
  return !token.stop_requested();
}

void LoopbackServer::serve(const httplib::Request& raw, httplib::Response& res) {
  Request request;
  request.method = raw.method;
  request.path = raw.path;
  request.query = raw.params;
  request.headers = raw.headers;
  request.body = raw.body;
  // Multipart uploads arrive in raw.files; each becomes a Part in the order httplib yields them.
  for (const auto& [name, file] : raw.files) {
    request.parts.push_back(Part{file.name, file.filename, file.content_type, file.content});
  }
  request.arrival = std::chrono::steady_clock::now();

  // Paths without a script keep this default reply.
  Reply reply = Reply::text(404, "no script for this path");
  {
    std::lock_guard lock(mutex_);
    // The request is logged before any delay or hang, so waitForRequests sees requests that are
    // still waiting.
    log_.push_back(request);
    auto route = routes_.find(request.path);
    if (route != routes_.end()) {
      Route& r = route->second;
      // Clamping makes the last reply repeat. With two replies, the third request has served == 2
      // and gets index 1.
      reply = r.replies[std::min(r.served, r.replies.size() - 1)];
      ++r.served;
    }
  }
  // Notified after the lock is released, so woken waiters can take mutex_ at once.
  arrived_.notify_all();

  bool stillRunning = true;
  if (reply.hang) {
    stillRunning = wait(Duration::max());
  } else if (reply.delay > Duration::zero()) {
    stillRunning = wait(reply.delay);
  }
  // A stop during the wait replaces the scripted answer with 503, even for a callback reply.
  if (!stillRunning) {
    res.status = 503;
    res.set_content("server stopped", "text/plain");
    return;
  }
  if (reply.callback) {
    reply.callback(request, res, stopping_.get_token());
    return;
  }
  res.status = reply.status;
  for (const auto& [name, value] : reply.headers) res.set_header(name, value);
  // An empty body leaves the content unset, so only the status and headers are sent.
  if (!reply.body.empty()) res.set_content(reply.body, reply.contentType);
}

}  // namespace sayloom
