// The checks a downloaded launcher build must pass: strict base64, the Ed25519
// signature with its canonical-S rule, and the executable header with its size floor.

#include "platform/signature.hpp"
#include "support/peak_memory.hpp"
#include "support/temp_dir.hpp"
#include "support/update_signer.hpp"
#include "upkeep/update_key.hpp"
#include "platform/crypto.hpp"
#include "upkeep/update_verify.hpp"

#include <gtest/gtest.h>

#include <sodium.h>

#include <fstream>
#include <optional>

namespace vella::upkeep {
namespace {

using test::UpdateSigner;

// Strict decoding takes only the standard alphabet with full padding and refuses text whose unused
// bits are not zero, so each byte string has one spelling; std::nullopt rows are refusals.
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
  // The group order L named above, low byte first to match how S is stored.
  static constexpr unsigned char kL[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                           0xa2, 0xde, 0xf9, 0xde, 0x14, 0,    0,    0,    0,    0,    0,
                                           0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};
  unsigned carry = 0;
  // Adds L to the S half (bytes 32 to 63) as a little-endian sum, byte by byte with carry; a carry
  // out of the top byte is dropped.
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
  // Toggling one bit makes the file differ from what was signed by a single bit.
  other_file[100] ^= 1;
  const std::string good = signer.sign(file);
  std::string stray = good;  // 64 bytes end in "xw==": 4 of the last character's bits are unused
  // 64 bytes encode to 88 characters; the last group holds one byte plus "==", so character 85
  // carries 2 data bits and 4 unused ones, and toggling its lowest bit changes only unused bits.
  // 'A' becomes 'B' because 'A' ^ 1 is no base64 character.
  stray[85] = static_cast<char>(stray[85] == 'A' ? 'B' : stray[85] ^ 1);

  // The first message is for a signature that isn't strict base64 of exactly 64 bytes, the second
  // for one that decodes but fails verification.
  const std::string bad_form = "Некорректная подпись обновления";
  const std::string bad_sig = "Подпись обновления неверна";
  struct Case {
    const char* what;
    std::string contents;
    std::string signature;
    std::optional<std::string> error;
  };
  // Surrounding white space is accepted; wrong length, padding, stray bits and foreign characters
  // give the form message, while a wrong key, a changed file or a non-canonical S give the
  // verification message.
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
  // Clearing only the top bit leaves the sign bit zero and every y bit set, so the encoded y is
  // 2^255 - 1, which is not below the field prime, so no curve point decodes from it.
  crypto::Ed25519PublicKey y_not_below_p{};
  y_not_below_p.fill(0xFF);
  y_not_below_p[31] = 0x7F;
  const auto r = verify_update_signature(file, signer.sign(file), y_not_below_p);
  ASSERT_FALSE(r.has_value());
  // An undecodable key gives the damaged built-in key message, not a signature error.
  EXPECT_EQ(r.error(), "Встроенный ключ повреждён");
  // The other direction: the generated signer's key passes the same point check.
  EXPECT_TRUE(crypto::is_valid_ed25519_point(signer.public_key()));
}

// The key built into the launcher must decode to a curve point, or every real update would fail as
// a damaged key.
TEST(UpdateSignature, BuiltInKeyIsACurvePoint) { EXPECT_TRUE(crypto::is_valid_ed25519_point(kUpdatePublicKey)); }

// Reads two hex digits per byte, in order, into a 32-byte key; the text must hold at least 64
// digits.
crypto::Ed25519PublicKey key_from_hex(std::string_view hex) {
  crypto::Ed25519PublicKey key{};
  for (std::size_t i = 0; i < key.size(); ++i)
    key[i] = static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(2 * i, 2)), nullptr, 16));
  return key;
}

