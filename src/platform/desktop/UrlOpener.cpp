/*
 * Keeps the process-wide UrlOpener, NoUrlOpener until install replaces it; that default reports
 * every open as failed.
 */
#include "platform/desktop/UrlOpener.h"

#include "platform/dispatch/SharedInstance.h"

namespace sayloom {

namespace {

SharedInstance<UrlOpener, NoUrlOpener>& sharedOpener() {
  static SharedInstance<UrlOpener, NoUrlOpener> instance;
  return instance;
}

}  // namespace

std::shared_ptr<UrlOpener> UrlOpener::shared() { return sharedOpener().get(); }

void UrlOpener::install(std::shared_ptr<UrlOpener> opener) { sharedOpener().install(std::move(opener)); }

bool NoUrlOpener::open(const std::string&) { return false; }

}  // namespace sayloom
