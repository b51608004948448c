#include "mcp/MCPRequestReader.h"

namespace sayloom {

MCPRequestReader::Outcome MCPRequestReader::append(std::string_view data) {
  buffer_.append(data);
  if (!head_) {
    // Resume the search a little before the new bytes: the end may straddle reads.
    auto end = buffer_.find("\r\n\r\n", searchFrom_);
    if (end != std::string::npos) {
      auto head = MCPServer::parseHead(buffer_, end);
      if (!head) return {Step::respond, "400 Bad Request"};
      head_ = std::move(head);
      refusal_ = MCPServer::check(*head_);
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
  if (refusal_) return {Step::respond, *refusal_};
  return {Step::complete, {}};
}

MCPRequestReader::Outcome MCPRequestReader::peerFinished(bool failed) {
  // A refused client that stopped short of its declared body still gets its status.
  if (!failed && head_ && refusal_) return {Step::respond, *refusal_};
  return {Step::drop, {}};
}

std::string_view MCPRequestReader::body() const {
  if (!head_) return {};
  return std::string_view(buffer_).substr(head_->bodyStart, static_cast<std::size_t>(head_->contentLength));
}

}  // namespace sayloom
