/*
 * Loads libav's four libraries by their major-version sonames and fills a Libav table with each
 * function named in SAYLOOM_LIBAV_FUNCTIONS. If any library or symbol is missing, the result is
 * null. loadLibav() does this once per process through a function-local static, so a failure is
 * never retried.
 */
#include "platform/audio/Libav.h"

#include <string>

#include "platform/dispatch/Log.h"
#include "platform/dispatch/SharedLibraries.h"

namespace sayloom {
namespace {

const Logger& log() {
  static const Logger logger("AudioEncoder");
  return logger;
}

// A library "libavutil" with major N gives "libavutil.so.N".
std::string soname(const char* library, int major) { return std::string(library) + ".so." + std::to_string(major); }

// Null when a library or a function is missing.
Libav* load() {
  SharedLibraries libraries(log());
  if (!libraries.open({soname("libavutil", LIBAVUTIL_VERSION_MAJOR), soname("libswresample", LIBSWRESAMPLE_VERSION_MAJOR),
                       soname("libavcodec", LIBAVCODEC_VERSION_MAJOR), soname("libavformat", LIBAVFORMAT_VERSION_MAJOR)})) {
    return nullptr;
  }
  auto* loaded = new Libav;
#define SAYLOOM_LIBAV_FIND(name) loaded->name = reinterpret_cast<decltype(&::name)>(libraries.find(#name));
  SAYLOOM_LIBAV_FUNCTIONS(SAYLOOM_LIBAV_FIND)
#undef SAYLOOM_LIBAV_FIND
  if (!libraries.complete()) {
    delete loaded;
    return nullptr;
  }
  // The log level is set through the loaded pointer, like every other call into libav here.
  loaded->av_log_set_level(AV_LOG_FATAL);
  return loaded;  // kept, with its libraries, for the life of the process
}

}  // namespace

const Libav* loadLibav() {
  static const Libav* const loaded = load();
  return loaded;
}

}  // namespace sayloom
