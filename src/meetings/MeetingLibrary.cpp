#include "meetings/MeetingLibrary.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>

#include "history/CloudDocuments.h"
#include "meetings/MeetingIndex.h"
#include "platform/dispatch/Log.h"
#include "platform/store/Files.h"
#include "platform/store/FolderCloudDatabase.h"
#include "platform/store/Paths.h"
#include "platform/text/DatePattern.h"
#include "platform/text/Text.h"

namespace sayloom {
namespace fs = std::filesystem;
namespace {

const Logger& log() {
  static const Logger logger("MeetingTranscriber");
  return logger;
}

fs::path localFolder() { return Paths::home() / ".sayloom" / "meetings"; }

TimePoint modificationDate(const fs::directory_entry& item) {
  std::error_code error;
  const auto written = item.last_write_time(error);
  if (error) return MeetingLibrary::distantPast();
  return std::chrono::time_point_cast<TimePoint::duration>(std::chrono::file_clock::to_sys(written));
}

// Unicode case folding without locale; accents and widths still count.
std::string folded(std::string_view s) { return Text::caseFolded(s); }

// A note's non-empty lines beside their folded form, kept until the file's
// date or size changes: searches fold each note once, not on every call.
struct FoldedNote {
  TimePoint modified{};
  std::uintmax_t size = 0;
  std::vector<std::pair<std::string, std::string>> lines;  // line, folded line
};

class FoldedNotes {
 public:
  // Null when the note cannot be read as text.
  std::shared_ptr<const FoldedNote> note(const MeetingLibrary::Entry& entry) {
    std::error_code error;
    const auto size = fs::file_size(entry.url, error);
    if (error) return nullptr;
    {
      std::lock_guard lock(mutex_);
      auto it = notes_.find(entry.url);
      if (it != notes_.end() && it->second->modified == entry.modified && it->second->size == size) return it->second;
    }
    // Through the library's own reader: regular files only, bounded, UTF-8.
    auto text = MeetingLibrary::text(entry);
    if (!text) return nullptr;
    auto note = std::make_shared<FoldedNote>();
    note->modified = entry.modified;
    note->size = size;
    std::string_view rest = *text;
    while (!rest.empty()) {
      const auto end = rest.find('\n');
      const std::string_view line = rest.substr(0, end);
      if (!line.empty()) note->lines.emplace_back(std::string(line), folded(line));
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end + 1);
    }
    std::lock_guard lock(mutex_);
    notes_[entry.url] = note;
    return note;
  }

  // Forgets the notes that are no longer among `entries`.
  void keepOnly(const std::vector<MeetingLibrary::Entry>& entries) {
    std::set<fs::path> present;
    for (const auto& entry : entries) present.insert(entry.url);
    std::lock_guard lock(mutex_);
    std::erase_if(notes_, [&](const auto& kept) { return present.count(kept.first) == 0; });
  }

 private:
  std::mutex mutex_;
  std::map<fs::path, std::shared_ptr<const FoldedNote>> notes_;
};

FoldedNotes& foldedNotes() {
  static auto* notes = new FoldedNotes;  // searches may run on workers at exit
  return *notes;
}

}  // namespace

TimePoint MeetingLibrary::distantPast() {
  // Year 1 is outside the clock's range; 1700 is earlier than any file, with
  // room left for arithmetic on either side.
  using namespace std::chrono;
  return TimePoint(sys_days{year{1700} / January / 1});
}

TimePoint MeetingLibrary::Entry::date() const {
  if (auto parsed = DatePattern::parse(Text::graphemePrefix(name, 15), "yyyy-MM-dd HHmm")) return *parsed;
  return modified;
}

fs::path MeetingLibrary::folder() {
  const fs::path dir = CloudDocuments::isAvailable() ? FolderCloudDatabase::defaultFolder() / "Documents" / "Meetings"
                                                     : localFolder();
  Files::ensureDirectory(dir);
  return dir;
}

