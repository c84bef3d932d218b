#pragma once
// Writing inside a folder the launcher owns (a pack, a runtime, the assets, the data
// folder, an import destination, the launcher's own folder). Every path is resolved
// beneath the folder, and the folder itself from "/", one part at a time: which links on
// the way are followed depends on who can make them (FolderLinks), and nothing another
// local user could have put in place is followed, listed, written or removed (a folder
// within their reach that they may write or own is refused whole, naming it; the sticky
// bit helps only on the way, never in a folder the game reads; in the game's folders a
// file they own or may write is refused wherever it is used). The last part of
// a path is never followed: a file lands by an exclusive temporary file renamed over its
// name, a removal unlinks the name itself.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/descriptor.hpp"
#include "platform/files.hpp"

namespace vella::platform {

// Temporary names carry the launcher's own prefix (which no manifest path may take) and a
// random part; they are created exclusively, so a file already there is never taken
// over. Those of earlier versions (".vq:" names) are known too.
bool is_temp_name(std::string_view name);

class OwnedTemp;
class HeldFolder;
struct Held;
struct Resolver;
struct FolderPlace;

enum class FolderLinks {
  // Archives or other outside input fill the folder: a link on the way may be followed
  // while it stays inside, one that leads out is refused.
  stay_inside,
  // Nothing from outside can make a link here (plain relative names, content-addressed
  // files), so a folder link is the player's own choice and is followed wherever it
  // leads. ".." and absolute paths are still refused.
  followed,
};

// Who reads the folder besides the launcher.
enum class FolderReader {
  // Only the launcher, through this seam: a folder others may write with the sticky bit
  // still serves, their own entries in it passed over.
  launcher,
  // Java and the game too, by path (a pack, the assets, a Java runtime): within other
  // users' reach no one but the player and root may write it, nor anything below it, nor
  // the folder a link in it leads to, sticky bit or not.
  game,
};

// What removing a file of one of the game's folders costs, so that the fix a refusal
// offers says what comes back after it.
enum class FileFate {
  lost,          // nothing makes it again (the player's own: options.txt, a world)
  pack,          // the pack lists it: the next file check brings it back
  maybe_pack,    // the pack may list it: then the next file check brings it back
  launcher,      // the launcher makes it again (a marker, a lock file, an asset object)
  runtime,       // part of a Java runtime: the whole runtime is removed and fetched again
  switched_off,  // a switched-off optional mod: fetched again once it is switched on
};

struct FileRole {
  FileFate fate = FileFate::lost;
  bool game_reads = true;       // Java or the game reads it by path (a switched-off mod is not)
  std::filesystem::path whole;  // runtime: the runtime's folder, relative to the root ("" the root)
};

// What a refusal inside a folder of the game's may say beyond the thing refused.
struct RefusalPlace {
  // An entry of a default ACL that lets another user write a refused folder or file is
  // traced up the folders above it to here at most (the install root); empty: the
  // folder's own parent.
  std::filesystem::path install_root;
  // What the file or folder at `rel` ("/"-separated, relative to the root) is; unset:
  // FileFate::lost.
  std::function<FileRole(std::string_view rel)> kind;
};

class OwnedFolder {
 public:
  // Opens `root` (links on the way to it are followed: the caller chose it), creating it
  // and its missing parents when `create`.
  static std::expected<OwnedFolder, std::string> open(const std::filesystem::path& root, bool create,
                                                      FolderLinks links = FolderLinks::stay_inside,
                                                      FolderReader reader = FolderReader::launcher,
                                                      RefusalPlace place = {});

  OwnedFolder(OwnedFolder&& other) noexcept;
  OwnedFolder& operator=(OwnedFolder&& other) noexcept;
  OwnedFolder(const OwnedFolder&) = delete;
  OwnedFolder& operator=(const OwnedFolder&) = delete;
  ~OwnedFolder();

  const std::filesystem::path& root() const { return root_; }
  // root / rel, for messages.
  std::filesystem::path path_of(const std::filesystem::path& rel) const { return root_ / rel; }

