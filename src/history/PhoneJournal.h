#pragma once
// The iPhone's dictation journal ("Dictations-iPhone.json", written by the
// phone, only read here): a JSON array of entries, and the choice of those
// the nightly review may use.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text/Bytes.h"
#include "platform/dispatch/Clock.h"

namespace sayloom::PhoneJournal {

struct Entry {
  TimePoint time{};     // "time", ISO 8601
  std::string heard{};  // what the phone's recogniser heard
  std::string sent{};   // what was inserted in the end
  bool live = false;
  std::optional<std::string> app{};  // the phone application's identifier

  bool operator==(const Entry&) const = default;
  // The document form; "app" is left out when there is none.
  nlohmann::json toJson() const;
};

// The entries of a journal document in document order. No data, or a
// document that is not an array of complete entries (one bad element is
// enough), gives none. Never fails.
std::vector<Entry> decode(const std::optional<Bytes>& data);

// The entries made strictly after `after`, with a non-empty `heard`, and not
// in an application whose family is on `excluding`; in their order.
std::vector<Entry> entries(const std::vector<Entry>& entries, TimePoint after,
                           const std::vector<std::string>& excluding);

}  // namespace sayloom::PhoneJournal
