#pragma once
// Logging in the shape of the system log: a subsystem, one category per
// component, five levels, and values marked public or private.
//
//   Logger log("Dictation");
//   log.error("STT error: {}", pub(description));
//   log.debug("heard {}", priv(text));
//
// "{}" takes the next value ("{{" and "}}" print braces). Unmarked strings
// count as private and unmarked numbers and Booleans as public, as in the
// system log. Private values print "<private>" unless SAYLOOM_LOG_PRIVATE=1.
// Debug lines are dropped unless SAYLOOM_LOG_DEBUG=1. Each message is one line
// on stderr: time (UTC), subsystem[category], level, text; control characters
// inside values are escaped so a value cannot forge a line.
#include <filesystem>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace sayloom {

template <class T>
struct LogMarked {
  const T& value;
  bool isPrivate;
};

template <class T>
LogMarked<T> pub(const T& value) { return {value, false}; }
template <class T>
LogMarked<T> priv(const T& value) { return {value, true}; }

namespace logdetail {

struct Arg {
  std::string text;
  bool isPrivate;
};

template <class T>
std::string text(const T& value) {
  using D = std::decay_t<T>;
  if constexpr (std::is_same_v<D, bool>) {
    return value ? "true" : "false";
  } else if constexpr (std::is_same_v<D, char>) {
    return std::string(1, value);
  } else if constexpr (std::is_integral_v<D>) {
    return std::to_string(value);
  } else if constexpr (std::is_enum_v<D>) {
    return std::to_string(static_cast<std::underlying_type_t<D>>(value));
  } else if constexpr (std::is_convertible_v<const T&, const char*>) {
    const char* chars = value;
    return chars != nullptr ? std::string(chars) : std::string("(null)");
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    return std::string(std::string_view(value));
  } else if constexpr (std::is_same_v<D, std::filesystem::path>) {
    return value.string();
  } else {
    std::ostringstream out;
    out << value;
    return out.str();
  }
}

template <class T>
constexpr bool privateByDefault() {
  using D = std::decay_t<T>;
  return !(std::is_arithmetic_v<D> || std::is_enum_v<D>);
}

template <class T>
Arg arg(const T& value) { return {text(value), privateByDefault<T>()}; }
template <class T>
Arg arg(const LogMarked<T>& marked) { return {text(marked.value), marked.isPrivate}; }

}  // namespace logdetail

class Logger {
 public:
  enum class Level { debug, info, notice, error, fault };

  explicit Logger(std::string category, std::string subsystem = "com.sayloom.app");

  const std::string& category() const { return category_; }
  const std::string& subsystem() const { return subsystem_; }

  template <class... A>
  void log(Level level, std::string_view format, const A&... args) const {
    if (!isEnabled(level)) return;
    write(level, format, {logdetail::arg(args)...});
  }
  template <class... A>
  void debug(std::string_view format, const A&... args) const { log(Level::debug, format, args...); }
  template <class... A>
  void info(std::string_view format, const A&... args) const { log(Level::info, format, args...); }
  template <class... A>
  void notice(std::string_view format, const A&... args) const { log(Level::notice, format, args...); }
  template <class... A>
  void error(std::string_view format, const A&... args) const { log(Level::error, format, args...); }
  template <class... A>
  void fault(std::string_view format, const A&... args) const { log(Level::fault, format, args...); }

  // Messages below `level` are dropped, for the whole process (a command-line
  // program shows errors only unless asked for more). Debug lines still need
  // SAYLOOM_LOG_DEBUG=1.
  static void setMinimumLevel(Level level);
  static bool isEnabled(Level level);
  // The message text as it would be written (without time, names and level).
  static std::string format(std::string_view format, const std::vector<logdetail::Arg>& args);

 private:
  void write(Level level, std::string_view format, const std::vector<logdetail::Arg>& args) const;

  std::string category_;
  std::string subsystem_;
};

}  // namespace sayloom
