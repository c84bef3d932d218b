// The launcher with its own page plus a small driver script that acts like a player
// (signs in, signs out, brings the window to the front) and reports what the screen
// shows as "VELLA-E2E {json}" console lines. The driver comes from the file named by
// VELLA_E2E_DRIVER and its plan (a JSON object) from VELLA_E2E_PLAN.

#include "app/gui/window_mode.hpp"
#include "app/startup.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using vella::app::gui::AssetFile;
using vella::app::gui::AssetTable;

std::span<const unsigned char> bytes_of(const std::string& s) {
  return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

const AssetTable& driven_assets() {
  static std::string index;
  static std::string driver;
  static std::vector<AssetFile> files;
  static AssetTable table;
  const AssetTable& own = vella::app::gui::embedded_ui_assets();

  const char* plan = std::getenv("VELLA_E2E_PLAN");
  driver = std::string("window.__E2E_PLAN = ") + (plan != nullptr ? plan : "{}") + ";\n";
  if (const char* path = std::getenv("VELLA_E2E_DRIVER")) {
    std::ifstream in(path, std::ios::binary);
    driver.append(std::istreambuf_iterator<char>(in), {});
  }
  for (const auto& f : own.files) {
    if (f.key == "/index.html") {
      index.assign(f.bytes.begin(), f.bytes.end());
      const auto at = index.rfind("</body>");
      index.insert(at == std::string::npos ? index.size() : at, "<script src=\"e2e-driver.js\"></script>\n");
      files.push_back({f.key, bytes_of(index)});
    } else {
      files.push_back(f);
    }
  }
  files.push_back({"/e2e-driver.js", bytes_of(driver)});
  std::ranges::sort(files, {}, &AssetFile::key);
  table = AssetTable{files, own.script_hashes, own.inline_hashes};
  return table;
}

}  // namespace

int main(int argc, char** argv) {
  return vella::app::run(argc, argv, [](const vella::app::StartupConfig& config) {
    return vella::app::gui::run_window_mode_with(config, driven_assets());
  });
}
