#include "platform/signature.hpp"

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace vella::crypto {
namespace {

int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// The group order L = 2^252 + 27742317777372353535851937790883648493, little-endian.
constexpr std::array<std::uint8_t, 32> kGroupOrder = {
    0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};

// S (little-endian) below L.
bool is_canonical_scalar(const std::uint8_t* s) {
  for (int i = 31; i >= 0; --i) {
    if (s[i] < kGroupOrder[static_cast<std::size_t>(i)]) return true;
    if (s[i] > kGroupOrder[static_cast<std::size_t>(i)]) return false;
  }
  return false;  // equal to L
}

// One of the eight points of small order ([8]P is the neutral element), the all-zeros key
// and y = 1 among them: on the curve, yet the public key of no secret. A point of mixed
// order is left to the signature check. `key` is a curve point already.
bool has_small_order(const Ed25519PublicKey& key) {
  static constexpr std::array<std::uint8_t, 32> kNeutral = {1};
  std::array<std::uint8_t, 32> p = key;
  for (int doubling = 0; doubling < 3; ++doubling) {
    std::array<std::uint8_t, 32> twice{};
    if (crypto_core_ed25519_add(twice.data(), p.data(), p.data()) != 0) return true;
    p = twice;
  }
  return p == kNeutral;
}

struct BnFree {
  void operator()(BIGNUM* b) const { BN_free(b); }
};
struct BnCtxFree {
  void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

}  // namespace

std::optional<std::string> decode_base64_strict(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = text[i + static_cast<std::size_t>(k)];
      if (c == '=') {
        // Padding only in the last group, only in its last two places, and only at the end.
        if (!last || k < 2) return std::nullopt;
        ++pad;
        v[k] = 0;
        continue;
      }
      if (pad > 0) return std::nullopt;
      v[k] = base64_value(c);
      if (v[k] < 0) return std::nullopt;
    }
    const std::uint32_t bits = (static_cast<std::uint32_t>(v[0]) << 18) | (static_cast<std::uint32_t>(v[1]) << 12) |
                               (static_cast<std::uint32_t>(v[2]) << 6) | static_cast<std::uint32_t>(v[3]);
    out.push_back(static_cast<char>((bits >> 16) & 0xFF));
    if (pad == 2) {
      if ((bits & 0xFFFF) != 0) return std::nullopt;  // stray bits in the last character
      continue;
    }
    out.push_back(static_cast<char>((bits >> 8) & 0xFF));
    if (pad == 1) {
      if ((bits & 0xFF) != 0) return std::nullopt;
      continue;
    }
    out.push_back(static_cast<char>(bits & 0xFF));
  }
  return out;
}

bool is_valid_ed25519_point(const Ed25519PublicKey& key) {
  // y is the little-endian number without the top bit, which is the sign of x.
  std::array<std::uint8_t, 32> be{};
  for (std::size_t i = 0; i < 32; ++i) be[i] = key[31 - i];
  const bool x_sign = (be[0] & 0x80) != 0;
  be[0] &= 0x7F;

  std::unique_ptr<BN_CTX, BnCtxFree> ctx(BN_CTX_new());
  Bn p(BN_new()), y(BN_bin2bn(be.data(), 32, nullptr)), d(BN_new()), t(BN_new()), u(BN_new()), v(BN_new()),
      x2(BN_new()), e(BN_new()), one(BN_new());
  if (!ctx || !p || !y || !d || !t || !u || !v || !x2 || !e || !one) return false;
  // p = 2^255 - 19
  BN_set_bit(p.get(), 255);
  BN_sub_word(p.get(), 19);
  if (BN_cmp(y.get(), p.get()) >= 0) return false;
  // d = -121665 / 121666 mod p
  BN_one(one.get());
  BN_set_word(t.get(), 121666);
  if (!BN_mod_inverse(t.get(), t.get(), p.get(), ctx.get())) return false;
  BN_set_word(d.get(), 121665);
  BN_sub(d.get(), p.get(), d.get());
  BN_mod_mul(d.get(), d.get(), t.get(), p.get(), ctx.get());
  // x^2 = (y^2 - 1) / (d y^2 + 1)
  BN_mod_sqr(t.get(), y.get(), p.get(), ctx.get());
  BN_mod_sub(u.get(), t.get(), one.get(), p.get(), ctx.get());
  BN_mod_mul(v.get(), d.get(), t.get(), p.get(), ctx.get());
  BN_mod_add(v.get(), v.get(), one.get(), p.get(), ctx.get());
  if (!BN_mod_inverse(v.get(), v.get(), p.get(), ctx.get())) return false;
  BN_mod_mul(x2.get(), u.get(), v.get(), p.get(), ctx.get());
  if (BN_is_zero(x2.get())) return !x_sign;  // x = 0 has no negative form
  // Euler's criterion: a square when x2^((p-1)/2) = 1.
  BN_sub(e.get(), p.get(), one.get());
  BN_rshift1(e.get(), e.get());
  BN_mod_exp(t.get(), x2.get(), e.get(), p.get(), ctx.get());
  return BN_is_one(t.get());
}

