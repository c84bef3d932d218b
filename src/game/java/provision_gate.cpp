#include "game/java/provision_gate.hpp"

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>

namespace vella::game {

struct ProvisionLease::Gate {
  std::mutex m;
  std::condition_variable_any cv;
  bool busy = false;
};

namespace {
std::mutex g_gates_mutex;
std::map<std::string, std::weak_ptr<ProvisionLease::Gate>> g_gates;

std::shared_ptr<ProvisionLease::Gate> gate_for(const std::filesystem::path& folder) {
  const std::string key = folder.lexically_normal().string();
  std::lock_guard lk(g_gates_mutex);
  auto& slot = g_gates[key];
  auto g = slot.lock();
  if (!g) {
    g = std::make_shared<ProvisionLease::Gate>();
    slot = g;
  }
  return g;
}
}  // namespace

ProvisionLease::~ProvisionLease() {
  if (!gate_) return;
  {
    std::lock_guard lk(gate_->m);
    gate_->busy = false;
  }
  gate_->cv.notify_all();
}

std::optional<ProvisionLease> acquire_provision(const std::filesystem::path& folder, std::stop_token stop) {
  auto g = gate_for(folder);
  std::unique_lock lk(g->m);
  if (!g->cv.wait(lk, stop, [&] { return !g->busy; })) return std::nullopt;
  g->busy = true;
  return ProvisionLease(std::move(g));
}

}  // namespace vella::game
