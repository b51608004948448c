#pragma once
// Links the desktop delivers to the running application (the scheme handler
// starts `sayloom <url>`, which forwards to the running instance). Only
// "sayloom://cloudflare#..." links mean anything: while a sign-in started
// here is pending, the first acceptable link completes it without a
// question; otherwise the first acceptable link is applied only after the
// user confirms it. Main queue.
#include <string>
#include <vector>

#include "core/CloudflareSetupSession.h"

namespace sayloom {

class AIConsentPrompter;
class AppSettings;

// The windows a delivered link needs.
class CloudflareLinkPresenter {
 public:
  virtual ~CloudflareLinkPresenter() = default;
  // Brings the application to the front and asks modally, with `texts`
  // (title, message, then the confirm and cancel buttons in that order).
  // True only for the confirm button.
  virtual bool confirmConnection(const CloudflareSetupSession::ConfirmationTexts& texts) = 0;
  // Opens the settings window on the Speech page.
  virtual void showSpeechPage() = 0;
};

enum class CloudflareLinkOutcome {
  ignored,          // no acceptable link (a pending sign-in stays pending)
  signInCompleted,  // handed to the pending sign-in
  declined,         // asked, and the user did not confirm: nothing changed
  connected,        // asked, confirmed and applied
};

CloudflareLinkOutcome deliverCloudflareLinks(const std::vector<std::string>& urls, CloudflareLinkPresenter& presenter,
                                             CloudflareSetupSession& session, AppSettings& settings,
                                             AIConsentPrompter& prompter);
// On the shared session, settings and consent prompter.
CloudflareLinkOutcome deliverCloudflareLinks(const std::vector<std::string>& urls, CloudflareLinkPresenter& presenter);

}  // namespace sayloom
