#pragma once
// What the consent window shows for the prompter's current question: every
// text, in the order drawn, plus the fixed geometry. The widget only draws it
// and sends the two answers to the prompter. Built afresh for each change, in
// the interface language of that moment.
#include <optional>
#include <string>
#include <vector>

#include "core/AIConsentPrompter.h"

namespace sayloom {

struct AIConsentSheetModel {
  // Geometry of the sheet, in points.
  static constexpr int width = 440;
  static constexpr int height = 520;
  static constexpr int margin = 20;
  static constexpr int spacing = 14;
  static constexpr int sectionSpacing = 4;
  static constexpr int policySpacing = 6;
  static constexpr int stackedButtonSpacing = 10;

  struct Section {
    std::string heading;  // already in capitals
    std::vector<std::string> lines;
    bool operator==(const Section&) const = default;
  };
  struct Link {
    std::string title;
    std::string url;
    bool operator==(const Link&) const = default;
  };

  // No question: the sheet shows nothing.
  bool isEmpty = true;
  std::string windowTitle;
  std::string title;
  std::vector<Section> sections;  // who receives it, what is sent, why
  std::string policyNote;
  std::vector<Link> links;        // the service's policy when known, then the maker's
  std::string offNote;
  std::string allowTitle;
  std::string dontAllowTitle;

  static AIConsentSheetModel make(const AIConsentPrompter::Current& current);

  // The consent window's title.
  static std::string windowTitleText();
  // The maker's privacy page in the interface language; nullopt when the
  // address does not parse.
  static std::optional<std::string> makerPrivacyPolicyURL();
};

}  // namespace sayloom
