#pragma once
// The consent questions of the current settings: which AI services a
// dictation, a cleanup or a meeting would reach, grouped into one request per
// provider host with the roles still to ask, the rows of the privacy page,
// and the bilingual disclosure of each question. Every call reads the
// settings and the stored decisions afresh and keeps nothing.
#include <string>
#include <vector>

#include "core/AIConsent.h"
#include "core/ServiceSettings.h"

namespace sayloom::AIConsent {

// The addresses the settings would send to: the speech server and the
// Cloudflare backup (speech, only with the cloud engine), then the cleanup
// base URL (text, only with cleanup on).
std::vector<Endpoint> consentEndpoints(const ServiceSettings& settings);

// One request per non-local host, in the order of the hosts' first occurrence.
std::vector<Request> requests(const std::vector<Endpoint>& endpoints);
// The requests that still ask something.
std::vector<Request> requestsToAsk(const std::vector<Endpoint>& endpoints);
// One row per request, same order.
std::vector<Row> rows(const std::vector<Endpoint>& endpoints);

// The texts of a question in the current interface language.
Disclosure disclosure(const Request& request);
// Shown under the rows of the privacy page.
std::string settingsFootnote();

}  // namespace sayloom::AIConsent
