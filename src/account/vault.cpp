#include "account/vault.hpp"

#include "core/text.hpp"
#include "platform/file_replace.hpp"
#include "platform/files.hpp"
#include "platform/owned_folder.hpp"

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
  // Only inside the data folder (never created here), by an exclusive owner-only
  // temporary file: a FIFO or a link at any name there can neither hold nor redirect it.
  auto folder = platform::OwnedFolder::open(session.parent_path(), false);
  if (!folder) return std::unexpected(folder.error());
  if (auto w = folder->write_file(session.filename(), bytes, 0600); !w) return w;
  // The fixed temporary name of earlier versions may still hold a token.
  (void)folder->remove(vault_temp_path(session).filename());
  return {};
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
