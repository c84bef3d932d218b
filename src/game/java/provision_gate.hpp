#pragma once
// One provisioning per runtime folder at a time. The lease can move to the unpacking
// job, so a provisioning abandoned while unpacking keeps the folder until its job ends,
// and the next one waits before it wipes the folder.

#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>

namespace vella::game {

class ProvisionLease {
 public:
  ProvisionLease() = default;
  ProvisionLease(ProvisionLease&&) noexcept = default;
  ProvisionLease& operator=(ProvisionLease&&) noexcept = default;
  ~ProvisionLease();
  struct Gate;

 private:
  friend std::optional<ProvisionLease> acquire_provision(const std::filesystem::path&, std::stop_token);
  explicit ProvisionLease(std::shared_ptr<Gate> g) : gate_(std::move(g)) {}
  std::shared_ptr<Gate> gate_;
};

// Waits until no other lease of `folder` is alive; none when `stop` was requested first.
std::optional<ProvisionLease> acquire_provision(const std::filesystem::path& folder, std::stop_token stop);

}  // namespace vella::game
