/*
 * Sets libav's log level to fatal-only once per process, however many callers ask.
 */
#include "platform/audio/LibavLog.h"

extern "C" {
#include <libavutil/log.h>
}

#include <mutex>

namespace sayloom {

void quietLibav() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_level(AV_LOG_FATAL); });
}

}  // namespace sayloom
