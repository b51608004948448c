#pragma once
// Dates and items for the knowledge tests.
#include <chrono>
#include <stdexcept>
#include <string>

#include "knowledge/Knowledge.h"
#include "platform/text/Json.h"

namespace sayloom::test {

// "2025-03-01T08:15:30Z" as a time point.
inline Knowledge::TimePoint utc(const std::string& iso) {
  auto date = Json::parseIso8601(iso);
  if (!date) throw std::invalid_argument("bad test date " + iso);
  return *date;
}

// A bare item of `category` last seen at `lastSeen`.
inline Knowledge::Item sampleItem(const std::string& id, const std::string& category, Knowledge::TimePoint lastSeen) {
  Knowledge::Item item;
  item.id = id;
  item.category = category;
  item.title = "Title " + id;
  item.takeaway = "Takeaway " + id;
  item.firstSeen = lastSeen - std::chrono::hours(24);
  item.lastSeen = lastSeen;
  item.mentions = 1;
  return item;
}

}  // namespace sayloom::test
