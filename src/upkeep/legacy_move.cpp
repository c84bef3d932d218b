#include "upkeep/legacy_move.hpp"

#include "platform/owned_folder.hpp"
#include "platform/tree_files.hpp"
#include "sync/pack_roles.hpp"

#include <fmt/format.h>

#include <set>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace vella::upkeep {
namespace {

namespace fs = std::filesystem;

// Folder trees deeper than this are not walked further (a broken or hostile tree).
constexpr int kMaxDepth = 200;

std::string error_line(const fs::path& p, const std::error_code& ec) {
  return fmt::format("{}: {}", path_text(p), platform::os_error_text(ec));
}

// A folder of the old installation that cannot be listed is named as that, so that the
// player looks there and not at the install folder.
std::string unlisted_line(const fs::path& p, const std::error_code& ec) {
  return fmt::format("the old installation's folder {} cannot be listed ({})", path_text(p),
                     platform::os_error_text(ec));
}

// A file of the old installation the player may not read, or whose folder they may not
// change (a move takes it away there): named as that, like an unlisted folder.
bool source_side(const fs::path& from) {
  const fs::path folder = from.parent_path().empty() ? fs::path(".") : from.parent_path();
  return ::faccessat(AT_FDCWD, from.c_str(), R_OK, AT_EACCESS) != 0 ||
         ::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0;
}

void count_file(TransferProgress& pr) {
  ++pr.done;
  const std::uint64_t percent = pr.total == 0 ? 100 : pr.done * 100 / pr.total;
  if (percent == pr.last_percent) return;
  pr.last_percent = percent;
  if (pr.app) pr.app->emit("legacy:progress", percent);
}

// What reached its place below the destination; the old copies go only once it is on
// disk. A file copied there was flushed before it took its name, and one renamed there
// leaves no other copy behind; a file found there with the same bytes may never have
// reached the disk.
struct Arrived {
  std::vector<fs::path> found;
  // Each folder a file reached, and those above it up to the destination.
  std::set<fs::path> folders;

  void add(const fs::path& rel) {
    for (fs::path up = rel.parent_path(); folders.insert(up).second && !up.empty();) up = up.parent_path();
  }
};

// `rel` below the destination folder, which every write stays inside.
void move_file(const fs::path& from, const platform::OwnedFolder& dest, const fs::path& rel, TransferProgress& pr,
               Arrived& arrived) {
  const fs::path to = dest.path_of(rel);
  const auto say = [&](const std::string& why) {
    pr.errors.push_back(fmt::format("{}: {}", path_text(from), why));
  };
  auto there = dest.info(rel);
  if (there && there->kind == platform::FileKind::regular) {
    // A file the game would refuse there (another user's, or one others may write) is
    // said aloud, never counted as arrived.
    if (auto judged = dest.target_info(rel); !judged) there = std::unexpected(judged.error());
  }
  if (there) {
    // Only the same bytes count as already there; anything else at the destination
    // (a FIFO, a link, another file) is the player's too and is neither replaced nor
    // given up.
    const bool regular = there->kind == platform::FileKind::regular;
    const auto same = regular ? platform::same_contents(from, to) : std::expected<bool, std::error_code>(false);
    if (!same || !*same) {
      say(fmt::format("в папке назначения уже есть другой файл {}", path_text(to)));
    } else {
      arrived.found.push_back(rel);
      arrived.add(rel);
    }
  } else if (!platform::is_missing(there.error())) {
    // A refusal, or a name that cannot be looked at: nothing is brought in there.
    say(there.error());
  } else if (auto brought = dest.bring_in(from, rel); !brought) {
    // Across volumes the source stays for the old folders' removal. Only for wording:
    // whichever side refused, nothing was moved.
    if (!platform::is_refusal(brought.error()) && source_side(from))
      pr.errors.push_back(fmt::format("the old installation's file {} cannot be moved ({})", path_text(from),
                                      brought.error()));
    else
      say(brought.error());
  } else {
    arrived.add(rel);
  }
  count_file(pr);
}

void move_dir(const fs::path& source, const platform::OwnedFolder& dest, const fs::path& rel, TransferProgress& pr,
              Arrived& arrived, int depth) {
  std::error_code ec;
  if (auto made = dest.make_dirs(rel); !made) {
    pr.errors.push_back(fmt::format("{}: {}", path_text(dest.path_of(rel)), made.error()));
    return;
  }
  // Cut copies of a killed run never bore a real name; they go now.
  dest.remove_stale_temps(rel);
  if (depth > kMaxDepth) {
    pr.errors.push_back(error_line(source, std::make_error_code(std::errc::filename_too_long)));
    return;
  }
  fs::directory_iterator it(source, ec);
  if (ec) {
    pr.errors.push_back(unlisted_line(source, ec));
    return;
  }
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path name = it->path().filename();
    std::error_code st_ec;
    const auto st = it->symlink_status(st_ec);
    if (st_ec) continue;
    if (fs::is_symlink(st)) continue;
    if (fs::is_directory(st)) {
      move_dir(source / name, dest, rel / name, pr, arrived, depth + 1);
    } else if (fs::is_regular_file(st)) {
      move_file(source / name, dest, rel / name, pr, arrived);
    }
  }
  if (ec) pr.errors.push_back(unlisted_line(source, ec));
}

