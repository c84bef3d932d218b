#pragma once
// Ed25519 signature checks through OpenSSL, and the strict base64 reader signatures
// arrive in.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vella::crypto {

using Ed25519PublicKey = std::array<std::uint8_t, 32>;

// Standard base64 (RFC 4648 alphabet with "+" and "/"), read strictly: length a
// multiple of 4, "=" only as the padding the length needs, no stray bits in the last
// character, nothing else (no white space). Anything else is refused.
std::optional<std::string> decode_base64_strict(std::string_view text);

// True when the 32 bytes are the encoding of a point on the Ed25519 curve (y below
// the field prime and a square root for x exists).
bool is_valid_ed25519_point(const Ed25519PublicKey& key);

enum class SignatureCheck { Valid, BadKey, BadSignature };

// RFC 8032 verification of a 64-byte signature over the whole message. A signature
// whose S half is not below the group order is refused, whatever the library says.
SignatureCheck verify_ed25519(const Ed25519PublicKey& key, std::string_view message, std::string_view signature);

}  // namespace vella::crypto
