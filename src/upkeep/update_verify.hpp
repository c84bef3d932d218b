#pragma once
// Checks a downloaded launcher build must pass before it may replace the running one.

#include "platform/crypto.hpp"
#include "platform/signature.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vella::upkeep {

// Nothing smaller is a launcher build.
inline constexpr std::size_t kMinUpdateBytes = 1048576;

// The file's Ed25519 signature (base64, surrounding white space allowed) by `key`;
// the error is the page's text.
std::expected<void, std::string> verify_update_signature(std::string_view contents, std::string_view signature,
                                                         const crypto::Ed25519PublicKey& key);

// At least kMinUpdateBytes and an ELF 64-bit little-endian x86-64 executable.
bool is_launcher_executable(std::string_view contents);

// Digest, signature and executable checks of a build fed in pieces, so the file is
// never held whole. The error is the page's text of the first check that failed, in
// the order digest, signature, executable.
class UpdateFileCheck {
 public:
  UpdateFileCheck(std::string_view signature, const crypto::Ed25519PublicKey& key);
  void update(std::string_view piece);
  std::expected<void, std::string> finish(std::string_view expected_digest);

 private:
  crypto::Sha256 digest_;
  std::optional<crypto::Ed25519StreamCheck> signature_;  // none: the text does not decode
  std::string head_;                                     // the first bytes, for the header
  std::uint64_t size_ = 0;
};

// The file at `path` (a regular file of at most `max_bytes`) through UpdateFileCheck;
// an unreadable file fails with "Ошибка проверки файла: {}".
std::expected<void, std::string> check_update_file(const std::filesystem::path& path, std::uint64_t max_bytes,
                                                   std::string_view expected_digest, std::string_view signature,
                                                   const crypto::Ed25519PublicKey& key);

}  // namespace vella::upkeep
