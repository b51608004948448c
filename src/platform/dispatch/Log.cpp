/*
 * Turns a format string and its pre-rendered arguments into one stderr line. isEnabled filters by
 * the process-wide minimum level and the debug environment flag before the header's templates
 * build any arguments. format substitutes and escapes the values, and write adds time, subsystem,
 * category and level. write then emits the line under one mutex, so lines written by two loggers
 * do not interleave.
 */
#include "platform/dispatch/Log.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>

namespace sayloom {
namespace {

// Only the exact value "1" turns a flag on, so "true" or "yes" leave it off. The environment is
// read on every call, so a change to it takes effect at once.
bool envFlag(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && std::string_view(value) == "1";
}

const char* levelName(Logger::Level level) {
  switch (level) {
    case Logger::Level::debug: return "debug";
    case Logger::Level::info: return "info";
    case Logger::Level::notice: return "notice";
    case Logger::Level::error: return "error";
    case Logger::Level::fault: return "fault";
  }
  // Reached only for a value outside the enumerators, such as one cast from an integer.
  return "notice";
}

// Newlines and other control characters inside a value would break the
// one-line-per-message rule, so they are written as escapes.
void appendEscaped(std::string& out, std::string_view text) {
  static const char* hex = "0123456789abcdef";
  for (unsigned char c : text) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7f) {
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 0xf];
    } else {
      out += static_cast<char>(c);
    }
  }
}

std::string timestamp() {
  auto now = std::chrono::system_clock::now();
  auto seconds = std::chrono::system_clock::to_time_t(now);
  // Milliseconds within the current second, e.g. an epoch count of 1700000000123 ms gives 123,
  // printed after the whole seconds.
  auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm tm{};
  // gmtime_r gives UTC, which matches the "Z" suffix in the format.
  gmtime_r(&seconds, &tm);
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(millis));
  return buffer;
}

std::mutex& outputMutex() {
  static std::mutex mutex;
  return mutex;
}

// Starts at debug so this check passes every level; debug lines are still gated by the environment
// flag in isEnabled.
std::atomic<Logger::Level>& minimumLevel() {
  static std::atomic<Logger::Level> level{Logger::Level::debug};
  return level;
}

}  // namespace

Logger::Logger(std::string category, std::string subsystem)
    : category_(std::move(category)), subsystem_(std::move(subsystem)) {}

void Logger::setMinimumLevel(Level level) { minimumLevel() = level; }

bool Logger::isEnabled(Level level) {
  // Scoped enums compare by declaration order, debug lowest and fault highest.
  if (level < minimumLevel().load()) return false;
  return level != Level::debug || envFlag("SAYLOOM_LOG_DEBUG");
}

std::string Logger::format(std::string_view format, const std::vector<logdetail::Arg>& args) {
  const bool showPrivate = envFlag("SAYLOOM_LOG_PRIVATE");
  std::string out;
  out.reserve(format.size() + 16 * args.size());
  size_t next = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    char c = format[i];
    // "{{" is tested before "{}", so "{{}}" prints "{}" and consumes no value.
    if (c == '{' && i + 1 < format.size() && format[i + 1] == '{') {
      out += '{';
      ++i;
    } else if (c == '}' && i + 1 < format.size() && format[i + 1] == '}') {
      out += '}';
      ++i;
    } else if (c == '{' && i + 1 < format.size() && format[i + 1] == '}' && next < args.size()) {
      const auto& arg = args[next++];
      if (arg.isPrivate && !showPrivate) {
        out += "<private>";
      } else {
        appendEscaped(out, arg.text);
      }
      ++i;
    } else {
      // Literal format text is escaped as well, so a newline in the format cannot split the line
      // either.
      appendEscaped(out, std::string_view(&format[i], 1));
    }
  }
  return out;
}

void Logger::write(Level level, std::string_view fmt, const std::vector<logdetail::Arg>& args) const {
  std::string line = timestamp();
  line += ' ';
  line += subsystem_;
  line += '[';
  line += category_;
  line += "] ";
  line += levelName(level);
  line += ": ";
  line += format(fmt, args);
  line += '\n';
  // The line is built before taking the lock, so the lock covers only the write and the flush.
  std::lock_guard lock(outputMutex());
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace sayloom
