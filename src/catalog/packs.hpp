#pragma once
// The packs catalogue as the server sends it, and the page form of a pack.

#include "core/json.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vella::catalog {

struct PackInfo {
  std::string id;
  std::string name;
  std::string description;
  std::string mc_version;
  std::string entry_class;
  std::uint32_t memory_hint_mb = 0;
  std::string join_host;
  std::string jvm_extra;
  bool guarded = false;
  std::optional<std::string> loader_kind;
  std::optional<std::string> access_kind;
  std::optional<std::string> pack_folder;
  std::vector<std::string> checked_paths;
  std::vector<std::string> forced_paths;
};

struct PacksReply {
  std::string status;
  std::vector<PackInfo> packs;
};

// Strict record reading; the error is the JSON reader's own message.
std::expected<PackInfo, std::string> read_pack_info(const json::Value& v);
std::expected<PacksReply, std::string> read_packs_reply(const json::Value& v);
// Parses and reads a whole body.
std::expected<PacksReply, std::string> decode_packs_reply(std::string_view body);

// Page form: 14 keys, `pack_folder` falls back to `id`.
json::Value encode_pack(const PackInfo& p);
json::Value encode_pack_list(std::vector<PackInfo> packs);

}  // namespace vella::catalog
