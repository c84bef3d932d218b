#include "upkeep/presence_right.hpp"

#include "core/json.hpp"
#include "net/url_text.hpp"
#include "platform/http/http_client.hpp"


#include <mutex>

namespace vella::upkeep {
namespace {

constexpr auto kFreshFor = std::chrono::seconds{300};

// The answer of one request; nothing when the check failed.
std::optional<bool> ask(const std::string& api_base, const std::string& hwid, std::chrono::milliseconds limit) {
  http::Request req;
  req.url = api_base + "/api/client/account/rights?hwid=" + net::form_encode(hwid);
  // One flag in a small object.
  req.max_body = 64 * 1024;
  auto resp = http::send_alone(std::move(req), limit);
  if (!resp || !resp->success()) return std::nullopt;
  auto body = json::parse(resp->body, json::Duplicates::KeepLast);
  if (!body) return std::nullopt;
  if (!body->is_object()) return false;
  auto it = body->find("rpc_toggle");
  return it != body->end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

PresenceRightCache::PresenceRightCache(core::NowFn now, std::chrono::milliseconds request_limit)
    : now_(std::move(now)), request_limit_(request_limit) {}

bool PresenceRightCache::check(const std::string& api_base, const std::string& hwid, bool force) {
  std::lock_guard held(lock_);
  if (!force && answered_at_ &&
      std::chrono::duration_cast<std::chrono::seconds>(now_() - *answered_at_) < kFreshFor)
    return has_right_;
  if (auto answer = ask(api_base, hwid, request_limit_)) {
    answered_at_ = now_();
    has_right_ = *answer;
    return *answer;
  }
  return answered_at_ ? has_right_ : false;
}

PresenceRightCache& presence_right_cache() {
  static PresenceRightCache cache;
  return cache;
}

bool check_presence_right(const std::string& api_base, const std::string& hwid, bool force) {
  return presence_right_cache().check(api_base, hwid, force);
}

}  // namespace vella::upkeep
