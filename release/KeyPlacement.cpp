#include "release/KeyPlacement.h"

#include <filesystem>
#include <optional>
#include <system_error>

#include "host/CommandStatus.h"

namespace {

namespace fs = std::filesystem;

// The nearest folder at or above folder that holds ".git" (a folder, or
// the file a linked work tree has); empty when there is none.
fs::path enclosingRepository(const fs::path& folder) {
    for (fs::path at = folder; !at.empty(); at = at.parent_path()) {
        std::error_code code;
        if (fs::exists(fs::symlink_status(at / ".git", code))) return at;
        if (at == at.root_path()) break;
    }
    return fs::path();
}

enum class Tracking { Ignored, Tracked, Unknown };

// What git says of path: inside a work tree and ignored there, inside and
// not ignored, or no answer (outside a work tree, or git failed).
Tracking askGit(const std::string& git, const fs::path& path) {
    const std::string folder = path.parent_path().string();
    if (host::runForStatus(git, {git, "-C", folder, "rev-parse", "--show-toplevel"}) != 0) return Tracking::Unknown;
    const std::optional<int> ignored =
        host::runForStatus(git, {git, "-C", folder, "check-ignore", "-q", "--", path.filename().string()});
    if (ignored == 0) return Tracking::Ignored;
    return ignored == 1 ? Tracking::Tracked : Tracking::Unknown;
}

}  // namespace

bool KeyPlacement::check(const std::string& path, std::string& problem) {
    std::error_code code;
    const fs::path absolute = fs::weakly_canonical(fs::absolute(fs::path(path)), code);
    if (code || !absolute.has_filename()) return true;  // the key's own write reports what is wrong
    const std::string git = host::findExecutableInPath("git");
    const Tracking tracking = git.empty() ? Tracking::Unknown : askGit(git, absolute);
    if (tracking == Tracking::Ignored) return true;
    const fs::path repository = enclosingRepository(absolute.parent_path());
    if (tracking == Tracking::Unknown && repository.empty()) return true;
    problem = path + " lies in the git work tree " +
              (repository.empty() ? absolute.parent_path().string() : repository.string()) +
              (tracking == Tracking::Tracked ? " and is not ignored there" : "") +
              ", so a commit could carry the private key; write it outside every repository, for example "
              "~/orvanta-keys/" + absolute.filename().string();
    return false;
}
