/*
 * Turns the phone's journal document into entries and picks the ones the nightly review may use.
 * decode parses the bytes into Entry values and drops the whole document at the first element that
 * is not a complete object. entries then filters a decoded list by time, by text and by
 * application family.
 */
#include "history/PhoneJournal.h"

#include <exception>
#include <set>

#include "core/AppFamily.h"
#include "platform/text/Json.h"

namespace sayloom::PhoneJournal {

nlohmann::json Entry::toJson() const {
  nlohmann::json j = {{"time", Json::iso8601String(time)}, {"heard", heard}, {"sent", sent}, {"live", live}};
  if (app) j["app"] = *app;
  return j;
}

std::vector<Entry> decode(const std::optional<Bytes>& data) {
  if (!data) return {};
  try {
    const nlohmann::json document = Json::parse(stringOf(*data));
    if (!document.is_array()) return {};
    std::vector<Entry> result;
    result.reserve(document.size());
    for (size_t i = 0; i < document.size(); ++i) {
      const Json element(document[i], "[" + std::to_string(i) + "]");
      if (!element.value().is_object()) return {};
      result.push_back(Entry{.time = element.requiredDate("time", DateEncoding::iso8601),
                             .heard = element.requiredString("heard"),
                             .sent = element.requiredString("sent"),
                             .live = element.requiredBool("live"),
                             .app = element.optionalString("app")});
    }
    return result;
  } catch (const std::exception&) {
    // Errors thrown by the parse or by a required field all end here, so a partly read document
    // gives no entries rather than some.
    return {};  // the journal is optional: a bad one is simply not used
  }
}

std::vector<Entry> entries(const std::vector<Entry>& entries, TimePoint after,
                           const std::vector<std::string>& excluding) {
  std::set<std::string> excludedFamilies;
  // Both the list and each entry's app are reduced to family keys before they are compared, so any
  // identifier of an excluded family is dropped.
  for (const auto& id : excluding) excludedFamilies.insert(appFamilyKey(id));

  std::vector<Entry> kept;
  for (const auto& entry : entries) {
    // An entry stamped exactly at `after` is dropped, since only strictly later ones are kept.
    if (entry.time <= after || entry.heard.empty()) continue;
    if (entry.app && excludedFamilies.count(appFamilyKey(*entry.app)) > 0) continue;
    kept.push_back(entry);
  }
  return kept;
}

}  // namespace sayloom::PhoneJournal
