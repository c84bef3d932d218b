#include "system/machine_id.hpp"

#include "platform/crypto.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include <array>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>

namespace vella::sys {
namespace {

void put_le32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Only what every user may read counts, so root and a user compute the same text.
bool world_readable(const std::filesystem::path& p, bool need_write = false) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return false;
  if (!(st.st_mode & S_IROTH)) return false;
  return !need_write || (st.st_mode & S_IWOTH);
}

std::optional<std::string> read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return s;
}

std::filesystem::path under(const std::filesystem::path& root, std::string_view abs) {
  return root / std::filesystem::path(abs).relative_path();
}

void cpuid_1(std::uint32_t& eax, std::uint32_t& edx) {
  eax = edx = 0;
#if defined(__x86_64__) || defined(__i386__)
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid_count(1, 0, &a, &b, &c, &d)) {
    eax = a;
    edx = d;
  }
#endif
}

std::optional<std::uint32_t> volume_serial(const std::filesystem::path& root) {
  struct statvfs vs {};
  if (::statvfs(root.c_str(), &vs) != 0) return std::nullopt;
  const auto id = static_cast<std::uint32_t>(vs.f_fsid & 0xFFFFFFFFu);
  if (id == 0) return std::nullopt;
  return id;
}

std::optional<std::string> machine_guid(const std::filesystem::path& root) {
  for (const char* p : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
    const auto path = under(root, p);
    if (!world_readable(path)) continue;
    auto s = read_file(path);
    if (!s) continue;
    while (!s->empty() && (s->back() == '\n' || s->back() == '\r' || s->back() == '\0' || s->back() == ' '))
      s->pop_back();
    if (!s->empty()) return s;
  }
  return std::nullopt;
}

std::uint32_t processor_count() {
  const long n = ::sysconf(_SC_NPROCESSORS_CONF);
  return n <= 0 ? 4u : static_cast<std::uint32_t>(n);
}

// The firmware's identity as far as users may read it: the world-readable DMI fields.
std::optional<std::string> firmware_table(const std::filesystem::path& root) {
  static constexpr std::array<const char*, 12> kFields = {
      "sys_vendor",   "product_name", "product_version", "product_family", "board_vendor", "board_name",
      "board_version", "bios_vendor", "bios_version",    "bios_date",      "chassis_vendor", "chassis_type"};
  const auto dir = under(root, "/sys/class/dmi/id");
  std::string table;
  for (const char* f : kFields) {
    const auto path = dir / f;
    if (!world_readable(path)) continue;
    auto s = read_file(path);
    if (!s) continue;
    while (!s->empty() && (s->back() == '\n' || s->back() == '\0')) s->pop_back();
    table += f;
    table += '=';
    table += *s;
    table += '\n';
  }
  if (table.empty()) return std::nullopt;
  return table;
}

// TPM 2.0 GetCapability(TPM_PROPERTIES, manufacturer, 16) through the kernel's resource manager.
std::optional<std::string> tpm_properties(const std::filesystem::path& root) {
  const auto dev = under(root, "/dev/tpmrm0");
  if (!world_readable(dev, true)) return std::nullopt;
  const int fd = ::open(dev.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  static constexpr std::array<std::uint8_t, 22> kCmd = {0x80, 0x01, 0x00, 0x00, 0x00, 0x16, 0x00, 0x00,
                                                        0x01, 0x7A, 0x00, 0x00, 0x00, 0x06, 0x00, 0x00,
                                                        0x01, 0x05, 0x00, 0x00, 0x00, 0x10};
  std::optional<std::string> out;
  if (::write(fd, kCmd.data(), kCmd.size()) == static_cast<ssize_t>(kCmd.size())) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 2000) == 1) {
      std::array<char, 4096> buf{};
      const ssize_t n = ::read(fd, buf.data(), buf.size());
      if (n >= 10 && buf[6] == 0 && buf[7] == 0 && buf[8] == 0 && buf[9] == 0)
        out = std::string(buf.data() + 10, static_cast<std::size_t>(n) - 10);
    }
  }
  ::close(fd);
  return out;
}

std::optional<std::string> tpm_identity(const std::filesystem::path& root) {
  auto params = tpm_properties(root);
  if (!params) return std::nullopt;
  return crypto::sha256_hex(*params);
}

}  // namespace

std::string build_identity_message(const MachineSources& src) {
  std::string msg;
  std::uint32_t eax = 0, edx = 0;
  cpuid_1(eax, edx);
  put_le32(msg, src.cpu_signature.value_or(eax));
  put_le32(msg, src.cpu_features.value_or(edx));
  if (auto serial = src.volume_serial ? src.volume_serial : volume_serial(src.root); serial && *serial != 0)
    put_le32(msg, *serial);
  if (auto guid = machine_guid(src.root)) msg += *guid;
  std::uint32_t count = src.cpu_count.value_or(processor_count());
  put_le32(msg, count == 0 ? 4u : count);
  if (auto table = firmware_table(src.root)) {
    msg += "smbios:";
    msg += *table;
  }
  if (auto tpm = tpm_identity(src.root)) {
    msg += "tpm:";
    msg += *tpm;
  }
  return msg;
}

std::string compute_machine_id(const MachineSources& sources) {
  return crypto::sha256_hex(build_identity_message(sources));
}

std::string compute_machine_id() { return compute_machine_id(MachineSources{}); }

}  // namespace vella::sys
