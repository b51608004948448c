#include "mcp/MCPRequestReader.h"

namespace sayloom {

MCPRequestReader::Outcome MCPRequestReader::append(std::string_view data) {
  buffer_.append(data);
  if (!head_) {
    // Resume the search a little before the new bytes: the end may straddle reads.
    auto end = buffer_.find("\r\n\r\n", searchFrom_);
    if (end != std::string::npos) {
      auto head = MCPServer::parseHead(buffer_, end);
      // A refusal goes out as soon as the head tells: its body is never held.
      if (!head) return {Step::respond, "400 Bad Request"};
      if (auto refusal = MCPServer::check(*head)) return {Step::respond, *refusal};
      head_ = std::move(head);
      // Exactly what the declared body needs, not what doubling would give.
      buffer_.reserve(head_->bodyStart + static_cast<std::size_t>(head_->contentLength));
    } else {
      searchFrom_ = buffer_.size() >= 3 ? buffer_.size() - 3 : 0;
    }
  }
  if (head_) return afterHead();
  if (buffer_.size() >= MCPServer::kMaxHeadBytes) return {Step::drop, {}};
  return {Step::needMore, {}};
}

MCPRequestReader::Outcome MCPRequestReader::afterHead() {
  auto available = buffer_.size() - head_->bodyStart;
  if (available < static_cast<std::size_t>(head_->contentLength)) return {Step::needMore, {}};
  return {Step::complete, {}};
}

MCPRequestReader::Outcome MCPRequestReader::peerFinished(bool) { return {Step::drop, {}}; }

std::string_view MCPRequestReader::body() const {
  if (!head_) return {};
  return std::string_view(buffer_).substr(head_->bodyStart, static_cast<std::size_t>(head_->contentLength));
}

}  // namespace sayloom