// A point of small order is on the curve but cannot stand for a signer: a key that is one
// reads as a damaged key, never as a wrong signature, in the whole and the piecewise check.
TEST(UpdateSignature, SmallOrderKeyIsADamagedKey) {
  const UpdateSigner signer, stranger;
  const std::string file = "launcher build";
  const std::string sig = signer.sign_raw(file);
  // The signer's key plus the point of order 4: on the curve, outside the prime-order group.
  crypto::Ed25519PublicKey mixed{};
  // Per the rows below, the all-zero encoding is the point of order 4.
  const crypto::Ed25519PublicKey order4{};
  // crypto_core_ed25519_add returns 0 on success; the sum is on the curve but outside the
  // prime-order group.
  ASSERT_EQ(crypto_core_ed25519_add(mixed.data(), signer.public_key().data(), order4.data()), 0);
  using enum crypto::SignatureCheck;
  struct Case {
    const char* what;
    crypto::Ed25519PublicKey key;
    crypto::SignatureCheck want;
  };
  // Small-order points must give BadKey; keys that are merely not the signer's, the built-in one
  // included, give BadSignature.
  const Case cases[] = {
      {"the signer's key", signer.public_key(), Valid},
      {"another key", stranger.public_key(), BadSignature},
      {"the built-in key", kUpdatePublicKey, BadSignature},
      {"all zeros (order 4)", key_from_hex("0000000000000000000000000000000000000000000000000000000000000000"), BadKey},
      {"order 4, x negative", key_from_hex("0000000000000000000000000000000000000000000000000000000000000080"), BadKey},
      {"identity (y = 1)", key_from_hex("0100000000000000000000000000000000000000000000000000000000000000"), BadKey},
      {"order 2 (y = -1)", key_from_hex("ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"), BadKey},
      {"order 8", key_from_hex("26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05"), BadKey},
      {"order 8, x negative", key_from_hex("26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc85"), BadKey},
      {"order 8, -y", key_from_hex("c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a"), BadKey},
      {"order 8, -y, x negative", key_from_hex("c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac03fa"), BadKey},
      // Not small order: a mixed key is left to the signature check, which refuses it.
      {"the signer's key plus order 4", mixed, BadSignature},
  };
  // Turns the result into text so a mismatch prints a readable name.
  const auto text = [](crypto::SignatureCheck check) {
    return check == Valid ? "valid" : check == BadKey ? "bad key" : "bad signature";
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Three checks must agree for each key: the whole-message check, the streamed check fed the
    // file in one update, and the update-level check.
    EXPECT_STREQ(text(crypto::verify_ed25519(c.key, file, sig)), text(c.want));
    crypto::Ed25519StreamCheck check(c.key, sig);
    check.update(file);
    EXPECT_STREQ(text(check.finish()), text(c.want));
    const auto r = verify_update_signature(file, UpdateSigner::base64(sig), c.key);
    // The update-level result is compared only for BadKey, where it must be the damaged-key
    // message.
    if (c.want == BadKey) {
      EXPECT_EQ(r ? std::string("valid") : r.error(), "Встроенный ключ повреждён");
    }
  }
}

