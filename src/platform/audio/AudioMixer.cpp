/*
 * Works PulseAudio sinks and recording streams for the mixer interface: finds the default output,
 * reads and sets its mute, and lists each source output with the program behind it. Each public
 * method takes mutex_, gets a ready PulseConnection (making a new one when the old one is no
 * longer ready), holds the connection's lock and waits on each operation with finish(), while the
 * callbacks fill a local answer. inputStreams requests sources, clients and source outputs in turn
 * under that lock, then merges them after releasing it.
 */
#include "platform/audio/AudioMixer.h"

#include <pulse/pulseaudio.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <set>
#include <string_view>

#include "platform/audio/PulseConnection.h"
#include "platform/dispatch/SharedInstance.h"

namespace sayloom {

// Callers compare setMute's result with kNoSuchDevice, so it has to equal PulseAudio's own error
// code.
static_assert(AudioMixer::kNoSuchDevice == PA_ERR_NOENTITY);
namespace {

SharedInstance<AudioMixer, PulseAudioMixer>& sharedMixer() {
  static SharedInstance<AudioMixer, PulseAudioMixer> instance;
  return instance;
}

std::optional<std::string> property(const pa_proplist* list, const char* key) {
  if (list == nullptr) return std::nullopt;
  const char* value = pa_proplist_gets(list, key);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

std::optional<int> processIdFrom(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  int pid = 0;
  auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), pid);
  // The whole text must parse as a positive integer: "12x", "0" and "-3" all give nullopt.
  if (error != std::errc() || end != text->data() + text->size() || pid <= 0) return std::nullopt;
  return pid;
}

// Signal 0 only probes: success, or EPERM (the process exists under another user), means alive;
// any other error counts as gone.
bool processAlive(int pid) { return pid > 0 && (kill(pid, 0) == 0 || errno == EPERM); }

std::string hostName() {
  char buffer[256] = {};
  // One byte is kept back in a zeroed buffer, so the name stays terminated even if gethostname
  // truncates it.
  if (gethostname(buffer, sizeof buffer - 1) != 0) return {};
  return buffer;
}

std::optional<std::string> defaultSinkName(const PulseConnection& connection) {
  const auto defaults = connection.serverDefaults();
  if (!defaults || defaults->sink.empty()) return std::nullopt;
  return defaults->sink;
}

struct SinkAnswer {
  std::optional<AudioMixer::DeviceId> index;
  std::optional<bool> muted;
};

void onSinkInfo(pa_context*, const pa_sink_info* info, int, void* out) {
  // A call with a null info is skipped, so a sink that never turns up leaves both fields empty and
  // the callers return nullopt.
  if (info == nullptr) return;
  auto* answer = static_cast<SinkAnswer*>(out);
  answer->index = info->index;
  answer->muted = info->mute != 0;
}

struct ClientFacts {
  std::optional<int> processId;
  std::optional<std::string> applicationName;
  std::optional<std::string> host;
};

struct Listing {
  bool failed = false;
  std::set<uint32_t> monitorSources;
  std::map<uint32_t, ClientFacts> clients;
  struct Output {
    bool corked = false;
    uint32_t source = PA_INVALID_INDEX;
    uint32_t client = PA_INVALID_INDEX;
    ClientFacts facts;
  };
  std::vector<Output> outputs;
};

ClientFacts factsFrom(const pa_proplist* list) {
  return {processIdFrom(property(list, PA_PROP_APPLICATION_PROCESS_ID)), property(list, PA_PROP_APPLICATION_NAME),
          property(list, PA_PROP_APPLICATION_PROCESS_HOST)};
}

}  // namespace

std::shared_ptr<AudioMixer> AudioMixer::shared() { return sharedMixer().get(); }

void AudioMixer::install(std::shared_ptr<AudioMixer> mixer) { sharedMixer().install(std::move(mixer)); }

PulseAudioMixer::PulseAudioMixer() = default;
PulseAudioMixer::~PulseAudioMixer() = default;

PulseConnection* PulseAudioMixer::connection() {
  if (connection_) {
    PulseConnection::Locked lock(*connection_);
    // A cached connection is reused only while it is ready; otherwise it is dropped and a new one
    // is made, and a failing constructor gives null.
    if (connection_->isReady()) return connection_.get();
  }
  connection_.reset();
  try {
    connection_ = std::make_unique<PulseConnection>("Sayloom mixer");
  } catch (const PulseConnection::Error&) {
    return nullptr;
  }
  return connection_.get();
}