// The files found in place, then each folder a file reached, flushed to disk wherever
// the player's links took them: a power cut after the old copies go must find them. A
// flush that fails is an error line, so that nothing is removed.
void flush_arrived(const platform::OwnedFolder& dest, const Arrived& arrived, TransferProgress& pr) {
  const auto line = [&](const fs::path& rel, const std::string& why) {
    pr.errors.push_back(fmt::format("{}: {}", path_text(rel.empty() ? dest.root() : dest.path_of(rel)), why));
  };
  for (const fs::path& rel : arrived.found)
    if (auto synced = dest.sync_file(rel); !synced) line(rel, synced.error());
  // Deepest first: a folder's entry in its parent is flushed after the folder.
  for (auto it = arrived.folders.rbegin(); it != arrived.folders.rend(); ++it)
    if (auto synced = dest.sync_folder(*it); !synced) line(*it, synced.error());
}

void measure(const fs::path& dir, TreeSize& size, int depth) {
  if (depth > kMaxDepth) return;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code st_ec;
    const auto st = it->symlink_status(st_ec);
    if (st_ec || fs::is_symlink(st)) continue;
    if (fs::is_directory(st)) {
      measure(it->path(), size, depth + 1);
    } else if (fs::is_regular_file(st)) {
      std::error_code size_ec;
      const auto bytes = it->file_size(size_ec);
      ++size.files;
      if (!size_ec) size.bytes += bytes;
    }
  }
}

// Every file below `dir` lies in the game folder and is at its place below `dest` with
// the same bytes. Links and special files hold no data of their own.
bool all_arrived(const fs::path& dir, const fs::path& game_dir, const fs::path& dest, int depth) {
  if (depth > kMaxDepth) return false;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return false;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return false;
    std::error_code st_ec;
    const auto st = it->symlink_status(st_ec);
    if (st_ec) return false;
    if (fs::is_symlink(st)) continue;
    if (fs::is_directory(st)) {
      if (!all_arrived(it->path(), game_dir, dest, depth + 1)) return false;
    } else if (fs::is_regular_file(st)) {
      const fs::path rel = it->path().lexically_relative(game_dir);
      if (rel.empty() || *rel.begin() == "..") return false;
      // The destination reached through a link back into the old folders is this very
      // file, which the removal would take away.
      std::error_code eq_ec;
      if (fs::equivalent(it->path(), dest / rel, eq_ec) || eq_ec) return false;
      const auto same = platform::same_contents(it->path(), dest / rel);
      if (!same || !*same) return false;
    }
  }
  return !ec;
}

}  // namespace

TreeSize measure_tree(const fs::path& dir) {
  TreeSize size;
  measure(dir, size, 0);
  return size;
}

void move_tree(const fs::path& source, const fs::path& dest, TransferProgress& progress) {
  // The destination is a pack folder: Java and the game read it by path, and its links
  // (the player's own, on another disk) are followed, as Play judges and follows them.
  auto folder = platform::OwnedFolder::open(dest, true, platform::FolderLinks::followed, platform::FolderReader::game,
                                            sync::pack_refusal_place(sync::pack_install_root(dest)));
  if (!folder) {
    progress.errors.push_back(fmt::format("{}: {}", path_text(dest), folder.error()));
    return;
  }
  Arrived arrived;
  move_dir(source, *folder, {}, progress, arrived, 0);
  flush_arrived(*folder, arrived, progress);
}

std::vector<std::string> transfer_legacy_files(platform::EventSink* app, const fs::path& source,
                                               const fs::path& dest) {
  TransferProgress pr;
  pr.app = app;
  pr.total = measure_tree(source).files;
  move_tree(source, dest, pr);
  if (app) app->emit("legacy:progress", 100);
  return std::move(pr.errors);
}

RootRemoval remove_old_roots(const LegacyLocations& at, const fs::path& dest) {
  RootRemoval out;
  for (const fs::path& root : {at.first_root, at.second_root}) {
    std::error_code ec;
    const auto st = fs::symlink_status(root, ec);
    if (ec || !fs::exists(st)) continue;
    if (!all_arrived(root, at.game_dir, dest, 0)) {
      const fs::path rel = at.game_dir.lexically_relative(root);
      if (!rel.empty() && *rel.begin() != ".." && all_arrived(at.game_dir, at.game_dir, dest, 0))
        fs::remove_all(at.game_dir, ec);
      out.failed.push_back(path_text(root));
      continue;
    }
    fs::remove_all(root, ec);
    (ec ? out.failed : out.removed).push_back(path_text(root));
  }
  return out;
}

}  // namespace vella::upkeep
