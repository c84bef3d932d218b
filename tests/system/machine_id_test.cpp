// The machine identifier: its message, its form, and that it does not depend on who
// runs the launcher.

#include "platform/crypto.hpp"
#include "support/command_env.hpp"
#include "system/machine_id.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <regex>

namespace vella::sys {
namespace {

namespace fs = std::filesystem;

void write(const fs::path& p, const std::string& content, fs::perms mode = fs::perms(0444)) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
  fs::permissions(p, mode);
}

std::string le32(std::uint32_t v) {
  std::string s;
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  return s;
}

MachineSources fixed(const fs::path& root) {
  MachineSources s;
  s.root = root;
  s.cpu_signature = 0x000906EA;
  s.cpu_features = 0xBFEBFBFF;
  s.cpu_count = 8;
  s.volume_serial = 0x11223344;
  return s;
}

bool is_id(const std::string& s) { return std::regex_match(s, std::regex("[0-9a-f]{64}")); }

TEST(MachineId, MessageFromAFakeTreeInOrder) {
  test::TempDir root;
  write(root.path() / "etc/machine-id", "0123456789abcdef0123456789abcdef\n");
  write(root.path() / "sys/class/dmi/id/sys_vendor", "ACME\n");
  write(root.path() / "sys/class/dmi/id/product_name", "Box 9\n");
  // Readable only by root: left out, so a user computes the same text.
  write(root.path() / "sys/class/dmi/id/bios_vendor", "Secret\n", fs::perms(0400));
  const MachineSources src = fixed(root.path());
  const std::string expected = le32(0x000906EA) + le32(0xBFEBFBFF) + le32(0x11223344) +
                               "0123456789abcdef0123456789abcdef" + le32(8) +
                               "smbios:sys_vendor=ACME\nproduct_name=Box 9\n";
  EXPECT_EQ(build_identity_message(src), expected);
  const std::string id = compute_machine_id(src);
  EXPECT_EQ(id, crypto::sha256_hex(expected));
  EXPECT_TRUE(is_id(id)) << id;
}

TEST(MachineId, AbsentSourcesAreLeftOutAndZeroProcessorsCountAsFour) {
  test::TempDir root;
  MachineSources src = fixed(root.path());
  src.volume_serial = 0;
  src.cpu_count = 0;
  EXPECT_EQ(build_identity_message(src), le32(0x000906EA) + le32(0xBFEBFBFF) + le32(4));
  // No TPM device in the tree: "tpm:" is never fed.
  EXPECT_EQ(build_identity_message(src).find("tpm:"), std::string::npos);
}

TEST(MachineId, TrailingLineBreaksOfTheMachineIdDoNotCount) {
  test::TempDir a, b, c;
  write(a.path() / "etc/machine-id", "abc\n");
  write(b.path() / "etc/machine-id", "abc");
  // The older location serves when the first is missing.
  write(c.path() / "var/lib/dbus/machine-id", "abc\n");
  EXPECT_EQ(compute_machine_id(fixed(a.path())), compute_machine_id(fixed(b.path())));
  EXPECT_EQ(compute_machine_id(fixed(a.path())), compute_machine_id(fixed(c.path())));
}

TEST(MachineId, RealMachineGivesTheSameLowerCaseHexEveryTime) {
  const std::string first = compute_machine_id();
  EXPECT_TRUE(is_id(first)) << first;
  EXPECT_EQ(compute_machine_id(), first);
}

TEST(MachineId, SameForRootAndForAnUnprivilegedUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to switch to another user";
  const std::string as_root = compute_machine_id();
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(fds[0]);
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    const std::string id = compute_machine_id();
    const bool ok = ::write(fds[1], id.data(), id.size()) == static_cast<ssize_t>(id.size());
    ::_exit(ok ? 0 : 4);
  }
  ::close(fds[1]);
  std::string as_user(64, '\0');
  const ssize_t n = ::read(fds[0], as_user.data(), as_user.size());
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ASSERT_EQ(n, 64);
  EXPECT_EQ(as_user, as_root);
}

}  // namespace
}  // namespace vella::sys
