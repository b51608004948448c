#pragma once
// Opening an address in the user's browser (or whatever the desktop hands it
// to). The default opens nothing; the application installs the Qt backend.
#include <memory>
#include <string>

namespace sayloom {

class UrlOpener {
 public:
  virtual ~UrlOpener() = default;

  // Hands `url` to the desktop; false when it could not be handed over.
  virtual bool open(const std::string& url) = 0;

  // The process-wide opener (the one that opens nothing unless a backend or
  // fake was installed).
  static std::shared_ptr<UrlOpener> shared();
  static void install(std::shared_ptr<UrlOpener> opener);
};

// Opens nothing and says so.
class NoUrlOpener : public UrlOpener {
 public:
  bool open(const std::string& url) override;
};

}  // namespace sayloom
