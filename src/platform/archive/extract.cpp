#include "platform/archive/extract.hpp"
#include "platform/linux/unique_fd.hpp"

#include "core/text.hpp"
#include "platform/archive/entry_path.hpp"
#include "platform/os_error.hpp"
#include "platform/owned_folder.hpp"
#include "platform/path_error.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <optional>
#include <algorithm>
#include <iterator>
#include <map>
#include <vector>
#include <system_error>

namespace vella::platform {

namespace fs = std::filesystem;
using archive_detail::split_entry_name;
using archive_detail::within_path_limits;

namespace {

constexpr std::size_t kBlock = 8 * 1024;

// What one unpack may still do, and whether it should stop.
struct Budget {
  const std::function<bool()>& cancelled;
  const UnpackLimits& limits;
  const OwnedFolder& dest;
  std::uint64_t written = 0;
  // Writing into the destination failed (the disk, a folder, the folder rule), not the
  // archive: set where it happened.
  bool local = false;
  // That failure as the system gave it, and the path it is about.
  std::optional<std::pair<fs::path, std::string>> system_error = std::nullopt;

  // The destination's error `e` writing the entry `rel`: marks the failure as local
  // unless the archive led the write out of the destination.
  std::string at_dest(std::string e, const fs::path& rel) {
    if (!is_outside_refusal(e)) local = true;
    if (local && !is_refusal(e) && !system_error) system_error.emplace(dest.path_of(rel), e);
    return e;
  }

