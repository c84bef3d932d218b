// The game's version metadata and asset index as the launch reads them. The asset
// index lists objects whose hashes become file names, so every listed hash must be 40
// lower-case hex digits.
#include "fuzz_support.hpp"

#include "core/json.hpp"
#include "game/assets/asset_list.hpp"
#include "game/java/java_major.hpp"
#include "platform/crypto.hpp"

#include <system_error>

namespace {

using namespace vella;
namespace fs = std::filesystem;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  static const platform::OwnedFolder assets = [] {
    const fs::path dir = fuzz::scratch() / "objects";
    fs::create_directories(dir / "aa");
    // One object on disk, so the size comparison runs too.
    fuzz::write_file(dir / "aa" / std::string("aa").append(38, '0'), "x");
    auto folder = platform::OwnedFolder::open(fuzz::scratch(), false, platform::FolderLinks::followed);
    fuzz::check(folder.has_value(), "the scratch folder cannot be opened");
    return std::move(*folder);
  }();

  const auto major = game::java_major_for_game(body);
  fuzz::check(major == 8 || major == 17 || major == 21 || major == 25, "a Java major outside the known four");

  fuzz::MemoryBound bound("asset index", size, fuzz::kMemoryMultiple);
  auto index = json::parse(body, json::Duplicates::KeepLast, json::kListValues);
  if (!index) return 0;
  const auto missing = game::list_missing_assets(assets, std::move(*index));
  fuzz::check(missing.has_value(), "the scratch folder refused");
  const auto& list = *missing;
  for (const auto& o : list) fuzz::check(crypto::is_lower_hex(o.hash, 20), "an asset hash that is not 40 hex digits");
  // One element per hash, in hash order.
  for (std::size_t i = 1; i < list.size(); ++i)
    fuzz::check(list[i - 1].hash < list[i].hash, "missing list not sorted or not unique");
  return 0;
}
