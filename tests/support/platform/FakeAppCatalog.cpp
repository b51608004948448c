/*
 * Answers application lookups from lists the caller sets, each access taken under one mutex.
 * Installed applications are matched by id, exactly first and then without regard to case, or by
 * desktop file path. setRunning also adds to the installed list any running application whose
 * desktop file is not there yet, and runningApps() counts how often it is asked.
 */
#include "support/platform/FakeAppCatalog.h"

#include <algorithm>
#include <cctype>

namespace sayloom {
namespace {

// Compares byte by byte through std::tolower, so only single-byte letters fold. The unsigned char
// cast keeps negative chars out of tolower.
bool sameText(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

std::optional<InstalledApplication> FakeAppCatalog::findInstalled(const std::string& id) {
  std::lock_guard lock(mutex_);
  // An exact match wins over an earlier case variant: with "Foo" then "foo" installed, asking for
  // "foo" returns the second.
  for (const auto& app : installed_)
    if (app.id == id) return app;
  for (const auto& app : installed_)
    if (sameText(app.id, id)) return app;
  return std::nullopt;
}

std::optional<std::string> FakeAppCatalog::idForDesktopFile(const std::string& path) {
  std::lock_guard lock(mutex_);
  for (const auto& app : installed_)
    if (app.desktopFile == path) return app.id;
  return std::nullopt;
}

std::vector<InstalledApplication> FakeAppCatalog::runningApps() {
  std::lock_guard lock(mutex_);
  ++runningCalls_;
  return running_;
}

void FakeAppCatalog::setInstalled(std::vector<InstalledApplication> installed) {
  std::lock_guard lock(mutex_);
  installed_ = std::move(installed);
}

void FakeAppCatalog::setRunning(std::vector<InstalledApplication> running) {
  std::lock_guard lock(mutex_);
  for (const auto& app : running) {
    bool known = std::any_of(installed_.begin(), installed_.end(),
                             [&](const InstalledApplication& a) { return a.desktopFile == app.desktopFile; });
    // Added with the whole running record; a later setInstalled replaces the list and drops these
    // additions.
    if (!known) installed_.push_back(app);
  }
  running_ = std::move(running);
}

int FakeAppCatalog::runningAppsCalls() const {
  std::lock_guard lock(mutex_);
  return runningCalls_;
}

}  // namespace sayloom
