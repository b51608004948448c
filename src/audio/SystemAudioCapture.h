#pragma once
// Records what the machine plays (the far side of a call) as 16 kHz mono
// signed 16-bit little-endian PCM. One instance serves one capture: started
// once, stopped once; a stop that arrives while the start is still under way
// is honoured as soon as the start completes.
//
// On Linux the recording comes from the monitor of the default output, which
// also hears this program's own sound.
#include <functional>
#include <memory>
#include <mutex>

#include "platform/text/Bytes.h"
#include "platform/audio/OutputMonitor.h"

namespace sayloom {

class SystemAudioCapture {
 public:
  // Called with each converted block on the recorder's thread, possibly while
  // start() or stop() runs elsewhere; it must be safe to call from there and
  // must not call start().
  using OnPCM = std::function<void(const Bytes& pcm)>;

  explicit SystemAudioCapture(OnPCM onPCM);
  // Stops a capture still running and waits for that; once it returns onPCM
  // is not called again, also when an earlier stop() is still under way.
  // Not from onPCM.
  ~SystemAudioCapture();
  SystemAudioCapture(const SystemAudioCapture&) = delete;
  SystemAudioCapture& operator=(const SystemAudioCapture&) = delete;

  // Blocks until the capture runs; call it from a worker thread. Throws
  // STTError::noInputDevice when there is no output to record, and the
  // recorder's OutputMonitor::Error unchanged for every other failure.
  void start();
  // Returns at once from any thread; the recording is stopped on a worker
  // thread. Later calls, and a later start(), leave nothing running.
  void stop();

 private:
  // Shared with the recording, which may outlive this object while it stops.
  struct Receiver;
  std::shared_ptr<Receiver> receiver_;
  std::mutex lock_;  // guards stream_ and stopped_
  std::unique_ptr<OutputMonitor::Recording> stream_;
  bool stopped_ = false;
};

}  // namespace sayloom