  // Metadata of the name itself (a link is reported as a link).
  std::expected<FileInfo, std::string> info(const std::filesystem::path& rel) const;
  // Metadata of what the name leads to (a link at the name is followed; a dangling one
  // fails). A file it ends at is used: judged as one of the folder's files.
  std::expected<FileInfo, std::string> target_info(const std::filesystem::path& rel) const;
  // Creates the folder `rel` and its missing parents inside the folder.
  std::expected<void, std::string> make_dirs(const std::filesystem::path& rel) const;
  // An exclusive temporary file beside `rel` (its folder is created), to be committed
  // under the name `rel`.
  std::expected<OwnedTemp, std::string> create_temp(const std::filesystem::path& rel, unsigned mode = 0644) const;
  // Writes `bytes` to `rel` by temporary file, flush and rename.
  std::expected<void, std::string> write_file(const std::filesystem::path& rel, std::string_view bytes,
                                              unsigned mode = 0644) const;
  // Unlinks the name `rel`: a file or a link, never a folder.
  std::expected<void, std::string> remove(const std::filesystem::path& rel) const;
  // Removes the folder `rel` only when it is empty (a link at that name stays).
  std::expected<void, std::string> remove_folder(const std::filesystem::path& rel) const;
  // Moves the name `from` to `to` (its folder is created), replacing what is at `to` or
  // not.
  std::expected<void, std::string> rename(const std::filesystem::path& from, const std::filesystem::path& to,
                                          bool replace) const;
  // Copies the regular file `from` (last part not followed) to `to` through a temporary
  // file: what a rename across file systems falls back to.
  std::expected<void, std::string> copy_file(const std::filesystem::path& from, const std::filesystem::path& to,
                                             bool replace) const;
  // Brings the regular file `from` (outside the folder) in as `rel`, never replacing
  // anything there: renamed, or across file systems copied through a temporary file
  // renamed into place, so a cut copy never bears the real name.
  std::expected<void, std::string> bring_in(const std::filesystem::path& from, const std::filesystem::path& rel) const;
  // Flush to disk, wherever the links on the way lead, the regular file `rel` (its last
  // part not followed) or the folder `rel` ("" for the folder itself): what a copy waits
  // for before the only other copy goes. A file system that cannot sync a folder has
  // nothing to do.
  std::expected<void, std::string> sync_file(const std::filesystem::path& rel) const;
  std::expected<void, std::string> sync_folder(const std::filesystem::path& rel) const;
  // Removes `rel` and, when it is a folder, everything in it however deep, holding a few
  // descriptors. Links are removed, never followed. A folder of ours that is not
  // writable (some archives ship read-only folders) is made writable by its owner before
  // it is emptied.
  std::expected<void, std::string> remove_tree(const std::filesystem::path& rel) const;
  // The names in the folder `rel` ("" for the folder itself).
  std::expected<std::vector<std::string>, std::string> list(const std::filesystem::path& rel) const;
  // The folder `rel` ("" for the folder itself), held open for a walk of its tree.
  std::expected<HeldFolder, std::string> hold(const std::filesystem::path& rel) const;
  // Sets the permission bits of `rel` (a link at that name is refused) and, when
  // given, its modification time in seconds and nanoseconds.
  std::expected<void, std::string> set_mode(const std::filesystem::path& rel, unsigned mode,
                                            std::optional<std::pair<std::int64_t, long>> mtime = std::nullopt) const;
  // Makes `rel` a second name of the file `existing` (both inside), replacing a file or
  // link at `rel`.
  std::expected<void, std::string> hard_link(const std::filesystem::path& existing,
                                             const std::filesystem::path& rel) const;
  // Makes `rel` a symbolic link holding `target`, replacing a file or link at `rel`.
  std::expected<void, std::string> make_symlink(std::string_view target, const std::filesystem::path& rel) const;
  // Removes the temporary files a killed run left in the folder `rel` (only names
  // create_temp makes, only regular files). Callers hold the folder's lock.
  void remove_stale_temps(const std::filesystem::path& rel) const;
  // The bytes of the regular file at `rel` (last part not followed), read without
  // blocking on a FIFO or a device, the file judged; refused past `max_bytes`.
  std::expected<std::string, std::string> read_file(const std::filesystem::path& rel, std::uint64_t max_bytes) const;
  // How many folders this object has made: those make_dirs asks for and the missing ones
  // on the way to anything written, wherever the links on the way led.
  std::uint64_t folders_made() const { return folders_made_.load(std::memory_order_relaxed); }
  // Judges the folder `rel` ("" for the folder itself) and everything below it, as Java
  // and the game will read it by path: the first refusal (or system error) met, none when
  // every folder, file and link there passes. A link that stays inside is not followed
  // (what it leads to is judged where it lies); one that leads out is judged by this
  // folder's link rule (refused where links stay inside). Nothing below a folder out of
  // others' reach is walked; at most 64 folders deep and 2^20 entries.
  std::expected<void, std::string> judge_tree(const std::filesystem::path& rel) const;
  // Where the folder `rel` ("" for the folder itself) really is, read from the descriptor
  // the walk reached it by (links on the way resolved): the one path a message names it by.
  std::expected<std::filesystem::path, std::string> real_path(const std::filesystem::path& rel) const;
  // The folder `rel` ("" for the folder itself), judged, held by a descriptor of its own:
  // for a child to start in that very folder.
  std::expected<Descriptor, std::string> open_folder(const std::filesystem::path& rel) const;
  // The regular file `rel` of the player's, open for writing and emptied (its folder is
  // created), never through a link at its name nor held by a FIFO there. Anything else
  // at that name (a link, a FIFO, another user's file) is removed by its name and a
  // fresh file made in its place.
  std::expected<Descriptor, std::string> open_output(const std::filesystem::path& rel) const;
  // The last `max_bytes` bytes of the regular file at `rel` (last part not followed),
  // read without blocking on a FIFO or a device, the file judged, and how many bytes come
  // before them.
  std::expected<std::pair<std::uint64_t, std::string>, std::string> read_tail(const std::filesystem::path& rel,
                                                                              std::uint64_t max_bytes) const;

