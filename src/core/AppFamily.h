#pragma once
// Application families: one application often has several bundle identifiers
// (desktop and phone editions, old and new builds). A list of identifiers,
// above all the applications excluded from history, covers the whole family.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sayloom {

// The family table, in order: family key and its bundle identifiers.
const std::vector<std::pair<std::string, std::vector<std::string>>>& appFamilies();

// The family key of an identifier (compared in lower case), or the
// identifier itself in lower case when no family lists it.
std::string appFamilyKey(std::string_view bundleID);

// Whether `bundleID` belongs to `list`, family by family; an absent
// identifier is in no list.
bool appFamilyListContains(const std::vector<std::string>& list, const std::optional<std::string>& bundleID);

}  // namespace sayloom
