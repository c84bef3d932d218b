#include "game/java/java_runtime.hpp"

#include "core/console.hpp"
#include "game/java/archive_download.hpp"
#include "game/java/java_major.hpp"
#include "game/java/provision_gate.hpp"
#include "game/folder_roles.hpp"
#include "game/java/runtime_folder.hpp"
#include "platform/path_error.hpp"
#include "game/stage.hpp"
#include "platform/archive/extract.hpp"
#include "platform/own_names.hpp"
#include "platform/owned_folder.hpp"
#include "platform/http/http_client.hpp"

#include <fmt/format.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace vella::game {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxReleaseReply = 1 << 20;

std::unexpected<JavaError> aborted() { return std::unexpected(JavaError{std::string(http::kAbortedText), false}); }
// The folder, the disk or the folder rule: the text names what failed.
std::unexpected<JavaError> local(std::string text) { return std::unexpected(JavaError{std::move(text), false}); }
// A request over the network failed, or what it brought is no runtime: fetched again
// next time.
std::unexpected<JavaError> network(std::string text) { return std::unexpected(JavaError{std::move(text), true}); }

// The service's newest build of the major when its reply is usable, names that major
// and a plain file name; else the pinned build. Silent either way.
JavaRelease choose_release(const JavaConfig& cfg, std::uint32_t major, std::stop_token stop) {
  auto client = http::Client::create();
  http::Request req;
  req.url = cfg.endpoints.releases_url + release_query_path(major);
  req.headers = {{"User-Agent", kJavaUserAgent}};
  req.timeout = cfg.query_timeout;
  req.stop = stop;
  std::string body;
  bool too_big = false;
  const auto res = client->stream(req, [&](std::string_view chunk) {
    if (body.size() + chunk.size() > kMaxReleaseReply) {
      too_big = true;
      return false;
    }
    body.append(chunk);
    return true;
  });
  if (res && res->success() && !too_big) {
    if (auto list = parse_release_reply(body); list && !list->empty()) {
      const JavaRelease& first = list->front();
      if (first.featureVersion == major && is_plain_name(first.filename)) return first;
    }
  }
  return cfg.pinned ? cfg.pinned(major) : pinned_java_release(major, cfg.endpoints);
}

struct UnpackJob {
  std::mutex m;
  std::condition_variable_any cv;
  bool done = false;
  std::expected<void, platform::UnpackError> result;
};

}  // namespace

JavaConfig JavaConfig::from_env() {
  JavaConfig c;
  c.endpoints = JavaEndpoints::from_env();
  c.old_root = runtime_root();
  return c;
}

std::expected<fs::path, JavaError> ensure_java_runtime(platform::EventSink& app, std::string_view game_version,
                                                         const fs::path& runtime_base, std::stop_token stop) {
  return ensure_java_runtime_with(JavaConfig::from_env(), app, game_version, runtime_base, std::move(stop));
}

