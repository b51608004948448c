#pragma once
// The privacy page's list of services: one switch per host the current
// settings would send to, with its name and status text, and what switching
// it does. Rebuilt whenever the prompter's revision changes. Main thread.
#include <string>
#include <vector>

#include "core/AIConsent.h"
#include "core/AIConsentPrompter.h"

namespace sayloom {

struct AIConsentRowsModel {
  struct Item {
    AIConsent::Row row;
    std::string name;    // the provider's name
    std::string status;  // the status text under it
    bool isOn = false;   // on exactly when every role is allowed
  };

  // `locale` names the locale of the date ("" for the user's).
  static std::vector<Item> items(const std::vector<AIConsent::Endpoint>& endpoints, const std::string& locale = "");

  // "speech" / "text" in the interface language.
  static std::string roleName(AIConsent::Role role);
  static std::string statusText(const AIConsent::Row& row, const std::string& locale = "");
  // The abbreviated date without time, in `locale` ("" for the user's) and the local time zone.
  static std::string abbreviatedDate(AIConsent::TimePoint date, const std::string& locale = "");

  // Switching on asks again for every role of the host (no closure);
  // switching off refuses both roles at once and bumps the revision.
  static void setOn(const AIConsent::Row& row, bool on, AIConsentPrompter& prompter = AIConsentPrompter::shared());
};

}  // namespace sayloom
