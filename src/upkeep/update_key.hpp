#pragma once
// The key launcher builds are signed with, and the test builds' way around it.

#include "platform/signature.hpp"

namespace vella::upkeep {

// The public half of the network's signing key for launcher builds.
inline constexpr crypto::Ed25519PublicKey kUpdatePublicKey = {
    0x01, 0x14, 0x73, 0x69, 0xe0, 0xef, 0x5b, 0xda, 0x87, 0xb2, 0x9d, 0x73, 0xa8, 0x9e, 0x1c, 0x56,
    0xb0, 0xee, 0xf6, 0xb2, 0x02, 0x49, 0xbf, 0x67, 0xf2, 0xef, 0x72, 0x28, 0xac, 0xf2, 0x64, 0xe7};

// What the update trusts in this process.
struct UpdateTrust {
  crypto::Ed25519PublicKey key = kUpdatePublicKey;
  // Redirects to plain http on a loopback host are followed like https ones; only
  // test builds with a test key set this, since their servers speak plain http.
  bool loopback_http = false;
};

// Release builds: the built-in key, https only. Builds made with
// VELLA_UPDATE_TEST_HOOKS take VELLA_TEST_UPDATE_KEY (64 hex digits) when it is set,
// and then admit plain http on loopback too.
UpdateTrust update_trust();

}  // namespace vella::upkeep