 private:
  friend class OwnedTemp;
  friend class FolderLock;
  OwnedFolder(int fd, std::filesystem::path root, std::shared_ptr<const FolderPlace> place, FolderLinks links,
              bool reach_above, bool game);
  // The folder holding the last part of `rel`, open, and that part's name.
  struct Parent;
  std::expected<Parent, std::string> parent(const std::filesystem::path& rel, bool create) const;
  // The folder `rel` itself, judged: entries may be taken from it.
  std::expected<Held, std::string> judged_folder(const std::filesystem::path& rel) const;
  std::expected<FileInfo, std::string> stat_entry(const std::filesystem::path& rel, int flags) const;
  Resolver resolver() const;
  bool follows_links() const { return links_ == FolderLinks::followed; }
  int fd_ = -1;
  std::filesystem::path root_;
  FolderLinks links_ = FolderLinks::stay_inside;
  bool reach_above_ = true;  // the folders above the root are within other users' reach
  bool game_ = false;        // FolderReader::game
  std::shared_ptr<const FolderPlace> place_;  // its refusal place and where it really is
  mutable std::atomic<std::uint64_t> folders_made_{0};
};

class OwnedTemp {
 public:
  OwnedTemp(OwnedTemp&& other) noexcept;
  OwnedTemp& operator=(OwnedTemp&&) = delete;
  OwnedTemp(const OwnedTemp&) = delete;
  // Removes the temporary file unless it was committed.
  ~OwnedTemp();

