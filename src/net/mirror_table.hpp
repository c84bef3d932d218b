#pragma once
// The download-mirror table: address normal form, the list from the server with
// "mirrors.json" as its cache, and the VELLA_MIRRORS additions. Every operation works
// on the table in place while the caller holds the AppCore lock.

#include "core/clock.hpp"
#include "net/mirror_state.hpp"
#include "net/mirror_timeouts.hpp"
#include "platform/http/http_client.hpp"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vella::net {

// The name of the primary entry unless the server's list names it.
inline constexpr std::string_view kPrimaryMirrorName = "Основной сервер";

// Trimmed, trailing "/" removed, one trailing "/download" removed, trailing "/"
// removed again. Mirror addresses are compared as exact text in this form.
std::string normalize_mirror_url(std::string_view text);

// Appends one entry unless its normal form lacks an http(s) scheme or is listed
// already. Without a name, the address without its scheme stands for it.
void add_mirror(MirrorState& table, std::string_view address, std::optional<std::string> name,
                std::string country, std::string zone);

// Adds the comma-separated addresses of VELLA_MIRRORS.
void apply_mirror_env(MirrorState& table);

// The primary (the normalised API base) and the VELLA_MIRRORS entries.
MirrorState build_mirror_state(std::string_view api_base);

// Applies the cached list when "mirrors.json" holds one; remembers the path either way.
void load_mirror_cache(MirrorState& table, const std::filesystem::path& path);

// Rebuilds the list from a mirror-list reply; a value without a "hosts" array changes
// nothing. An automatic choice that is no longer listed is forgotten.
void apply_mirror_list(MirrorState& table, const nlohmann::json& reply);

// The API addresses that may be asked for the list, normalised, in the given order.
void set_mirror_api_bases(MirrorState& table, const std::vector<std::string>& bases);

// Asks the primary, then the other API addresses, for the mirror list; the first
// reply with a "hosts" array is cached and applied. Unforced, nothing is asked within
// 600 whole seconds of the last accepted list. Never fails.
void refresh_mirror_list(MirrorState& table, const http::ClientPtr& client, bool force, const core::NowFn& now,
                         const MirrorTimeouts& timeouts = {});

// Forgets the automatic choice when it names `failed_url`; users of the download
// sources call it, under the AppCore lock, after a download from that address failed.
// A stored preference is not touched.
void forget_auto_choice(MirrorState& table, std::string_view failed_url);

}  // namespace vella::net
