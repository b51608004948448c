#pragma once
// The desktop's clipboard, as the dictation session uses it: a list of items,
// each holding one or more representations (type -> bytes), and a change
// count that moves on every write by anyone, so a writer can tell later
// whether somebody else wrote after it.
#include <memory>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace sayloom {

// One item's representations, in the order the clipboard lists them. The
// data is raw bytes (std::string as a byte container).
using PasteboardItem = std::vector<std::pair<std::string, std::string>>;

class Pasteboard {
 public:
  // The desktop's own until the app or a test installs another.
  static std::shared_ptr<Pasteboard> shared();
  static void install(std::shared_ptr<Pasteboard> instance);
  // The primary selection (what middle click and Shift+Insert paste on X11),
  // the same way; inert until one is installed.
  static std::shared_ptr<Pasteboard> primary();
  static void installPrimary(std::shared_ptr<Pasteboard> instance);

  // Types are clipboard targets as X11 names them (MIME types, markers).
  static constexpr const char* plainTextType = "text/plain;charset=utf-8";
  // Markers of the clipboard-manager convention: transient contents are not
  // recorded, concealed ones (passwords) are neither recorded nor copied.
  static constexpr const char* transientType = "org.nspasteboard.TransientType";
  static constexpr const char* concealedType = "org.nspasteboard.ConcealedType";

  virtual ~Pasteboard() = default;

  // The items now on the clipboard, in order; empty when it is empty. May
  // wait for the program that owns the clipboard: on the main thread use
  // readItems.
  virtual std::vector<PasteboardItem> items() = 0;
  // The items, handed to `done` on the main queue without the calling thread
  // waiting for another program; nullopt when the owner did not answer in
  // time. By default at once, from items().
  virtual void readItems(std::function<void(std::optional<std::vector<PasteboardItem>>)> done) { done(items()); }
  // Empties the clipboard (a write: the change count moves).
  virtual void clearContents() = 0;
  // Adds `items` in one write; an empty list writes nothing.
  virtual void writeItems(const std::vector<PasteboardItem>& items) = 0;
  // Changes on every write by anyone.
  virtual std::int64_t changeCount() = 0;
};

}  // namespace sayloom
