#pragma once
// What the floating panel shows: the session writes it, the panel and its view
// observe it. A setter notifies only when the value really changes, so the
// level written many times a second costs nothing while it stays the same.
// Main thread only.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sayloom {

class FloatingPanelModel {
 public:
  enum class Field { audioLevel, isRefining, partialText, toastText, errorText };
  using Observer = std::function<void(Field)>;

 private:
  struct Entry {
    Observer observer;
    bool removed = false;
  };
  using Entries = std::vector<std::shared_ptr<Entry>>;

 public:
  // Stops its observer on destruction or reset(); safe from inside the
  // observer and after the model is gone.
  class Observation {
   public:
    Observation() = default;
    ~Observation() { reset(); }
    Observation(Observation&&) noexcept = default;
    Observation& operator=(Observation&& other) noexcept;
    Observation(const Observation&) = delete;
    Observation& operator=(const Observation&) = delete;
    void reset();

   private:
    friend class FloatingPanelModel;
    Observation(std::weak_ptr<Entries> entries, std::shared_ptr<Entry> entry)
        : entries_(std::move(entries)), entry_(std::move(entry)) {}
    std::weak_ptr<Entries> entries_;
    std::shared_ptr<Entry> entry_;
  };

  // Microphone level, 0 ... 1.
  float audioLevel() const { return audioLevel_; }
  void setAudioLevel(float level);
  // The dictation is being finished.
  bool isRefining() const { return isRefining_; }
  void setRefining(bool refining);
  // Banner and words heard so far while recording.
  const std::optional<std::string>& partialText() const { return partialText_; }
  void setPartialText(std::optional<std::string> text);
  // A short notice.
  const std::optional<std::string>& toastText() const { return toastText_; }
  void setToastText(std::optional<std::string> text);
  // A short error.
  const std::optional<std::string>& errorText() const { return errorText_; }
  void setErrorText(std::optional<std::string> text);

  // `observer` is called after each change with the field that changed.
  [[nodiscard]] Observation observe(Observer observer);

 private:
  void notify(Field field);

  float audioLevel_ = 0;
  bool isRefining_ = false;
  std::optional<std::string> partialText_;
  std::optional<std::string> toastText_;
  std::optional<std::string> errorText_;
  std::shared_ptr<Entries> entries_ = std::make_shared<Entries>();
};

}  // namespace sayloom
