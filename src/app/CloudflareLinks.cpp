/*
 * Routes links handed to the running program. A pending sign-in sees them first and completes
 * without a question. Otherwise the first link that parses as a connection is shown to the user
 * for confirmation and applied only when confirmed. At most one link of a batch is ever acted on.
 */
#include "app/CloudflareLinks.h"

#include "core/AIConsentPrompter.h"
#include "core/AppSettings.h"

namespace sayloom {

CloudflareLinkOutcome deliverCloudflareLinks(const std::vector<std::string>& urls, CloudflareLinkPresenter& presenter,
                                             CloudflareSetupSession& session, AppSettings& settings,
                                             AIConsentPrompter& prompter) {
  // While a sign-in is pending, links it rejects are dropped rather than parsed. A stray link
  // cannot then be applied as a separate connection in the middle of the sign-in.
  if (session.isPending()) {
    for (const auto& url : urls) {
      if (session.complete(url)) return CloudflareLinkOutcome::signInCompleted;
    }
    return CloudflareLinkOutcome::ignored;
  }
  for (const auto& url : urls) {
    auto connection = CloudflareSetupSession::parseCallback(url);
    // Links that do not parse are skipped. With ["x", good], "x" is passed over and the user is
    // asked about good.
    if (!connection) continue;
    // Only a sign-in the user started here skips the question.
    if (!presenter.confirmConnection(CloudflareSetupSession::confirmationTexts(connection->worker))) {
      // A decline ends the batch, so later links are not tried.
      return CloudflareLinkOutcome::declined;
    }
    applyCloudflareConnection(*connection, settings, prompter);
    presenter.showSpeechPage();
    return CloudflareLinkOutcome::connected;
  }
  return CloudflareLinkOutcome::ignored;
}

CloudflareLinkOutcome deliverCloudflareLinks(const std::vector<std::string>& urls, CloudflareLinkPresenter& presenter) {
  return deliverCloudflareLinks(urls, presenter, CloudflareSetupSession::shared(), AppSettings::shared(),
                                AIConsentPrompter::shared());
}

}  // namespace sayloom
