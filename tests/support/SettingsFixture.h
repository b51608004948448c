#pragma once
// A settings window test's world: a temporary home, keys in memory, a
// manually pumped main queue, fresh settings and navigation.
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "core/AppSettings.h"
#include "platform/store/Defaults.h"
#include "platform/store/SecureStore.h"
#include "settings/SettingsNavigation.h"
#include "support/TempHome.h"
#include "support/TestSupport.h"
#include "support/platform/FakeSecureStore.h"

namespace sayloom::test {

class SettingsFixture : public ::testing::Test {
 protected:
  SettingsFixture() {
    AppSettings::resetSharedForTesting();
    SettingsNavigation::resetSharedForTesting();
  }
  ~SettingsFixture() override {
    main->runUntilIdle();
    AppSettings::resetSharedForTesting();
  }

  static void language(const char* value) { Defaults::standard().setString("interfaceLanguage", value); }
  static nlohmann::json savedDocument() {
    auto data = Defaults::standard().getData(AppSettings::documentKey);
    return data ? nlohmann::json::parse(stringOf(*data)) : nlohmann::json();
  }

  TempHome home;
  Installed<SecureStore, FakeSecureStore> keys;
  ScopedMainQueue main;
};

}  // namespace sayloom::test
