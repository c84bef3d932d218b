#include "upkeep/presence_update.hpp"

#include "core/text.hpp"
#include "platform/http/http_client.hpp"
#include "upkeep/presence_buttons.hpp"
#include "upkeep/presence_right.hpp"
#include "upkeep/presence_worker.hpp"

#include <algorithm>
#include <deque>
#include <optional>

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

// Reads a text once, left to right, with every `from` replaced by `to` as a
// find-and-replace loop over the whole text would do it, one byte at a time: the caller
// takes only what it needs, so neither the text nor a long `to` is ever copied whole.
template <class Source>
class Replacing {
 public:
  Replacing(Source source, std::string_view from, std::string_view to)
      : source_(std::move(source)), from_(from), to_(to) {}

  std::optional<char> operator()() {
    for (;;) {
      if (emitting_ < to_.size()) return to_[emitting_++];
      while (ahead_.size() < from_.size()) {
        const auto c = source_();
        if (!c) break;
        ahead_.push_back(*c);
      }
      if (ahead_.empty()) return std::nullopt;
      if (ahead_.size() == from_.size() && std::equal(ahead_.begin(), ahead_.end(), from_.begin())) {
        ahead_.clear();
        emitting_ = 0;
        continue;  // an empty `to` emits nothing and reads on
      }
      const char c = ahead_.front();
      ahead_.pop_front();
      return c;
    }
  }

 private:
  Source source_;
  std::string_view from_;
  std::string_view to_;
  std::deque<char> ahead_;
  std::size_t emitting_ = std::string_view::npos;
};

// The user name first, so a "%mode%" inside it is filled in as well; then cut to
// kMaxTextChars characters. The work stops once the result is complete, so it is
// bounded by the result, not by the configuration or the values.
std::string fill_text(std::string_view text, std::string_view username, std::string_view mode) {
  std::size_t at = 0;
  auto template_bytes = [text, at]() mutable -> std::optional<char> {
    if (at == text.size()) return std::nullopt;
    return text[at++];
  };
  Replacing<decltype(template_bytes)> named(template_bytes, "%username%", username);
  Replacing<decltype(named)> filled(std::move(named), "%mode%", mode);
  std::string out;
  std::size_t chars = 0;
  while (const auto c = filled()) {
    // One character past the limit shows where the cut goes.
    if ((static_cast<unsigned char>(*c) & 0xC0) != 0x80 && ++chars > kMaxTextChars) break;
    out.push_back(*c);
  }
  return out;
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
  auto fill = [&](const std::string& t) { return fill_text(t, username, mode); };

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
