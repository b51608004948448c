/*
 * Reads, merges and writes the shared meeting index as JSON. Decoding is all-or-nothing: one
 * unreadable row rejects the whole document, so a caller can tell a damaged index from an empty
 * one. merge keeps one row per record, ordered newest first and capped at kMaxEntries. Writing
 * builds the text by hand, with keys in the same alphabetical order that decoding accepts.
 */
#include "meetings/MeetingIndex.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/text/Json.h"
#include "platform/text/JsonWriter.h"
#include "platform/text/Text.h"

namespace sayloom {
namespace {

// Whole seconds and "Z" only: the phone writes and expects exactly this form.
std::optional<TimePoint> strictDate(const std::string& text) {
  // Each 'd' needs an ASCII digit and every other character must match exactly, so fractional
  // seconds or an offset instead of "Z" fail on the length or the characters before parsing
  // starts.
  static constexpr std::string_view kForm = "dddd-dd-ddTdd:dd:ddZ";
  if (text.size() != kForm.size()) return std::nullopt;
  for (std::size_t i = 0; i < kForm.size(); ++i) {
    const bool ok = kForm[i] == 'd' ? (text[i] >= '0' && text[i] <= '9') : text[i] == kForm[i];
    if (!ok) return std::nullopt;
  }
  return Json::parseIso8601(text);
}

// All five keys must be present with the right types, or the row, and through decodeEntries the
// whole index, is rejected.
std::optional<MeetingIndex::Entry> decodeEntry(const nlohmann::json& object) {
  if (!object.is_object()) return std::nullopt;
  auto field = [&](const char* key) -> const nlohmann::json* {
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
  };
  const auto* minutes = field("minutes");
  const auto* name = field("name");
  const auto* record = field("record");
  const auto* started = field("started");
  const auto* summary = field("summary");
  if (!minutes || !name || !record || !started || !summary) return std::nullopt;
  if (!name->is_string() || !record->is_string() || !started->is_string() || !summary->is_string()) {
    return std::nullopt;
  }
  std::int64_t wholeMinutes = 0;
  if (minutes->is_number_integer()) {
    wholeMinutes = minutes->get<std::int64_t>();
  } else if (minutes->is_number_float()) {
    const double value = minutes->get<double>();
    // A float counts only if it is whole and no larger than 9e15 in size: 3.0 becomes 3, and 3.5
    // is rejected.
    if (value != std::floor(value) || std::fabs(value) > 9e15) return std::nullopt;
    wholeMinutes = static_cast<std::int64_t>(value);
  } else {
    return std::nullopt;
  }
  const auto date = strictDate(started->get<std::string>());
  if (!date) return std::nullopt;
  return MeetingIndex::Entry(record->get<std::string>(), name->get<std::string>(), *date, wholeMinutes,
                             summary->get<std::string>());
}

}  // namespace

// The record is "Meeting-" plus the start time floored to whole Unix seconds, so notes started
// within the same second share one record. The summary is cut to 200 graphemes.
MeetingIndex::Entry::Entry(const MeetingNote& note)
    : record("Meeting-" + std::to_string(std::chrono::floor<std::chrono::seconds>(note.started)
                                              .time_since_epoch()
                                              .count())),
      name(note.fileName()),
      started(note.started),
      minutes(meetingMinutes(note.duration)),
      summary(Text::graphemePrefix(note.summary.summary, 200)) {}

std::optional<std::vector<MeetingIndex::Entry>> MeetingIndex::decodeEntries(
    const std::optional<std::vector<std::uint8_t>>& bytes) {
  // A missing document decodes as no entries, but bytes that are present must decode in full.
  if (!bytes) return std::vector<Entry>{};
  const nlohmann::json document = nlohmann::json::parse(bytes->begin(), bytes->end(), nullptr, false);
  if (document.is_discarded() || !document.is_object()) return std::nullopt;
  auto meetings = document.find("meetings");
  if (meetings == document.end() || !meetings->is_array()) return std::nullopt;
  std::vector<Entry> entries;
  entries.reserve(meetings->size());
  for (const auto& object : *meetings) {
    auto entry = decodeEntry(object);
    if (!entry) return std::nullopt;
    entries.push_back(std::move(*entry));
  }
  return entries;
}

std::vector<MeetingIndex::Entry> MeetingIndex::merge(const Entry& entry, std::vector<Entry> entries) {
  // Drops any row with the same record before appending, so sharing a note again replaces its row
  // instead of adding a second one.
  std::erase_if(entries, [&](const Entry& e) { return e.record == entry.record; });
  entries.push_back(entry);
  // The sort is stable, so among equal start times the earlier rows keep their order and the new
  // row ends up after them. The cap then drops the oldest rows.
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.started > b.started; });
  if (entries.size() > kMaxEntries) entries.resize(kMaxEntries);
  return entries;
}

std::optional<std::vector<std::uint8_t>> MeetingIndex::encodeDocument(const std::vector<Entry>& entries) {
  // Laid out directly (compact, keys in sorted order, as the writer would):
  // the index holds up to a thousand rows and is rewritten on every share.
  std::string out = "{\"meetings\":[";
  // The size is a guess of about 320 bytes per row; a longer row just makes the string grow.
  out.reserve(64 + entries.size() * 320);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Entry& entry = entries[i];
    if (i > 0) out += ',';
    // Keys are written in alphabetical order, matching the order sorted-key JSON output would
    // give.
    out += "{\"minutes\":" + std::to_string(entry.minutes) + ",\"name\":";
    JsonWriter::appendString(out, entry.name);
    out += ",\"record\":";
    JsonWriter::appendString(out, entry.record);
    out += ",\"started\":";
    JsonWriter::appendString(out, Json::iso8601String(entry.started));
    out += ",\"summary\":";
    JsonWriter::appendString(out, entry.summary);
    out += '}';
  }
  out += "]}";
  return std::vector<std::uint8_t>(out.begin(), out.end());
}

}  // namespace sayloom
