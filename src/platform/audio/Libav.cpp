#include "platform/audio/Libav.h"

#include <dlfcn.h>

#include <string>
#include <vector>

#include "platform/dispatch/Log.h"

namespace sayloom {
namespace {

const Logger& log() {
  static const Logger logger("AudioEncoder");
  return logger;
}

std::string soname(const char* library, int major) { return std::string(library) + ".so." + std::to_string(major); }

// Null when a library or a function is missing.
Libav* load() {
  std::vector<void*> handles;
  for (const auto& name : {soname("libavutil", LIBAVUTIL_VERSION_MAJOR), soname("libswresample", LIBSWRESAMPLE_VERSION_MAJOR),
                           soname("libavcodec", LIBAVCODEC_VERSION_MAJOR), soname("libavformat", LIBAVFORMAT_VERSION_MAJOR)}) {
    void* handle = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      const char* why = ::dlerror();
      log().error("Cannot load {}: {}", pub(name), pub(why != nullptr ? why : "unknown"));
      return nullptr;
    }
    handles.push_back(handle);
  }
  auto* loaded = new Libav;
  bool complete = true;
  auto find = [&](const char* symbol) -> void* {
    for (void* handle : handles) {
      if (void* found = ::dlsym(handle, symbol)) return found;
    }
    log().error("libav lacks {}", pub(symbol));
    complete = false;
    return nullptr;
  };
#define SAYLOOM_LIBAV_FIND(name) loaded->name = reinterpret_cast<decltype(&::name)>(find(#name));
  SAYLOOM_LIBAV_FUNCTIONS(SAYLOOM_LIBAV_FIND)
#undef SAYLOOM_LIBAV_FIND
  if (!complete) {
    delete loaded;
    return nullptr;
  }
  loaded->av_log_set_level(AV_LOG_FATAL);
  return loaded;  // kept, with its libraries, for the life of the process
}

}  // namespace

const Libav* loadLibav() {
  static const Libav* const loaded = load();
  return loaded;
}

}  // namespace sayloom
