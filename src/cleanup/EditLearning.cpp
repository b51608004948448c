#include "cleanup/EditLearning.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <memory>
#include <unordered_set>

#include "platform/text/IcuString.h"
#include "platform/text/Text.h"
#include "platform/text/Transliterator.h"

namespace sayloom {
namespace {

constexpr size_t maxTokens = 400;
constexpr size_t maxSpans = 4;

// Single characters an edit swaps for grammar rather than for vocabulary.
const std::unordered_set<std::string>& particles() {
  static const std::unordered_set<std::string> set{"他", "她", "它", "的", "地", "得", "在", "再",
                                                   "那", "哪", "了", "着", "过", "吗", "呢", "吧",
                                                   "啊", "是", "不", "没", "也", "都", "就", "又"};
  return set;
}

// Characters with more than one reading, whose pinyin cannot rule a swap out.
const std::unordered_set<std::string>& polyphones() {
  static const std::unordered_set<std::string> set{
      "行", "长", "重", "还", "得", "乐", "发", "调", "传", "便", "地", "都", "和", "觉", "了", "着",
      "为", "空", "朝", "藏", "处", "单", "弹", "当", "倒", "的", "度", "给", "更", "好", "看", "量",
      "率", "落", "没", "难", "强", "少", "盛", "说", "似", "数", "体", "相", "兴", "要", "应", "载",
      "曾", "种", "转", "作", "参", "差", "大", "曲", "露", "解", "降", "将", "假", "间", "教", "角"};
  return set;
}

// The user-perceived characters of `text`, as UTF-8 strings.
std::vector<std::string> characters(std::string_view text) {
  std::vector<std::string> out;
  if (text.empty()) return out;
  const icu::UnicodeString u = icustring::toUnicode(text);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status) || !it) {
    // Without break data, fall back to one character per code point.
    for (int32_t i = 0; i < u.length();) {
      int32_t next = u.moveIndex32(i, 1);
      out.push_back(icustring::toUtf8(u.tempSubStringBetween(i, next)));
      i = next;
    }
    return out;
  }
  it->setText(u);
  for (int32_t start = it->first(), end = it->next(); end != icu::BreakIterator::DONE; start = end, end = it->next()) {
    out.push_back(icustring::toUtf8(u.tempSubStringBetween(start, end)));
  }
  return out;
}

// Calls `f` with each scalar of well-formed (or repaired) UTF-8.
template <class F>
bool allScalars(std::string_view s, F f) {
  bool all = true;
  Text::forEachScalar(s, [&](UChar32 c, std::size_t, std::size_t) { return all = f(c); });
  return all;
}

bool isHan(UChar32 c) { return (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF); }

// Every scalar is Han (true for an empty string).
bool allHan(std::string_view s) { return allScalars(s, isHan); }

// Every character is ASCII (one scalar below U+0080, or CR LF): every byte is.
bool allAscii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char ch) { return static_cast<unsigned char>(ch) < 0x80; });
}

bool isWordCharacter(std::string_view character) {
  if (character.size() != 1) return false;
  const char ch = character[0];
  return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '\'' ||
         ch == '-' || ch == '_';
}

// Every character's first scalar has a numeric type (true for an empty string).
bool allNumbers(std::string_view s) {
  for (const std::string& character : characters(s)) {
    UChar32 first = -1;
    int32_t i = 0;
    U8_NEXT(reinterpret_cast<const uint8_t*>(character.data()), i, static_cast<int32_t>(character.size()), first);
    if (first < 0 || u_getIntPropertyValue(first, UCHAR_NUMERIC_TYPE) == U_NT_NONE) return false;
  }
  return true;
}

std::string toneless(std::string_view han) {
  return Transliterator::stripDiacritics().transform(Transliterator::hanToLatin().transform(han));
}

std::string joined(const std::vector<std::string>& tokens) {
  std::string out;
  for (const auto& t : tokens) out += t;
  return out;
}

bool isBlank(const std::string& token) { return Text::trimmingWhitespace(token).empty(); }

// Marks that end or split a sentence: an edit often adds or drops them
// around the word it fixes, and they belong to the sentence, not the term.
bool isSentenceMark(const std::string& token) {
  static const std::unordered_set<std::string> marks{
      ".", ",", ";", ":", "!", "?", "\u2026", "\u3002", "\uff0c", "\u3001", "\uff1b", "\uff1a", "\uff01", "\uff1f", "\uff0e"};
  return marks.count(token) > 0;
}

// Quotes and brackets by opener, with the closer that ends them.
const std::string* closerOf(const std::string& token) {
  static const std::vector<std::pair<std::string, std::string>> pairs{
      {"\"", "\""},           {"\u201c", "\u201d"}, {"\u2018", "\u2019"}, {"\u00ab", "\u00bb"},
      {"\u300c", "\u300d"}, {"\u300e", "\u300f"}, {"\u300a", "\u300b"}, {"\u3008", "\u3009"},
      {"\u3010", "\u3011"}, {"\u3014", "\u3015"}, {"\uff08", "\uff09"}, {"(", ")"},
      {"[", "]"},             {"{", "}"}};
  for (const auto& [open, close] : pairs) {
    if (open == token) return &close;
  }
  return nullptr;
}

