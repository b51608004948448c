#pragma once
// An in-memory application catalogue: the test says what is installed, which
// desktop files name which id, and what runs. Thread-safe.
#include <mutex>

#include "platform/desktop/AppCatalog.h"

namespace sayloom {

class FakeAppCatalog final : public AppCatalog {
 public:
  std::optional<InstalledApplication> findInstalled(const std::string& id) override;
  std::optional<std::string> idForDesktopFile(const std::string& path) override;
  std::vector<InstalledApplication> runningApps() override;

  void setInstalled(std::vector<InstalledApplication> installed);
  // Also makes each one installed when its desktopFile is not yet.
  void setRunning(std::vector<InstalledApplication> running);
  // How many times runningApps() was asked.
  int runningAppsCalls() const;

 private:
  mutable std::mutex mutex_;
  std::vector<InstalledApplication> installed_;
  std::vector<InstalledApplication> running_;
  int runningCalls_ = 0;
};

}  // namespace sayloom