  // Before each entry: the error that ends the unpack, if any. A folder made counts as
  // an entry, wherever the links on the way put it.
  std::optional<std::string> before_entry(std::size_t index) const {
    if (stop_asked()) return kUnpackCancelledText;
    if (index + dest.folders_made() >= limits.max_entries) return kUnpackTooLargeText;
    return std::nullopt;
  }
  // Before `n` more bytes are written.
  std::optional<std::string> before_bytes(std::uint64_t n) {
    if (stop_asked()) return kUnpackCancelledText;
    written += n;
    if (written > limits.max_bytes) return kUnpackTooLargeText;
    return std::nullopt;
  }
  bool stop_asked() const {
    try {
      return cancelled && cancelled();
    } catch (...) {
      return true;
    }
  }
};

struct ReadArchive {
  archive* a = archive_read_new();
  ~ReadArchive() { archive_read_free(a); }
};

std::string lib_error(archive* a) {
  const char* s = archive_error_string(a);
  return s ? s : "unknown error";
}

std::string outside_text(const fs::path& dest) {
  return fmt::format("trying to unpack outside of destination path: {}", dest.string());
}

// Runtime files keep their owner bits; group and others never get write access and
// set-id bits are dropped.
mode_t safe_mode(mode_t perm, mode_t fallback) {
  perm &= 0755;
  return (perm & 0700) ? perm : fallback;
}

std::expected<int, std::string> open_archive_fd(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::unexpected(os_error_text(errno));
  return fd;
}

fs::path rel_of(const std::vector<std::string>& parts) {
  fs::path rel;
  for (const auto& p : parts) rel /= p;
  return rel;
}

// Every entry is written beneath the destination's descriptor: a link on the way that
// leads out (one the archive made, or one another process swapped in) is refused.
std::string beneath_error(const std::string& error, const fs::path& dest) {
  return is_outside_refusal(error) ? outside_text(dest) : error;
}

// Streams the current entry's data into `out`; the error text, if any.
template <typename Read>
std::optional<std::string> copy_entry(Read read, OwnedTemp& out, std::string& buf, Budget& budget,
                                      const fs::path& rel) {
  for (;;) {
    const la_ssize_t n = read(buf.data(), buf.size());
    if (n == 0) return std::nullopt;
    if (n < 0) return std::string();  // the reader's own error, worded by the caller
    if (auto stop = budget.before_bytes(static_cast<std::uint64_t>(n))) return *stop;
    if (auto w = out.write(std::string_view(buf.data(), static_cast<std::size_t>(n))); !w)
      return budget.at_dest(w.error(), rel);
  }
}

std::expected<void, std::string> unpack_zip(int archive_fd, const OwnedFolder& dest, Budget& budget) {
  ReadArchive r;
  archive_read_support_format_zip_seekable(r.a);
  if (archive_read_open_fd(r.a, archive_fd, 64 * 1024) != ARCHIVE_OK)
    return std::unexpected("invalid Zip archive: " + lib_error(r.a));

  std::string buf(kBlock, '\0');
  for (std::size_t index = 0;; ++index) {
    if (auto stop = budget.before_entry(index)) return std::unexpected(*stop);
    archive_entry* e = nullptr;
    const int rc = archive_read_next_header(r.a, &e);
    if (rc == ARCHIVE_EOF) break;
    if (rc != ARCHIVE_OK) {
      if (index == 0) return std::unexpected("invalid Zip archive: " + lib_error(r.a));
      return std::unexpected("i/o error: " + lib_error(r.a));
    }
    if (archive_entry_is_encrypted(e))
      return std::unexpected("unsupported Zip archive: Password required to decrypt file");

    const char* raw = archive_entry_pathname_utf8(e);
    if (!raw) raw = archive_entry_pathname(e);
    const std::string stored = raw ? raw : "";
    auto name = split_entry_name(stored);
    if (name.parts.size() >= 2) name.parts.erase(name.parts.begin());
    if (!within_path_limits(name.parts)) return std::unexpected(kUnpackTooDeepText);
    const fs::path rel = rel_of(name.parts);

    if (stored.ends_with('/')) {
      (void)dest.make_dirs(rel);  // a failure shows at the first file inside
      continue;
    }
    if (name.parts.empty()) return std::unexpected(os_error_text(EISDIR));  // the destination itself
    (void)dest.make_dirs(rel.parent_path());

    const bool in_bin = name.parts.size() >= 2 && name.parts[name.parts.size() - 2] == "bin";
    mode_t mode = safe_mode(archive_entry_perm(e), 0644);
    if (in_bin || name.parts.back() == "jspawnhelper") mode |= 0755;
    auto out = dest.create_temp(rel, mode);
    if (!out) return std::unexpected(beneath_error(budget.at_dest(out.error(), rel), dest.root()));

    std::optional<std::string> failed;
    if (archive_entry_filetype(e) == AE_IFLNK) {
      // A link entry is written as a plain file holding the link's text.
      const char* link = archive_entry_symlink(e);
      if (auto w = out->write(link ? link : ""); !w) failed = budget.at_dest(w.error(), rel);
    } else {
      failed =
          copy_entry([&](char* b, std::size_t n) { return archive_read_data(r.a, b, n); }, *out, buf, budget, rel);
      if (failed && failed->empty()) {
        const std::string msg = lib_error(r.a);
        if (msg.find("CRC") != std::string::npos || msg.find("checksum") != std::string::npos)
          failed = "Invalid checksum";
        else if (msg.find("ncrypt") != std::string::npos || msg.find("assphrase") != std::string::npos)
          failed = "unsupported Zip archive: Password required to decrypt file";
        else
          failed = "i/o error: " + msg;
      }
    }
    if (failed) return std::unexpected(*failed);
    if (auto c = out->commit_unsynced(); !c)
      return std::unexpected(beneath_error(budget.at_dest(c.error(), rel), dest.root()));
  }
  return {};
}

// Whether the destination's file system makes no links at all (exFAT, FAT): `error`
// is what making one gave.
bool cannot_link(std::string_view error) {
  for (int err : {EPERM, ENOSYS, EOPNOTSUPP})
    if (error.ends_with(os_error_text(err))) return true;
  return false;
}

// The path, relative to the destination, that the link text `target` of the entry `rel`
// names, or nothing when it leads out (absolute, or more ".." than folders above it).
std::optional<fs::path> target_inside(const fs::path& rel, std::string_view target) {
  if (target.empty() || target.front() == '/' || target.front() == '\\') return std::nullopt;
  std::vector<std::string> parts;
  for (const auto& p : rel.parent_path()) parts.push_back(p.string());
  while (!target.empty()) {
    const std::size_t slash = target.find('/');
    const std::string_view part = target.substr(0, slash);
    target = slash == std::string_view::npos ? std::string_view() : target.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (parts.empty()) return std::nullopt;
      parts.pop_back();
    } else {
      parts.emplace_back(part);
    }
  }
  if (parts.empty()) return std::nullopt;  // the destination itself is no file
  return rel_of(parts);
}

// A link the disk cannot make, written as a copy of the file it leads to once that file
// is there.
struct LinkCopy {
  fs::path rel;
  std::string target;
  std::string stored;
};

// Copies the file `from` of the destination to `rel`, its bytes counted as written.
std::optional<std::string> copy_as_link(const OwnedFolder& dest, const fs::path& from, const fs::path& rel,
                                        Budget& budget) {
  auto info = dest.info(from);
  if (!info) return info.error();
  if (info->kind != FileKind::regular) return os_error_text(EISDIR);
  if (auto stop = budget.before_bytes(info->size)) return *stop;
  if (auto c = dest.copy_file(from, rel, true); !c) return budget.at_dest(c.error(), rel);
  return std::nullopt;
}

// A folder's own mode and time, applied once everything inside it is written.
struct FolderSettle {
  fs::path rel;
  mode_t mode;
  std::pair<std::int64_t, long> mtime;
};

std::expected<void, std::string> unpack_tar(int archive_fd, const OwnedFolder& dest, Budget& budget) {
  ReadArchive r;
  archive_read_support_filter_gzip(r.a);
  archive_read_support_format_tar(r.a);
  archive_read_support_format_gnutar(r.a);
  if (archive_read_open_fd(r.a, archive_fd, 32 * 1024) != ARCHIVE_OK) return std::unexpected(lib_error(r.a));

  const std::string dest_text = dest.root().string();
  std::string buf(kBlock, '\0');
  std::vector<FolderSettle> folders;
  std::vector<LinkCopy> copies;
  for (std::size_t index = 0;; ++index) {
    if (auto stop = budget.before_entry(index)) return std::unexpected(*stop);
    archive_entry* e = nullptr;
    const int rc = archive_read_next_header(r.a, &e);
    if (rc == ARCHIVE_EOF) break;
    if (rc != ARCHIVE_OK) return std::unexpected(lib_error(r.a));  // a warning here is a damaged stream

    const char* raw = archive_entry_pathname(e);
    const std::string stored = raw ? raw : "";
    const auto name = split_entry_name(stored);
    if (name.had_dotdot || name.parts.empty()) continue;  // skipped, as the tar reader does

    const auto type = archive_entry_filetype(e);
    const char* hardlink = archive_entry_hardlink(e);
    if (!hardlink && type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK) continue;  // devices, fifos
    if (!within_path_limits(name.parts)) return std::unexpected(kUnpackTooDeepText);
    const fs::path rel = rel_of(name.parts);
    const std::pair<std::int64_t, long> mtime{archive_entry_mtime(e), archive_entry_mtime_nsec(e)};
    const auto fail = [&](const std::string& why) -> std::unexpected<std::string> {
      if (is_outside_refusal(why)) return std::unexpected(outside_text(dest.root()));
      return std::unexpected(fmt::format("failed to unpack `{}` into `{}`: {}", stored, dest_text, why));
    };

    if (hardlink) {
      const std::string link = hardlink;
      const auto link_name = split_entry_name(link);
      const bool absolute = !link.empty() && (link[0] == '/' || link[0] == '\\' ||
                                              (link.size() >= 2 && link[1] == ':'));
      if (absolute || link_name.had_dotdot || link_name.parts.empty()) return std::unexpected(outside_text(dest.root()));
      auto l = dest.hard_link(rel_of(link_name.parts), rel);
      // A tar's hard link names an entry before it: already there to copy.
      if (!l && cannot_link(l.error())) {
        if (auto failed = copy_as_link(dest, rel_of(link_name.parts), rel, budget)) {
          if (*failed == kUnpackCancelledText || *failed == kUnpackTooLargeText) return std::unexpected(*failed);
          return fail(*failed);
        }
        continue;
      }
      if (!l) return fail(budget.at_dest(l.error(), rel));
      continue;
    }
    if (type == AE_IFDIR) {
      // Owner-writable while the unpack runs; the archive's own mode comes at the end,
      // so a failed unpack can always take back what it wrote.
      if (auto d = dest.make_dirs(rel); !d) return fail(budget.at_dest(d.error(), rel));
      folders.push_back({rel, safe_mode(archive_entry_perm(e), 0755), mtime});
      continue;
    }
    if (type == AE_IFLNK) {
      const std::string target = archive_entry_symlink(e) ? archive_entry_symlink(e) : "";
      auto l = dest.make_symlink(target, rel);
      if (!l && cannot_link(l.error())) {
        // A disk without links gets a copy of the file the link leads to, which may come
        // later in the archive; a link leading out stays refused.
        if (!target_inside(rel, target)) return std::unexpected(outside_text(dest.root()));
        copies.push_back({rel, target, stored});
        continue;
      }
      if (!l) return fail(budget.at_dest(l.error(), rel));
      continue;
    }
    auto out = dest.create_temp(rel, safe_mode(archive_entry_perm(e), 0644));
    if (!out) return fail(budget.at_dest(out.error(), rel));
    if (auto failed = copy_entry([&](char* b, std::size_t n) { return archive_read_data(r.a, b, n); }, *out, buf,
                                 budget, rel)) {
      if (failed->empty()) return fail(lib_error(r.a));
      if (*failed == kUnpackCancelledText || *failed == kUnpackTooLargeText) return std::unexpected(*failed);
      return fail(*failed);
    }
    if (auto c = out->commit_unsynced(mtime); !c) return fail(budget.at_dest(c.error(), rel));
  }
  // Every file is there now. A link to a link is copied from the file at the end of the
  // chain, followed as the system follows links (at most 40 of them).
  std::map<fs::path, std::size_t> pending;
  for (std::size_t i = 0; i < copies.size(); ++i) pending.emplace(copies[i].rel, i);
  for (const LinkCopy& c : copies) {
    fs::path from = *target_inside(c.rel, c.target);
    int hops = 0;
    for (auto it = pending.find(from); it != pending.end() && hops <= 40; it = pending.find(from), ++hops)
      from = *target_inside(copies[it->second].rel, copies[it->second].target);
    auto failed = hops > 40 ? std::optional<std::string>(os_error_text(ELOOP)) : copy_as_link(dest, from, c.rel, budget);
    if (!failed) continue;
    if (*failed == kUnpackCancelledText || *failed == kUnpackTooLargeText) return std::unexpected(*failed);
    if (is_outside_refusal(*failed)) return std::unexpected(outside_text(dest.root()));
    return std::unexpected(fmt::format("failed to unpack `{}` into `{}`: {}", c.stored, dest_text, *failed));
  }
  // Deepest first: a folder made read-only must not stop the ones below it.
  std::ranges::stable_sort(folders, [](const FolderSettle& a, const FolderSettle& b) {
    return std::distance(a.rel.begin(), a.rel.end()) > std::distance(b.rel.begin(), b.rel.end());
  });
  for (const auto& f : folders) (void)dest.set_mode(f.rel, f.mode, f.mtime);
  return {};
}

// Every entry lands below a name that was not in the destination before, or on one
// that was (the archive itself, a file the caller keeps): what the unpack added goes,
// the rest stays.
void remove_added(const OwnedFolder& dest, const std::vector<std::string>& before) {
  auto now = dest.list("");
  if (!now) return;
  for (const auto& name : *now) {
    if (std::ranges::find(before, name) == before.end()) (void)dest.remove_tree(name);
  }
}

// Whether the file begins as its kind does (gzip's two bytes, a zip's local or empty
// header): a file that does not is no archive at all, whatever else fails.
bool has_signature(int fd, bool zip) {
  unsigned char head[4] = {};
  const ssize_t n = ::pread(fd, head, sizeof head, 0);
  if (zip)
    return n == 4 && head[0] == 'P' && head[1] == 'K' && ((head[2] == 3 && head[3] == 4) || (head[2] == 5 && head[3] == 6));
  return n >= 2 && head[0] == 0x1f && head[1] == 0x8b;
}

}  // namespace

