// The checks a downloaded launcher build must pass: strict base64, the Ed25519
// signature with its canonical-S rule, and the executable header with its size floor.

#include "support/update_signer.hpp"
#include "upkeep/update_key.hpp"
#include "upkeep/update_verify.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace vella::upkeep {
namespace {

using test::UpdateSigner;

TEST(StrictBase64, Table) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"", ""},
      {"Zg==", "f"},
      {"Zm8=", "fo"},
      {"Zm9v", "foo"},
      {"+/+/", std::string("\xfb\xff\xbf", 3)},
      {"Zg", std::nullopt},        // padding left out
      {"Zg=", std::nullopt},       // wrong length
      {"Zm9vY", std::nullopt},     // wrong length
      {"Zh==", std::nullopt},      // stray bits after one byte
      {"Zm9=", std::nullopt},      // stray bits after two bytes
      {"Z===", std::nullopt},      // too much padding
      {"=Zg=", std::nullopt},      // padding first
      {"Zg==Zg==", std::nullopt},  // padding before the end
      {"Zm9v\n", std::nullopt},    // white space
      {"Zm 9v", std::nullopt},
      {"Zm-v", std::nullopt},      // the URL-safe alphabet
      {"Zm_v", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(crypto::decode_base64_strict(text), want) << text;
}

// S + L: the same point equation holds, so only the canonical-S rule refuses it.
std::string with_s_plus_order(std::string sig) {
  static constexpr unsigned char kL[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                           0xa2, 0xde, 0xf9, 0xde, 0x14, 0,    0,    0,    0,    0,    0,
                                           0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};
  unsigned carry = 0;
  for (std::size_t i = 0; i < 32; ++i) {
    const unsigned sum = static_cast<unsigned char>(sig[32 + i]) + kL[i] + carry;
    sig[32 + i] = static_cast<char>(sum & 0xFF);
    carry = sum >> 8;
  }
  return sig;
}

TEST(UpdateSignature, Table) {
  const UpdateSigner signer, stranger;
  const std::string file = test::fake_launcher_file(4096);
  std::string other_file = file;
  other_file[100] ^= 1;
  const std::string good = signer.sign(file);
  std::string stray = good;  // 64 bytes end in "xw==": 4 of the last character's bits are unused
  stray[85] = static_cast<char>(stray[85] == 'A' ? 'B' : stray[85] ^ 1);

  const std::string bad_form = "Некорректная подпись обновления";
  const std::string bad_sig = "Подпись обновления неверна";
  struct Case {
    const char* what;
    std::string contents;
    std::string signature;
    std::optional<std::string> error;
  };
  const std::vector<Case> cases = {
      {"valid", file, good, std::nullopt},
      {"valid, white space around", file, " \n" + good + "\t ", std::nullopt},
      {"absent", file, "", bad_form},
      {"63 bytes", file, UpdateSigner::base64(signer.sign_raw(file).substr(0, 63)), bad_form},
      {"65 bytes", file, UpdateSigner::base64(signer.sign_raw(file) + "x"), bad_form},
      {"padding left out", file, good.substr(0, good.size() - 2), bad_form},
      {"stray bits", file, stray, bad_form},
      {"not base64", file, std::string(88, '*'), bad_form},
      {"another key", file, stranger.sign(file), bad_sig},
      {"one byte of the file changed", other_file, good, bad_sig},
      {"S not canonical", file, UpdateSigner::base64(with_s_plus_order(signer.sign_raw(file))), bad_sig},
  };
  for (const auto& c : cases) {
    const auto r = verify_update_signature(c.contents, c.signature, signer.public_key());
    if (c.error) {
      ASSERT_FALSE(r.has_value()) << c.what;
      EXPECT_EQ(r.error(), *c.error) << c.what;
    } else {
      EXPECT_TRUE(r.has_value()) << c.what << ": " << r.error();
    }
  }
}

TEST(UpdateSignature, KeyThatIsNoCurvePoint) {
  const UpdateSigner signer;
  const std::string file = "x";
  crypto::Ed25519PublicKey y_not_below_p{};
  y_not_below_p.fill(0xFF);
  y_not_below_p[31] = 0x7F;
  const auto r = verify_update_signature(file, signer.sign(file), y_not_below_p);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "Встроенный ключ повреждён");
  EXPECT_TRUE(crypto::is_valid_ed25519_point(signer.public_key()));
}

TEST(UpdateSignature, BuiltInKeyIsACurvePoint) { EXPECT_TRUE(crypto::is_valid_ed25519_point(kUpdatePublicKey)); }

TEST(UpdateExecutable, SizeFloorAndHeader) {
  auto with = [](std::size_t size, std::size_t at, unsigned char value) {
    std::string f = test::fake_launcher_file(size);
    f[at] = static_cast<char>(value);
    return f;
  };
  std::string mz = test::fake_launcher_file(2 * kMinUpdateBytes);
  mz[0] = 'M';
  mz[1] = 'Z';
  const std::vector<std::tuple<const char*, std::string, bool>> cases = {
      {"exactly 1 MiB", test::fake_launcher_file(kMinUpdateBytes), true},
      {"one byte short", test::fake_launcher_file(kMinUpdateBytes - 1), false},
      {"fixed-address program", with(kMinUpdateBytes, 16, 2), true},
      {"Windows program", mz, false},
      {"32-bit", with(kMinUpdateBytes, 4, 1), false},
      {"big-endian", with(kMinUpdateBytes, 5, 2), false},
      {"aarch64", with(kMinUpdateBytes, 18, 0xB7), false},
      {"relocatable object", with(kMinUpdateBytes, 16, 1), false},
      {"no ELF magic", with(kMinUpdateBytes, 1, 'e'), false},
  };
  for (const auto& [what, contents, ok] : cases) EXPECT_EQ(is_launcher_executable(contents), ok) << what;
}

}  // namespace
}  // namespace vella::upkeep
