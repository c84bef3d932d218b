#pragma once
// SHA-1 through OpenSSL: the digest the game's asset store and the Java release
// service name their files by.

#include <memory>
#include <string>
#include <string_view>

namespace vella::crypto {

class Sha1 {
 public:
  Sha1();
  ~Sha1();
  Sha1(const Sha1&) = delete;
  Sha1& operator=(const Sha1&) = delete;

  void update(std::string_view bytes);
  // Lower-case hex of the digest.
  std::string finish_hex();

 private:
  struct Ctx;
  std::unique_ptr<Ctx> ctx_;
};

std::string sha1_hex(std::string_view bytes);

// 2n lower-case hexadecimal digits, nothing else.
bool is_lower_hex(std::string_view s, std::size_t n_bytes);

}  // namespace vella::crypto
