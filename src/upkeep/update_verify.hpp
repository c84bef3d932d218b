#pragma once
// Checks a downloaded launcher build must pass before it may replace the running one.

#include "platform/signature.hpp"

#include <expected>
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

}  // namespace vella::upkeep