TEST(UpdateExecutable, SizeFloorAndHeader) {
  // Builds a file of the given size that passes the header check, then overwrites one byte.
  auto with = [](std::size_t size, std::size_t at, unsigned char value) {
    std::string f = test::fake_launcher_file(size);
    f[at] = static_cast<char>(value);
    return f;
  };
  // Twice the floor, so only the MZ start, not the size, can reject it.
  std::string mz = test::fake_launcher_file(2 * kMinUpdateBytes);
  mz[0] = 'M';
  mz[1] = 'Z';
  // Offsets follow the ELF header: byte 1 is part of the magic, 4 the class (1 is 32-bit), 5 the
  // byte order (2 is big-endian), 16 the type (2 executable, accepted; 1 relocatable) and 18 the
  // machine.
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

namespace vella::upkeep {
namespace {

using test::UpdateSigner;

// The check fed in pieces agrees with the library's whole-message check, for valid
// signatures and for every kind of damage to the signature, the key or the message.
TEST(UpdateSignature, PiecewiseCheckAgreesWithTheWholeMessageCheck) {
  const UpdateSigner signer, stranger;
  // 300,001 bytes, not a multiple of any piece size below, so the last piece is always short.
  std::string message = test::fake_launcher_file(300'001);
  // Fills every byte from its position, so misplaced or repeated pieces would change the result.
  for (std::size_t i = 0; i < message.size(); ++i) message[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
  const std::string sig = signer.sign_raw(message);
  // Returns a copy with the bits in mask toggled at one position.
  const auto flip = [](std::string s, std::size_t at, int mask = 0x01) {
    s[at] = static_cast<char>(s[at] ^ mask);
    return s;
  };
  struct Case {
    const char* what;
    crypto::Ed25519PublicKey key;
    std::string message;
    std::string sig;
  };
  // R is the signature's first 32 bytes and S the last 32; bit 0x80 of byte 31 is R's sign bit.
  const std::vector<Case> cases = {
      {"valid", signer.public_key(), message, sig},
      {"empty message", signer.public_key(), "", signer.sign_raw("")},
      {"R changed", signer.public_key(), message, flip(sig, 3)},
      {"R's sign bit changed", signer.public_key(), message, flip(sig, 31, 0x80)},
      {"S changed", signer.public_key(), message, flip(sig, 40)},
      {"S not canonical", signer.public_key(), message, with_s_plus_order(sig)},
      {"S zero", signer.public_key(), message, sig.substr(0, 32) + std::string(32, '\0')},
      {"message changed at the start", signer.public_key(), flip(message, 0), sig},
      {"message changed at the end", signer.public_key(), flip(message, message.size() - 1), sig},
      {"message one byte longer", signer.public_key(), message + "x", sig},
      {"another key", stranger.public_key(), message, sig},
  };
  for (const auto& c : cases) {
    const auto whole = crypto::verify_ed25519(c.key, c.message, c.sig);
    // For the 300,001-byte message, 64 KiB pieces give 5 updates ending in 37,857 bytes, and
    // 4093-byte pieces give 74 ending in 1,212; the empty message makes no update call at all.
    for (std::size_t piece : {std::size_t{1} << 16, std::size_t{4093}, std::size_t{1}}) {
      // 999,983 exceeds the whole message, so large messages go in one piece instead of 300,001
      // single-byte calls.
      if (piece == 1 && c.message.size() > 5000) piece = 999'983;  // one-byte pieces only where cheap
      crypto::Ed25519StreamCheck check(c.key, c.sig);
      for (std::size_t at = 0; at < c.message.size(); at += piece)
        check.update(std::string_view(c.message).substr(at, piece));
      // finish must give the same SignatureCheck value as the whole-message check, whatever that
      // value is.
      EXPECT_EQ(check.finish(), whole) << c.what << ", pieces of " << piece;
    }
  }
  // Confirms the unchanged row really is Valid, so agreement can't come from both checks refusing
  // it.
  EXPECT_EQ(crypto::verify_ed25519(signer.public_key(), message, sig), crypto::SignatureCheck::Valid);
}

// A build of hundreds of megabytes is checked from disk without being held whole.
TEST(UpdateFileCheck, LargeBuildIsCheckedInBoundedMemory) {
  const UpdateSigner signer;
  // 200 MiB where peak memory can be measured, otherwise 8 MiB, where no memory bound is checked.
  const std::size_t size = test::kMemoryMeasurable ? 200 * test::kMiB : 8 * test::kMiB;
  test::TempDir dir;
  const auto file = dir.path() / "VellaquintLauncher_update_1.tmp";
  std::string digest, signature;
  {
    std::string build = test::fake_launcher_file(size);
    // Changes one byte in every 4096, so blocks of the file differ.
    for (std::size_t i = 20; i < build.size(); i += 4096) build[i] = static_cast<char>(i >> 12);
    digest = crypto::sha256_hex(build);
    signature = signer.sign(build);
    std::ofstream(file, std::ios::binary).write(build.data(), static_cast<std::streamsize>(build.size()));
  }
  const auto check = [&](const std::string& sig) {
    // The 256 MiB limit is above both sizes, so only the digest and signature decide.
    return check_update_file(file, 256 * test::kMiB, digest, sig, signer.public_key());
  };
  if (test::kMemoryMeasurable) {
    ASSERT_TRUE(test::reset_peak_memory());
  }
  const auto ok = check(signature);
  ASSERT_TRUE(ok.has_value()) << ok.error();
  if (test::kMemoryMeasurable) {
    RecordProperty("peak_mib", static_cast<int>(test::peak_memory_bytes() / test::kMiB));
    // Staying under 64 MiB for a 200 MiB file shows the file isn't held whole.
    EXPECT_LT(test::peak_memory_bytes(), 64 * test::kMiB);
  }

  // The digest still matches the file, so the refusal comes from the signature, and its error is
  // wrapped in the rejection prefix.
  const auto forged = check(signer.sign("another build"));
  ASSERT_FALSE(forged.has_value());
  EXPECT_EQ(forged.error(), "Обновление отклонено: Подпись обновления неверна");
  // A limit one byte below the file's size is refused as too large.
  const auto too_large = check_update_file(file, size - 1, digest, signature, signer.public_key());
  ASSERT_FALSE(too_large.has_value());
  EXPECT_EQ(too_large.error(), "Ошибка проверки файла: file too large");
}

}  // namespace
}  // namespace vella::upkeep
