#pragma once
// One asset object: fetched into "{hash}.part", checked against its SHA-1 and size,
// then renamed to "{hash}".

#include "platform/owned_folder.hpp"
#include "game/assets/asset_list.hpp"
#include "platform/http/http_client.hpp"

#include <chrono>
#include <filesystem>
#include <stop_token>
#include <string>

namespace vella::game {

inline constexpr const char* kAssetsUserAgent = "VellaquintLauncher/1.0";

// Up to 3 attempts, one after the other; true when the object is in place.
bool download_asset_object(http::Client& client, const std::string& objects_url, const AssetObject& object,
                           const platform::OwnedFolder& assets, const std::filesystem::path& objects_rel,
                           std::chrono::milliseconds timeout, std::stop_token stop);

}  // namespace vella::game
