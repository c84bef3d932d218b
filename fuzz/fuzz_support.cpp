/*
 * Shared support for the fuzz targets. `finding` prints a reason and aborts. `scratch` makes a
 * temporary folder on first call and removes it at exit. Sanitizer malloc and free hooks keep a
 * live-heap total and its peak in two atomics. A `MemoryBound` records the live level when it is
 * built and resets the peak to that level. Its destructor then compares the peak reached since
 * then against input size times `multiple` plus `slack`.
 */
#include "fuzz_support.hpp"

#include <sanitizer/allocator_interface.h>
#include <unistd.h>

#include <fmt/format.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <system_error>

namespace vella::fuzz {
namespace fs = std::filesystem;

// Flushing before the abort puts the reason in the log ahead of libFuzzer's crash report.
void finding(std::string_view what) {
  std::fprintf(stderr, "oracle: %.*s\n", static_cast<int>(what.size()), what.data());
  std::fflush(stderr);
  std::abort();
}

namespace {

fs::path make_scratch() {
  std::string tmpl = (fs::temp_directory_path() / "vella-fuzz-XXXXXX").string();
  // mkdtemp rewrites the X's in place, so `tmpl` ends up holding the created folder's name.
  if (::mkdtemp(tmpl.data()) == nullptr) finding("no scratch folder");
  return tmpl;
}

void remove_scratch() {
  std::error_code ec;
  fs::remove_all(scratch(), ec);
}

// Signed: blocks made before the hooks were installed are freed without having been
// counted, so the level may go below zero; only differences within a scope matter.
std::atomic<std::int64_t> g_live{0};
std::atomic<std::int64_t> g_peak{0};

void on_malloc(const volatile void*, std::size_t size) {
  const auto n = static_cast<std::int64_t>(size);
  const std::int64_t now = g_live.fetch_add(n, std::memory_order_relaxed) + n;
  std::int64_t peak = g_peak.load(std::memory_order_relaxed);
  // compare_exchange_weak reloads `peak` on failure, so the loop ends once the stored peak is at
  // least `now`.
  while (now > peak && !g_peak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
  }
}

void on_free(const volatile void* p) {
  // Called before the block is released, so its size is still known.
  if (p != nullptr)
    g_live.fetch_sub(static_cast<std::int64_t>(__sanitizer_get_allocated_size(p)), std::memory_order_relaxed);
}

// Initialising this constant installs the hooks during static initialisation, before any target
// runs.
const int g_hooks = __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free);

}  // namespace

const fs::path& scratch() {
  static const fs::path path = [] {
    fs::path p = make_scratch();
    // The removal is registered only when the folder is first made.
    std::atexit(remove_scratch);
    return p;
  }();
  return path;
}

void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!f) finding("cannot write a scratch file");
}

std::int64_t live_heap_bytes() { return g_live.load(std::memory_order_relaxed); }

// Example: a 1000-byte input with multiple 64 and the default slack of 262144 gives a limit of
// 326144.
MemoryBound::MemoryBound(std::string_view what, std::size_t input_size, std::size_t multiple, std::size_t slack)
    : what_(what), limit_(static_cast<std::int64_t>(input_size * multiple + slack)), base_(live_heap_bytes()) {
  (void)g_hooks;
  // `g_peak` is shared, so each new bound measures from its own construction onward.
  g_peak.store(base_, std::memory_order_relaxed);
}

MemoryBound::~MemoryBound() {
  const std::int64_t used = g_peak.load(std::memory_order_relaxed) - base_;
  // For choosing a target's multiple: VELLA_FUZZ_SHOW_PEAK=1 prints every measure.
  static const bool show = std::getenv("VELLA_FUZZ_SHOW_PEAK") != nullptr;
  if (show) std::fprintf(stderr, "peak: %s held %lld bytes, bound %lld\n", std::string(what_).c_str(),
                         static_cast<long long>(used), static_cast<long long>(limit_));
  if (used > limit_) finding(fmt::format("{} held {} heap bytes at its peak, above the bound of {}", what_, used, limit_));
}

}  // namespace vella::fuzz
