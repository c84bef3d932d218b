#include "platform/crypto.hpp"

#include <openssl/evp.h>

#include <algorithm>

namespace vella::crypto {

struct Digest::Ctx {
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  ~Ctx() { EVP_MD_CTX_free(md); }
};

Digest::Digest(DigestAlgo algo) : ctx_(std::make_unique<Ctx>()) {
  EVP_DigestInit_ex(ctx_->md, algo == DigestAlgo::sha1 ? EVP_sha1() : EVP_sha256(), nullptr);
}
Digest::~Digest() = default;

void Digest::update(std::string_view bytes) { EVP_DigestUpdate(ctx_->md, bytes.data(), bytes.size()); }

std::size_t Digest::finish_into(std::uint8_t* out) {
  unsigned int n = 0;
  EVP_DigestFinal_ex(ctx_->md, out, &n);
  return n;
}

std::string Digest::finish_hex() {
  std::array<std::uint8_t, EVP_MAX_MD_SIZE> out{};
  const std::size_t n = finish_into(out.data());
  return to_hex(out.data(), n);
}

std::array<std::uint8_t, 32> Sha256::finish() {
  std::array<std::uint8_t, EVP_MAX_MD_SIZE> all{};
  finish_into(all.data());
  std::array<std::uint8_t, 32> out{};
  std::copy_n(all.begin(), out.size(), out.begin());
  return out;
}

std::string to_hex(const std::uint8_t* data, std::size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string s;
  s.reserve(n * 2);
  for (std::size_t i = 0; i < n; ++i) {
    s.push_back(kDigits[data[i] >> 4]);
    s.push_back(kDigits[data[i] & 0xF]);
  }
  return s;
}

std::string sha256_hex(std::string_view bytes) {
  Sha256 h;
  h.update(bytes);
  return h.finish_hex();
}

std::string sha1_hex(std::string_view bytes) {
  Sha1 h;
  h.update(bytes);
  return h.finish_hex();
}

bool is_lower_hex(std::string_view s, std::size_t n_bytes) {
  if (s.size() != n_bytes * 2) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

}  // namespace vella::crypto
