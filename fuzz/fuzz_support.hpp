#pragma once
// What the fuzz targets share: a scratch folder per process, a byte reader for inputs
// that carry several values, the live-heap watch behind the amplification oracle, and
// one way to report an oracle's finding (abort with the reason, so libFuzzer keeps the
// input as a crash).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace vella::fuzz {

// Prints "oracle: <what>" and aborts.
[[noreturn]] void finding(std::string_view what);
inline void check(bool ok, std::string_view what) {
  if (!ok) finding(what);
}

// A folder of this process under the system's temporary folder, made on first use and
// removed at exit. Targets clear what they made in it themselves.
const std::filesystem::path& scratch();

// Writes `bytes` to `path` (created or truncated).
void write_file(const std::filesystem::path& path, std::string_view bytes);

// Takes values off the front of an input; past the end everything reads as zero/empty.
class Bytes {
 public:
  Bytes(const std::uint8_t* data, std::size_t size) : p_(reinterpret_cast<const char*>(data)), n_(size) {}
  std::uint8_t u8() { return n_ ? static_cast<std::uint8_t>((--n_, *p_++)) : 0; }
  std::uint16_t u16() { return static_cast<std::uint16_t>(u8() | (u8() << 8)); }
  // A text of up to `max` bytes whose length is the next byte.
  std::string text(std::size_t max = 255) {
    std::size_t len = u8();
    if (len > max) len = max;
    return take(len);
  }
  std::string take(std::size_t len) {
    if (len > n_) len = n_;
    std::string s(p_, len);
    p_ += len;
    n_ -= len;
    return s;
  }
  std::string rest() { return take(n_); }
  bool empty() const { return n_ == 0; }

 private:
  const char* p_;
  std::size_t n_;
};

// Live heap bytes as the sanitizer's allocator sees them; the peak is reset by a
// MemoryBound and read when it ends.
std::int64_t live_heap_bytes();

// The amplification oracle: the heap the scope's work held at its peak stays within
// `multiple` times `input_size` plus `slack` bytes.
// A parsed document's heap peak, as a multiple of its text. The strict reader holds a
// few dozen bytes per value; the tightest texts measured 27 ("[{},{},…]" as replies)
// and 38 (a manifest of empty entries, with its plan) times their size
// (VELLA_FUZZ_SHOW_PEAK=1 prints each measure). 64 leaves room for those and still
// fails anything that grows faster than the text.
inline constexpr std::size_t kMemoryMultiple = 64;

class MemoryBound {
 public:
  MemoryBound(std::string_view what, std::size_t input_size, std::size_t multiple,
              std::size_t slack = 256 * 1024);
  // Reports a finding when the bound was passed.
  ~MemoryBound();
  MemoryBound(const MemoryBound&) = delete;
  MemoryBound& operator=(const MemoryBound&) = delete;

 private:
  std::string_view what_;
  std::int64_t limit_;
  std::int64_t base_;
};

}  // namespace vella::fuzz