  std::expected<void, std::string> write(std::string_view bytes);
  // Flushes to disk and renames over the target name (a link there is replaced, its
  // target untouched).
  std::expected<void, std::string> commit();
  // The same, but fails (File exists) rather than replace anything at the target.
  std::expected<void, std::string> commit_no_replace();
  // Commits without the flush to disk, for many files whose completeness a later
  // marker tells, keeping the given modification time (seconds, nanoseconds).
  std::expected<void, std::string> commit_unsynced(std::optional<std::pair<std::int64_t, long>> mtime = std::nullopt);
  // Closes and removes the temporary file.
  void discard();
  // The temporary file's path, for messages.
  const std::filesystem::path& path() const { return path_; }

 private:
  friend class OwnedFolder;
  OwnedTemp(int dir, int fd, std::string name, std::string target, std::filesystem::path path);
  std::expected<void, std::string> flush_buffer();
  std::expected<void, std::string> finish(bool replace, bool durable = true,
                                          std::optional<std::pair<std::int64_t, long>> mtime = std::nullopt);
  void remove_own();
  int dir_ = -1;
  int fd_ = -1;
  std::string name_;
  std::string target_;
  std::filesystem::path path_;
  std::uint64_t dev_ = 0, ino_ = 0;
  std::vector<char> buffer_;
  std::size_t used_ = 0;
};

// An exclusive lock across processes, held on a lock file inside an owned folder until
// the object goes.
class FolderLock {
 public:
  // Waits for the lock on `rel` until `give_up` answers true (checked every few tens
  // of milliseconds) and fails then with `busy_text`. Anything but a regular file at
  // `rel` (a FIFO, a link, a folder) is replaced by one, never followed nor opened. The
  // lock file is judged as a file of the folder; what stands at its name and cannot be
  // opened or taken away is refused naming it, whose it is and what to do.
  static std::expected<FolderLock, std::string> acquire(const OwnedFolder& folder, const std::filesystem::path& rel,
                                                        const std::function<bool()>& give_up,
                                                        std::string_view busy_text);
  FolderLock(FolderLock&& other) noexcept;
  FolderLock& operator=(FolderLock&&) = delete;
  FolderLock(const FolderLock&) = delete;
  ~FolderLock();

 private:
  explicit FolderLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// A folder of an OwnedFolder held by descriptor, for a walk over a tree that others may
// change meanwhile: what it lists and opens is taken from that descriptor and judged as
// every path of the OwnedFolder is, so a swap between the look and the use is caught.
struct OpenedEntry;
class HeldFolder {
 public:
  HeldFolder(HeldFolder&& other) noexcept;
  HeldFolder& operator=(HeldFolder&& other) noexcept;
  ~HeldFolder();

  const FileInfo& info() const;
  // Its entries in the order the file system gives them; refused when the folder is.
  std::expected<std::vector<DirEntry>, std::string> entries() const;
  // The entry `name`, a link followed as the OwnedFolder follows links. Another user's
  // entry in a sticky shared folder is refused (planted text), a dangling link gives the
  // system's error, and a refused folder on the way is refused as entries() refuses it.
  // A file (or a link's target file) is judged before it is opened for reading; an entry
  // that cannot be opened (a folder that cannot be listed) is judged all the same, and
  // answers its refusal rather than the system's error.
  std::expected<OpenedEntry, std::string> open(const std::string& name) const;

 private:
  friend class OwnedFolder;
  struct State;
  explicit HeldFolder(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// What an entry is or leads to, open: a folder held, or a regular file open for reading.
struct OpenedEntry {
  FileInfo info;  // of what it leads to
  std::optional<HeldFolder> folder;
  std::optional<ReadFile> file;
  bool through_link = false;
};

// Whether an error of the methods above is the refusal of a path that leads outside.
bool is_outside_refusal(std::string_view error);
// Whether it is a refusal of the rule about other users (a planted entry, or a folder,
// file or lock file others may change), or of one such folder, file or lock file in
// particular: a walk that meets one stops with it.
bool is_refusal(std::string_view error);
bool is_untrusted_folder(std::string_view error);
// Whether it says that a name is not there.
bool is_missing(std::string_view error);

}  // namespace vella::platform
