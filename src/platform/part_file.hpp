#pragma once
// A download's body on its way to disk: written into "<target>.part" and moved over
// the target only once the caller has checked it, so a cut or wrong body never takes
// the target's place.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vella::platform {

class PartFile {
 public:
  // Where the body of `target` is written before it is checked.
  static std::filesystem::path part_path(const std::filesystem::path& target);

  // Creates "<target>.part" or cuts an existing one (a crashed run's) to nothing. The
  // error is the system's description.
  static std::expected<PartFile, std::string> create(const std::filesystem::path& target);

  PartFile(PartFile&& other) noexcept;
  PartFile& operator=(PartFile&&) = delete;
  PartFile(const PartFile&) = delete;
  // Removes the part file unless it was committed.
  ~PartFile();

  std::expected<void, std::string> write(std::string_view bytes);
  // Flushes to disk and renames over the target.
  std::expected<void, std::string> commit();
  // Closes and removes the part file.
  void discard();

 private:
  PartFile(int fd, std::filesystem::path target);
  std::expected<void, std::string> flush_buffer();
  int fd_ = -1;
  std::filesystem::path target_;
  std::vector<char> buffer_;
  std::size_t used_ = 0;
};

}  // namespace vella::platform
