#pragma once
// Message digests through OpenSSL: SHA-256 for the launcher's own files, SHA-1 where
// the game's asset store and the Java release service name their files by it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace vella::crypto {

enum class DigestAlgo { sha1, sha256 };

class Digest {
 public:
  explicit Digest(DigestAlgo algo);
  ~Digest();
  Digest(const Digest&) = delete;
  Digest& operator=(const Digest&) = delete;

  void update(std::string_view bytes);
  // Lower-case hex of the digest.
  std::string finish_hex();

 protected:
  // Writes the digest to `out` (room for 64 bytes); its length.
  std::size_t finish_into(std::uint8_t* out);

 private:
  struct Ctx;
  std::unique_ptr<Ctx> ctx_;
};

class Sha256 : public Digest {
 public:
  Sha256() : Digest(DigestAlgo::sha256) {}
  std::array<std::uint8_t, 32> finish();
};

class Sha1 : public Digest {
 public:
  Sha1() : Digest(DigestAlgo::sha1) {}
};

std::string sha256_hex(std::string_view bytes);
std::string sha1_hex(std::string_view bytes);
std::string to_hex(const std::uint8_t* data, std::size_t n);

// 2n lower-case hexadecimal digits, nothing else.
bool is_lower_hex(std::string_view s, std::size_t n_bytes);

}  // namespace vella::crypto
