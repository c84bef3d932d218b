// Every reply record of the network's API and the release services, as the launcher
// reads it. The first byte picks the reader, the rest is the body; every reader also
// runs under the amplification oracle.
#include "fuzz_support.hpp"

#include "account/sign_in_reply.hpp"
#include "account/tg_handoff.hpp"
#include "catalog/live_state.hpp"
#include "catalog/packs.hpp"
#include "core/json.hpp"
#include "game/java/java_release.hpp"
#include "platform/http/api_reply.hpp"
#include "net/mirror_table.hpp"
#include "net/rest_client.hpp"
#include "upkeep/presence_config.hpp"
#include "upkeep/update_check.hpp"

namespace {

using namespace vella;

constexpr long kStatuses[] = {200, 201, 204, 304, 400, 401, 403, 404, 500, 503};

void reply(std::uint8_t which, std::uint8_t status_byte, std::string body) {
  http::Response response;
  response.status = kStatuses[status_byte % std::size(kStatuses)];
  fuzz::MemoryBound bound("reply reader", body.size(), fuzz::kMemoryMultiple);
  switch (which % 10) {
    case 0: {  // sign-in, code sign-in, session check
      if (auto r = account::decode_sign_in_reply(body)) (void)json::dump(account::encode_sign_in_reply(*r));
      net::RestClient rest;
      response.body = std::move(body);
      (void)account::evaluate_sign_in_reply(response, rest);
      break;
    }
    case 1:  // Telegram hand-off
      if (auto h = account::decode_tg_handoff(body)) (void)json::dump(account::encode_tg_handoff(*h));
      break;
    case 2:  // catalogue
      if (auto p = catalog::decode_packs_reply(body)) (void)json::dump(catalog::encode_pack_list(std::move(p->packs)));
      break;
    case 3:  // live state
      response.body = std::move(body);
      response.headers.emplace_back("ETag", "\"x\"");
      if (auto v = catalog::shape_state_reply(response)) (void)json::dump(*v);
      break;
    case 4:  // news, online, ban list, profile, rights: generic values handed to the page
      if (auto v = http::parse_reply_body(body)) (void)json::dump(*v);
      break;
    case 5:  // update release
      if (auto v = upkeep::parse_server_version(body)) {
        if (auto offer = upkeep::decide_update_offer(std::string(64, 'a'), *v))
          (void)upkeep::offer_to_json(*offer).dump();
      }
      break;
    case 6:  // presence configuration
      (void)upkeep::read_discord_cfg(body);
      break;
    case 7: {  // mirror list
      net::MirrorState table = net::build_mirror_state("http://127.0.0.1:9");
      if (auto v = json::parse(body, json::Duplicates::KeepLast)) net::apply_mirror_list(table, *v);
      break;
    }
    case 8:  // Java release service
      if (auto list = game::parse_release_reply(body))
        for (const auto& r : *list) (void)game::debug_form(r);
      break;
    default:  // any reply through the strict reader, duplicates refused
      (void)json::parse(body, json::Duplicates::Refuse);
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Bytes in(data, size);
  const std::uint8_t which = in.u8();
  const std::uint8_t status = in.u8();
  reply(which, status, in.rest());
  return 0;
}
