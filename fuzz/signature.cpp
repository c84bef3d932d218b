// Strict base64 and the update's signature check. An accepted base64 text is exactly
// the canonical encoding of what it decodes to; the check never accepts a signature
// under the built-in key, whose private half only the network holds.
#include "fuzz_support.hpp"

#include "platform/signature.hpp"
#include "upkeep/update_key.hpp"
#include "upkeep/update_verify.hpp"

#include <openssl/evp.h>

#include <string>

namespace {

using namespace vella;

std::string canonical_base64(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Bytes in(data, size);
  crypto::Ed25519PublicKey key{};
  for (auto& b : key) b = in.u8();
  const std::string signature = in.text();
  const std::string message = in.rest();

  if (auto raw = crypto::decode_base64_strict(signature))
    fuzz::check(canonical_base64(*raw) == signature, "strict base64 accepted a text that is not canonical");
  (void)crypto::is_valid_ed25519_point(key);
  (void)crypto::verify_ed25519(key, message, signature);
  // Only the network holds the private half of the built-in key.
  fuzz::check(!upkeep::verify_update_signature(message, signature, upkeep::kUpdatePublicKey).has_value(),
              "a signature verified under the built-in update key");
  (void)upkeep::verify_update_signature(message, signature, key);
  return 0;
}
