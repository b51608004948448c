#pragma once
// The knowledge base as named cloud documents: the index "Knowledge.json",
// and per category "Knowledge-<id>.json" (its items, newest first) and
// "Knowledge-<id>.md" (its page), each shortened to a byte cap. JSON here is
// compact with sorted keys, "/" written as "\/", and ISO 8601 whole-second
// UTC dates. Pure computation; the mirror decides when to save and fetch.
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "knowledge/Knowledge.h"
#include "platform/text/Bytes.h"

namespace sayloom::Knowledge {

inline constexpr const char* indexRecordName = "Knowledge.json";
std::string itemsRecordName(const std::string& categoryID);  // "Knowledge-<id>.json"
std::string pageRecordName(const std::string& categoryID);   // "Knowledge-<id>.md"

// The index document; nullopt when it cannot be encoded.
std::optional<Bytes> indexData(std::int64_t version, const std::optional<std::string>& owner,
                               const std::vector<Category>& categories);
// An items document (a JSON array); nullopt when it cannot be encoded.
std::optional<Bytes> itemsData(const std::vector<Item>& items);

// Every document of the store by name. A category's items document drops its
// oldest items until it fits `limit` bytes (one item always stays); its page
// shows all its items, or the kept ones when the full page does not fit.
std::map<std::string, Bytes> records(const std::vector<Category>& categories, const std::vector<Item>& items,
                                     bool chinese, const std::optional<std::string>& owner, std::size_t limit);

// A fetched index; nullopt for no data, unreadable data or a newer format.
std::optional<Index> index(const std::optional<Bytes>& data);

// A store from a fetched index's categories and items documents keyed by
// category id. Missing or unreadable documents add nothing.
Store store(const std::vector<Category>& categories, const std::map<std::string, Bytes>& records);

}  // namespace sayloom::Knowledge
