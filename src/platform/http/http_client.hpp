#pragma once
// The launcher's one HTTP client over libcurl. Built once, shared through a
// shared_ptr by every user (API requests, mirror probes, downloads); each request
// runs on the calling thread and blocks it. Idle connections are pooled and reused
// across threads.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vella::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct ClientSettings {
  std::chrono::milliseconds connect_timeout{8000};
  std::chrono::seconds keepalive_idle{30};
  // See `Redirects`; a refused redirect fails the request as a Send error and writes one
  // console line.
  long max_redirects = 10;
  // The speed floor: a transfer whose last `low_speed_time` brought fewer than
  // `low_speed_limit` bytes a second fails (as timed out), however those bytes were
  // spread. A real connection, however slow, passes it; a trickle or a source that
  // sends a burst now and then to keep a download open does not. It runs from the
  // start for a request without a whole-exchange limit (so a server that never answers
  // is left), and from the first byte of the reply's head for one with such a limit
  // (so a server may think before answering within it).
  long low_speed_limit = 1024;
  std::chrono::milliseconds low_speed_time{30000};
};

// Where a request may follow a redirect. The client follows them itself, one hop at a
// time, each decided from libcurl's own reading of the reply (its status and the next
// address) and sent with a header list of its own: Authorization and Cookie go only
// while every hop so far has stayed on the request's origin. A host name that is not
// plain ASCII counts as no origin at all. Only http and https, never from https to
// http, whatever the rule; a request that sends a body (any method but GET, HEAD and
// DELETE, or a body given) follows no redirect but a 303: any other is its answer, so the
// body is never re-sent elsewhere nor dropped on the way. A 303 is followed as a GET
// without a body (a HEAD stays a HEAD), whatever the method was; after a body, only on
// the request's origin, so that its answer comes from where the body went.
enum class Redirects {
  // A request with an Authorization or Cookie header or a secret address stays on its
  // origin (scheme, host, port); another may go anywhere.
  ByContent,
  // Stays on its origin whatever it carries.
  OwnOrigin,
  // A file from storage that may live elsewhere: goes to another origin unless the
  // address carries a secret; Authorization and Cookie are never sent to another origin,
  // and a chain that has left the first origin may not come back to it with them.
  Storage,
};

// Where a redirect leads, as the client read libcurl's resolution of its Location, for a
// rule of the caller's own.
struct RedirectTarget {
  std::string scheme;  // lower case
  std::string host;    // lower case, as the address parser gives it (IPv6 in brackets)
  long followed = 0;   // redirects followed before this one
};

// A caller's own rule, asked before the client's for every redirect: false makes the
// redirect the final response (its status and headers, no body) rather than a failure.
using RedirectRule = std::function<bool(const RedirectTarget& target)>;

// The most a reply body held in memory by send() may take. Callers whose replies are
// known to be small set a lower `Request::max_body`.
inline constexpr std::uint64_t kDefaultMaxBody = 64ull * 1024 * 1024;
// The most the response headers of one transfer (redirects included) may take.
inline constexpr std::uint64_t kMaxHeaderBytes = 1024 * 1024;
// The most of a redirect's own body that is read past before the next hop; a longer
// one fails the request.
inline constexpr std::uint64_t kMaxRedirectBody = 1024 * 1024;

struct Request {
  std::string method = "GET";
  std::string url{};
  Headers headers{};
  std::optional<std::string> body{};
  // Whole-request limit; none by default.
  std::optional<std::chrono::milliseconds> timeout{};
  // Polled at least every 100 ms while the request runs; true aborts it.
  std::function<bool()> abort{};
  std::stop_token stop{};
  // Ends the transfer once the final response's headers are in (status checks that
  // need no body); the response then has an empty body.
  bool headers_only = false;
  // False: a final response outside 2xx ends once its headers are in, with an empty
  // body, so its status is judged whatever its body would have been (cut, too long).
  bool error_body = true;
  // Called once the final response's headers are in, before any of its body; false
  // ends the transfer there (reported as Aborted).
  std::function<bool(long status, const Headers& headers)> on_final_headers{};
  // Ceiling of the body send() holds in memory: a longer body (announced or received)
  // ends the transfer as a Body error. stream() hands bytes to its sink and ignores it.
  std::uint64_t max_body = kDefaultMaxBody;
  // The address itself carries a secret (a token in the query): redirects stay on its
  // origin, as they do for a request with a body or a credential header.
  bool secret_in_url = false;
  // Ceiling of a body stream() hands to its sink: an announced length over it ends the
  // transfer before any of the body, more bytes end it there; both as a Body error.
  std::optional<std::uint64_t> max_streamed{};
  Redirects redirects = Redirects::ByContent;
  RedirectRule redirect_rule{};
};

