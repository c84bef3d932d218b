#include "upkeep/presence_update.hpp"

#include "core/text.hpp"
#include "platform/http/http_client.hpp"
#include "upkeep/presence_buttons.hpp"
#include "upkeep/presence_right.hpp"
#include "upkeep/presence_worker.hpp"

namespace vella::upkeep {
namespace {

constexpr auto kFreshFor = std::chrono::seconds{300};
constexpr std::size_t kMaxTextChars = 128;
// The configuration is a few kilobytes; a larger body is not one.
constexpr std::size_t kMaxBodyBytes = 256 * 1024;

std::int64_t system_unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::optional<DiscordCfg> fetch_config(const std::string& api_base, std::chrono::milliseconds limit) {
  http::Request req;
  req.url = api_base + "/api/client/app/presence";
  req.max_body = kMaxBodyBytes;
  auto resp = http::send_alone(std::move(req), limit);
  if (!resp || !resp->success()) return std::nullopt;
  auto cfg = read_discord_cfg(resp->body);
  if (!cfg) return std::nullopt;
  return std::move(*cfg);
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  std::size_t pos = 0;
  while ((pos = text.find(from, pos)) != std::string::npos) {
    text.replace(pos, from.size(), to);
    pos += to.size();
  }
  return text;
}

}  // namespace

PresenceService::PresenceService() : PresenceService(Options{}) {}

PresenceService::PresenceService(Options options) : options_(std::move(options)) {
  if (!options_.unix_now) options_.unix_now = system_unix_now;
  if (!options_.send) options_.send = send_presence;
}

DiscordCfg PresenceService::config(const std::string& api_base) {
  std::lock_guard held(cfg_lock_);
  if (cfg_ && std::chrono::duration_cast<std::chrono::seconds>(options_.now() - cfg_->second) < kFreshFor)
    return cfg_->first;
  DiscordCfg in_use;
  if (auto fetched = fetch_config(api_base, options_.request_limit))
    in_use = std::move(*fetched);
  else
    in_use = cfg_ ? cfg_->first : default_discord_cfg();
  // A fallback is kept as long as a fresh answer, so an unreachable server is asked
  // once per 300 s, not at every change of screen.
  cfg_.emplace(in_use, options_.now());
  return in_use;
}

std::int64_t PresenceService::begin_game() noexcept {
  std::lock_guard lk(start_m_);
  if (!game_start_) game_start_ = options_.unix_now();
  return *game_start_;
}

void PresenceService::end_game() noexcept {
  std::lock_guard lk(start_m_);
  game_start_.reset();
}

std::optional<std::int64_t> PresenceService::game_start() const {
  std::lock_guard lk(start_m_);
  return game_start_;
}

void PresenceService::clear_and_end_game() {
  options_.send(PresenceClear{});
  end_game();
}

void PresenceService::update(const PresencePlace& place, const std::string& api_base, const std::string& hwid,
                             bool discord_rpc, PresenceRightCache& rights) {
  // Switching the status off takes the right as well; without it the switch is ignored.
  if (!discord_rpc && rights.check(api_base, hwid, /*force=*/false)) return clear_and_end_game();

  const DiscordCfg cfg = config(api_base);
  if (!cfg.enabled) {
    // The game's start time stays: a game still running keeps its clock.
    options_.send(PresenceClear{});
    return;
  }
  std::optional<std::int64_t> start;
  if (place.scope == "game")
    start = begin_game();
  else
    end_game();
  options_.send(build_presence_request(cfg, place, start));
}

PresenceRequest build_presence_request(const DiscordCfg& cfg, const PresencePlace& place,
                                       std::optional<std::int64_t> start) {
  const std::string username = place.username.value_or("");
  const std::string pack_id = place.pack_id.value_or("");
  const std::string mode = place.pack_title.value_or(pack_id);

  const ScopeText& texts = place.scope == "game"    ? cfg.scopes.game
                           : place.scope == "login" ? cfg.scopes.login
                                                    : cfg.scopes.menu;
  // The user name first, so a "%mode%" inside it is filled in as well.
  auto fill = [&](const std::string& t) {
    return core::first_code_points(replace_all(replace_all(t, "%username%", username), "%mode%", mode),
                                   kMaxTextChars);
  };

  PresenceRequest r;
  r.start = start;
  const std::string app_id = core::trim_ws(cfg.app_id);
  r.app_id = app_id.empty() ? std::string(kBuiltInDiscordAppId) : app_id;
  r.details = fill(texts.details);
  r.state = fill(texts.state);
  r.large_image = cfg.large_image;
  r.large_text = core::first_code_points(cfg.large_text, kMaxTextChars);
  r.small_image = cfg.small_image;
  r.small_text = core::first_code_points(cfg.small_text, kMaxTextChars);
  for (auto& b : filter_presence_list(cfg.buttons, place.scope, pack_id, mode))
    r.buttons.push_back({std::move(b.label), std::move(b.url)});
  return r;
}

PresenceService& presence_service() {
  static PresenceService service;
  return service;
}

}  // namespace vella::upkeep