std::optional<AudioMixer::DeviceId> PulseAudioMixer::defaultOutputDevice() {
  std::lock_guard guard(mutex_);
  PulseConnection* c = connection();
  if (c == nullptr) return std::nullopt;
  PulseConnection::Locked lock(*c);
  auto name = defaultSinkName(*c);
  if (!name) return std::nullopt;
  SinkAnswer answer;
  if (!c->finish(pa_context_get_sink_info_by_name(c->context(), name->c_str(), &onSinkInfo, &answer)))
    return std::nullopt;
  return answer.index;
}

std::optional<bool> PulseAudioMixer::muteState(DeviceId device) {
  std::lock_guard guard(mutex_);
  PulseConnection* c = connection();
  if (c == nullptr) return std::nullopt;
  PulseConnection::Locked lock(*c);
  SinkAnswer answer;
  if (!c->finish(pa_context_get_sink_info_by_index(c->context(), device, &onSinkInfo, &answer)))
    return std::nullopt;
  return answer.muted;
}

int PulseAudioMixer::setMute(DeviceId device, bool muted) {
  std::lock_guard guard(mutex_);
  PulseConnection* c = connection();
  if (c == nullptr) return PA_ERR_CONNECTIONREFUSED;
  PulseConnection::Locked lock(*c);
  int success = 0;
  auto* op = pa_context_set_sink_mute_by_index(
      c->context(), device, muted ? 1 : 0,
      [](pa_context*, int ok, void* out) { *static_cast<int*>(out) = ok; }, &success);
  // A null operation means the request was never sent; the connection's own error is returned when
  // it has one.
  if (op == nullptr) return c->lastError() != 0 ? c->lastError() : PA_ERR_UNKNOWN;
  // finish() failing while the connection is still ready is reported as a timeout, otherwise as a
  // lost connection.
  if (!c->finish(op)) return c->isReady() ? PA_ERR_TIMEOUT : PA_ERR_CONNECTIONTERMINATED;
  if (success != 0) return 0;
  return c->lastError() != 0 ? c->lastError() : PA_ERR_UNKNOWN;
}

std::optional<std::vector<AudioMixer::InputStream>> PulseAudioMixer::inputStreams() {
  std::lock_guard guard(mutex_);
  PulseConnection* c = connection();
  if (c == nullptr) return std::nullopt;
  Listing listing;
  {
    PulseConnection::Locked lock(*c);
    pa_context* context = c->context();
    bool listed =
        c->finish(pa_context_get_source_info_list(
            context,
            [](pa_context*, const pa_source_info* info, int eol, void* out) {
              auto* l = static_cast<Listing*>(out);
              // A negative eol marks the listing itself as failed, so a partial list is not
              // returned.
              if (eol < 0) l->failed = true;
              if (info != nullptr && info->monitor_of_sink != PA_INVALID_INDEX) l->monitorSources.insert(info->index);
            },
            &listing)) &&
        c->finish(pa_context_get_client_info_list(
            context,
            [](pa_context*, const pa_client_info* info, int eol, void* out) {
              auto* l = static_cast<Listing*>(out);
              if (eol < 0) l->failed = true;
              if (info != nullptr) l->clients[info->index] = factsFrom(info->proplist);
            },
            &listing)) &&
        c->finish(pa_context_get_source_output_info_list(
            context,
            [](pa_context*, const pa_source_output_info* info, int eol, void* out) {
              auto* l = static_cast<Listing*>(out);
              if (eol < 0) l->failed = true;
              if (info != nullptr) {
                l->outputs.push_back({info->corked != 0, info->source, info->client, factsFrom(info->proplist)});
              }
            },
            &listing));
    // The three requests are chained with &&, so after one fails the rest are not sent, and any
    // failure gives nullopt.
    if (!listed || listing.failed) return std::nullopt;
  }

  const std::string here = hostName();
  std::vector<InputStream> streams;
  for (const auto& output : listing.outputs) {
    ClientFacts facts = output.facts;
    bool hasClient = false;
    auto it = listing.clients.find(output.client);
    if (output.client != PA_INVALID_INDEX && it != listing.clients.end()) {
      hasClient = true;
      // The client speaks for the program; the stream's own properties only fill gaps.
      const ClientFacts& client = it->second;
      if (client.processId) facts.processId = client.processId;
      if (client.applicationName) facts.applicationName = client.applicationName;
      if (client.host) facts.host = client.host;
    }
    InputStream stream;
    // A corked stream, or one recording a sink's monitor source, does not count as running.
    stream.running = !output.corked && !listing.monitorSources.contains(output.source);
    stream.processId = facts.processId;
    stream.applicationName = facts.applicationName;
    // Regular only with a known client, a process id, a host that is missing or equal to this one,
    // and a live process; e.g. a stream with a pid but no client entry is never regular.
    stream.regularApplication = hasClient && facts.processId && (!facts.host || *facts.host == here) &&
                                processAlive(*facts.processId);
    streams.push_back(std::move(stream));
  }
  return streams;
}

}  // namespace sayloom
