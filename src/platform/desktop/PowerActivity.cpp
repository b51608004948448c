/*
 * Keeps the process-wide PowerActivity, NoPowerActivity until install replaces it; its tokens come
 * from an atomic counter and ending one does nothing.
 */
#include "platform/desktop/PowerActivity.h"

#include "platform/dispatch/SharedInstance.h"

namespace sayloom {

namespace {

SharedInstance<PowerActivity, NoPowerActivity>& sharedActivity() {
  static SharedInstance<PowerActivity, NoPowerActivity> instance;
  return instance;
}

}  // namespace

std::shared_ptr<PowerActivity> PowerActivity::shared() { return sharedActivity().get(); }

void PowerActivity::install(std::shared_ptr<PowerActivity> activity) { sharedActivity().install(std::move(activity)); }

PowerActivity::Token NoPowerActivity::beginActivity(const std::string&) {
  // Pre-increment makes the first token 1, keeping 0 unused; the atomic gives concurrent callers
  // distinct tokens.
  return ++next_;
}

void NoPowerActivity::endActivity(Token) {}

}  // namespace sayloom