namespace {

std::expected<fs::path, JavaError> provision_runtime(const JavaConfig& cfg, platform::EventSink& app,
                                                       std::string_view game_version, const fs::path& runtime_base,
                                                       std::stop_token stop) {
  const std::uint32_t n = java_major_for_game(game_version);
  const fs::path folder = runtime_folder(runtime_base, n);

  auto acquired = acquire_provision(folder, stop);
  if (!acquired) return aborted();
  // Another launcher process may be provisioning the same runtime: its lock file lies
  // beside the runtime folder, which a provisioning wipes.
  auto base = open_runtime_base(runtime_base, true);
  if (!base) return local(platform::naming_path(runtime_base, base.error()));
  auto locked = platform::FolderLock::acquire(*base, platform::own_name(fmt::format("jre-{}.lock", n)),
                                              [&] { return stop.stop_requested(); }, http::kAbortedText);
  if (!locked) {
    if (stop.stop_requested()) return aborted();
    // A lock file that cannot be made is the base's doing (not writable, read-only,
    // immutable): the base is named.
    return local(platform::naming_path(runtime_base, locked.error()));
  }
  // Shared with the unpacking job, which may outlive an abandoned call.
  auto lease = std::make_shared<std::pair<ProvisionLease, platform::FolderLock>>(std::move(*acquired),
                                                                                 std::move(*locked));

  migrate_runtime(runtime_base, n, cfg.old_root.empty() ? runtime_root() : cfg.old_root);
  // A runtime folder the rule refuses is neither used nor emptied nor fetched into: the
  // refusal is the answer.
  auto ready = ready_runtime(runtime_base, n);
  if (!ready) return local(ready.error());
  if (*ready) {
    core::console_line("java", "Found ready local JRE {}: {}", n, (*ready)->string());
    return **ready;
  }

  // A link at the folder's name goes, not what it points at; read-only folders an
  // earlier unpack left are made writable to be emptied.
  if (auto wiped = base->remove_tree(folder.filename()); !wiped && platform::is_refusal(wiped.error()))
    return local(wiped.error());
  auto owned = open_runtime_folder(folder, true);
  if (!owned) return local(platform::naming_path(folder, owned.error()));

  send_stage(app, fmt::format("Поиск Java {}...", n));
  const JavaRelease release = choose_release(cfg, n, stop);
  if (stop.stop_requested()) return aborted();
  core::console_line("java", "Fetching release: {}", debug_form(release));

  const fs::path archive = folder / release.filename;
  // Third-party proxies only for an archive whose digest is known.
  const std::vector<std::string> sources = release.digest ? github_download_urls(release.downloadUrl, cfg.endpoints)
                                                          : std::vector<std::string>{release.downloadUrl};
  auto client = http::Client::create(cfg.download_client);
  std::string last_error;
  bool fetched = false;
  for (const auto& source : sources) {
    const auto outcome = fetch_java_archive(*client, source, release, *owned, release.filename, n, app, stop);
    if (outcome.aborted) return aborted();
    // Another source would meet the same folder.
    if (outcome.refused || outcome.local) return local(*outcome.error);
    if (outcome.error) last_error = *outcome.error;
    if (outcome.ok) {
      fetched = true;
      break;
    }
  }
  if (!fetched) return network(fmt::format("Не удалось скачать Java {}: {}", n, last_error));

  send_stage(app, fmt::format("Распаковка Java {}...", n));
  core::console_line("java", "Extracting archive: {}", archive.string());
  auto job = std::make_shared<UnpackJob>();
  try {
    std::thread([job, lease, archive, folder, filename = release.filename, stop, limits = cfg.unpack] {
      auto r = platform::unpack_archive(archive, folder, [&stop] { return stop.stop_requested(); }, limits,
                                        runtime_refusal_place(folder.parent_path().parent_path()));
      // A failed or stopped unpack has taken back what it wrote; the archive goes too.
      if (!r) {
        if (auto own = open_runtime_folder(folder, false)) (void)own->remove(filename);
      }
      {
        std::lock_guard lk(job->m);
        job->result = std::move(r);
        job->done = true;
      }
      job->cv.notify_all();
    }).detach();
  } catch (...) {
    return local(std::string("background task failed"));
  }
  {
    std::unique_lock lk(job->m);
    if (!job->cv.wait(lk, stop, [&] { return job->done; })) return aborted();
    if (!job->result) {
      const auto& failed = job->result.error();
      if (failed.local) return local(failed.about.empty() ? failed.text : platform::naming_path(failed.about, failed.text));
      // The library's words for it ("Unrecognized archive format") tell the player nothing.
      if (failed.not_archive) return network(fmt::format(kNotARuntimeText, n));
      return network(failed.text);
    }
  }

  (void)owned->remove(release.filename);
  // The unpacked tree may hold a link at the marker's name: the marker replaces the
  // link, never writes through it.
  if (auto marked = owned->write_file(kRuntimeMarker, marker_text(std::chrono::system_clock::now())); !marked)
    core::console_error_line("java", "{}: {}", (folder / kRuntimeMarker).string(), marked.error());
  // What was unpacked is judged whole, as a ready runtime is, before Java is answered.
  const auto java = judged_runtime(runtime_base, n);
  if (!java) return local(java.error());
  // An archive with no runtime in it is a bad download, as a wrong digest is.
  if (!*java) return network(fmt::format("После распаковки Java {} исполняемый файл java.exe не найден", n));
  core::console_line("java", "Java {} successfully installed: {}", n, (*java)->string());
  return **java;
}

}  // namespace

std::expected<fs::path, JavaError> ensure_java_runtime_with(const JavaConfig& cfg, platform::EventSink& app,
                                                         std::string_view game_version, const fs::path& runtime_base,
                                                         std::stop_token stop) {
  auto r = provision_runtime(cfg, app, game_version, runtime_base, stop);
  // A stop answers as a stop, whichever step saw it first: the unpack's own "cancelled",
  // a download that failed as it was dropped, or a runtime found ready just then.
  if (stop.stop_requested()) return aborted();
  return r;
}

}  // namespace vella::game
