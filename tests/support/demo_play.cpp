#include "demo_play.hpp"

#include "demo_data.hpp"
#include "demo_state.hpp"

#include "platform/crypto.hpp"
#include "platform/descriptor.hpp"
#include "sync/manifest_path.hpp"

#include <archive.h>
#include <fcntl.h>
#include <sys/file.h>
#include <archive_entry.h>
#include <fmt/format.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <atomic>
#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <random>

namespace vella::test {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr const char* kCompleteMark = ".generated";

// Deterministic bytes, so every machine builds the same demo.
struct Rng {
  std::uint64_t s;
  std::uint64_t next() {
    std::uint64_t z = (s += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  std::string bytes(std::size_t n) {
    std::string out(n, '\0');
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<char>(next() & 0xff);
    return out;
  }
  std::size_t between(std::size_t lo, std::size_t hi) { return lo + next() % (hi - lo + 1); }
};

std::expected<void, std::string> write_file(const fs::path& path, std::string_view data) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  if (!out) return std::unexpected("cannot write " + path.string());
  return {};
}

std::expected<std::string, std::string> read_file(const fs::path& path) {
  // Read in one go into a string of the file's size: the runtime archive is tens of MB.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return std::unexpected("cannot read " + path.string());
  const std::streamoff size = in.tellg();
  std::string data(size > 0 ? static_cast<std::size_t>(size) : 0, '\0');
  in.seekg(0);
  if (!in.read(data.data(), static_cast<std::streamsize>(data.size()))) return std::unexpected("cannot read " + path.string());
  return data;
}

// A small valid jar: the JVM may open every class-path entry when it looks up services.
std::expected<void, std::string> write_jar(const fs::path& path, const std::string& name, Rng& rng,
                                           std::size_t payload) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  std::unique_ptr<archive, decltype(&archive_write_free)> a(archive_write_new(), archive_write_free);
  archive_write_set_format_zip(a.get());
  if (archive_write_open_filename(a.get(), path.c_str()) != ARCHIVE_OK)
    return std::unexpected(archive_error_string(a.get()));
  const std::pair<std::string, std::string> files[] = {
      {"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\r\nImplementation-Title: " + name + "\r\n\r\n"},
      {"data/" + name + ".bin", rng.bytes(payload)},
  };
  for (const auto& [entry_name, data] : files) {
    std::unique_ptr<archive_entry, decltype(&archive_entry_free)> e(archive_entry_new(), archive_entry_free);
    archive_entry_set_pathname(e.get(), entry_name.c_str());
    archive_entry_set_size(e.get(), static_cast<la_int64_t>(data.size()));
    archive_entry_set_filetype(e.get(), AE_IFREG);
    archive_entry_set_perm(e.get(), 0644);
    archive_entry_set_mtime(e.get(), 1700000000, 0);
    if (archive_write_header(a.get(), e.get()) != ARCHIVE_OK ||
        archive_write_data(a.get(), data.data(), data.size()) < 0)
      return std::unexpected(archive_error_string(a.get()));
  }
  if (archive_write_close(a.get()) != ARCHIVE_OK) return std::unexpected(archive_error_string(a.get()));
  return {};
}

std::string sha1_hex(std::string_view data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), md, &len, EVP_sha1(), nullptr);
  return crypto::to_hex(md, len);
}

struct OptionalMod {
  const char* path;
  const char* label;
  const char* about;
};
constexpr OptionalMod kOptional[] = {
    {"mods/minimap-2.3.jar", "Миникарта", "Карта местности в углу экрана"},
    {"mods/shaders-lite-1.1.jar", "Лёгкие шейдеры", "Мягкие тени и свет; нужна хорошая видеокарта"},
};

