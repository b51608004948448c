#pragma once
// Whether the audio server offers any input source: the microphone
// permission probe asks this instead of talking to the server itself.
#include <chrono>

namespace sayloom {

enum class AudioSourceListing {
  some,         // at least one source
  none,         // the server answered with no source
  unreachable,  // no server to connect to, or it refused
  noAnswer,     // the server did not answer in time, or the listing failed
};

// One listing of the default audio server's sources, bounded in time.
AudioSourceListing listAudioSources(std::chrono::milliseconds bound);

}  // namespace sayloom