fs::path zip_entry_relative_path(std::string_view stored_name) {
  auto name = split_entry_name(stored_name);
  if (name.parts.size() >= 2) name.parts.erase(name.parts.begin());
  fs::path rel;
  for (const auto& p : name.parts) rel /= p;
  return rel;
}

std::expected<void, UnpackError> unpack_archive(const fs::path& archive, const fs::path& given_dest,
                                                const std::function<bool()>& cancelled, const UnpackLimits& limits,
                                                RefusalPlace place) {
  std::error_code ec;
  const fs::path dest_path = fs::absolute(given_dest, ec).lexically_normal();
  const std::string name = core::ascii_lower(core::is_valid_utf8(archive.string()) ? archive.string() : "");
  const bool zip = name.ends_with(".zip");
  if (!zip && !name.ends_with(".tar.gz") && !name.ends_with(".tgz")) return {};

  auto fd = open_archive_fd(archive);
  if (!fd) return std::unexpected(UnpackError{fd.error(), true, archive, false});
  UniqueFd owner{*fd};
  // A runtime's folder: Java reads it by path.
  auto dest = OwnedFolder::open(dest_path, true, FolderLinks::stay_inside, FolderReader::game, std::move(place));
  if (!dest) return std::unexpected(UnpackError{dest.error(), true, dest_path, false});
  const auto before = dest->list("").value_or(std::vector<std::string>{});
  Budget budget{cancelled, limits, *dest};
  auto result = zip ? unpack_zip(owner.get(), *dest, budget) : unpack_tar(owner.get(), *dest, budget);
  if (result) return {};
  remove_added(*dest, before);
  if (budget.system_error) {
    auto& [about, text] = *budget.system_error;
    return std::unexpected(UnpackError{std::move(text), true, std::move(about), false});
  }
  const bool local = budget.local || is_refusal(result.error());
  return std::unexpected(UnpackError{std::move(result.error()), local, {}, !local && !has_signature(owner.get(), zip)});
}

std::expected<void, std::string> extract_archive(const fs::path& archive, const fs::path& given_dest,
                                                 const std::function<bool()>& cancelled, const UnpackLimits& limits) {
  auto r = unpack_archive(archive, given_dest, cancelled, limits, {});
  if (!r && !r.error().about.empty()) return std::unexpected(naming_path(r.error().about, r.error().text));
  if (!r) return std::unexpected(std::move(r.error().text));
  return {};
}

}  // namespace vella::platform
