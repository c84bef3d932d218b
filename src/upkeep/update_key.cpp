#include "upkeep/update_key.hpp"

#include <cstdlib>
#include <string_view>

namespace vella::upkeep {
namespace {

#ifdef VELLA_UPDATE_TEST_HOOKS
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
#endif

}  // namespace

UpdateTrust update_trust() {
  UpdateTrust trust;
#ifdef VELLA_UPDATE_TEST_HOOKS
  const char* env = std::getenv("VELLA_TEST_UPDATE_KEY");
  if (env == nullptr) return trust;
  const std::string_view hex(env);
  if (hex.size() != 64) return trust;
  crypto::Ed25519PublicKey key{};
  for (std::size_t i = 0; i < 32; ++i) {
    const int hi = hex_value(hex[2 * i]);
    const int lo = hex_value(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return trust;
    key[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  trust.key = key;
  trust.loopback_http = true;
#endif
  return trust;
}

}  // namespace vella::upkeep
