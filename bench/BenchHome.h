#pragma once
// A fresh private home for a benchmark: HOME and the XDG folders point into
// it and keys go to an in-memory store, so nothing of the user's is touched.
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/store/Paths.h"
#include "platform/store/SecureStore.h"
#include "support/platform/FakeSecureStore.h"

namespace sayloom::bench {

inline std::filesystem::path useFreshHome(const std::string& name) {
  const std::filesystem::path home = Paths::privateTempDir() / name;
  std::filesystem::remove_all(home);
  std::filesystem::create_directories(home);
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
  setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
  SecureStore::install(std::make_shared<FakeSecureStore>());
  return home;
}

}  // namespace sayloom::bench
