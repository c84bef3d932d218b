#pragma once
// Ed25519 signature checks through OpenSSL, and the strict base64 reader signatures
// arrive in.

#include <array>
#include <cstdint>
#include <memory>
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
// BadKey: the key is no curve point, or one of small order (no signer can stand behind it).
SignatureCheck verify_ed25519(const Ed25519PublicKey& key, std::string_view message, std::string_view signature);

// The same check over a message fed in pieces, so a large file is never held whole:
// the signed message is still the whole file, only the verifier's hash of it
// (SHA-512 of R, the key and the message) is taken as the pieces arrive.
class Ed25519StreamCheck {
 public:
  Ed25519StreamCheck(const Ed25519PublicKey& key, std::string_view signature);
  ~Ed25519StreamCheck();
  Ed25519StreamCheck(const Ed25519StreamCheck&) = delete;
  Ed25519StreamCheck& operator=(const Ed25519StreamCheck&) = delete;

  void update(std::string_view piece);
  SignatureCheck finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace vella::crypto
