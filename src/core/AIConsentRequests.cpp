/*
 * Turns the service settings into consent questions. consentEndpoints lists each address with its
 * role. requests groups those endpoints by lower-cased host, skipping hosts for which
 * providerForHost gives no provider, and marks the roles no stored decision has answered.
 * requestsToAsk and rows derive the open questions and the privacy page's rows from those
 * requests. disclosure assembles the texts of one question from helpers keyed on the provider's
 * kind and the roles. Each public call loads the stored decisions itself, so its result follows
 * the latest record.
 */
#include "core/AIConsentRequests.h"

#include <algorithm>
#include <map>

#include "core/CloudflareAddresses.h"
#include "core/TextPicker.h"
#include "platform/text/Text.h"
#include "platform/text/Url.h"

namespace sayloom::AIConsent {
namespace {


// An empty address counts as unset and is rejected before parsing; any address Url::parse cannot
// read is also left out of the endpoints.
bool parses(const std::string& address) { return !address.empty() && Url::parse(address).has_value(); }

bool holds(const std::vector<Role>& roles, Role role) { return std::find(roles.begin(), roles.end(), role) != roles.end(); }

// Picks the noun used in the title: both roles give "voice and text", speech alone "voice", and
// any other list, including an empty one, falls back to "text".
std::string kindWord(const std::vector<Role>& roles) {
  bool speech = holds(roles, Role::speech);
  bool text = holds(roles, Role::text);
  if (speech && text) return L("voice and text", "语音和文字");
  if (speech) return L("voice", "录音");
  return L("text", "文字");
}

// The heading names the company for a known provider, the bare host for an entered one, and a
// fixed phrase for the test server; `kind` is already in the interface language, so it is spliced
// into both variants.
std::string title(const Provider& provider, const std::string& kind) {
  switch (provider.kind) {
    case Provider::Kind::company:
      return L("Send your " + kind + " to " + provider.name + "?", "要把你的" + kind + "发给 " + provider.name + " 吗？");
    case Provider::Kind::entered:
      return L("Send your " + kind + " to " + provider.host + "?", "要把你的" + kind + "发给 " + provider.host + " 吗？");
    case Provider::Kind::testServer:
      return L("Send your " + kind + " to Corvane's test server?", "要把你的" + kind + "发给 Corvane 测试服务器吗？");
  }
  // Reached only when provider.kind holds a value outside the three cases, which yields an empty
  // string.
  return {};
}

// Every variant includes the host, so the user sees the server the data goes to even when a
// company is named.
std::string recipient(const Provider& provider) {
  const std::string& host = provider.host;
  switch (provider.kind) {
    case Provider::Kind::company:
      return L(provider.name + ", at " + host + ".", provider.name + "，服务器地址 " + host + "。");
    case Provider::Kind::entered:
      return L("A service you entered, at " + host + ". Whoever runs it receives this data.",
               "你填写的服务，地址 " + host + "。运营它的人会收到这些数据。");
    case Provider::Kind::testServer:
      return L("Corvane test server, at " + host + ". Corvane receives this data.",
               "Corvane 测试服务器，地址 " + host + "。Corvane 会收到这些数据。");
  }
  return {};
}

// Says who governs the data once it arrives; the company case names the provider so the note
// matches the service's policy link on the sheet.
std::string policyNote(const Provider& provider) {
  switch (provider.kind) {
    case Provider::Kind::company:
      return L(provider.name +
                   " handles it under its own privacy policy. Corvane never receives it — it goes from this device "
                   "straight to the service.",
               provider.name + " 按它自己的隐私政策处理这些数据。Corvane 不会收到：数据从这台设备直接发给该服务。");
    case Provider::Kind::entered:
      return L("How it is kept is up to whoever runs that server. Corvane doesn't receive it.",
               "数据怎么保存，由这台服务器的运营者决定。Corvane 不会收到。");
    case Provider::Kind::testServer:
      return L("Corvane test server — recordings may be kept for testing.", "Corvane 测试服务器：录音可能会留作测试。");
  }
  return {};
}

// Lists what is sent, speech items first and then text items, in the order the sheet shows them.
// For a company provider with both roles that makes 4 + 6 = 10 lines. Any other provider kind adds
// the speaker-separation line, giving 11.
std::vector<std::string> sentLines(const Request& request) {
  std::vector<std::string> lines;
  if (holds(request.roles, Role::speech)) {
    lines.push_back(L("Your voice recordings. In a meeting, that is the whole recording, other people's voices included.",
                      "你的录音。会议里是整段录音，别人的声音也在内。"));
    lines.push_back(L("To help recognition: the text just before your cursor, your vocabulary, and what Sayloom has "
                      "learned about you (names, terms).",
                      "为了听得更准，还会带上：光标前的文字、你的词库，以及 Sayloom 记下的你常用的名字和术语。"));
    lines.push_back(L("Names and terms picked from the window you are in.", "你当前窗口里的人名和术语。"));
    lines.push_back(L("Recordings you kept, sent again by the nightly review.", "夜间回顾会把留存的录音再发送一次。"));
    if (request.provider.kind != Provider::Kind::company) {
      lines.push_back(L("A meeting's whole recording, to tell the speakers apart.", "会议的整段录音，用来分辨谁在说话。"));
    }
  }
  if (holds(request.roles, Role::text)) {
    lines.push_back(L("What you dictate, as text, and the text just before your cursor.",
                      "你说的话（文字），以及光标前的文字。"));
    lines.push_back(L("Your vocabulary and what Sayloom has learned about you.", "你的词库，以及 Sayloom 记下的关于你的信息。"));
    lines.push_back(L("When you ask for an edit or a translation: the text you selected and what you said.",
                      "你要求修改或翻译时：选中的文字，以及你说的要求。"));
    lines.push_back(L("With a dictation: the app's name and the window title, up to 800 characters of the on-screen "
                      "text around you, and your last few dictations in that app.",
                      "每次听写：应用名称和窗口标题、周围最多 800 个字的屏幕文字，以及你在该应用里最近几次的听写。"));
    lines.push_back(L("For meeting notes: the meeting's transcript.", "会议笔记：会议的文字记录。"));
    lines.push_back(L("For the nightly review and knowledge notes (while \"Remember what I say\" is on): your dictation "
                      "history and meeting notes, in batches.",
                      "夜间回顾和知识整理（开着「记住我说的话」时）：你的听写历史和会议笔记，分批发送。"));
  }
  return lines;
}

// Builds one sentence from the purposes of the present roles. It reads the interface language
// itself rather than using L because the connector differs per language. With both roles the
// English result is "To turn your speech into text, and to clean up your text, …".
std::string why(const std::vector<Role>& roles) {
  bool chinese = isChineseInterface();
  std::vector<std::string> purposes;
  if (holds(roles, Role::speech)) purposes.push_back(chinese ? "把语音转成文字" : "turn your speech into text");
  if (holds(roles, Role::text)) {
    purposes.push_back(chinese ? "整理文字、执行修改和翻译、写会议摘要、做夜间回顾"
                               : "clean up your text, carry out edit and translation requests, write meeting "
                                 "summaries, and run the nightly review");
  }
  std::string joined;
  for (const auto& purpose : purposes) {
    if (!joined.empty()) joined += chinese ? "，也用来" : ", and to ";
    joined += purpose;
  }
  return chinese ? "用来" + joined + "。" : "To " + joined + ".";
}

// Takes the path from settingsPath, so this note and the AI-off message name the same place.
std::string offNote() {
  return L("Don't Allow: speech is recognized on this computer, nothing is cleaned up and nothing is sent. You can "
           "change this any time in " + settingsPath() + ".",
           "选「不允许」：语音在这台电脑上识别，不做 AI 整理，什么都不会发出去。随时可以在「" + settingsPath() +
               "」里改。");
}

}  // namespace

// Speech endpoints come first and text last, so a host serving both roles takes its place in
// requests from its speech address. The main speech address is dropped when
// isCloudflareAccountPlaceholder reports it; the backup URL only has to parse.
std::vector<Endpoint> consentEndpoints(const ServiceSettings& settings) {
  std::vector<Endpoint> endpoints;
  if (settings.sttEngineType() == STTEngineType::cloud) {
    std::string speech = settings.sttEndpoint();
    if (parses(speech) && !isCloudflareAccountPlaceholder(speech)) endpoints.push_back({speech, Role::speech});
    if (auto backup = settings.cloudflareBackup(); backup && parses(backup->url)) {
      endpoints.push_back({backup->url, Role::speech});
    }
  }
  if (settings.llmEnabled()) {
    std::string base = settings.llmBaseURL();
    if (parses(base)) endpoints.push_back({base, Role::text});
  }
  return endpoints;
}

// Hosts are lower-cased before grouping, so the same server written in different case merges into
// one request. Example: speech and text at one host give a single request with roles {speech,
// text}. If that host's stored decision allowed speech and denied nothing, asking becomes [text].
std::vector<Request> requests(const std::vector<Endpoint>& endpoints) {
  Decisions decisions = loadDecisions();
  std::vector<std::string> order;
  std::map<std::string, RoleSet> rolesByHost;
  for (const auto& endpoint : endpoints) {
    auto url = Url::parse(endpoint.url);
    if (!url || !url->host) continue;
    std::string host = Text::lowercased(*url->host);
    if (!providerForHost(host)) continue;
    // `order` keeps the order of first occurrence; iterating the map instead would sort the hosts
    // alphabetically.
    if (!rolesByHost.contains(host)) order.push_back(host);
    rolesByHost[host].insert(endpoint.role);
  }
  std::vector<Request> result;
  for (const auto& host : order) {
    Request request;
    request.provider = *providerForHost(host);
    // Roles come from the set, so duplicates collapse and they follow the set's ordering rather
    // than the endpoints' order.
    request.roles.assign(rolesByHost[host].begin(), rolesByHost[host].end());
    // A role counts as answered whether it was allowed or denied; only roles with no answer at all
    // go into `asking`.
    RoleSet answered;
    if (auto decision = decisionForHost(host, decisions)) {
      answered = decision->allowed;
      answered.insert(decision->denied.begin(), decision->denied.end());
    }
    for (Role role : request.roles) {
      if (!answered.contains(role)) request.asking.push_back(role);
    }
    result.push_back(std::move(request));
  }
  return result;
}

std::vector<Request> requestsToAsk(const std::vector<Endpoint>& endpoints) {
  std::vector<Request> result = requests(endpoints);
  std::erase_if(result, [](const Request& request) { return request.asking.empty(); });
  return result;
}

// A row's state looks only at the roles the host needs now. Example with roles {speech, text}:
// allowed {speech} gives partial with [speech], and allowed {speech, text} gives allowed with the
// decision's date. Nothing allowed and both denied gives declined. Nothing allowed and only speech
// denied stays notAsked.
std::vector<Row> rows(const std::vector<Endpoint>& endpoints) {
  Decisions decisions = loadDecisions();
  std::vector<Row> result;
  for (auto& request : requests(endpoints)) {
    Row row{std::move(request), Row::State::notAsked()};
    if (auto decision = decisionForHost(row.request.provider.host, decisions)) {
      std::vector<Role> allowed;
      for (Role role : row.request.roles) {
        if (decision->allowed.contains(role)) allowed.push_back(role);
      }
      if (allowed.empty()) {
        // Declined needs a non-empty denied set that covers every current role; a refusal of only
        // some roles leaves the row notAsked.
        bool refusedAll = !decision->denied.empty() &&
                          std::all_of(row.request.roles.begin(), row.request.roles.end(),
                                      [&](Role role) { return decision->denied.contains(role); });
        row.state = refusedAll ? Row::State::declined() : Row::State::notAsked();
      } else if (allowed.size() == row.request.roles.size()) {
        row.state = Row::State::allowedOn(decision->date);
      } else {
        row.state = Row::State::partialOn(std::move(allowed), decision->date);
      }
    }
    result.push_back(std::move(row));
  }
  return result;
}

// The fields are listed in Disclosure's member order; the aggregate initialisation depends on it.
Disclosure disclosure(const Request& request) {
  std::string kind = kindWord(request.roles);
  return Disclosure{
      title(request.provider, kind),
      recipient(request.provider),
      sentLines(request),
      why(request.roles),
      policyNote(request.provider),
      request.provider.privacyPolicy,
      offNote(),
  };
}

// States the promise shown under the rows; it matches setOn, where switching off records a refusal
// at once.
std::string settingsFootnote() {
  return L("Your voice and text go only to the services above, and only if you allow it. Switching one off stops "
           "sending at once: speech is then recognized on this computer and nothing is cleaned up.",
           "你的语音和文字只会发给上面列出的服务，而且要你允许才会发。关掉某一项，马上停止发送：语音改在这台电脑"
               "上识别，也不再做 AI 整理。");
}

}  // namespace sayloom::AIConsent
