#pragma once
// The machine identifier: SHA-256 over what identifies this installation and its
// hardware, as 64 lower-case hex characters. Every source is optional except the
// processor signature and count; the same machine gives the same text whether run
// as root or as a user.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace vella::sys {

// Where the Linux sources are read from; tests point `root` at a fake tree.
struct MachineSources {
  std::filesystem::path root = "/";
  // Overrides for the processor data and count (tests); none: the real ones.
  std::optional<std::uint32_t> cpu_signature;
  std::optional<std::uint32_t> cpu_features;
  std::optional<std::uint32_t> cpu_count;
  // Volume serial override (tests); none: the file-system id of root.
  std::optional<std::uint32_t> volume_serial;
};

// The identity message before hashing.
std::string build_identity_message(const MachineSources& sources);

std::string compute_machine_id(const MachineSources& sources);
std::string compute_machine_id();

}  // namespace vella::sys
