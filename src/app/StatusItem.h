#pragma once
// The tray icon as the delegate sees it: which picture it shows, and a way to
// have the menu rebuilt. The Qt tray implements it; tests record it.
#include <string>

namespace sayloom {

struct StatusIcon {
  enum class Tint { none, red, yellow, green };
  std::string symbol;
  std::string description;  // accessible name and tooltip
  bool isTemplate = false;  // follows the panel's text colour
  Tint tint = Tint::none;
  bool operator==(const StatusIcon&) const = default;
};

class StatusItem {
 public:
  virtual ~StatusItem() = default;
  // False when there is nothing to draw on (no tray at all): the icon stays.
  virtual bool hasButton() const = 0;
  virtual void setIcon(const StatusIcon& icon) = 0;
  // The state changed: a menu that is kept between openings is built anew.
  virtual void menuNeedsUpdate() = 0;
};

}  // namespace sayloom
