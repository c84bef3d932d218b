#include "platform/archive/extract.hpp"
#include "platform/linux/unique_fd.hpp"

#include "core/text.hpp"
#include "platform/archive/entry_path.hpp"
#include "platform/os_error.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <system_error>

namespace vella::platform {

namespace fs = std::filesystem;
using archive_detail::passes_through_link;
using archive_detail::split_entry_name;

namespace {

constexpr std::size_t kBlock = 8 * 1024;

// What one unpack may still do, and whether it should stop.
struct Budget {
  const std::function<bool()>& cancelled;
  const UnpackLimits& limits;
  std::uint64_t written = 0;

  // Before each entry: the error that ends the unpack, if any.
  std::optional<std::string> before_entry(std::size_t index) const {
    if (stop_asked()) return kUnpackCancelledText;
    if (index >= limits.max_entries) return kUnpackTooLargeText;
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

// libarchive's text, with the system's reason when the disk refused ("Write failed:
// No space left on device (os error 28)").
std::string disk_error(archive* a) {
  const int err = archive_errno(a);
  if (err <= 0 || err == EINVAL) return lib_error(a);
  return fmt::format("{}: {}", lib_error(a), os_error_text(err));
}

// Runtime files keep their owner bits; group and others never get write access and
// set-id bits are dropped.
mode_t safe_mode(mode_t perm, mode_t fallback) {
  perm &= 0755;
  return (perm & 0700) ? perm : fallback;
}

std::expected<void, std::string> write_out(int fd, std::string_view bytes) {
  if (!write_all(fd, bytes)) return std::unexpected(os_error_text(errno));
  return {};
}

std::expected<int, std::string> open_archive_fd(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(os_error_text(errno));
  return fd;
}

std::expected<void, std::string> unpack_zip(const fs::path& archive_path, const fs::path& dest, Budget& budget) {
  auto fd = open_archive_fd(archive_path);
  if (!fd) return std::unexpected(fd.error());
  UniqueFd owner{*fd};
  ReadArchive r;
  archive_read_support_format_zip_seekable(r.a);
  if (archive_read_open_fd(r.a, owner.get(), 64 * 1024) != ARCHIVE_OK)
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
    fs::path target = dest;
    for (const auto& p : name.parts) target /= p;

    std::error_code ec;
    if (stored.ends_with('/')) {
      if (!passes_through_link(dest, name.parts, true)) fs::create_directories(target, ec);
      continue;
    }
    if (passes_through_link(dest, name.parts, false)) return std::unexpected(outside_text(dest));
    fs::create_directories(target.parent_path(), ec);

    const bool in_bin = name.parts.size() >= 2 && name.parts[name.parts.size() - 2] == "bin";
    mode_t mode = safe_mode(archive_entry_perm(e), 0644);
    if (in_bin || (!name.parts.empty() && name.parts.back() == "jspawnhelper")) mode |= 0755;
    // O_NOFOLLOW: an existing link at the target is never written through.
    ::unlink(target.c_str());
    UniqueFd out{::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode)};
    if (out.get() < 0) return std::unexpected(os_error_text(errno));
    ::fchmod(out.get(), mode);

    if (archive_entry_filetype(e) == AE_IFLNK) {
      // A link entry is written as a plain file holding the link's text.
      const char* link = archive_entry_symlink(e);
      const std::string text = link ? link : "";
      if (auto w = write_out(out.get(), text); !w) return w;
      continue;
    }
    for (;;) {
      const la_ssize_t n = archive_read_data(r.a, buf.data(), buf.size());
      if (n == 0) break;
      if (n < 0) {
        const std::string msg = lib_error(r.a);
        if (msg.find("CRC") != std::string::npos || msg.find("checksum") != std::string::npos)
          return std::unexpected("Invalid checksum");
        if (msg.find("ncrypt") != std::string::npos || msg.find("assphrase") != std::string::npos)
          return std::unexpected("unsupported Zip archive: Password required to decrypt file");
        return std::unexpected("i/o error: " + msg);
      }
      if (auto stop = budget.before_bytes(static_cast<std::uint64_t>(n))) return std::unexpected(*stop);
      if (auto w = write_out(out.get(), std::string_view(buf.data(), static_cast<std::size_t>(n))); !w) return w;
    }
  }
  return {};
}

struct WriteDisk {
  archive* a = archive_write_disk_new();
  ~WriteDisk() { archive_write_free(a); }
};

std::expected<void, std::string> unpack_tar(const fs::path& archive_path, const fs::path& dest, Budget& budget) {
  auto fd = open_archive_fd(archive_path);
  if (!fd) return std::unexpected(fd.error());
  UniqueFd owner{*fd};
  std::error_code ec;
  fs::create_directories(dest, ec);

  ReadArchive r;
  archive_read_support_filter_gzip(r.a);
  archive_read_support_format_tar(r.a);
  archive_read_support_format_gnutar(r.a);
  if (archive_read_open_fd(r.a, owner.get(), 32 * 1024) != ARCHIVE_OK) return std::unexpected(lib_error(r.a));

  WriteDisk w;
  archive_write_disk_set_options(w.a, ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_UNLINK |
                                          ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT);
  const std::string dest_text = dest.string();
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
    const bool hardlink = archive_entry_hardlink(e) != nullptr;
    if (!hardlink && type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK) continue;  // devices, fifos
    if (passes_through_link(dest, name.parts, false)) return std::unexpected(outside_text(dest));

    fs::path target = dest;
    for (const auto& p : name.parts) target /= p;
    archive_entry_set_pathname(e, target.c_str());
    if (hardlink) {
      const std::string link = archive_entry_hardlink(e);
      const auto link_name = split_entry_name(link);
      const bool absolute = !link.empty() && (link[0] == '/' || link[0] == '\\' ||
                                              (link.size() >= 2 && link[1] == ':'));
      if (absolute || link_name.had_dotdot || link_name.parts.empty() ||
          passes_through_link(dest, link_name.parts, true))
        return std::unexpected(outside_text(dest));
      fs::path link_target = dest;
      for (const auto& p : link_name.parts) link_target /= p;
      archive_entry_set_hardlink(e, link_target.c_str());
    }
    archive_entry_set_perm(e, safe_mode(archive_entry_perm(e), type == AE_IFDIR ? 0755 : 0644));
    archive_entry_set_uid(e, ::getuid());
    archive_entry_set_gid(e, ::getgid());

    const auto fail = [&](archive* which) {
      const std::string why = which == w.a ? disk_error(which) : lib_error(which);
      return std::unexpected(fmt::format("failed to unpack `{}` into `{}`: {}", stored, dest_text, why));
    };
    if (archive_write_header(w.a, e) != ARCHIVE_OK) return fail(w.a);
    if (archive_entry_size(e) > 0) {
      const void* block = nullptr;
      size_t size = 0;
      la_int64_t offset = 0;
      for (;;) {
        const int d = archive_read_data_block(r.a, &block, &size, &offset);
        if (d == ARCHIVE_EOF) break;
        if (d != ARCHIVE_OK) return fail(r.a);
        if (auto stop = budget.before_bytes(size)) return std::unexpected(*stop);
        if (archive_write_data_block(w.a, block, size, offset) != ARCHIVE_OK) return fail(w.a);
      }
    }
    if (archive_write_finish_entry(w.a) != ARCHIVE_OK) return fail(w.a);
  }
  if (archive_write_close(w.a) != ARCHIVE_OK) return std::unexpected(disk_error(w.a));
  return {};
}

// The names directly in `dir` (none when it is missing).
std::set<std::string> top_level_names(const fs::path& dir) {
  std::set<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    names.insert(it->path().filename().string());
  return names;
}

// Every entry lands below a name that was not in `dir` before, or on one that was (the
// archive itself, a file the caller keeps): what the unpack added goes, the rest stays.
// Links are removed, never followed.
void remove_added(const fs::path& dir, const std::set<std::string>& before) {
  for (const auto& name : top_level_names(dir)) {
    if (before.contains(name)) continue;
    std::error_code ec;
    fs::remove_all(dir / name, ec);
  }
}

}  // namespace

fs::path zip_entry_relative_path(std::string_view stored_name) {
  auto name = split_entry_name(stored_name);
  if (name.parts.size() >= 2) name.parts.erase(name.parts.begin());
  fs::path rel;
  for (const auto& p : name.parts) rel /= p;
  return rel;
}

std::expected<void, std::string> extract_archive(const fs::path& archive, const fs::path& given_dest,
                                                 const std::function<bool()>& cancelled, const UnpackLimits& limits) {
  // Entries are written by absolute path below the destination.
  std::error_code ec;
  const fs::path dest = fs::absolute(given_dest, ec).lexically_normal();
  const std::string name = core::ascii_lower(core::is_valid_utf8(archive.string()) ? archive.string() : "");
  const bool zip = name.ends_with(".zip");
  if (!zip && !name.ends_with(".tar.gz") && !name.ends_with(".tgz")) return {};

  const auto before = top_level_names(dest);
  Budget budget{cancelled, limits};
  auto result = zip ? unpack_zip(archive, dest, budget) : unpack_tar(archive, dest, budget);
  if (!result) remove_added(dest, before);
  return result;
}

}  // namespace vella::platform
