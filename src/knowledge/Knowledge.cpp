/*
 * Converts the knowledge base's values to and from JSON and builds the default store. Each toJson
 * and fromJson pair reads and writes the same keys. Store and Item pass their DateEncoding down to
 * their examples and superseded entries, so one document uses one date form throughout. Category
 * and Index hold no dates and take no encoding. Lists go through the two local helpers, which keep
 * element order in both directions.
 */
#include "knowledge/Knowledge.h"

namespace sayloom::Knowledge {
namespace {

// Decodes every element of the object list under `key`, in order. If `decode` throws on any
// element, the exception leaves this function and no partial list is returned.
template <typename T, typename Decode>
std::vector<T> decodeList(const Json& json, std::string_view key, Decode decode) {
  std::vector<T> out;
  for (const Json& element : json.requiredObjectList(key)) out.push_back(decode(element));
  return out;
}

// Always yields a JSON array, "[]" for an empty vector. That keeps the key present, which fromJson
// requires even when the list is empty.
template <typename T, typename Encode>
nlohmann::json encodeList(const std::vector<T>& values, Encode encode) {
  nlohmann::json out = nlohmann::json::array();
  for (const T& value : values) out.push_back(encode(value));
  return out;
}

}  // namespace

nlohmann::json Example::toJson(DateEncoding dates) const {
  nlohmann::json j = {{"quote", quote}, {"date", Json::encodeDate(date, dates)}, {"source", source}};
  // When bundleID is absent the key is left out instead of being written as null.
  if (bundleID) j["bundleID"] = *bundleID;
  return j;
}

Example Example::fromJson(const Json& json, DateEncoding dates) {
  return Example{.quote = json.requiredString("quote"),
                 .date = json.requiredDate("date", dates),
                 .source = json.requiredString("source"),
                 .bundleID = json.optionalString("bundleID")};
}

nlohmann::json Superseded::toJson(DateEncoding dates) const {
  return {{"takeaway", takeaway}, {"until", Json::encodeDate(until, dates)}, {"reason", reason}};
}

Superseded Superseded::fromJson(const Json& json, DateEncoding dates) {
  return Superseded{.takeaway = json.requiredString("takeaway"),
                    .until = json.requiredDate("until", dates),
                    .reason = json.requiredString("reason")};
}

nlohmann::json Item::toJson(DateEncoding dates) const {
  return {{"id", id},
          {"category", category},
          {"title", title},
          {"takeaway", takeaway},
          {"notes", notes},
          {"examples", encodeList(examples, [&](const Example& e) { return e.toJson(dates); })},
          {"superseded", encodeList(superseded, [&](const Superseded& s) { return s.toJson(dates); })},
          {"firstSeen", Json::encodeDate(firstSeen, dates)},
          {"lastSeen", Json::encodeDate(lastSeen, dates)},
          {"mentions", mentions}};
}

// Nested lists decode with the same `dates` as the item. A bad example or superseded entry
// therefore fails the whole item, and with it the store being read.
Item Item::fromJson(const Json& json, DateEncoding dates) {
  return Item{
      .id = json.requiredString("id"),
      .category = json.requiredString("category"),
      .title = json.requiredString("title"),
      .takeaway = json.requiredString("takeaway"),
      .notes = json.requiredStringList("notes"),
      .examples = decodeList<Example>(json, "examples", [&](const Json& e) { return Example::fromJson(e, dates); }),
      .superseded =
          decodeList<Superseded>(json, "superseded", [&](const Json& s) { return Superseded::fromJson(s, dates); }),
      .firstSeen = json.requiredDate("firstSeen", dates),
      .lastSeen = json.requiredDate("lastSeen", dates),
      .mentions = json.requiredInt("mentions")};
}

nlohmann::json Category::toJson() const { return {{"id", id}, {"name", name}, {"about", about}}; }

Category Category::fromJson(const Json& json) {
  return Category{.id = json.requiredString("id"), .name = json.requiredString("name"), .about = json.requiredString("about")};
}

nlohmann::json Store::toJson(DateEncoding dates) const {
  return {{"version", version},
          {"categories", encodeList(categories, [](const Category& c) { return c.toJson(); })},
          {"items", encodeList(items, [&](const Item& i) { return i.toJson(dates); })}};
}

// Categories are decoded before items. Nothing here checks that an item's category id exists in
// the list.
Store Store::fromJson(const Json& json, DateEncoding dates) {
  return Store{.version = json.requiredInt("version"),
               .categories = decodeList<Category>(json, "categories", Category::fromJson),
               .items = decodeList<Item>(json, "items", [&](const Json& i) { return Item::fromJson(i, dates); })};
}

nlohmann::json Index::toJson() const {
  nlohmann::json j = {{"version", version},
                      {"categories", encodeList(categories, [](const Category& c) { return c.toJson(); })}};
  if (owner) j["owner"] = *owner;
  return j;
}

// "owner" is optional on read, matching toJson, which writes it only when set.
Index Index::fromJson(const Json& json) {
  return Index{.version = json.requiredInt("version"),
               .owner = json.optionalString("owner"),
               .categories = decodeList<Category>(json, "categories", Category::fromJson)};
}

// The ids are the same in both languages; only the display name changes. An item's category id
// therefore stays valid whichever language the defaults were built in. The "about" text is English
// in both. For example, defaults(true) yields id "sales" named "销售与报价".
Store Store::defaults(bool chinese) {
  struct Row {
    const char* id;
    const char* en;
    const char* zh;
    const char* about;
  };
  static const Row rows[] = {
      {"sales", "Sales & pricing", "销售与报价",
       "Selling techniques, pricing, quotes, discounts, objections and how they were handled."},
      {"clients", "Clients & people", "客户与人脉",
       "Who a client or contact is, what they need or prefer, how to work with them."},
      {"commitments", "Commitments", "承诺与待办",
       "Promises the user made or was promised, and things to do, with who and when."},
      {"decisions", "Decisions", "决定", "What was decided, and why."},
      {"lessons", "Lessons", "经验与教训", "What worked or went wrong, and what to do differently."},
      {"knowhow", "Know-how / FAQ answers", "业务知识", "How the business works; answers the user gives again and again."},
      {"ideas", "Ideas", "想法", "Ideas and plans worth coming back to."},
  };
  Store store;
  // Row order becomes display order. Version and items keep Store's member defaults: version 1 and
  // an empty list.
  for (const Row& row : rows) store.categories.push_back({row.id, chinese ? row.zh : row.en, row.about});
  return store;
}

}  // namespace sayloom::Knowledge
