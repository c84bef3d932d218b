#include "game/assets/asset_list.hpp"

#include "platform/crypto.hpp"

#include <algorithm>

namespace vella::game {

std::expected<std::vector<AssetObject>, std::string> list_missing_assets(const platform::OwnedFolder& assets,
                                                                        json::Value index) {
  std::vector<AssetObject> listed;
  const auto objects = index.find("objects");
  if (!index.is_object() || objects == index.end() || !objects->is_object()) return listed;
  for (const auto& [name, obj] : objects->items()) {
    if (!obj.is_object()) continue;
    const auto h = obj.find("hash");
    if (h == obj.end() || !h->is_string()) continue;
    const std::string& hash = h->get_ref<const std::string&>();
    if (!crypto::is_lower_hex(hash, 20)) continue;
    std::uint64_t size = 0;
    if (const auto s = obj.find("size"); s != obj.end() && s->is_number_unsigned()) size = s->get<std::uint64_t>();
    listed.push_back(AssetObject{hash, size});
  }
  // One object per hash, whatever sizes its names give: the file on disk is present
  // when its length is any of them.
  std::sort(listed.begin(), listed.end());
  std::vector<AssetObject> out;
  for (auto first = listed.begin(); first != listed.end();) {
    const auto last = std::find_if(first, listed.end(), [&](const AssetObject& o) { return o.hash != first->hash; });
    const bool any_length = first->size == 0;  // sorted: a size of 0 comes first
    const auto info = assets.target_info(std::filesystem::path("objects") / first->hash.substr(0, 2) / first->hash);
    if (!info && platform::is_refusal(info.error())) return std::unexpected(info.error());
    bool present = info.has_value();
    if (present && !any_length)
      present = std::any_of(first, last, [&](const AssetObject& o) { return info->size == o.size; });
    if (!present) out.push_back(AssetObject{first->hash, any_length ? 0 : std::prev(last)->size});
    first = last;
  }
  return out;
}

}  // namespace vella::game
