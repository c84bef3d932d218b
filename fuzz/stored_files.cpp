// The files the launcher keeps in its data folder, read back as a player's disk may
// hold them: "prefs.json", "mirrors.json" and the session vault's "session.json".
// The first byte picks the file; each read runs under the amplification oracle.
#include "fuzz_support.hpp"

#include "account/vault.hpp"
#include "core/json.hpp"
#include "core/prefs.hpp"
#include "net/mirror_table.hpp"

#include <system_error>

namespace {

using namespace vella;
namespace fs = std::filesystem;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Bytes in(data, size);
  const std::uint8_t which = in.u8();
  const std::string text = in.rest();
  const fs::path dir = fuzz::scratch() / "data";
  std::error_code ec;
  fs::remove_all(dir, ec);
  fs::create_directories(dir);

  switch (which % 3) {
    case 0: {
      const fs::path file = dir / "prefs.json";
      fuzz::write_file(file, text);
      fuzz::MemoryBound bound("prefs.json", text.size(), fuzz::kMemoryMultiple);
      const auto parsed = core::parse_prefs(text);
      const core::Prefs loaded = core::load_prefs_file(file);
      if (parsed) {
        fuzz::check(loaded == *parsed, "prefs.json loads other than it parses");
        // What is stored reads back the same.
        const auto again = core::parse_prefs(core::serialize_prefs(*parsed));
        fuzz::check(again && *again == *parsed, "stored preferences do not read back");
      }
      break;
    }
    case 1: {
      const fs::path file = dir / "mirrors.json";
      fuzz::write_file(file, text);
      fuzz::MemoryBound bound("mirrors.json", text.size(), fuzz::kMemoryMultiple);
      net::MirrorState table = net::build_mirror_state("http://127.0.0.1:9");
      net::load_mirror_cache(table, file);
      fuzz::check(!table.mirrors.empty() && table.mirrors.front().url == table.primary_url,
                  "the mirror cache displaced the primary");
      break;
    }
    default: {
      const fs::path file = dir / "session.json";
      fuzz::write_file(file, text);
      json::Value v;
      {
        // The bound is on reading the document; storing it back has costs of its own.
        fuzz::MemoryBound bound("session.json", text.size(), fuzz::kMemoryMultiple);
        v = account::vault_load(file);
      }
      if (!v.is_null()) {
        // The page gets back what was stored.
        fuzz::check(account::vault_store(file, v).has_value(), "the vault cannot store what it loaded");
        fuzz::check(account::vault_load(file) == v, "the vault reads back other than it stored");
      }
      break;
    }
  }
  return 0;
}
