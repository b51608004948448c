#pragma once
// Backend of platform/audio: include it only from that room (and tests).
// libav prints its own diagnostics on stderr ("moov atom not found" for bytes
// that are not audio, ...); our callers report failures through our log, so
// only libav's fatal messages are let through. Call before using libav.
namespace sayloom {

void quietLibav();

}  // namespace sayloom
