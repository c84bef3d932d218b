#include "game/assets/asset_list.hpp"

#include "platform/sha1.hpp"

#include <sys/stat.h>

#include <algorithm>

namespace vella::game {

std::vector<AssetObject> list_missing_assets(std::filesystem::path objects_dir, json::Value index) {
  std::vector<AssetObject> out;
  const auto objects = index.find("objects");
  if (!index.is_object() || objects == index.end() || !objects->is_object()) return out;
  for (const auto& [name, obj] : objects->items()) {
    if (!obj.is_object()) continue;
    const auto h = obj.find("hash");
    if (h == obj.end() || !h->is_string()) continue;
    const std::string& hash = h->get_ref<const std::string&>();
    if (!crypto::is_lower_hex(hash, 20)) continue;
    std::uint64_t size = 0;
    if (const auto s = obj.find("size"); s != obj.end() && s->is_number_unsigned()) size = s->get<std::uint64_t>();
    const auto path = objects_dir / hash.substr(0, 2) / hash;
    struct stat st{};
    const bool missing = ::stat(path.c_str(), &st) != 0 || (size != 0 && static_cast<std::uint64_t>(st.st_size) != size);
    if (missing) out.push_back(AssetObject{hash, size});
  }
  return out;
}

void sort_unique_by_hash(std::vector<AssetObject>& list) {
  std::sort(list.begin(), list.end(), [](const AssetObject& a, const AssetObject& b) {
    return a.hash != b.hash ? a.hash < b.hash : a.size > b.size;
  });
  list.erase(std::unique(list.begin(), list.end(), [](const AssetObject& a, const AssetObject& b) { return a.hash == b.hash; }),
             list.end());
}

}  // namespace vella::game
