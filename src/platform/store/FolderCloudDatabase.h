#pragma once
// Cloud documents kept as files in one folder, so that a user can place the
// folder where a sync tool shares it between machines: SAYLOOM_CLOUD_DIR when
// set, else $XDG_DATA_HOME/sayloom/cloud (created 0700). One file per document
// (0600), replaced atomically; the change tag is a hash of the bytes, and each
// compare-and-swap or removal holds an exclusive lock on the folder's ".lock"
// file, which serialises writers across threads and processes.
#include <filesystem>
#include <optional>
#include <string>

#include "platform/store/CloudDatabase.h"

namespace sayloom {

class FolderCloudDatabase final : public CloudDatabase {
 public:
  // `folder` fixes the place; without it every call reads the environment afresh.
  explicit FolderCloudDatabase(std::optional<std::filesystem::path> folder = std::nullopt);

  // SAYLOOM_CLOUD_DIR, else $XDG_DATA_HOME/sayloom/cloud (default ~/.local/share).
  static std::filesystem::path defaultFolder();
  // The change tag of `data`.
  static std::string changeTag(const Bytes& data);

  // available when the folder exists or can be made and is writable.
  CloudResult<AccountStatus> accountStatus() override;
  CloudResult<CloudRecord> fetch(const std::string& name) override;
  CloudResult<CloudRecord> save(const std::string& name, const Bytes& data,
                                const std::optional<std::string>& expectedTag) override;
  CloudStatus remove(const std::string& name) override;
  std::string location() const override;

  std::filesystem::path folder() const;

 private:
  std::optional<std::filesystem::path> folder_;
};

}  // namespace sayloom
