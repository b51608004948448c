/*
 * Holds the process-wide CloudDatabase, with the folder store as the default, and checks document
 * names.
 */
#include "platform/store/CloudDatabase.h"

#include "platform/dispatch/SharedInstance.h"
#include "platform/store/FolderCloudDatabase.h"

namespace sayloom {

namespace {

SharedInstance<CloudDatabase, FolderCloudDatabase>& instance() {
  static SharedInstance<CloudDatabase, FolderCloudDatabase> shared;
  return shared;
}

bool isNameCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '-';
}

}  // namespace

std::shared_ptr<CloudDatabase> CloudDatabase::shared() { return instance().get(); }

void CloudDatabase::install(std::shared_ptr<CloudDatabase> database) { instance().install(std::move(database)); }

bool CloudDatabase::isValidName(const std::string& name) {
  // Example: ".cache" and an empty name are refused, as is any name over 255 bytes.
  if (name.empty() || name.front() == '.' || name.size() > 255) return false;
  for (char c : name)
    if (!isNameCharacter(c)) return false;
  return true;
}

}  // namespace sayloom
