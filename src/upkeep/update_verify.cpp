#include "upkeep/update_verify.hpp"

#include "core/text.hpp"

namespace vella::upkeep {

std::expected<void, std::string> verify_update_signature(std::string_view contents, std::string_view signature,
                                                         const crypto::Ed25519PublicKey& key) {
  const auto sig = crypto::decode_base64_strict(core::trim_ws(signature));
  if (!sig || sig->size() != 64) return std::unexpected("Некорректная подпись обновления");
  switch (crypto::verify_ed25519(key, contents, *sig)) {
    case crypto::SignatureCheck::Valid:
      return {};
    case crypto::SignatureCheck::BadKey:
      return std::unexpected("Встроенный ключ повреждён");
    case crypto::SignatureCheck::BadSignature:
      break;
  }
  return std::unexpected("Подпись обновления неверна");
}

bool is_launcher_executable(std::string_view contents) {
  if (contents.size() < kMinUpdateBytes) return false;
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(contents[i]); };
  const bool elf = byte(0) == 0x7F && byte(1) == 'E' && byte(2) == 'L' && byte(3) == 'F';
  const bool elf64_le = byte(4) == 2 && byte(5) == 1;
  const unsigned type = byte(16) | (byte(17) << 8u);
  const unsigned machine = byte(18) | (byte(19) << 8u);
  // A position-independent program is ET_DYN, a fixed one ET_EXEC.
  return elf && elf64_le && (type == 2 || type == 3) && machine == 0x3E;
}

}  // namespace vella::upkeep
