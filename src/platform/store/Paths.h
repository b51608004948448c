#pragma once
// Where the program keeps its files. Every call reads the environment afresh,
// so a test that points HOME or the XDG variables elsewhere is obeyed at once.
#include <filesystem>
#include <optional>
#include <string_view>

namespace sayloom::Paths {

// $HOME, or the password database's home folder when HOME is unset or empty.
std::filesystem::path home();
// ~/.sayloom, created with mode 0700 when missing (databases, state files).
std::filesystem::path sayloomDir();
// $XDG_DATA_HOME/Sayloom (default ~/.local/share/Sayloom); stands in for
// Application Support. Not created here: writers create what they need
// (Files::ensureDirectory), so merely asking leaves no trace.
std::filesystem::path applicationSupportDir();
// $XDG_CONFIG_HOME/sayloom (default ~/.config/sayloom); not created here either.
std::filesystem::path configDir();
// A folder of this process only, mode 0700, named "sayloom-<pid>-<random>"
// under $XDG_RUNTIME_DIR, else $TMPDIR, else /tmp; made on first use (again
// if it was removed) and removed when the process ends. Temporary files go inside.
std::filesystem::path privateTempDir();
// A new empty file "<prefix><random><suffix>" in privateTempDir(), created
// exclusively with mode 0600 (writers that open it later keep that mode);
// nullopt when it cannot be made.
std::optional<std::filesystem::path> privateTempFile(std::string_view prefix, std::string_view suffix);
// Removes the private temporary folder at once and makes none again in this
// process: for a process about to end on a signal, when exit-time cleanup
// does not run.
void removePrivateTempDir();
// Removes the private temporary folders of this user that processes which no
// longer run left behind (killed or crashed), under the same bases
// privateTempDir() uses. Returns how many were removed.
int removeStaleTempDirs();

}  // namespace sayloom::Paths