bool isCloser(const std::string& token) {
  static const std::unordered_set<std::string> closers{"\"",      "\u201d", "\u2019", "\u00bb", "\u300d",
                                                       "\u300f", "\u300b", "\u3009", "\u3011", "\u3015",
                                                       "\uff09", ")",       "]",       "}"};
  return closers.count(token) > 0;
}

// Whether a quote or bracket at position `at` of `tokens` (first or last)
// has its partner inside the tokens: then it is part of the term.
bool pairedInside(const std::vector<std::string>& tokens, std::size_t first, std::size_t last, bool atStart) {
  if (atStart) {
    const std::string* close = closerOf(tokens[first]);
    if (!close) return false;
    for (std::size_t i = first + 1; i < last; ++i)
      if (tokens[i] == *close) return true;
    return false;
  }
  for (std::size_t i = first; i + 1 < last; ++i) {
    const std::string* close = closerOf(tokens[i]);
    if (close && *close == tokens[last - 1]) return true;
  }
  return false;
}

// The tokens of one side of a change without what belongs to the sentence
// around the term: blanks and sentence marks at the ends (a leading "." right
// before a word stays: ".NET"), and quotes or brackets that are not paired
// within the side, or that enclose all of it while the other side has none.
// `trimmedEnd` tells whether anything was dropped at the end.
std::vector<std::string> withoutEdges(const std::vector<std::string>& tokens, const std::vector<std::string>& other,
                                      bool& trimmedEnd) {
  const auto enclosed = [](const std::vector<std::string>& t, std::size_t first, std::size_t last) {
    if (last - first < 3) return false;
    const std::string* close = closerOf(t[first]);
    return close && *close == t[last - 1];
  };
  std::size_t otherFirst = 0, otherLast = other.size();
  while (otherFirst < otherLast && isBlank(other[otherFirst])) ++otherFirst;
  while (otherLast > otherFirst && isBlank(other[otherLast - 1])) --otherLast;
  const bool otherEnclosed = enclosed(other, otherFirst, otherLast);

  std::size_t first = 0, last = tokens.size();
  for (bool changed = true; changed && first < last;) {
    changed = false;
    const std::string& head = tokens[first];
    const bool termDot = head == "." && first + 1 < last && isWordCharacter(tokens[first + 1].substr(0, 1));
    if (isBlank(head) || (isSentenceMark(head) && !termDot) ||
        (closerOf(head) && !pairedInside(tokens, first, last, true)) || (isCloser(head) && !closerOf(head))) {
      ++first;
      changed = true;
    }
    if (first >= last) break;
    const std::string& tail = tokens[last - 1];
    if (isBlank(tail) || isSentenceMark(tail) || (isCloser(tail) && !pairedInside(tokens, first, last, false)) ||
        (closerOf(tail) && !isCloser(tail))) {
      --last;
      changed = true;
    }
    if (!changed && !otherEnclosed && enclosed(tokens, first, last)) {
      ++first;
      --last;
      changed = true;
    }
  }
  trimmedEnd = last != tokens.size();
  return std::vector<std::string>(tokens.begin() + static_cast<std::ptrdiff_t>(first),
                                  tokens.begin() + static_cast<std::ptrdiff_t>(std::max(first, last)));
}

struct Segment {
  bool changed = false;
  std::vector<std::string> a, b;
};

}  // namespace

std::vector<std::string> EditLearning::tokens(std::string_view text) {
  std::vector<std::string> out;
  std::string word;
  for (std::string& character : characters(text)) {
    if (isWordCharacter(character)) {
      word += character;
      continue;
    }
    if (!word.empty()) out.push_back(std::move(word));
    word.clear();
    out.push_back(std::move(character));
  }
  if (!word.empty()) out.push_back(std::move(word));
  return out;
}

