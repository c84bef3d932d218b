#pragma once
// A key pair made for one test run, signing launcher builds the way the network
// does, and small launcher-like files to sign.

#include "platform/signature.hpp"

#include <openssl/evp.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace vella::test {

class UpdateSigner {
 public:
  UpdateSigner() {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    EVP_PKEY_keygen_init(ctx);
    EVP_PKEY_keygen(ctx, &key_);
    EVP_PKEY_CTX_free(ctx);
    std::size_t n = public_.size();
    EVP_PKEY_get_raw_public_key(key_, public_.data(), &n);
  }
  ~UpdateSigner() { EVP_PKEY_free(key_); }
  UpdateSigner(const UpdateSigner&) = delete;
  UpdateSigner& operator=(const UpdateSigner&) = delete;

  const crypto::Ed25519PublicKey& public_key() const { return public_; }

  std::string public_key_hex() const {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (auto b : public_) out += {kDigits[b >> 4], kDigits[b & 0xF]};
    return out;
  }

  // The raw 64 signature bytes over the whole message.
  std::string sign_raw(std::string_view message) const {
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    EVP_DigestSignInit(md, nullptr, nullptr, nullptr, key_);
    std::string sig(64, '\0');
    std::size_t len = sig.size();
    EVP_DigestSign(md, reinterpret_cast<unsigned char*>(sig.data()), &len,
                   reinterpret_cast<const unsigned char*>(message.data()), message.size());
    EVP_MD_CTX_free(md);
    sig.resize(len);
    return sig;
  }

  std::string sign(std::string_view message) const { return base64(sign_raw(message)); }

  static std::string base64(std::string_view bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
  }

 private:
  EVP_PKEY* key_ = nullptr;
  crypto::Ed25519PublicKey public_{};
};

// An ELF 64-bit x86-64 header (position-independent) padded with `fill` to `size` bytes.
inline std::string fake_launcher_file(std::size_t size, char fill = 'x') {
  std::string f(size, fill);
  const unsigned char header[20] = {0x7F, 'E', 'L', 'F', 2, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0x3E, 0};
  for (std::size_t i = 0; i < sizeof header && i < size; ++i) f[i] = static_cast<char>(header[i]);
  return f;
}

}  // namespace vella::test
