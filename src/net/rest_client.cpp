/*
 * Builds the API client record from a base address and comma-separated fallbacks, moves the base
 * to the first candidate that answers, and fetches the packs catalogue from whatever the base is.
 * The check reads and writes the core's `rest` record and `last_api_check`, so the caller holds
 * the core's lock throughout. Its probe threads share only a `ProbeBoard` held by `shared_ptr`, so
 * they may finish after the check has returned.
 */
#include "net/rest_client.hpp"

#include "core/app_core.hpp"
#include "core/console.hpp"
#include "core/data_folder.hpp"
#include "core/text.hpp"
#include "platform/http/api_reply.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace vella::net {
namespace {


}  // namespace


std::string bearer(std::string_view token) { return "Bearer " + std::string(token); }

RestClient build_rest_client(std::string_view base, std::optional<std::string_view> fallbacks,
                             http::ClientPtr client) {
  RestClient rest;
  // The base is always `candidates[0]` and is kept even without a web scheme; only the fallbacks
  // are filtered.
  rest.base = std::string(core::without_trailing_slashes(base));
  rest.candidates.push_back(rest.base);
  for (const auto piece : core::split_commas(fallbacks ? *fallbacks : kBuiltinFallbackBase)) {
    std::string addr(core::without_trailing_slashes(core::trim_ws(piece)));
    if (core::has_web_scheme(addr) && std::ranges::find(rest.candidates, addr) == rest.candidates.end())
      rest.candidates.push_back(std::move(addr));
  }
  rest.client = std::move(client);
  return rest;
}

RestClient build_rest_client(std::string_view base) {
  const auto env = core::env_text("VELLA_API_FALLBACKS");
  return build_rest_client(base, env ? std::optional<std::string_view>(*env) : std::nullopt, http::Client::create());
}

bool probe_api_base(const std::string& url, const http::ClientPtr& client, std::chrono::milliseconds timeout,
                    const std::function<bool()>& abort) {
  http::Request req;
  req.url = url;
  req.timeout = timeout;
  req.abort = abort;
  // Only the status counts: the body is not waited for.
  req.headers_only = true;
  // Judged by the rule its credentialed calls meet: a base that sends them elsewhere
  // is no base for them.
  req.redirects = http::Redirects::OwnOrigin;
  auto resp = client->send(req);
  return resp && resp->success();
}

namespace {

// Results of one check's probes, filled by the probe threads in any order.
struct ProbeBoard {
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::optional<bool>> alive;
};

}  // namespace

void recheck_api_base(core::AppCore& core, bool force, const RecheckSettings& settings,
                      const std::function<bool()>& abort) {
  const core::MonoTime now = core.now();
  // `duration_cast` truncates, so 19.9 s counts as 19 and, with the default 20, the check is
  // skipped.
  if (!force && core.last_api_check &&
      std::chrono::duration_cast<std::chrono::seconds>(now - *core.last_api_check) < settings.min_interval)
    return;
  // With only the base there is nothing to switch to; the time is still recorded, so the next
  // unforced call waits.
  if (core.rest.candidates.size() < 2) {
    core.last_api_check = now;
    return;
  }

  // Every probe starts before the first is awaited; the ones behind the deciding
  // candidate finish on their own and their answers are dropped.
  const std::vector<std::string> candidates = core.rest.candidates;
  // Shared ownership keeps the board alive for detached threads that finish after this function
  // returns.
  auto board = std::make_shared<ProbeBoard>();
  board->alive.resize(candidates.size());
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    std::thread([board, i, url = candidates[i] + "/api/client/catalog/online", client = core.rest.client,
                 timeout = settings.probe_timeout] {
      bool alive = false;
      try {
        alive = probe_api_base(url, client, timeout);
      } catch (...) {
        alive = false;
      }
      std::lock_guard lk(board->m);
      board->alive[i] = alive;
      board->cv.notify_all();
    }).detach();
  }

  std::optional<std::string> decided;
  // Answers are read in list order, not arrival order. With A, B, C: if A fails after its timeout
  // and B is alive, B wins even when C answered first.
  for (std::size_t i = 0; i < candidates.size() && !decided; ++i) {
    std::unique_lock lk(board->m);
    while (!board->alive[i].has_value()) {
      // The timed wait lets `abort` be polled every 100 ms even while no probe finishes.
      board->cv.wait_for(lk, std::chrono::milliseconds(100));
      if (abort && abort()) return;  // dropped: nothing written
    }
    if (*board->alive[i]) decided = candidates[i];
  }
  if (abort && abort()) return;

  // When no candidate is alive, the base stays as it was but the check time is still written.
  if (decided && *decided != core.rest.base) {
    core::console_line("api", "switching API address: {} -> {}", core.rest.base, *decided);
    core.rest.base = *decided;
  }
  // Taken after the probes, so the interval counts from the end of the check.
  core.last_api_check = core.now();
}

std::expected<catalog::PacksReply, std::string> fetch_packs(const RestClient& rest,
                                                            const std::optional<std::string>& token,
                                                            const std::function<bool()>& abort) {
  http::Request req;
  req.url = rest.url("/api/client/catalog/packs");
  // An empty token sends no header at all.
  if (token && !token->empty()) req.headers.emplace_back("Authorization", bearer(*token));
  req.abort = abort;
  auto resp = http::send_capped(rest.client, req);
  if (!resp) return std::unexpected(resp.error().text);
  auto reply = catalog::decode_packs_reply(resp->body);
  // Any decode failure is reported with one fixed text; an error status shows up only as an
  // undecodable body.
  if (!reply) return std::unexpected(std::string(http::kDecodeErrorText));
  return reply;
}

}  // namespace vella::net