std::vector<EditLearning::Span> EditLearning::spans(const std::vector<std::string>& pasted,
                                                    const std::vector<std::string>& edited) {
  // Canonically equivalent tokens count as equal, as strings compare in the
  // rest of the system.
  std::vector<std::string> A, B;
  A.reserve(pasted.size());
  B.reserve(edited.size());
  for (const auto& t : pasted) A.push_back(Text::nfc(t));
  for (const auto& t : edited) B.push_back(Text::nfc(t));
  const size_t n = A.size();
  const size_t m = B.size();

  // L[i][j]: length of the longest common subsequence of A[i...] and B[j...].
  std::vector<int> L((n + 1) * (m + 1), 0);
  auto at = [m](size_t i, size_t j) { return i * (m + 1) + j; };
  for (size_t i = n; i-- > 0;) {
    for (size_t j = m; j-- > 0;) {
      L[at(i, j)] = A[i] == B[j] ? L[at(i + 1, j + 1)] + 1 : std::max(L[at(i + 1, j)], L[at(i, j + 1)]);
    }
  }

  std::vector<Segment> segments;
  auto add = [&segments](bool changed, const std::string* a, const std::string* b) {
    if (segments.empty() || segments.back().changed != changed) segments.push_back(Segment{changed, {}, {}});
    if (a) segments.back().a.push_back(*a);
    if (b) segments.back().b.push_back(*b);
  };
  size_t i = 0, j = 0;
  while (i < n || j < m) {
    if (i < n && j < m && A[i] == B[j]) {
      add(false, &pasted[i], &edited[j]);
      ++i;
      ++j;
    } else if (i == n || (j < m && L[at(i, j + 1)] >= L[at(i + 1, j)])) {
      add(true, nullptr, &edited[j]);
      ++j;
    } else {
      add(true, &pasted[i], nullptr);
      ++i;
    }
  }

  // A blank-only unchanged gap between two changes joins them into one.
  for (size_t k = 1; k + 1 < segments.size();) {
    const Segment& gap = segments[k];
    const bool blank = std::all_of(gap.a.begin(), gap.a.end(),
                                   [](const std::string& t) { return Text::trimmingWhitespace(t).empty(); });
    if (!gap.changed && blank && segments[k - 1].changed && segments[k + 1].changed) {
      Segment& into = segments[k - 1];
      for (size_t s = k; s <= k + 1; ++s) {
        into.a.insert(into.a.end(), segments[s].a.begin(), segments[s].a.end());
        into.b.insert(into.b.end(), segments[s].b.begin(), segments[s].b.end());
      }
      segments.erase(segments.begin() + static_cast<std::ptrdiff_t>(k),
                     segments.begin() + static_cast<std::ptrdiff_t>(k + 2));
    } else {
      ++k;
    }
  }

  std::vector<Span> out;
  for (size_t k = 0; k < segments.size(); ++k) {
    if (!segments[k].changed) continue;
    Span span{std::move(segments[k].a), std::move(segments[k].b), std::nullopt};
    if (k + 1 < segments.size() && !segments[k + 1].a.empty()) span.nextShared = segments[k + 1].a.front();
    out.push_back(std::move(span));
  }
  return out;
}

std::optional<EditLearning::Pair> EditLearning::pair(const Span& span) {
  bool heardTrimmed = false;
  bool meantTrimmed = false;
  const std::vector<std::string> a = withoutEdges(span.a, span.b, heardTrimmed);
  const std::vector<std::string> b = withoutEdges(span.b, span.a, meantTrimmed);
  if (a.empty() || b.empty()) return std::nullopt;
  std::string heard = joined(a);
  std::string meant = joined(b);

  if (Text::graphemeCount(heard) == 1 && allHan(heard)) {
    if (particles().count(heard) || particles().count(meant)) return std::nullopt;
    // The next shared character must follow the fixed one on both sides.
    if (heardTrimmed || meantTrimmed) return std::nullopt;
    if (!span.nextShared || !allHan(*span.nextShared)) return std::nullopt;
    if (Text::graphemeCount(meant) == 1 && allHan(meant) && toneless(heard) != toneless(meant) &&
        !polyphones().count(heard) && !polyphones().count(meant)) {
      return std::nullopt;
    }
    // A one-character fix is learned with the word it belongs to.
    heard += *span.nextShared;
    meant += *span.nextShared;
  }

  heard = Text::trimmingWhitespace(heard);
  meant = Text::trimmingWhitespace(meant);
  if (allNumbers(heard) && allNumbers(meant)) return std::nullopt;
  if (!isPlausiblePair(heard, meant)) return std::nullopt;
  return Pair{std::move(heard), std::move(meant)};
}

std::vector<EditLearning::Pair> EditLearning::pairs(std::string_view pasted, std::string_view edited) {
  const std::vector<std::string> A = tokens(pasted);
  const std::vector<std::string> B = tokens(edited);
  if (A.empty() || B.empty() || A.size() > maxTokens || B.size() > maxTokens) return {};
  if (A.size() == B.size() &&
      std::equal(A.begin(), A.end(), B.begin(), [](const auto& x, const auto& y) { return Text::nfcEquals(x, y); })) {
    return {};
  }

  const std::vector<Span> changed = spans(A, B);
  if (changed.size() > maxSpans) return {};
  size_t c = 0;
  for (const auto& s : changed) c += s.a.size();
  if (5 * c > 2 * A.size() + 2) return {};  // more than about two fifths changed: a rewrite, not a fix

  std::vector<Pair> out;
  for (const auto& s : changed) {
    if (auto p = pair(s)) out.push_back(std::move(*p));
  }
  return out;
}

bool EditLearning::isPlausiblePair(std::string_view heard, std::string_view meant) {
  if (heard.empty() || meant.empty()) return false;
  if (Text::nfcEquals(heard, meant)) return false;
  const size_t heardLength = Text::graphemeCount(heard);
  if (heardLength < 2 || heardLength > 24) return false;
  if (heardLength < 4 && allAscii(heard)) return false;  // an English heard form needs four letters
  if (meant.find('\n') != std::string_view::npos) return false;
  const size_t meantLength = Text::graphemeCount(meant);
  if (meantLength > 40) return false;
  if (meantLength > 4 * std::max<size_t>(3, heardLength)) return false;
  return true;
}

}  // namespace sayloom
