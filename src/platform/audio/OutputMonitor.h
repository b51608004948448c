#pragma once
// Records what the machine plays: the sound sent to the default output
// device, as 32-bit float little-endian samples at a chosen rate and channel
// count. The backend records the monitor source of the default PulseAudio
// sink. A monitor hears everything that the sink plays, this program's own
// sound included.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>

namespace sayloom {

class OutputMonitor {
 public:
  struct Format {
    int sampleRate = 16000;
    int channels = 1;
  };

  struct Error : std::runtime_error {
    enum class Kind {
      noOutputDevice,  // the server has no default output device to record
      failed,          // no server, or it refused the recording
    };
    Error(Kind kind, const std::string& message) : std::runtime_error(message), kind(kind) {}
    Kind kind;
  };

  // Called with each block of float samples as it arrives, on the backend's
  // own thread. A block may end in part of a sample.
  using OnBlock = std::function<void(std::span<const std::uint8_t> block)>;

  // A running recording. stop() (or the destructor) ends it and returns once
  // no more blocks will be delivered; it must not be called from OnBlock.
  class Recording {
   public:
    virtual ~Recording() = default;
    virtual void stop() = 0;
  };

  virtual ~OutputMonitor() = default;
  // Blocks until the recording runs; throws Error.
  virtual std::unique_ptr<Recording> start(const Format& format, OnBlock onBlock) = 0;

  // The process-wide monitor (the PulseAudio backend unless a test installed a fake).
  static std::shared_ptr<OutputMonitor> shared();
  static void install(std::shared_ptr<OutputMonitor> monitor);
};

// PulseAudio backend: one connection per recording. start() asks the server
// for its default sink, records that sink's monitor source in FLOAT32LE with
// about 100 ms blocks, and waits until the stream is ready; each step is
// bounded in time. No server, a refused stream or no answer in time give
// failed; a server without a default sink gives noOutputDevice.
class PulseOutputMonitor : public OutputMonitor {
 public:
  std::unique_ptr<Recording> start(const Format& format, OnBlock onBlock) override;
};

}  // namespace sayloom
