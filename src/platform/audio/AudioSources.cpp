/*
 * Counts the default audio server's input sources once, over a connection made for this call and
 * closed when it returns, and maps the outcome to an AudioSourceListing. A timeout, or a listing
 * that failed or got no answer, gives noAnswer; any other connection error gives unreachable.
 */
#include "platform/audio/AudioSources.h"

#include <pulse/pulseaudio.h>

#include "platform/audio/PulseConnection.h"

namespace sayloom {

AudioSourceListing listAudioSources(std::chrono::milliseconds bound) {
  struct Listing {
    int sources = 0;
    bool failed = false;
  } listing;
  try {
    PulseConnection connection("Sayloom permission check", bound);
    PulseConnection::Locked lock(connection);
    pa_operation* operation = pa_context_get_source_info_list(
        connection.context(),
        [](pa_context*, const pa_source_info* info, int eol, void* userdata) {
          auto* listing = static_cast<Listing*>(userdata);
          // A negative eol marks a failed listing. Zero with an info is one source, and the
          // positive end marker counts nothing.
          if (eol < 0) {
            listing->failed = true;
          } else if (eol == 0 && info != nullptr) {
            ++listing->sources;
          }
        },
        &listing);
    if (!connection.finish(operation, bound) || listing.failed) return AudioSourceListing::noAnswer;
  } catch (const PulseConnection::TimedOut&) {
    return AudioSourceListing::noAnswer;
  } catch (const PulseConnection::Error&) {
    return AudioSourceListing::unreachable;
  }
  // A server that answered with zero sources is none, not a failure.
  return listing.sources > 0 ? AudioSourceListing::some : AudioSourceListing::none;
}

}  // namespace sayloom
