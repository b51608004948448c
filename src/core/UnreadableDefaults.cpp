/*
 * Copies one defaults value into a file named after its key, beside the defaults file. Then it
 * passes that file to Files::keepUnreadableAside, whose returned path is the result.
 */
#include "core/UnreadableDefaults.h"

#include <variant>

#include "platform/store/Defaults.h"
#include "platform/store/Files.h"
#include "platform/dispatch/Log.h"

namespace sayloom {

std::optional<std::filesystem::path> keepUnreadableDefaultsValue(const std::string& key) {
  return keepUnreadableDefaultsValue(Defaults::standard(), key);
}

std::optional<std::filesystem::path> keepUnreadableDefaultsValue(Defaults& defaults, const std::string& key) {
  auto value = defaults.value(key);
  if (!value) return std::nullopt;
  std::string bytes;
  // Raw bytes are kept as they are.
  if (auto data = std::get_if<Bytes>(&*value)) {
    bytes = stringOf(*data);
  } else {
    // A value of another type: its text form, where it has one.
    bytes = defaults.getString(key).value_or(std::string());
  }
  // The key is the file name, inside the directory of the defaults file.
  std::filesystem::path file = defaults.file().parent_path() / key;
  std::string error;
  // The directory is made with mode 0700 and the file written atomically with mode 0600. If either
  // step fails, the error is logged and nothing is set aside.
  if (!Files::ensureDirectory(file.parent_path(), 0700) || !Files::writeAtomically(file, bytes, 0600, &error)) {
    Logger("Defaults").error("Could not keep the unreadable value of {}: {}", pub(key), pub(error));
    return std::nullopt;
  }
  return Files::keepUnreadableAside(file);
}

}  // namespace sayloom
