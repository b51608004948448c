#include "mcp/MCPRequestReader.h"

#include <cctype>

namespace sayloom {

namespace {

// The body length a head declares, read leniently from a head that failed to
// parse for another reason (say, bytes that are not UTF-8), so that its body
// can still be read before the 400; nullopt when there is no usable one.
std::optional<std::size_t> declaredLength(std::string_view head) {
  std::optional<std::size_t> length;
  std::size_t start = 0;
  while (start < head.size()) {
    auto end = head.find("\r\n", start);
    if (end == std::string_view::npos) end = head.size();
    auto line = head.substr(start, end - start);
    start = end + 2;
    auto colon = line.find(':');
    if (colon != 14) continue;
    std::string name(line.substr(0, colon));
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name != "content-length") continue;
    auto value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    if (!value.empty() && value.front() == '+') value.remove_prefix(1);
    if (value.empty() || value.size() > 7) {
      length.reset();
      continue;
    }
    std::size_t n = 0;
    bool digits = true;
    for (char c : value) {
      if (c < '0' || c > '9') digits = false;
      n = n * 10 + static_cast<std::size_t>(c - '0');
    }
    if (digits && n <= static_cast<std::size_t>(MCPServer::kMaxContentLength)) {
      length = n;
    } else {
      length.reset();
    }
  }
  return length;
}

}  // namespace

MCPRequestReader::Outcome MCPRequestReader::append(std::string_view data) {
  buffer_.append(data);
  if (!head_) {
    // Resume the search a little before the new bytes: the end may straddle reads.
    auto end = buffer_.find("\r\n\r\n", searchFrom_);
    if (end != std::string::npos) {
      auto head = MCPServer::parseHead(buffer_, end);
      if (head) {
        head_ = std::move(head);
        refusal_ = MCPServer::check(*head_);
      } else {
        // Answered after its declared body, like the other refusals; a head
        // whose length itself is bad is answered at once.
        auto length = declaredLength(std::string_view(buffer_).substr(0, end));
        if (!length) return {Step::respond, "400 Bad Request"};
        head_ = MCPServer::Head{};
        head_->bodyStart = end + 4;
        head_->contentLength = static_cast<std::int64_t>(*length);
        refusal_ = "400 Bad Request";
      }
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
