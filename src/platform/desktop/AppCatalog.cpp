/*
 * Parses the text of XDG desktop entries and works out the window class an entry's windows carry.
 * It also gives the process-wide catalogue through a shared instance that tests may replace.
 * parseDesktopEntry trims each line, keeps only the keys of the first [Desktop Entry] group and
 * unescapes their values. It collects localized Name[...] values by the rank of their locale key,
 * then picks the best one that is not empty.
 */
#include "platform/desktop/AppCatalog.h"

#include <array>

#include "platform/desktop/XdgAppCatalog.h"
#include "platform/dispatch/SharedInstance.h"

namespace sayloom {
namespace {

SharedInstance<AppCatalog, XdgAppCatalog>& instance() {
  static SharedInstance<AppCatalog, XdgAppCatalog> shared;
  return shared;
}

std::string_view trimmed(std::string_view text) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// Values may hold \s \n \t \r and \\ escapes.
std::string unescaped(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    // A backslash as the last character has nothing to escape, so it is kept as is.
    if (value[i] != '\\' || i + 1 == value.size()) {
      out += value[i];
      continue;
    }
    switch (value[++i]) {
      case 's': out += ' '; break;
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      case '\\': out += '\\'; break;
      // An unknown escape keeps both characters, so "\x" stays a backslash followed by x.
      default: out += '\\'; out += value[i];
    }
  }
  return out;
}

// The Name keys to look for, best first: lang_COUNTRY@MODIFIER, lang_COUNTRY,
// lang@MODIFIER, lang.
std::vector<std::string> localeKeys(std::string_view locale) {
  std::string_view lang = locale, country, modifier;
  if (auto at = lang.find('@'); at != std::string_view::npos) {
    modifier = lang.substr(at + 1);
    lang = lang.substr(0, at);
  }
  // The encoding is dropped after the modifier is split off, so "sr_RS.UTF-8@latin" gives lang sr,
  // country RS and modifier latin, and the keys sr_RS@latin, sr_RS, sr@latin and sr.
  if (auto dot = lang.find('.'); dot != std::string_view::npos) lang = lang.substr(0, dot);
  if (auto bar = lang.find('_'); bar != std::string_view::npos) {
    country = lang.substr(bar + 1);
    lang = lang.substr(0, bar);
  }
  std::vector<std::string> keys;
  // The C and POSIX locales look up no translated names, which leaves the plain Name.
  if (lang.empty() || lang == "C" || lang == "POSIX") return keys;
  std::string base(lang);
  if (!country.empty() && !modifier.empty()) keys.push_back(base + "_" + std::string(country) + "@" + std::string(modifier));
  if (!country.empty()) keys.push_back(base + "_" + std::string(country));
  if (!modifier.empty()) keys.push_back(base + "@" + std::string(modifier));
  keys.push_back(base);
  return keys;
}

}  // namespace

std::optional<DesktopEntry> parseDesktopEntry(std::string_view text, std::string_view locale) {
  auto wanted = localeKeys(locale);
  std::vector<std::string> names(wanted.size());
  DesktopEntry entry;
  bool seen = false, inGroup = false;
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = trimmed(text.substr(0, end));
    // A last line without a newline is still read; npos empties the text, and the loop ends after
    // that line.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      // A later group with another name turns inGroup off, so its keys are skipped until the loop
      // breaks or ends.
      inGroup = line == "[Desktop Entry]";
      // Only the first such group counts; later groups are actions.
      if (inGroup && seen) break;
      seen = seen || inGroup;
      continue;
    }
    if (!inGroup) continue;
    auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = trimmed(line.substr(0, eq));
    std::string value = unescaped(trimmed(line.substr(eq + 1)));
    if (key == "Type") entry.type = value;
    else if (key == "Name") entry.name = value;
    else if (key == "StartupWMClass") entry.startupWMClass = value;
    else if (key == "NoDisplay") entry.noDisplay = value == "true";
    else if (key == "Hidden") entry.hidden = value == "true";
    else if (key.substr(0, 5) == "Name[" && key.back() == ']') {
      // Name[sr@latin] gives the tag sr@latin; the value is stored at every rank whose key matches
      // the tag.
      std::string_view tag = key.substr(5, key.size() - 6);
      for (std::size_t i = 0; i < wanted.size(); ++i)
        if (tag == wanted[i]) names[i] = value;
    }
  }
  if (!seen) return std::nullopt;
  // The first non-empty name in rank order wins. When none is found, the plain Name stays,
  // whichever order the keys came in, since the two are stored apart.
  for (const auto& name : names) {
    if (!name.empty()) {
      entry.name = name;
      break;
    }
  }
  return entry;
}

std::string windowClassOfEntry(const DesktopEntry& entry, std::string_view desktopFileId) {
  if (!entry.startupWMClass.empty()) return entry.startupWMClass;
  constexpr std::string_view suffix = ".desktop";
  // Something must come before the suffix, so an id of just ".desktop" is returned whole.
  if (desktopFileId.size() > suffix.size() && desktopFileId.substr(desktopFileId.size() - suffix.size()) == suffix)
    desktopFileId.remove_suffix(suffix.size());
  return std::string(desktopFileId);
}

std::shared_ptr<AppCatalog> AppCatalog::shared() { return instance().get(); }

void AppCatalog::install(std::shared_ptr<AppCatalog> catalog) { instance().install(std::move(catalog)); }

}  // namespace sayloom
