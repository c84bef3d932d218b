#include "upkeep/update_verify.hpp"

#include "core/text.hpp"
#include "platform/file_replace.hpp"
#include "platform/files.hpp"

#include <fmt/format.h>

#include <vector>

namespace vella::upkeep {
namespace {

constexpr std::size_t kHeadBytes = 20;  // through the ELF machine field

std::optional<std::string> decode_signature(std::string_view signature) {
  auto sig = crypto::decode_base64_strict(core::trim_ws(signature));
  if (!sig || sig->size() != 64) return std::nullopt;
  return sig;
}

std::expected<void, std::string> signature_text(crypto::SignatureCheck check) {
  switch (check) {
    case crypto::SignatureCheck::Valid:
      return {};
    case crypto::SignatureCheck::BadKey:
      return std::unexpected("Встроенный ключ повреждён");
    case crypto::SignatureCheck::BadSignature:
      break;
  }
  return std::unexpected("Подпись обновления неверна");
}

bool is_launcher_header(std::string_view head) {
  if (head.size() < kHeadBytes) return false;
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(head[i]); };
  const bool elf = byte(0) == 0x7F && byte(1) == 'E' && byte(2) == 'L' && byte(3) == 'F';
  const bool elf64_le = byte(4) == 2 && byte(5) == 1;
  const unsigned type = byte(16) | (byte(17) << 8u);
  const unsigned machine = byte(18) | (byte(19) << 8u);
  // A position-independent program is ET_DYN, a fixed one ET_EXEC.
  return elf && elf64_le && (type == 2 || type == 3) && machine == 0x3E;
}

}  // namespace

std::expected<void, std::string> verify_update_signature(std::string_view contents, std::string_view signature,
                                                         const crypto::Ed25519PublicKey& key) {
  const auto sig = decode_signature(signature);
  if (!sig) return std::unexpected("Некорректная подпись обновления");
  crypto::Ed25519StreamCheck check(key, *sig);
  check.update(contents);
  return signature_text(check.finish());
}

bool is_launcher_executable(std::string_view contents) {
  return contents.size() >= kMinUpdateBytes && is_launcher_header(contents.substr(0, kHeadBytes));
}

UpdateFileCheck::UpdateFileCheck(std::string_view signature, const crypto::Ed25519PublicKey& key) {
  if (const auto sig = decode_signature(signature)) signature_.emplace(key, *sig);
}

void UpdateFileCheck::update(std::string_view piece) {
  digest_.update(piece);
  if (signature_) signature_->update(piece);
  if (head_.size() < kHeadBytes) head_.append(piece.substr(0, kHeadBytes - head_.size()));
  size_ += piece.size();
}

std::expected<void, std::string> UpdateFileCheck::finish(std::string_view expected_digest) {
  if (digest_.finish_hex() != expected_digest) return std::unexpected("Контрольная сумма обновления не совпала, файл отброшен");
  auto signed_ok = signature_ ? signature_text(signature_->finish())
                              : std::expected<void, std::string>(std::unexpected("Некорректная подпись обновления"));
  if (!signed_ok) return std::unexpected(fmt::format("Обновление отклонено: {}", signed_ok.error()));
  if (size_ < kMinUpdateBytes || !is_launcher_header(head_))
    return std::unexpected("Файл обновления поврежден или не подходит для этой системы");
  return {};
}

std::expected<void, std::string> check_update_file(const std::filesystem::path& path, std::uint64_t max_bytes,
                                                   std::string_view expected_digest, std::string_view signature,
                                                   const crypto::Ed25519PublicKey& key) {
  const auto unreadable = [](std::string_view why) {
    return std::unexpected(fmt::format("Ошибка проверки файла: {}", why));
  };
  auto file = platform::ReadFile::open(path);
  if (!file) return unreadable(file.error());
  if (file->size() > max_bytes) return unreadable(platform::kTooLargeText);
  UpdateFileCheck check(signature, key);
  std::vector<char> buf(1 << 16);
  std::uint64_t total = 0;
  for (;;) {
    const auto n = file->read(buf.data(), buf.size());
    if (!n) return unreadable(n.error());
    if (*n == 0) break;
    total += *n;
    if (total > max_bytes) return unreadable(platform::kTooLargeText);
    check.update(std::string_view(buf.data(), *n));
  }
  return check.finish(expected_digest);
}

}  // namespace vella::upkeep
