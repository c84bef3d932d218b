#pragma once
// The ordered download bases for build manifests and build files.

#include "net/mirror_state.hpp"
#include "net/mirror_timeouts.hpp"

#include <string>
#include <vector>

namespace vella::core {
struct AppCore;
}

namespace vella::net {

// The chosen mirror (unless it is the primary), the other mirrors in list order, then
// the primary. With no mirror but the primary: the primary alone.
std::vector<std::string> order_download_sources(const MirrorState& table, const std::string& chosen);

// The stored preference, else the automatic choice while younger than 300 s, else a
// refresh (unforced) and a probe; then order_download_sources, then the API base and
// candidates not yet listed. Never empty; never fails. The caller holds the AppCore
// lock for the whole call, which may ask the network.
std::vector<std::string> choose_download_sources(core::AppCore& core, const MirrorTimeouts& timeouts = {});

// Whether a download source may be given the account's token: the network's own hosts,
// that is its API addresses and the mirrors its own list names. A mirror only the
// player or VELLA_MIRRORS added is not one. Every request to a source that carries the
// token asks this first.
bool is_network_host(const core::AppCore& core, const std::string& source);

}  // namespace vella::net
