#include "knowledge/KnowledgeRecords.h"

#include <algorithm>
#include <exception>
#include <string_view>
#include <unordered_map>

#include "knowledge/KnowledgeInternal.h"
#include "platform/dispatch/Log.h"
#include "platform/store/SafeName.h"
#include "platform/text/JsonWriter.h"

namespace sayloom::Knowledge {
namespace {

constexpr DateEncoding kRecordDates = DateEncoding::iso8601;

// Compact, sorted keys, "/" escaped: the bytes every device compares.
std::optional<std::string> encode(const nlohmann::json& value) {
  try {
    return JsonWriter::write(value);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void append(Bytes& bytes, std::string_view text) { bytes.insert(bytes.end(), text.begin(), text.end()); }

// One category's two documents.
void addCategoryRecords(std::map<std::string, Bytes>& out, const Category& category, const std::vector<Item>& items,
                        bool chinese, std::size_t limit) {
  const std::vector<const Item*> own = internal::newestFirst(items, category.id);

  // A compact array is "[" + elements joined by "," + "]", so the size of any
  // newest-first prefix follows from its elements' sizes, each encoded once.
  std::vector<std::string> encoded;
  encoded.reserve(own.size());
  bool encodable = true;
  for (const Item* item : own) {
    auto text = encode(item->toJson(kRecordDates));
    if (!text) {
      encodable = false;
      break;
    }
    encoded.push_back(std::move(*text));
  }
  std::size_t kept = own.size();
  if (encodable) {
    std::vector<std::size_t> arraySize(own.size() + 1, 2);  // arraySize[k]: bytes of the first k items
    for (std::size_t k = 1; k <= own.size(); ++k) arraySize[k] = arraySize[k - 1] + encoded[k - 1].size() + (k > 1 ? 1 : 0);
    while (kept >= 2 && arraySize[kept] > limit) --kept;  // the last item always stays
    // Written straight into its final size: documents near the cap are
    // large, and growing them step by step copied them again and again.
    Bytes document;
    document.reserve(arraySize[kept]);
    document.push_back('[');
    for (std::size_t i = 0; i < kept; ++i) {
      if (i > 0) document.push_back(',');
      append(document, encoded[i]);
    }
    document.push_back(']');
    out[itemsRecordName(category.id)] = std::move(document);
  }

  if (own.empty()) {
    out[pageRecordName(category.id)] = bytesOf(internal::emptyPage(category.name, chinese));
    return;
  }
  // The page starts from all items; past the cap it shows the kept list, shortened further while needed.
  std::vector<std::string> blocks;
  blocks.reserve(own.size());
  std::vector<std::size_t> blocksSize(own.size() + 1, 0);  // blocksSize[k]: bytes of the first k blocks
  for (const Item* item : own) {
    blocks.push_back(item->markdown(chinese) + "\n");
    blocksSize[blocks.size()] = blocksSize[blocks.size() - 1] + blocks.back().size();
  }
  const TimePoint latest = own.front()->lastSeen;
  const auto pageSize = [&](std::size_t count) {
    return internal::pageHead(category.name, count, latest, chinese).size() + blocksSize[count];
  };
  std::size_t shown = own.size();
  while (pageSize(shown) > limit && kept >= 2) shown = --kept;
  const std::string head = internal::pageHead(category.name, shown, latest, chinese);
  Bytes page;
  page.reserve(head.size() + blocksSize[shown]);
  append(page, head);
  for (std::size_t i = 0; i < shown; ++i) append(page, blocks[i]);
  out[pageRecordName(category.id)] = std::move(page);
}

}  // namespace

std::string itemsRecordName(const std::string& categoryID) { return "Knowledge-" + categoryID + ".json"; }
std::string pageRecordName(const std::string& categoryID) { return "Knowledge-" + categoryID + ".md"; }

std::optional<Bytes> indexData(std::int64_t version, const std::optional<std::string>& owner,
                               const std::vector<Category>& categories) {
  const auto text = encode(Index{.version = version, .owner = owner, .categories = categories}.toJson());
  if (!text) return std::nullopt;
  return bytesOf(*text);
}

std::optional<Bytes> itemsData(const std::vector<Item>& items) {
  nlohmann::json array = nlohmann::json::array();
  for (const Item& item : items) array.push_back(item.toJson(kRecordDates));
  const auto text = encode(array);
  if (!text) return std::nullopt;
  return bytesOf(*text);
}

std::map<std::string, Bytes> records(const std::vector<Category>& categories, const std::vector<Item>& items,
                                     bool chinese, const std::optional<std::string>& owner, std::size_t limit) {
  std::map<std::string, Bytes> out;
  if (auto index = indexData(1, owner, categories)) out[indexRecordName] = std::move(*index);
  for (const Category& category : categories) addCategoryRecords(out, category, items, chinese, limit);
  return out;
}

std::optional<Index> index(const std::optional<Bytes>& data) {
  if (!data) return std::nullopt;
  try {
    const nlohmann::json document = Json::parse(std::string_view(reinterpret_cast<const char*>(data->data()), data->size()));
    Index index = Index::fromJson(Json(document));
    if (index.version >= 2) return std::nullopt;  // a newer format is not merged
    return index;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

Store store(const std::vector<Category>& categories, const std::map<std::string, Bytes>& records) {
  Store result{.version = 1, .categories = categories, .items = {}};
  for (const Category& category : categories) {
    const auto found = records.find(category.id);
    if (found == records.end()) continue;
    try {
      const Bytes& data = found->second;
      const nlohmann::json document =
          Json::parse(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
      if (!document.is_array()) continue;
      std::vector<Item> read;
      for (std::size_t i = 0; i < document.size(); ++i) {
        const Json element(document[i], "[" + std::to_string(i) + "]");
        if (!element.value().is_object()) throw DecodingError(element.keyPath(), "expected an object");
        read.push_back(Item::fromJson(element, kRecordDates));
      }
      // Items keep their own category, whichever document they came in.
      result.items.insert(result.items.end(), std::make_move_iterator(read.begin()), std::make_move_iterator(read.end()));
    } catch (const std::exception&) {
      // An unreadable document only leaves its category without remote items.
    }
  }
  return result;
}

Store Store::merged(const std::vector<Category>& otherCategories, const std::vector<Item>& otherItems) const {
  Store result = *this;
  const auto hasCategory = [&](const std::string& id) {
    return std::any_of(result.categories.begin(), result.categories.end(), [&](const Category& c) { return c.id == id; });
  };
  for (const Category& category : otherCategories) {
    // Another device's id could name a path, a hidden file or nothing at all.
    if (!SafeName::isSafe(category.id)) {
      Logger("Knowledge").error("Category from the sync folder skipped: unusable id {}", priv(category.id));
      continue;
    }
    if (!hasCategory(category.id)) result.categories.push_back(category);
  }

  std::unordered_map<std::string, std::size_t> position;  // first item of each id
  for (std::size_t i = 0; i < result.items.size(); ++i) position.emplace(result.items[i].id, i);
  for (const Item& item : otherItems) {
    const auto local = position.find(item.id);
    if (local != position.end()) {
      Item& mine = result.items[local->second];
      if (item.lastSeen > mine.lastSeen) mine = item;
    } else if (hasCategory(item.category)) {
      position.emplace(item.id, result.items.size());
      result.items.push_back(item);
    }
  }
  result.capCategories({});
  return result;
}

}  // namespace sayloom::Knowledge
