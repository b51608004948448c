// Markdown pages of the knowledge base and their file names. The texts are
// exchanged with other devices and compared as bytes: keep them exact.
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/unistr.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <unordered_map>

#include "knowledge/Knowledge.h"
#include "knowledge/KnowledgeInternal.h"
#include "platform/store/SafeName.h"
#include "platform/text/Text.h"

namespace sayloom::Knowledge {
namespace {

// ICU formatters are not safe for concurrent use: one shared instance behind a lock.
struct SharedDayFormat {
  std::mutex lock;
  std::unique_ptr<icu::SimpleDateFormat> format;
  // Texts already made, by quarter hour: every zone offset and change of
  // offset in use since 1980 falls on a quarter hour, so a quarter hour lies
  // within one local day. Pages format a few dates per item on every save.
  std::unordered_map<std::int64_t, std::string> made;
};

constexpr std::int64_t kQuarterHourMs = 15 * 60 * 1000;
constexpr double kCachedFromMs = 315'532'800'000.0;  // 1980-01-01
constexpr std::size_t kCachedTexts = 4096;

SharedDayFormat& sharedDayFormat() {
  static SharedDayFormat shared = [] {
    UErrorCode status = U_ZERO_ERROR;
    // No zone of its own: ICU's default zone, the machine's local one.
    auto format = std::make_unique<icu::SimpleDateFormat>(icu::UnicodeString(u"yyyy-MM-dd"),
                                                          icu::Locale("en_US_POSIX"), status);
    if (U_FAILURE(status)) throw std::runtime_error("ICU day formatter unavailable");
    return SharedDayFormat{{}, std::move(format), {}};
  }();
  return shared;
}

std::string day(TimePoint date) { return dayFormatter().string(date); }

}  // namespace

std::string DayFormatter::string(TimePoint date) const {
  const double millis = std::chrono::duration<double, std::milli>(date.time_since_epoch()).count();
  SharedDayFormat& shared = sharedDayFormat();
  const bool cacheable = millis >= kCachedFromMs && std::isfinite(millis);
  const auto quarter = cacheable ? static_cast<std::int64_t>(std::floor(millis / kQuarterHourMs)) : 0;
  std::lock_guard guard(shared.lock);
  if (cacheable) {
    if (auto found = shared.made.find(quarter); found != shared.made.end()) return found->second;
  }
  icu::UnicodeString text;
  shared.format->format(millis, text);
  std::string out;
  text.toUTF8String(out);
  if (cacheable) {
    if (shared.made.size() >= kCachedTexts) shared.made.clear();
    shared.made.emplace(quarter, out);
  }
  return out;
}

const DayFormatter& dayFormatter() {
  static const DayFormatter formatter;
  return formatter;
}

std::string Item::markdown(bool chinese) const {
  // Appended piece by piece: pages of 150 items are built on every mirror run.
  std::string out;
  out.reserve(title.size() + takeaway.size() + 64 + examples.size() * 64);
  out.append("## ").append(title).append("\n\n").append(takeaway).append("\n\n");
  out.append(chinese ? "出现 " : "Seen ").append(std::to_string(mentions)).append(chinese ? " 次 · " : "× · ");
  out.append(day(firstSeen)).append(" → ").append(day(lastSeen)).append("\n\n");
  for (const Example& example : examples) {
    out.append("- “").append(example.quote).append("” — ").append(day(example.date));
    out.append(" · ").append(example.source).append("\n");
  }
  for (const std::string& note : notes)
    out.append("- ").append(chinese ? "备注：" : "Note: ").append(note).append("\n");
  for (const Superseded& entry : superseded) {
    if (chinese)
      out.append("- 已被取代（").append(day(entry.until)).append("，").append(entry.reason).append("）：");
    else
      out.append("- Superseded (").append(day(entry.until)).append(", ").append(entry.reason).append("): ");
    out.append(entry.takeaway).append("\n");
  }
  return out;
}

namespace internal {

std::string pageHead(const std::string& name, std::size_t count, TimePoint latest, bool chinese) {
  std::string out = "# " + name + "\n\n" + std::to_string(count);
  out += chinese ? " 条" : (count == 1 ? " item" : " items");
  return out + " · " + (chinese ? "更新于 " : "updated ") + day(latest) + "\n\n";
}

std::string emptyPage(const std::string& name, bool chinese) {
  return "# " + name + "\n\n0" + (chinese ? " 条\n\n还没有内容。\n" : " items\n\nNothing here yet.\n");
}

}  // namespace internal

std::string Category::markdownPage(const std::vector<Item>& items, bool chinese) const {
  const std::vector<const Item*> own = internal::newestFirst(items, id);
  if (own.empty()) return internal::emptyPage(name, chinese);
  // Newest first, so the first item carries the latest lastSeen.
  std::string out = internal::pageHead(name, own.size(), own.front()->lastSeen, chinese);
  for (const Item* item : own) out += item->markdown(chinese) + "\n";
  return out;
}

std::string Category::fileName() const {
  std::string cleaned;
  cleaned.reserve(name.size());
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    // Control characters (line feed and tab among them) and DEL never make it into a file name.
    if (byte < 0x20 || byte == 0x7F) continue;
    switch (c) {
      case '/': case '\\': case ':': case '*': case '?': case '"': case '<': case '>': case '|':
        continue;
      default:
        cleaned.push_back(c);
    }
  }
  cleaned = Text::trimmingWhitespace(cleaned);
  // Ids may come from another device: one is never a path of its own.
  if (cleaned.empty() || cleaned.front() == '.') cleaned = SafeName::encoded(cleaned.empty() ? id : cleaned);
  return SafeName::fitted(cleaned, ".md");
}

}  // namespace sayloom::Knowledge