std::vector<fs::path> MeetingLibrary::folders() {
  std::vector<fs::path> out{folder()};
  const fs::path local = localFolder();
  std::error_code error;
  if (!fs::equivalent(out.front(), local, error) && out.front().lexically_normal() != local.lexically_normal()) {
    out.push_back(local);
  }
  return out;
}

std::vector<MeetingLibrary::Entry> MeetingLibrary::entries() {
  std::vector<Entry> out;
  for (const auto& dir : folders()) {
    std::error_code error;
    fs::directory_iterator it(dir, error);
    if (error) continue;
    for (; it != fs::directory_iterator(); it.increment(error)) {
      if (error) break;
      const fs::path& path = it->path();
      // Exactly "md": "x.MD" is not a note; a hidden ".h.md" is.
      if (path.extension() != ".md" || path.filename() == ".md") continue;
      // Only files put there: a symbolic link could lead anywhere.
      if (!it->is_regular_file(error) || it->is_symlink(error)) {
        error.clear();
        continue;
      }
      out.push_back(Entry{path.filename().string(), path, modificationDate(*it)});
    }
  }
  std::stable_sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) { return a.name > b.name; });
  return out;
}

std::optional<std::string> MeetingLibrary::text(const Entry& entry) {
  // Judged again on open: the file may have been swapped for a link since it was listed.
  auto read = Files::readRegularFile(entry.url, kMaxNoteBytes);
  if (read.status == Files::CheckedRead::Status::empty) return std::string();
  if (read.status != Files::CheckedRead::Status::read || !Text::isValidUtf8(read.contents)) return std::nullopt;
  return std::move(read.contents);
}

std::optional<std::string> MeetingLibrary::read(const std::string& name) {
  for (const auto& entry : entries()) {
    if (entry.name == name) return text(entry);
  }
  return std::nullopt;
}

std::vector<std::pair<std::string, std::vector<std::string>>> MeetingLibrary::search(const std::string& query,
                                                                                       std::size_t limit) {
  std::vector<std::pair<std::string, std::vector<std::string>>> out;
  const std::string needle = folded(Text::trimmingWhitespace(query));
  if (needle.empty() || limit == 0) return out;
  constexpr std::size_t kLinesPerNote = 8;
  const auto all = entries();
  foldedNotes().keepOnly(all);
  for (const auto& entry : all) {
    const auto note = foldedNotes().note(entry);
    if (!note) continue;
    std::vector<std::string> lines;
    for (const auto& [line, foldedLine] : note->lines) {
      if (foldedLine.find(needle) == std::string::npos) continue;
      lines.push_back(line);
      if (lines.size() == kLinesPerNote) break;
    }
    if (lines.empty()) continue;
    out.emplace_back(entry.name, std::move(lines));
    if (out.size() == limit) break;
  }
  return out;
}

void MeetingLibrary::share(const MeetingNote& note) { share(note, note.fileName()); }

void MeetingLibrary::share(const MeetingNote& note, const std::string& fileName) {
  if (!CloudDocuments::isAvailable()) return;
  MeetingIndex::Entry entry(note);
  entry.name = fileName;
  const std::string markdown = note.markdown();
  if (auto saved = CloudDocuments::save(entry.record, Bytes(markdown.begin(), markdown.end())); !saved) {
    log().error("Meeting note not shared to CloudKit: {}", pub(saved.error().description));
    return;
  }
  auto updated = CloudDocuments::update(MeetingIndex::kDocumentName, [&](const std::optional<Bytes>& current)
                                                                         -> std::optional<Bytes> {
    auto stored = MeetingIndex::decodeEntries(current);
    if (!stored) {
      // Rows we cannot read must not be replaced by an index of one.
      log().error("Meeting index not updated: the stored {} does not decode",
                  pub(std::string(MeetingIndex::kDocumentName)));
      return std::nullopt;
    }
    return MeetingIndex::encodeDocument(MeetingIndex::merge(entry, std::move(*stored)));
  });
  if (!updated) log().error("Meeting note not shared to CloudKit: {}", pub(updated.error().description));
}

}  // namespace sayloom
