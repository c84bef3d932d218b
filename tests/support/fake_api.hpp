#pragma once
// A fake of the network's API: a real HTTP server on 127.0.0.1 (random port) with
// scripted replies per method and path, delays, hangs, truncated bodies and a log of
// every request. Start several to stand for fallback addresses or mirrors.
//
//   vella::test::FakeApi api;                       // listening when constructed
//   api.set_json("GET", "/api/client/catalog/online", 200, nlohmann::json::array());
//   api.set("POST", "/api/client/account/sign-in", {.status = 401, .body = R"({"error":"x"})"});
//   api.queue("GET", "/x", {.status = 503});        // one-shot, used before the standing reply
//   api.set_handler("GET", "/y", [](const RecordedRequest& r) { return Reply{...}; });
//   api.set_prefix_handler("GET", "/api/skins/", fn);   // any path under a prefix
//   api.url("/api/client/catalog/packs");           // "http://127.0.0.1:PORT/api/…"
//   api.requests_to("/api/client/account/sign-in"); // what the launcher sent
//   api.set("GET", "/slow", {.gate = gate});        // held until the test opens the gate
//
// An unscripted route answers 404 with {"status":"error","error":"not found"}.

#include "support/gate.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vella::test {

struct Reply {
  int status = 200;
  std::string body{};
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers{};
  // Wait this long before answering (cut short when the server stops).
  std::chrono::milliseconds delay{0};
  // Never answer; the connection is held until the server stops.
  bool hang = false;
  // Announce the whole body's length but send only this many bytes, then close.
  std::optional<std::size_t> truncate_at{};
  // Send the headers at once and the body slowly: `drip_bytes` after each `drip_interval`.
  std::size_t drip_bytes = 0;
  std::chrono::milliseconds drip_interval{0};
  // A generated body in place of `body`: `body` as its start, then "x" up to this many
  // bytes (kEndless: until the client goes away). Chunked, without a length, unless
  // `flood_length` announces it.
  std::optional<std::uint64_t> flood{};
  bool flood_length = false;
  // What the flood repeats after `body` ("0," makes a list of tiny values); "x" when empty.
  std::string flood_fill{};
  static constexpr std::uint64_t kEndless = ~std::uint64_t{0};
  // Held until the gate opens: `gate` holds the whole reply; `body_gate` lets the headers
  // and the first `body_gate_after` bytes of `body` go, then holds the rest.
  std::shared_ptr<Gate> gate{};
  std::shared_ptr<Gate> body_gate{};
  std::size_t body_gate_after = 0;

  static Reply json(int status, const nlohmann::json& body);
  // 200 with a generated octet-stream body of `bytes` (kEndless: until the client goes
  // away), its length announced or not.
  static Reply flooding(std::uint64_t bytes, bool announced);
};

struct RecordedRequest {
  std::string method;
  std::string path;
  // The request line's target as sent, path and query undecoded.
  std::string target;
  // Raw query text after "?", empty when none; and the decoded pairs.
  std::string query;
  std::multimap<std::string, std::string> params;
  // Header names in lower case.
  std::multimap<std::string, std::string> headers;
  std::string body;
  // The parts of a multipart/form-data body (its `body` is then empty).
  struct FormPart {
    std::string name;
    std::string filename;
    std::string content_type;
    std::string content;
  };
  std::vector<FormPart> parts;
  // The client's port: requests on one reused connection share it.
  int remote_port = 0;

  std::optional<std::string> header(std::string_view lower_name) const;
  std::optional<std::string> param(std::string_view name) const;
  bool has_header(std::string_view lower_name) const { return header(lower_name).has_value(); }
};

using Handler = std::function<Reply(const RecordedRequest&)>;

class FakeApi {
 public:
  FakeApi();
  // Listens on `port` when it is free, else on a free port as the default does: a demo
  // keeps its addresses from one run to the next.
  explicit FakeApi(int port);
  // Listens on another loopback address ("127.0.0.2"): a host of its own, not only a port.
  explicit FakeApi(const std::string& host, int port = 0);
  ~FakeApi();
  FakeApi(const FakeApi&) = delete;
  FakeApi& operator=(const FakeApi&) = delete;

  int port() const;
  // "http://127.0.0.1:PORT" (the address it listens on)
  std::string base_url() const;
  std::string url(std::string_view path) const { return base_url() + std::string(path); }

  // Standing reply for method + exact path (the query is not part of the path).
  void set(std::string_view method, std::string_view path, Reply reply);
  void set_json(std::string_view method, std::string_view path, int status, const nlohmann::json& body);
  void set_handler(std::string_view method, std::string_view path, Handler handler);
  // Handler for every path that starts with `prefix` (exact routes win).
  void set_prefix_handler(std::string_view method, std::string_view prefix, Handler handler);
  // One-shot replies, used in order before the standing reply of that route.
  void queue(std::string_view method, std::string_view path, Reply reply);
  void clear_routes();
  // Every reply, of any route, waits at least this long: a server far away.
  void set_reply_delay(std::chrono::milliseconds delay);

  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests_to(std::string_view path) const;
  std::size_t count(std::string_view path) const;
  void clear_log();

  // Requests being handled right now (from arrival until the reply is ready to go out,
  // delays and hangs included), and the most there ever were at once.
  std::size_t in_flight() const;
  std::size_t max_in_flight() const;

  // Stops listening and releases hanging and delayed replies; the destructor calls it.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vella::test
