#pragma once
// String raw values of enumerations, declared once per enumeration as a table:
//
//   template <> struct EnumStrings<Color> {
//     static constexpr std::array<std::pair<Color, std::string_view>, 2> table{{
//         {Color::red, "red"}, {Color::blue, "blue"}}};
//   };
//
// and read through toString(e), fromString<E>(raw) and allCases<E>(), which
// follow the table's order.
#include <array>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

namespace sayloom {

template <class E>
struct EnumStrings;  // specialised per enumeration with a `table`

template <class E>
concept StringEnum = std::is_enum_v<E> && requires { EnumStrings<E>::table; };

template <StringEnum E>
constexpr std::string_view toString(E value) {
  for (const auto& [e, raw] : EnumStrings<E>::table) {
    if (e == value) return raw;
  }
  return {};
}

// nullopt for a raw value the enumeration does not have (exact, case-sensitive).
template <StringEnum E>
constexpr std::optional<E> fromString(std::string_view raw) {
  for (const auto& [e, r] : EnumStrings<E>::table) {
    if (r == raw) return e;
  }
  return std::nullopt;
}

template <StringEnum E>
constexpr auto allCases() {
  constexpr auto& table = EnumStrings<E>::table;
  std::array<E, table.size()> cases{};
  for (size_t i = 0; i < table.size(); ++i) cases[i] = table[i].first;
  return cases;
}

}  // namespace sayloom
