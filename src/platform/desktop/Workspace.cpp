#include "platform/desktop/Workspace.h"

#include <unistd.h>

#include "platform/dispatch/SharedInstance.h"
#include "platform/desktop/X11Workspace.h"

namespace sayloom {
namespace {

SharedInstance<Workspace, X11Workspace>& instance() {
  static SharedInstance<Workspace, X11Workspace> shared;
  return shared;
}

}  // namespace

bool Workspace::isActive(const RunningApplication& application) {
  auto front = frontmostApplication();
  return front && front->processIdentifier == application.processIdentifier;
}

std::shared_ptr<Workspace> Workspace::shared() { return instance().get(); }

void Workspace::install(std::shared_ptr<Workspace> workspace) { instance().install(std::move(workspace)); }

pid_t Workspace::currentProcessIdentifier() { return ::getpid(); }

nlohmann::json Workspace::userInfo(const RunningApplication& application) {
  return {
      {"pid", application.processIdentifier},
      {"bundleIdentifier", application.bundleIdentifier},
      {"name", application.localizedName},
      {"window", application.window},
  };
}

std::optional<RunningApplication> Workspace::applicationFrom(const nlohmann::json& userInfo) {
  if (!userInfo.is_object()) return std::nullopt;
  auto pid = userInfo.find("pid");
  if (pid == userInfo.end() || !pid->is_number_integer() || pid->get<long long>() <= 0) return std::nullopt;
  RunningApplication application;
  application.processIdentifier = static_cast<pid_t>(pid->get<long long>());
  if (auto v = userInfo.find("bundleIdentifier"); v != userInfo.end() && v->is_string()) {
    application.bundleIdentifier = v->get<std::string>();
  }
  if (auto v = userInfo.find("name"); v != userInfo.end() && v->is_string()) application.localizedName = v->get<std::string>();
  if (auto v = userInfo.find("window"); v != userInfo.end() && v->is_number_unsigned()) {
    application.window = v->get<std::uint64_t>();
  }
  return application;
}

}  // namespace sayloom
