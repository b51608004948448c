/*
 * Opens shared libraries with dlopen and finds symbols across them in load order. Each failure is
 * logged and clears the complete flag, so a caller can fill a whole function table and check
 * complete() once.
 */
#include "platform/dispatch/SharedLibraries.h"

#include <dlfcn.h>

#include "platform/dispatch/Log.h"

namespace sayloom {

bool SharedLibraries::open(std::initializer_list<std::string> sonames) {
  for (const auto& name : sonames) {
    void* handle = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      const char* why = ::dlerror();
      log_.error("Cannot load {}: {}", pub(name), pub(why != nullptr ? why : "unknown"));
      complete_ = false;
      // Libraries opened before the failing one stay in handles_ and can still be searched.
      return false;
    }
    handles_.push_back(handle);
  }
  return true;
}

void* SharedLibraries::find(const char* symbol) {
  for (void* handle : handles_) {
    if (void* found = ::dlsym(handle, symbol)) return found;
  }
  log_.error("No {} in the loaded libraries", pub(symbol));
  complete_ = false;
  return nullptr;
}

}  // namespace sayloom
