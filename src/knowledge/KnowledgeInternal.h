#pragma once
// Pieces shared by the knowledge sources; not for use outside this library.
#include <string>
#include <string_view>
#include <vector>

#include "knowledge/Knowledge.h"

namespace sayloom::Knowledge::internal {

// The items of one category, newest lastSeen first, equal dates in store order.
std::vector<const Item*> newestFirst(const std::vector<Item>& items, std::string_view categoryID);

// A page is pageHead(...) followed by each item's block and "\n"; a category
// without items has emptyPage(...) instead.
std::string pageHead(const std::string& name, std::size_t count, TimePoint latest, bool chinese);
std::string emptyPage(const std::string& name, bool chinese);

}  // namespace sayloom::Knowledge::internal
