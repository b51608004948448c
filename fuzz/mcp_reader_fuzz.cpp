// The receive steps under random bytes and random read splits: fed in pieces
// (as reads of at most 64 KiB deliver them) or whole, a request must come out
// the same, and nothing may crash or read out of bounds.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "mcp/MCPRequestReader.h"

using sayloom::MCPRequestReader;
using Step = MCPRequestReader::Step;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  sayloom::fuzz::setUp();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider provider(data, size);
  auto splits = provider.ConsumeBytes<std::uint8_t>(provider.ConsumeIntegralInRange<std::size_t>(0, 16));
  bool finish = provider.ConsumeBool();
  // Often start with a plausible head so the fuzzer reaches the checks and the body.
  std::string input;
  if (provider.ConsumeBool()) {
    input = "POST /mcp HTTP/1.1\r\nAuthorization: Bearer " + sayloom::fuzz::kKey + "\r\n";
  }
  input += provider.ConsumeRemainingBytesAsString();

  MCPRequestReader whole;
  auto wholeOutcome = whole.append(input);
  if (wholeOutcome.step == Step::needMore && finish) wholeOutcome = whole.peerFinished(false);

  MCPRequestReader pieces;
  MCPRequestReader::Outcome outcome;
  std::size_t at = 0;
  std::size_t next = 0;
  while (at < input.size()) {
    std::size_t length = next < splits.size() ? std::size_t(splits[next++]) * 257 + 1 : 65536;
    if (length > 65536) length = 65536;
    if (length > input.size() - at) length = input.size() - at;
    outcome = pieces.append(std::string_view(input).substr(at, length));
    at += length;
    if (outcome.step != Step::needMore) break;
  }
  if (outcome.step == Step::needMore && finish) outcome = pieces.peerFinished(false);

  // Small reads may drop a long head that one large read accepts; otherwise both agree.
  if (outcome.step != Step::drop && outcome.step != Step::needMore) {
    if (outcome.step != wholeOutcome.step || outcome.status != wholeOutcome.status) __builtin_trap();
  }
  if (outcome.step == Step::complete) {
    if (pieces.body() != whole.body()) __builtin_trap();
    if (pieces.body().size() != static_cast<std::size_t>(pieces.head().contentLength)) __builtin_trap();
    if (pieces.head().contentLength > sayloom::MCPServer::kMaxContentLength) __builtin_trap();
  }
  return 0;
}
