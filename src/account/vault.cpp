#include "account/vault.hpp"

#include "core/text.hpp"
#include "platform/file_replace.hpp"
#include "platform/files.hpp"
#include "platform/private_file.hpp"

namespace vella::account {
namespace {

// A saved session is a few hundred bytes; anything far larger is not ours.
constexpr std::size_t kMaxVaultBytes = 1024 * 1024;

}  // namespace

std::filesystem::path vault_temp_path(const std::filesystem::path& session) {
  auto tmp = session;
  tmp.replace_extension("json.tmp");
  return tmp;
}

std::expected<void, std::string> vault_store(const std::filesystem::path& session, const json::Value& record) {
  std::string bytes;
  try {
    bytes = record.dump();
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  return platform::write_private_file(vault_temp_path(session), session, bytes);
}

json::Value vault_load(const std::filesystem::path& session) {
  auto bytes = platform::read_whole_file(session, kMaxVaultBytes);
  if (!bytes || !core::is_valid_utf8(*bytes)) return nullptr;
  auto value = json::parse(*bytes, json::Duplicates::KeepLast);
  if (!value) return nullptr;
  return std::move(*value);
}

void vault_clear(const std::filesystem::path& session) {
  (void)platform::remove_file(session);
  // The temporary file of a failed store may hold the token too.
  (void)platform::remove_file(vault_temp_path(session));
}

}  // namespace vella::account
