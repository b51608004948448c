#pragma once
// The receive steps of one MCP connection, without the socket: bytes go in
// as they arrive, and each step says whether to read more, answer early with
// a status, drop the connection without an answer, or hand on the request.
//
// A refused request (a bad head, path, origin, key, method) is answered as
// soon as its head is read; the connection then discards what follows for a
// while before closing, so a client still writing its body sees the status
// rather than a reset. Only an admitted request's body is kept (at most 1 MiB).
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "mcp/MCPServer.h"

namespace sayloom {

class MCPRequestReader {
 public:
  enum class Step { needMore, respond, drop, complete };
  struct Outcome {
    Step step = Step::needMore;
    std::string status;  // for respond
    bool operator==(const Outcome&) const = default;
  };

  // The next piece of data.
  Outcome append(std::string_view data);
  // The peer finished sending (or, with `failed`, the connection broke)
  // before the request was whole: nothing to answer.
  Outcome peerFinished(bool failed);

  // Once complete: the head and exactly `contentLength` body bytes.
  const MCPServer::Head& head() const { return *head_; }
  std::string_view body() const;
  std::size_t buffered() const { return buffer_.size(); }

 private:
  Outcome afterHead();

  std::string buffer_;
  std::optional<MCPServer::Head> head_;
  std::size_t searchFrom_ = 0;
};

}  // namespace sayloom
