#include "catalog/packs.hpp"

namespace vella::catalog {

std::expected<PackInfo, std::string> read_pack_info(const json::Value& v) {
  json::RecordReader r(v, "PackInfo",
                       {"id", "name", "description", "mc_version", "entry_class", "memory_hint_mb", "join_host",
                        "jvm_extra", "guarded", "loader_kind", "access_kind", "pack_folder", "checked_paths",
                        "forced_paths"},
                       9);
  PackInfo p;
  p.id = r.required_string("id");
  p.name = r.required_string("name");
  p.description = r.required_string("description");
  p.mc_version = r.required_string("mc_version");
  p.entry_class = r.required_string("entry_class");
  p.memory_hint_mb = r.required_u32("memory_hint_mb");
  p.join_host = r.required_string("join_host");
  p.jvm_extra = r.required_string("jvm_extra");
  p.guarded = r.required_bool("guarded");
  p.loader_kind = r.optional_string("loader_kind");
  p.access_kind = r.optional_string("access_kind");
  p.pack_folder = r.optional_string("pack_folder");
  p.checked_paths = r.string_list("checked_paths");
  p.forced_paths = r.string_list("forced_paths");
  if (!r.ok()) return std::unexpected(r.error());
  return p;
}

std::expected<PacksReply, std::string> read_packs_reply(const json::Value& v) {
  json::RecordReader r(v, "PacksReply", {"status", "packs"}, 2);
  PacksReply reply;
  reply.status = r.required_string("status");
  const json::Value* packs = r.member("packs");
  if (!r.ok()) return std::unexpected(r.error());
  if (!packs) return std::unexpected(std::string("missing field `packs`"));
  if (!packs->is_array())
    return std::unexpected("invalid type: " + json::describe_unexpected(*packs) + ", expected a sequence");
  reply.packs.reserve(packs->size());
  for (const auto& item : *packs) {
    auto p = read_pack_info(item);
    if (!p) return std::unexpected(p.error());
    reply.packs.push_back(std::move(*p));
  }
  return reply;
}

std::expected<PacksReply, std::string> decode_packs_reply(std::string_view body) {
  auto v = json::parse(body, json::Duplicates::Refuse);
  if (!v) return std::unexpected(v.error());
  return read_packs_reply(*v);
}

json::Value encode_pack(const PackInfo& p) {
  auto opt = [](const std::optional<std::string>& s) { return s ? json::Value(*s) : json::Value(nullptr); };
  json::Value o = json::Value::object();
  o["id"] = p.id;
  o["name"] = p.name;
  o["description"] = p.description;
  o["mc_version"] = p.mc_version;
  o["entry_class"] = p.entry_class;
  o["memory_hint_mb"] = p.memory_hint_mb;
  o["join_host"] = p.join_host;
  o["jvm_extra"] = p.jvm_extra;
  o["guarded"] = p.guarded;
  o["pack_folder"] = p.pack_folder ? *p.pack_folder : p.id;
  o["checked_paths"] = p.checked_paths;
  o["forced_paths"] = p.forced_paths;
  o["loader_kind"] = opt(p.loader_kind);
  o["access_kind"] = opt(p.access_kind);
  return o;
}

json::Value encode_pack_list(std::vector<PackInfo> packs) {
  json::Value list = json::Value::array();
  for (auto& p : packs) list.push_back(encode_pack(p));
  return list;
}

}  // namespace vella::catalog