SignatureCheck verify_ed25519(const Ed25519PublicKey& key, std::string_view message, std::string_view signature) {
  if (!is_valid_ed25519_point(key) || has_small_order(key)) return SignatureCheck::BadKey;
  if (signature.size() != 64) return SignatureCheck::BadSignature;
  const auto* sig = reinterpret_cast<const std::uint8_t*>(signature.data());
  if (!is_canonical_scalar(sig + 32)) return SignatureCheck::BadSignature;

  EVP_PKEY* pkey = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size());
  if (pkey == nullptr) return SignatureCheck::BadKey;
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  bool ok = md != nullptr && EVP_DigestVerifyInit(md, nullptr, nullptr, nullptr, pkey) == 1 &&
            EVP_DigestVerify(md, sig, 64, reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
  EVP_MD_CTX_free(md);
  EVP_PKEY_free(pkey);
  return ok ? SignatureCheck::Valid : SignatureCheck::BadSignature;
}

struct Ed25519StreamCheck::State {
  Ed25519PublicKey key{};
  std::array<std::uint8_t, 64> sig{};
  SignatureCheck early = SignatureCheck::Valid;  // a refusal known before any piece
  EVP_MD_CTX* md = nullptr;
};

Ed25519StreamCheck::Ed25519StreamCheck(const Ed25519PublicKey& key, std::string_view signature)
    : state_(std::make_unique<State>()) {
  State& st = *state_;
  st.key = key;
  if (!is_valid_ed25519_point(key) || has_small_order(key)) {
    st.early = SignatureCheck::BadKey;
  } else if (signature.size() != 64 || sodium_init() < 0) {
    st.early = SignatureCheck::BadSignature;
  } else {
    std::memcpy(st.sig.data(), signature.data(), 64);
    if (!is_canonical_scalar(st.sig.data() + 32)) st.early = SignatureCheck::BadSignature;
  }
  if (st.early != SignatureCheck::Valid) return;
  // k = SHA-512(R || A || M), RFC 8032 5.1.7 step 2, taken as M arrives.
  st.md = EVP_MD_CTX_new();
  if (st.md == nullptr || EVP_DigestInit_ex(st.md, EVP_sha512(), nullptr) != 1 ||
      EVP_DigestUpdate(st.md, st.sig.data(), 32) != 1 || EVP_DigestUpdate(st.md, key.data(), key.size()) != 1)
    st.early = SignatureCheck::BadSignature;
}

Ed25519StreamCheck::~Ed25519StreamCheck() { EVP_MD_CTX_free(state_->md); }

void Ed25519StreamCheck::update(std::string_view piece) {
  if (state_->early != SignatureCheck::Valid || piece.empty()) return;
  if (EVP_DigestUpdate(state_->md, piece.data(), piece.size()) != 1) state_->early = SignatureCheck::BadSignature;
}

SignatureCheck Ed25519StreamCheck::finish() {
  State& st = *state_;
  if (st.early != SignatureCheck::Valid) return st.early;
  unsigned char h[64];
  unsigned int n = 0;
  if (EVP_DigestFinal_ex(st.md, h, &n) != 1 || n != 64) return SignatureCheck::BadSignature;
  unsigned char k[32];
  crypto_core_ed25519_scalar_reduce(k, h);
  // R' = [S]B - [k]A must encode to R. The group operations refuse the neutral
  // element and points outside the prime-order group: with a proper key that only
  // happens for a forged signature (or with odds of 2^-252).
  unsigned char sb[32], ka[32], r[32];
  if (crypto_scalarmult_ed25519_base_noclamp(sb, st.sig.data() + 32) != 0) return SignatureCheck::BadSignature;
  if (crypto_scalarmult_ed25519_noclamp(ka, k, st.key.data()) != 0) return SignatureCheck::BadSignature;
  if (crypto_core_ed25519_sub(r, sb, ka) != 0) return SignatureCheck::BadSignature;
  return std::memcmp(r, st.sig.data(), 32) == 0 ? SignatureCheck::Valid : SignatureCheck::BadSignature;
}

}  // namespace vella::crypto
