#pragma once
// Small archives made by the tests themselves (libarchive's writer), including the
// hostile ones no real tool would make: names with "..", roots, drives, links out.

#include <archive.h>
#include <archive_entry.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace vella::test {

struct FixtureEntry {
  enum Kind { File, Dir, Symlink, Hardlink } kind = File;
  std::string name;
  std::string data{};   // file content, or the link target
  int mode = 0644;
};

enum class FixtureFormat { Zip, TarGz };

// Writes the entries in order. `passphrase` encrypts every zip file entry (ZipCrypto).
inline void write_archive(const std::filesystem::path& path, FixtureFormat format,
                          const std::vector<FixtureEntry>& entries, const char* passphrase = nullptr) {
  archive* a = archive_write_new();
  if (format == FixtureFormat::Zip) {
    archive_write_set_format_zip(a);
    if (passphrase) {
      archive_write_set_options(a, "zip:encryption=zipcrypt");
      archive_write_set_passphrase(a, passphrase);
    }
  } else {
    archive_write_set_format_pax_restricted(a);
    archive_write_add_filter_gzip(a);
  }
  if (archive_write_open_filename(a, path.c_str()) != ARCHIVE_OK) throw std::runtime_error(archive_error_string(a));
  for (const auto& e : entries) {
    archive_entry* en = archive_entry_new();
    archive_entry_set_pathname(en, e.name.c_str());
    archive_entry_set_perm(en, static_cast<mode_t>(e.mode));
    archive_entry_set_mtime(en, 1700000000, 0);
    switch (e.kind) {
      case FixtureEntry::File:
        archive_entry_set_filetype(en, AE_IFREG);
        archive_entry_set_size(en, static_cast<la_int64_t>(e.data.size()));
        break;
      case FixtureEntry::Dir:
        archive_entry_set_filetype(en, AE_IFDIR);
        break;
      case FixtureEntry::Symlink:
        archive_entry_set_filetype(en, AE_IFLNK);
        archive_entry_set_symlink(en, e.data.c_str());
        break;
      case FixtureEntry::Hardlink:
        archive_entry_set_filetype(en, AE_IFREG);
        archive_entry_set_hardlink(en, e.data.c_str());
        break;
    }
    if (archive_write_header(a, en) != ARCHIVE_OK) throw std::runtime_error(archive_error_string(a));
    if (e.kind == FixtureEntry::File && !e.data.empty()) archive_write_data(a, e.data.data(), e.data.size());
    archive_entry_free(en);
  }
  archive_write_close(a);
  archive_write_free(a);
}

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

inline void write_file(const std::filesystem::path& p, const std::string& bytes) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

// A runtime as the vendor ships it: one top folder with bin/java (a tiny script).
inline std::vector<FixtureEntry> runtime_entries(const std::string& top = "jre-21.0.6-full") {
  return {
      {FixtureEntry::Dir, top + "/", "", 0755},
      {FixtureEntry::Dir, top + "/bin/", "", 0755},
      {FixtureEntry::File, top + "/bin/java", "#!/bin/sh\necho fake-java \"$@\"\n", 0755},
      {FixtureEntry::File, top + "/release", "JAVA_VERSION=\"21.0.6\"\n", 0644},
  };
}

}  // namespace vella::test