std::expected<void, std::string> generate_pack(const fs::path& dir, const fs::path& client_jar, std::uint64_t seed,
                                               int configs, int mods, int libraries) {
  if (fs::exists(dir / kCompleteMark)) {
    // A rebuilt demo game replaces the packs' copy; the rest of a pack never changes.
    auto fresh = read_file(client_jar);
    if (!fresh) return std::unexpected(fresh.error() + " (run scripts/demo-network.sh first)");
    if (read_file(dir / "client.jar") != fresh) return write_file(dir / "client.jar", *fresh);
    return {};
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  Rng rng{seed};
  auto jar = read_file(client_jar);
  if (!jar) return std::unexpected(jar.error() + " (run scripts/demo-network.sh first)");
  if (auto r = write_file(dir / "client.jar", *jar); !r) return r;
  for (int i = 0; i < libraries; ++i) {
    const std::string name = fmt::format("demo-lib{:02}", i);
    if (auto r = write_jar(dir / fmt::format("libraries/net/vellaquint/{0}/1.{1}/{0}-1.{1}.jar", name, i % 4), name,
                           rng, rng.between(2'000, 60'000));
        !r)
      return r;
  }
  for (int i = 0; i < mods; ++i) {
    const std::string name = fmt::format("demo-mod{:03}", i);
    if (auto r = write_jar(dir / fmt::format("mods/{}-1.0.jar", name), name, rng, rng.between(1'000, 40'000)); !r)
      return r;
  }
  for (const auto& opt : kOptional)
    if (auto r = write_jar(dir / opt.path, fs::path(opt.path).stem().string(), rng, 8'000); !r) return r;
  for (int i = 0; i < configs; ++i) {
    std::string text = fmt::format("# demo setting set {}\n", i);
    const std::size_t lines = rng.between(3, 40);
    for (std::size_t l = 0; l < lines; ++l) text += fmt::format("key_{} = {}\n", l, rng.next() % 1000);
    const char* group = (i % 5 == 0) ? "config/vellaquint" : "config";
    if (auto r = write_file(dir / fmt::format("{}/demo-{:03}.toml", group, i), text); !r) return r;
  }
  return write_file(dir / kCompleteMark, "");
}

std::string relative_slash(const fs::path& p, const fs::path& base) { return p.lexically_relative(base).generic_string(); }

// The pack's files, sorted: every regular file but the generator's mark.
std::vector<fs::path> pack_files(const fs::path& dir) {
  std::vector<fs::path> files;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it)
    if (it->is_regular_file() && it->path().filename() != kCompleteMark) files.push_back(it->path());
  std::ranges::sort(files);
  return files;
}

std::expected<json, std::string> pack_manifest(const fs::path& dir) {
  const std::vector<fs::path> files = pack_files(dir);
  json entries = json::array();
  for (const auto& f : files) {
    auto data = read_file(f);
    if (!data) return std::unexpected(data.error());
    const std::string rel = relative_slash(f, dir);
    json e{{"path", rel}, {"sha256", crypto::sha256_hex(*data)}, {"bytes", data->size()}};
    for (const auto& opt : kOptional)
      if (rel == opt.path) {
        e["extra"] = true;
        e["label"] = opt.label;
        e["about"] = opt.about;
      }
    entries.push_back(std::move(e));
  }
  return json{{"entries", std::move(entries)},
              {"checked_paths", json::array({"mods", "libraries"})},
              {"forced_paths", json::array({"config/vellaquint", "client.jar"})}};
}

struct AssetSet {
  json index;
  std::map<std::string, fs::path> objects;  // hash -> file
};

std::expected<AssetSet, std::string> generate_assets(const fs::path& dir, int count) {
  const fs::path objects = dir / "objects";
  AssetSet set;
  set.index = json{{"objects", json::object()}};
  Rng rng{0xa55e75};
  const bool fresh = !fs::exists(dir / kCompleteMark);
  const char* kinds[] = {"minecraft/sounds/ambient/cave", "minecraft/lang/lang", "minecraft/textures/block/stone",
                         "vellaquint/music/theme"};
  for (int i = 0; i < count; ++i) {
    const std::string data = rng.bytes(rng.between(200, 24'000));
    const std::string hash = sha1_hex(data);
    const fs::path file = objects / hash.substr(0, 2) / hash;
    if (fresh)
      if (auto r = write_file(file, data); !r) return std::unexpected(r.error());
    const std::string name = fmt::format("{}{}.{}", kinds[i % 4], i, (i % 4 == 1) ? "json" : "ogg");
    set.index["objects"][name] = {{"hash", hash}, {"size", data.size()}};
    set.objects[hash] = file;
  }
  if (fresh)
    if (auto r = write_file(dir / kCompleteMark, ""); !r) return std::unexpected(r.error());
  return set;
}

Reply file_reply(const fs::path& path, std::string content_type = "application/octet-stream") {
  auto data = read_file(path);
  if (!data) return Reply::json(404, {{"status", "error"}, {"error", "not found"}});
  Reply r;
  r.body = std::move(*data);
  r.content_type = std::move(content_type);
  return r;
}

// "/download/<path>?mode=<id>" from the pack folders, refusing anything outside them.
Handler download_handler(fs::path packs) {
  return [packs = std::move(packs)](const RecordedRequest& r) {
    const auto mode = r.param("mode");
    const auto rel = sync::sanitize_manifest_path(r.path.substr(std::string_view("/download/").size()));
    if (!mode || !rel || mode->find_first_of("/\\.") != std::string::npos)
      return Reply::json(404, {{"status", "error"}, {"error", "not found"}});
    return file_reply(packs / *mode / *rel);
  };
}

// With `log_sources`, one line each time a source starts serving files after a pause:
// the terminal then shows where a Play's files come from.
Handler logged(Handler handler, std::string source, const DemoPlayOptions& options) {
  if (!options.log_sources) return handler;
  auto last = std::make_shared<std::atomic<std::int64_t>>(0);
  return [handler = std::move(handler), source = std::move(source), last](const RecordedRequest& r) {
    const std::int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now().time_since_epoch())
                                 .count();
    if (now - last->exchange(now) > 3000)
      std::printf("[demo] %s: files of \"%s\"\n", source.c_str(), r.param("mode").value_or("?").c_str()),
          std::fflush(stdout);
    return handler(r);
  };
}

}  // namespace

std::expected<std::vector<GrownFile>, std::string> grow_pack(const fs::path& dir, std::size_t first,
                                                             std::size_t files) {
  std::mt19937_64 rng(10000);
  std::uniform_int_distribution<std::size_t> size(200, 64 * 1024);
  std::vector<GrownFile> out;
  std::string buf;
  for (std::size_t i = first; i < files; ++i) {
    const std::string rel = i % 3 == 0 ? fmt::format("mods/bench/m{:05}.jar", i)
                                       : fmt::format("config/bench/c{:03}/f{:05}.toml", i % 97, i);
    buf.resize(size(rng));
    for (auto& c : buf) c = static_cast<char>('a' + rng() % 26);
    const fs::path path = dir / rel;
    std::error_code ec;
    if (fs::file_size(path, ec) != buf.size() || ec)
      if (auto r = write_file(path, buf); !r) return std::unexpected(r.error());
    out.push_back({rel, crypto::sha256_hex(buf), buf.size()});
  }
  return out;
}

const std::vector<std::string>& demo_play_modes() {
  static const std::vector<std::string> modes{"classic", "techno", "magic", "winter-event", "arena"};
  return modes;
}

std::expected<void, std::string> seed_demo_play(FakeApi& api, const fs::path& data_dir,
                                                const std::vector<FakeApi*>& mirrors, const DemoPlayOptions& options) {
  // One seeding at a time per folder (the lock scripts/demo-network.sh takes too): tests
  // that start together wait for the first to finish the packs, then find them complete.
  fs::create_directories(data_dir);
  const platform::Descriptor lock(::open((data_dir / ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
  if (!lock.valid() || ::flock(lock.get(), LOCK_EX) != 0)
    return std::unexpected(fmt::format("{}: cannot be locked", (data_dir / ".lock").string()));
  const fs::path packs = data_dir / "packs";
  // "classic" is the full-size pack; the other modes get small ones.
  std::uint64_t seed = 0xc1a551c;
  for (const auto& mode : demo_play_modes()) {
    const bool full = mode == "classic";
    if (auto r = generate_pack(packs / mode, data_dir / "client.jar", seed++, full ? 220 : 12, full ? 70 : 6,
                               full ? 24 : 3);
        !r)
      return r;
  }

  if (options.classic_files != 0)
    if (auto r = grow_pack(packs / "classic", pack_files(packs / "classic").size(), options.classic_files); !r)
      return std::unexpected(r.error());

  auto state = demo_state(api);
  for (const auto& mode : demo_play_modes()) {
    auto manifest = pack_manifest(packs / mode);
    if (!manifest) return std::unexpected(manifest.error());
    {
      // The administration shows the pack as it is served.
      std::lock_guard lk(state->m);
      if (DemoPack* p = state->pack_by_id(mode)) p->files = static_cast<int>((*manifest)["entries"].size());
    }
    // The mirrors serve the manifest too: the launcher asks them first.
    for (FakeApi* host : mirrors) host->set_json("GET", fmt::format("/api/client/catalog/packs/{}/files", mode), 200, *manifest);
    api.set_json("GET", fmt::format("/api/client/catalog/packs/{}/files", mode), 200, *manifest);
  }
  api.set_prefix_handler("GET", "/download/", logged(download_handler(packs), "основной сервер", options));
  for (std::size_t i = 0; i < mirrors.size() && i < demo_mirrors().size(); ++i) {
    const DemoMirror& m = demo_mirrors()[i];
    mirrors[i]->set_prefix_handler("GET", "/download/", logged(download_handler(packs), m.name, options));
  }
  seed_demo_mirrors(api, mirrors);

  // The Java runtime behind a fake release service.
  const fs::path runtime_dir = data_dir / "runtime";
  fs::path archive;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(runtime_dir, ec))
    if (e.path().string().ends_with(".tar.gz")) archive = e.path();
  if (archive.empty()) return std::unexpected("no runtime archive in " + runtime_dir.string());
  auto feature = read_file(runtime_dir / "feature");
  auto version = read_file(runtime_dir / "version");
  auto archive_bytes = read_file(archive);
  if (!feature || !version || !archive_bytes) return std::unexpected("incomplete runtime in " + runtime_dir.string());
  const std::string file_name = archive.filename().string();
  const std::string java_url = api.url("/java/" + file_name);
  json release = json::array({{{"downloadUrl", java_url},
                               {"featureVersion", std::stoi(*feature)},
                               {"packageType", "tar.gz"},
                               {"version", std::string(*version).substr(0, version->find_first_of("\r\n"))},
                               {"filename", file_name},
                               {"size", archive_bytes->size()},
                               {"sha1", sha1_hex(*archive_bytes)}}});
  api.set_json("GET", "/v1/liberica/releases", 200, release);
  auto archive_body = std::make_shared<const std::string>(std::move(*archive_bytes));
  auto slow_left = std::make_shared<std::atomic<int>>(options.slow_java_downloads);
  const auto ticks = static_cast<std::size_t>(std::max<std::int64_t>(options.slow_java_time.count() * 10, 1));
  api.set_handler("GET", "/java/" + file_name,
                  [archive_body, slow_left, ticks, gate = options.slow_java_gate](const RecordedRequest&) {
                    Reply r{.body = *archive_body, .content_type = "application/gzip"};
                    const int left = slow_left->load();
                    if (left < 0 || (left > 0 && slow_left->fetch_sub(1) > 0)) {
                      if (gate) {
                        r.body_gate = gate;
                        r.body_gate_after = archive_body->size() / 4;
                      } else {
                        r.drip_bytes = std::max<std::size_t>(archive_body->size() / ticks, 1);
                        r.drip_interval = std::chrono::milliseconds(100);
                      }
                    }
                    return r;
                  });

  // Version metadata, asset index and objects.
  auto assets = generate_assets(data_dir / "assets", 320);
  if (!assets) return std::unexpected(assets.error());
  const std::string index_url = api.url(fmt::format("/v1/packages/demo/{}.json", kDemoAssetIndex));
  const std::string version_url = api.url(fmt::format("/v1/packages/demo/{}.json", kDemoGameVersion));
  api.set_json("GET", "/mc/game/version_manifest_v2.json", 200,
               {{"latest", {{"release", kDemoGameVersion}}},
                {"versions", json::array({{{"id", kDemoGameVersion}, {"type", "release"}, {"url", version_url}}})}});
  api.set_json("GET", fmt::format("/v1/packages/demo/{}.json", kDemoGameVersion), 200,
               {{"id", kDemoGameVersion}, {"assetIndex", {{"id", kDemoAssetIndex}, {"url", index_url}}}});
  api.set_json("GET", fmt::format("/v1/packages/demo/{}.json", kDemoAssetIndex), 200, assets->index);
  api.set_prefix_handler("GET", "/objects/", [objects = assets->objects, delay = options.object_delay](
                                                 const RecordedRequest& r) {
    const std::string hash = r.path.substr(r.path.rfind('/') + 1);
    auto it = objects.find(hash);
    if (it == objects.end()) return Reply::json(404, {{"status", "error"}, {"error", "not found"}});
    Reply reply = file_reply(it->second);
    reply.delay = delay;
    return reply;
  });
  return {};
}

}  // namespace vella::test