struct Response {
  long status = 0;
  // Headers of the final response (after redirects), names as sent.
  Headers headers;
  std::string body;
  std::string effective_url;

  bool success() const { return status >= 200 && status <= 299; }
  // Case-insensitive lookup of the first header with this name.
  std::optional<std::string> header(std::string_view name) const;
  std::optional<std::string> etag() const { return header("ETag"); }
};

enum class ErrorKind {
  InvalidRequest,  // refused before anything was sent (bad header value, bad method)
  Send,            // no response: address, connect, TLS, timeout before the headers
  Body,            // the response began but its body could not be read to the end
  Aborted,         // the abort predicate or stop token asked to stop
};

struct Error {
  ErrorKind kind;
  // "error sending request for url (…)", "error decoding response body", …
  std::string text;
  bool timed_out = false;
};

// The length a response announces in its Content-Length header, when that is a valid
// decimal number.
std::optional<std::uint64_t> content_length(const Headers& headers);

// Whether a redirect from `from` to `location` (as a Location header gives it, maybe
// relative) may be followed: never from https to http, and with `same_origin_only`
// only to the same scheme, host and port. An address that cannot be read may not.
bool redirect_allowed(std::string_view from, std::string_view location, bool same_origin_only);

// An address as a log may show it: no user, password, query or fragment.
std::string address_for_log(std::string_view url);

// Texts the page recognises.
std::string send_error_text(std::string_view url);
// A proxy answered 407: it wants a user and password the environment did not give it.
std::string proxy_auth_text(std::string_view url);
inline constexpr std::string_view kDecodeErrorText = "error decoding response body";
inline constexpr std::string_view kAbortedText = "request aborted";

// Receives body bytes as they arrive; false stops the transfer (reported as Aborted).
using BodySink = std::function<bool(std::string_view chunk)>;
// Makes the sink of the final response's body from its head, once that is in and the body
// is to be read: what the sink writes into is made here with it. An empty sink ends the
// transfer there (reported as Aborted).
using OpenBody = std::function<BodySink(long status, const Headers& headers)>;
// Bytes received so far and the announced total (0 when unknown).
using Progress = std::function<void(std::uint64_t received, std::uint64_t total)>;

class Client {
 public:
  static std::shared_ptr<Client> create(ClientSettings settings = {});
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  const ClientSettings& settings() const { return settings_; }

  // Sends the request and reads the whole body into Response::body.
  std::expected<Response, Error> send(const Request& req);

  // Sends the request and streams the body of the final response to `sink`;
  // Response::body stays empty. No byte reaches the sink, nor `progress`, before the
  // final response's head is in and `on_final_headers` has run: body bytes where no
  // final head stands (a 101 nobody asked for) fail the request as a Send error.
  std::expected<Response, Error> stream(const Request& req, const BodySink& sink,
                                        const Progress& progress = {});

  // stream(), its sink made by `open` from the final head.
  std::expected<Response, Error> receive(const Request& req, const OpenBody& open,
                                         const Progress& progress = {});

 private:
  explicit Client(ClientSettings settings);
  // The body goes to `sink`, to the sink `open` makes, or (neither) to Response::body.
  std::expected<Response, Error> transfer(const Request& req, const BodySink* sink, const OpenBody* open,
                                          const Progress& progress);
  struct Pool;
  ClientSettings settings_;
  std::unique_ptr<Pool> pool_;
};

using ClientPtr = std::shared_ptr<Client>;

// One short exchange on a client of its own (nothing pooled with the shared one), with
// `limit` for the connection and for the whole request.
std::expected<Response, Error> send_alone(Request req, std::chrono::milliseconds limit);

}  // namespace vella::http
