#include "platform/net/Curl.h"

#include "platform/dispatch/Log.h"
#include "platform/dispatch/SharedLibraries.h"

namespace sayloom {
namespace {

// Null when the library or a function is missing.
Curl* load() {
  static const Logger log("Http");
  SharedLibraries libraries(log);
  // The soname of every libcurl 7 and 8 (Debian's libcurl4).
  if (!libraries.open({"libcurl.so.4"})) return nullptr;
  auto* loaded = new Curl;
#define SAYLOOM_CURL_FIND(name) loaded->name = reinterpret_cast<decltype(&::name)>(libraries.find(#name));
  SAYLOOM_CURL_FUNCTIONS(SAYLOOM_CURL_FIND)
#undef SAYLOOM_CURL_FIND
  if (!libraries.complete() || loaded->curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
    log.error("libcurl could not be started");
    delete loaded;
    return nullptr;
  }
  return loaded;  // kept, with its library, for the life of the process
}

}  // namespace

const Curl* loadCurl() {
  static const Curl* const loaded = load();
  return loaded;
}

}  // namespace sayloom
