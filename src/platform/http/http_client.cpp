#include "platform/http/http_client.hpp"

#include "core/console.hpp"
#include "core/text.hpp"
#include "platform/http/speed_floor.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <mutex>

namespace vella::http {

std::string send_error_text(std::string_view url) {
  return fmt::format("error sending request for url ({})", url);
}

std::string proxy_auth_text(std::string_view url) {
  return fmt::format("proxy authentication required for url ({})", address_for_log(url));
}

std::optional<std::string> Response::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (core::ascii_iequals(k, name)) return v;
  return std::nullopt;
}

// Idle multi handles, each keeping the connections of its last transfers. A request
// takes one for its whole run, so connections are reused across requests and threads
// while no connection is ever touched by two threads at once. DNS answers and TLS
// sessions are shared by all of them.
struct Client::Pool {
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
  std::mutex idle_mutex;
  std::vector<CURLM*> idle;
  static constexpr std::size_t kMaxIdle = 16;

  Pool() {
    share = curl_share_init();
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Pool::lock_cb);
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Pool::unlock_cb);
    curl_share_setopt(share, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  ~Pool() {
    for (CURLM* m : idle) curl_multi_cleanup(m);
    curl_share_cleanup(share);
  }
  static void lock_cb(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Pool*>(user)->locks[static_cast<std::size_t>(data)].lock();
  }
  static void unlock_cb(CURL*, curl_lock_data data, void* user) {
    static_cast<Pool*>(user)->locks[static_cast<std::size_t>(data)].unlock();
  }
  CURLM* take() {
    {
      std::lock_guard lk(idle_mutex);
      if (!idle.empty()) {
        CURLM* m = idle.back();
        idle.pop_back();
        return m;
      }
    }
    return curl_multi_init();
  }
  void give(CURLM* m) {
    {
      std::lock_guard lk(idle_mutex);
      if (idle.size() < kMaxIdle) {
        idle.push_back(m);
        return;
      }
    }
    curl_multi_cleanup(m);
  }
};

namespace {

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool valid_header_name(std::string_view n) {
  if (n.empty()) return false;
  for (unsigned char c : n) {
    const bool tchar = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
    if (!tchar) return false;
  }
  return true;
}

bool valid_header_value(std::string_view v) {
  for (unsigned char c : v)
    if (c == '\r' || c == '\n' || c == '\0') return false;
  return true;
}

struct Origin {
  std::string scheme;
  std::string host;
  std::string port;
};

struct UrlFree {
  void operator()(CURLU* u) const noexcept { curl_url_cleanup(u); }
};
using Url = std::unique_ptr<CURLU, UrlFree>;

struct ListFree {
  void operator()(curl_slist* l) const noexcept { curl_slist_free_all(l); }
};
using HeaderList = std::unique_ptr<curl_slist, ListFree>;

// How libcurl reads a request's own address, and the Location of a redirect it follows.
// Each hop's address is read once, this way, and the very handle that was judged is the
// one libcurl is given (CURLOPT_CURLU).
constexpr unsigned kReadsAddress = CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME;
constexpr unsigned kReadsLocation = CURLU_URLENCODE | CURLU_ALLOW_SPACE;

Url parse_address(std::string_view url) {
  Url u(curl_url());
  const std::string text(url);
  if (!u || curl_url_set(u.get(), CURLUPART_URL, text.c_str(), kReadsAddress) != CURLUE_OK) return {};
  return u;
}

// `location` read against the address `from` answered for.
Url resolve_against(CURLU* from, const char* location) {
  Url u(curl_url_dup(from));
  if (!u || curl_url_set(u.get(), CURLUPART_URL, location, kReadsLocation) != CURLUE_OK) return {};
  return u;
}

// Points the handle at the address `url` holds. libcurl connects to and asks for what
// the handle gives; the text, which a reused handle may otherwise keep from an earlier
// transfer, is the address it reports as effective.
bool point_at(CURL* easy, CURLU* url) {
  char* text = nullptr;
  if (curl_url_get(url, CURLUPART_URL, &text, 0) != CURLUE_OK || text == nullptr) return false;
  const bool ok = curl_easy_setopt(easy, CURLOPT_URL, text) == CURLE_OK &&
                  curl_easy_setopt(easy, CURLOPT_CURLU, url) == CURLE_OK;
  curl_free(text);
  return ok;
}

std::optional<Origin> origin_of(CURLU* url) {
  char* scheme = nullptr;
  char* host = nullptr;
  char* port = nullptr;
  std::optional<Origin> out;
  if (curl_url_get(url, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
      curl_url_get(url, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
      curl_url_get(url, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK)
    out = Origin{core::ascii_lower(scheme), core::ascii_lower(host), port};
  curl_free(scheme);
  curl_free(host);
  curl_free(port);
  return out;
}

std::string origin_text(const Origin& o) { return fmt::format("{}://{}:{}", o.scheme, o.host, o.port); }

// libcurl turns a host name that is not plain ASCII into another name (IDN) when it
// connects, by the locale of the moment: such a name is never taken for any origin.
bool plain_ascii(std::string_view host) {
  return std::ranges::all_of(host, [](unsigned char c) { return c < 0x80; });
}

bool same_origin(const Origin& a, const Origin& b) {
  return a.scheme == b.scheme && a.host == b.host && a.port == b.port && plain_ascii(a.host);
}

// The first origin, a host's trailing dot aside (libcurl may read "host." as "host"):
// what a chain that has left it may not come back to with credentials.
bool may_be_origin(const Origin& a, const Origin& first) {
  const auto bare = [](std::string_view h) { return h.ends_with('.') ? h.substr(0, h.size() - 1) : h; };
  return a.scheme == first.scheme && a.port == first.port && bare(a.host) == bare(first.host);
}

bool allowed_between(const Origin& here, const Origin& there, bool same_origin_only) {
  const bool web = there.scheme == "http" || there.scheme == "https";
  const bool downgrade = here.scheme == "https" && there.scheme != "https";
  return web && !downgrade && (!same_origin_only || same_origin(here, there));
}

bool is_credential(std::string_view header) {
  return core::ascii_iequals(header, "authorization") || core::ascii_iequals(header, "cookie");
}

// One hop's header list: the caller's headers, Authorization and Cookie only when
// `credentials`, Content-Type only `with_body`.
std::optional<HeaderList> header_list(const Headers& headers, bool credentials, bool with_body = true) {
  HeaderList list;
  bool has_content_type = false;
  const auto add = [&](const std::string& line) {
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (grown == nullptr) return false;
    (void)list.release();
    list.reset(grown);
    return true;
  };
  for (const auto& [k, v] : headers) {
    if (!credentials && is_credential(k)) continue;
    if (core::ascii_iequals(k, "content-type")) {
      if (!with_body) continue;
      has_content_type = true;
    }
    // "Name;" is how libcurl sends a header with an empty value.
    if (!add(v.empty() ? k + ";" : k + ": " + v)) return std::nullopt;
  }
  if (!add("Expect:")) return std::nullopt;
  if (!has_content_type && !add("Content-Type:")) return std::nullopt;
  return list;
}

struct Transfer {
  const BodySink* sink = nullptr;
  // receive(): makes the sink from the final head.
  const OpenBody* open = nullptr;
  BodySink opened;
  const Progress* progress = nullptr;
  std::string body;
  Headers headers;
  // The handle, for libcurl's reading of the reply in progress.
  CURL* easy = nullptr;
  // A request that sends a body follows a 303 only.
  bool sends_body = false;
  // Where the hop's reply stands. The next header line opens a reply (libcurl's status
  // line); once a head that is not interim has ended, the lines left are trailers.
  bool at_status_line = true;
  bool head_done = false;
  // The head has a Location line, where libcurl looks for one.
  bool location_seen = false;
  // A redirect to follow: its body is read past (libcurl gives the next address once
  // the reply is whole), never handed on.
  bool redirect_pending = false;
  std::uint64_t dropped = 0;
  bool redirect_refused = false;
  // The origin a refused redirect led to, for the log.
  std::string refused_origin;
  // The final response's headers have all arrived: failures from here on are body failures.
  bool final_headers = false;
  long final_status = 0;
  // Body bytes came where no final head stood (libcurl ended a head the client took for
  // an interim one): the request fails, nothing handed on.
  bool body_without_head = false;
  bool sink_stopped = false;
  bool headers_only = false;
  bool error_body = true;
  bool is_head = false;
  bool stopped_after_headers = false;
  const std::function<bool(long, const Headers&)>* on_final_headers = nullptr;
  // Ceiling of the body (`body`, or what went to the sink when one is set), and what broke it.
  std::uint64_t max_body = kDefaultMaxBody;
  std::uint64_t streamed = 0;
  bool too_large = false;
  std::uint64_t header_bytes = 0;
  bool headers_too_large = false;
  // A proxy asked for a password (407, to the request or to its CONNECT).
  bool proxy_auth = false;
  // A callback of ours failed (an exception caught before it reached libcurl).
  bool callback_failed = false;
  SpeedFloor floor{0, std::chrono::milliseconds{0}};
  // The request has a whole-exchange limit: the floor waits for a reply's head.
  bool floor_waits_for_head = false;
  bool too_slow = false;

  // The next hop's reply is read afresh, and its wait judged afresh: as from the start,
  // or from its own head.
  void begin_hop(SpeedFloor::Clock::time_point now) {
    headers.clear();
    at_status_line = true;
    head_done = false;
    location_seen = false;
    redirect_pending = false;
    dropped = 0;
    if (floor_waits_for_head)
      floor.stop();
    else
      floor.start(now);
  }
};

// The final response's head is in: the caller's hooks see it once, before any of its body
// (none follows a redirect taken as the answer once its body was read past). False ends
// the transfer here.
bool take_final_head(Transfer* t, long status, bool body_follows = true) {
  t->final_headers = true;
  t->final_status = status;
  // No reply of the request's own: nothing is handed on, whatever the caller reads.
  if (status == 407) {
    t->proxy_auth = true;
    return false;
  }
  if (t->on_final_headers && *t->on_final_headers) {
    bool go_on = false;
    try {
      go_on = (*t->on_final_headers)(status, t->headers);
    } catch (...) {
    }
    if (!go_on) {
      t->sink_stopped = true;
      return false;
    }
  }
  if (t->headers_only || (!t->error_body && (status < 200 || status > 299))) {
    t->stopped_after_headers = true;
    return false;  // ends the transfer here
  }
  // A body announced longer than the ceiling is not waited for. HEAD, 204 and 304
  // replies announce a length without sending a body.
  const bool bodiless = t->is_head || status == 204 || status == 304;
  const auto announced = bodiless ? std::nullopt : content_length(t->headers);
  if (announced && *announced > t->max_body) {
    t->too_large = true;
    return false;
  }
  if (t->open) {
    try {
      t->opened = (*t->open)(status, t->headers);
    } catch (...) {
      t->opened = nullptr;
    }
    if (!t->opened) {
      t->sink_stopped = true;
      return false;
    }
  }
  // Room for the whole announced body at once: growing to it would copy it.
  if (announced && body_follows && !t->sink) t->body.reserve(static_cast<std::size_t>(*announced));
  return true;
}

// A head has ended: its status as libcurl read it decides what it is.
bool head_end(Transfer* t) {
  long status = 0;
  curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
  if (status >= 100 && status < 200) {
    t->at_status_line = true;  // an interim reply: the next line opens another
    return true;
  }
  t->head_done = true;
  if (status >= 300 && status < 400 && t->location_seen && (!t->sends_body || status == 303)) {
    t->redirect_pending = true;
    return true;
  }
  return take_final_head(t, status);
}

size_t header_line(Transfer* t, std::string_view line) {
  const std::size_t whole = line.size();
  t->header_bytes += whole;
  if (t->header_bytes > kMaxHeaderBytes) {
    t->headers_too_large = true;
    return 0;
  }
  const auto now = SpeedFloor::Clock::now();
  if (!t->floor.running()) t->floor.start(now);
  t->floor.add(whole, now);
  if (t->head_done) return whole;
  if (t->at_status_line) {
    t->at_status_line = false;
    t->headers.clear();
    t->location_seen = false;
    return whole;
  }
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.empty()) return head_end(t) ? whole : 0;
  constexpr std::string_view kLocation = "location:";
  if (!t->location_seen && line.size() > kLocation.size() &&
      core::ascii_iequals(line.substr(0, kLocation.size()), kLocation) &&
      !core::trim_ws(line.substr(kLocation.size())).empty())
    t->location_seen = true;
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return whole;
  std::string name(line.substr(0, colon));
  std::string value = core::trim_ws(line.substr(colon + 1));
  t->headers.emplace_back(std::move(name), std::move(value));
  return whole;
}

// No exception may unwind through libcurl: every callback catches and ends the transfer.
size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  try {
    return header_line(t, std::string_view(data, size * n));
  } catch (...) {
    t->callback_failed = true;
    return 0;
  }
}

size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::string_view chunk(data, size * n);
  // Bytes of a body are libcurl's word that a head has ended; without a final head
  // taken, they belong to no reply of ours.
  if (!t->final_headers && !t->redirect_pending) {
    t->body_without_head = true;
    return 0;
  }
  t->floor.add(chunk.size(), SpeedFloor::Clock::now());
  if (t->redirect_pending) {
    t->dropped += chunk.size();
    return t->dropped > kMaxRedirectBody ? 0 : chunk.size();
  }
  try {
    if (t->sink) {
      if (!*t->sink) return 0;
      if (chunk.size() > t->max_body - std::min(t->streamed, t->max_body)) {
        t->too_large = true;
        return 0;
      }
      t->streamed += chunk.size();
      if (!(*t->sink)(chunk)) {
        t->sink_stopped = true;
        return 0;
      }
    } else {
      if (chunk.size() > t->max_body - std::min<std::uint64_t>(t->body.size(), t->max_body)) {
        t->too_large = true;
        return 0;
      }
      // Grown by hand so the buffer never outgrows the ceiling (append alone may double past it).
      const std::uint64_t need = t->body.size() + chunk.size();
      if (need > t->body.capacity())
        t->body.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(
            t->max_body, std::max<std::uint64_t>(need, 2 * static_cast<std::uint64_t>(t->body.capacity())))));
      t->body.append(chunk);
    }
  } catch (...) {
    t->callback_failed = true;
    return 0;
  }
  return chunk.size();
}

int on_progress(void* user, curl_off_t dltotal, curl_off_t dlnow, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  try {
    if (t->progress && *t->progress && t->final_headers)
      (*t->progress)(static_cast<std::uint64_t>(dlnow), static_cast<std::uint64_t>(dltotal));
  } catch (...) {
    t->callback_failed = true;
    return 1;  // aborts the transfer
  }
  return 0;
}

bool should_abort(const Request& req) {
  try {
    return (req.abort && req.abort()) || req.stop.stop_requested();
  } catch (...) {
    return true;  // a predicate that cannot answer stops the request
  }
}

// How one hop ended, as libcurl saw it.
struct HopEnd {
  CURLcode result = CURLE_OK;
  bool aborted = false;
  long status = 0;
  std::string effective_url;
  // libcurl's own reading of the redirect's Location.
  std::optional<std::string> redirect_to;
};

HopEnd run_hop(CURLM* multi, CURL* easy, Transfer& t, const Request& req) {
  HopEnd end;
  if (curl_multi_add_handle(multi, easy) != CURLM_OK) {
    end.result = CURLE_FAILED_INIT;
    return end;
  }
  for (bool finished = false; !finished;) {
    int running = 0;
    if (curl_multi_perform(multi, &running) != CURLM_OK) {
      end.result = CURLE_FAILED_INIT;
      break;
    }
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) {
        end.result = msg->data.result;
        finished = true;
      }
    }
    if (finished) break;
    if (t.floor.too_slow(SpeedFloor::Clock::now())) {
      t.too_slow = true;
      break;
    }
    if (should_abort(req)) {
      end.aborted = true;
      break;
    }
    curl_multi_poll(multi, nullptr, 0, 100, nullptr);
  }
  char* effective = nullptr;
  char* next = nullptr;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &end.status);
  if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective) end.effective_url = effective;
  if (curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &next) == CURLE_OK && next) end.redirect_to = next;
  curl_multi_remove_handle(multi, easy);
  return end;
}

}  // namespace

Client::Client(ClientSettings settings) : settings_(settings), pool_(std::make_unique<Pool>()) {}
Client::~Client() = default;

std::shared_ptr<Client> Client::create(ClientSettings settings) {
  global_init();
  return std::shared_ptr<Client>(new Client(settings));
}

std::optional<std::uint64_t> content_length(const Headers& headers) {
  for (const auto& [k, v] : headers) {
    if (!core::ascii_iequals(k, "content-length")) continue;
    if (v.empty() || v.size() > 19) return std::nullopt;
    std::uint64_t n = 0;
    for (char c : v) {
      if (c < '0' || c > '9') return std::nullopt;
      n = n * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return n;
  }
  return std::nullopt;
}

bool redirect_allowed(std::string_view from, std::string_view location, bool same_origin_only) {
  const Url here = parse_address(from);
  const std::string text(location);
  const Url there = here ? resolve_against(here.get(), text.c_str()) : Url{};
  if (!there) return false;
  const auto a = origin_of(here.get());
  const auto b = origin_of(there.get());
  return a && b && allowed_between(*a, *b, same_origin_only);
}

std::string address_for_log(std::string_view url) {
  CURLU* u = curl_url();
  std::string out;
  const std::string text(url);
  char* shown = nullptr;
  if (u && curl_url_set(u, CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE) == CURLUE_OK &&
      curl_url_set(u, CURLUPART_USER, nullptr, 0) == CURLUE_OK &&
      curl_url_set(u, CURLUPART_PASSWORD, nullptr, 0) == CURLUE_OK &&
      curl_url_set(u, CURLUPART_QUERY, nullptr, 0) == CURLUE_OK &&
      curl_url_set(u, CURLUPART_FRAGMENT, nullptr, 0) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_URL, &shown, 0) == CURLUE_OK && shown != nullptr)
    out = shown;
  else
    out = "an unreadable address";
  curl_free(shown);
  curl_url_cleanup(u);
  return out;
}

std::expected<Response, Error> Client::send(const Request& req) { return stream(req, {}, {}); }

std::expected<Response, Error> send_alone(Request req, std::chrono::milliseconds limit) {
  ClientSettings settings;
  settings.connect_timeout = limit;
  ClientPtr client;
  try {
    client = Client::create(settings);
  } catch (...) {
  }
  if (!client) return std::unexpected(Error{ErrorKind::InvalidRequest, "the HTTP client could not be made"});
  req.timeout = limit;
  return client->send(req);
}

std::expected<Response, Error> Client::stream(const Request& req, const BodySink& sink, const Progress& progress) {
  return transfer(req, sink ? &sink : nullptr, nullptr, progress);
}

std::expected<Response, Error> Client::receive(const Request& req, const OpenBody& open, const Progress& progress) {
  return transfer(req, nullptr, &open, progress);
}

std::expected<Response, Error> Client::transfer(const Request& req, const BodySink* sink, const OpenBody* open,
                                                const Progress& progress) {
  // Refuse what would let a caller's text add headers or split the request.
  const std::string method = core::ascii_upper(req.method);
  if (!valid_header_name(method))
    return std::unexpected(Error{ErrorKind::InvalidRequest, fmt::format("invalid HTTP method `{}`", req.method)});
  for (const auto& [k, v] : req.headers) {
    if (!valid_header_name(k))
      return std::unexpected(Error{ErrorKind::InvalidRequest, fmt::format("invalid HTTP header name `{}`", k)});
    if (!valid_header_value(v))
      return std::unexpected(Error{ErrorKind::InvalidRequest, fmt::format("invalid HTTP header value for `{}`", k)});
  }
  if (req.url.find_first_of("\r\n") != std::string::npos || req.url.find('\0') != std::string::npos)
    return std::unexpected(Error{ErrorKind::InvalidRequest, send_error_text(req.url)});
  if (should_abort(req)) return std::unexpected(Error{ErrorKind::Aborted, std::string(kAbortedText)});
  Url url = parse_address(req.url);
  if (!url) return std::unexpected(Error{ErrorKind::Send, send_error_text(req.url)});
  auto headers = header_list(req.headers, true);
  if (!headers) return std::unexpected(Error{ErrorKind::InvalidRequest, "the request's headers could not be made"});

  Transfer t;
  t.open = open;
  t.sink = open ? &t.opened : sink;
  t.progress = progress ? &progress : nullptr;
  t.headers_only = req.headers_only;
  t.error_body = req.error_body;
  t.on_final_headers = req.on_final_headers ? &req.on_final_headers : nullptr;
  // stream() bounds its body only when asked to; the sink decides what it keeps.
  t.max_body = t.sink ? req.max_streamed.value_or(~std::uint64_t{0}) : req.max_body;
  t.is_head = method == "HEAD";
  // libcurl turns a redirected POST into a body-less GET and keeps a custom method
  // without its body: a request that sends one takes the redirect as its answer, but
  // for a 303, which sends it on as a GET without the body.
  t.sends_body = req.body.has_value() || !(method == "GET" || method == "HEAD" || method == "DELETE");
  bool as_get = method == "GET" || method == "HEAD";
  bool body_dropped = false;
  const bool credentials = std::ranges::any_of(req.headers, [](const auto& h) { return is_credential(h.first); });
  // A request that sent a body takes its answer from its own origin only, the GET after a
  // 303 included.
  const bool same_origin_only = req.secret_in_url || req.redirects == Redirects::OwnOrigin ||
                                (req.redirects == Redirects::ByContent && credentials) || t.sends_body;
  t.floor = SpeedFloor(static_cast<std::uint64_t>(std::max(0L, settings_.low_speed_limit)), settings_.low_speed_time);
  t.floor_waits_for_head = req.timeout.has_value();
  const auto started = SpeedFloor::Clock::now();
  if (!t.floor_waits_for_head) t.floor.start(started);

  CURL* easy = curl_easy_init();
  if (easy == nullptr) return std::unexpected(Error{ErrorKind::InvalidRequest, "the HTTP client could not be made"});
  t.easy = easy;
  if (!point_at(easy, url.get())) {
    curl_easy_cleanup(easy);
    return std::unexpected(Error{ErrorKind::Send, send_error_text(req.url)});
  }
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers->get());
  curl_easy_setopt(easy, CURLOPT_SHARE, pool_->share);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings_.connect_timeout.count()));
  curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(easy, CURLOPT_TCP_KEEPIDLE, static_cast<long>(settings_.keepalive_idle.count()));
  // Redirects are followed here, hop by hop, never by libcurl: each hop's headers are
  // ours to choose.
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  // A proxy's answer to CONNECT is not a reply of the request's own.
  curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
  if (t.progress) {
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &on_progress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &t);
  }
  if (method == "GET" && !req.body) {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  } else if (method == "HEAD") {
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else {
    if (method == "POST") {
      curl_easy_setopt(easy, CURLOPT_POST, 1L);
    } else {
      curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    // libcurl reads the body from the request's own storage while the transfer runs.
    static const char kEmpty[] = "";
    if (req.body || method != "DELETE") {
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body ? req.body->size() : 0));
      curl_easy_setopt(easy, CURLOPT_POSTFIELDS, req.body ? req.body->data() : kEmpty);
    }
  }

  // Authorization and Cookie go with a hop only while every hop so far, this one
  // included, is on the request's own origin, as libcurl was given it to connect to.
  const std::optional<Origin> first = origin_of(url.get());
  bool on_first = true;
  long followed = 0;
  bool too_many = false;
  bool out_of_time = false;
  CURLM* multi = pool_->take();
  HopEnd end;
  for (;;) {
    if (req.timeout) {
      const auto left =
          *req.timeout - std::chrono::duration_cast<std::chrono::milliseconds>(SpeedFloor::Clock::now() - started);
      if (left.count() <= 0) {
        out_of_time = true;
        break;
      }
      curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
    }
    end = run_hop(multi, easy, t, req);
    if (!t.redirect_pending || end.aborted || t.too_slow || end.result != CURLE_OK) break;

    Url next = end.redirect_to ? resolve_against(url.get(), end.redirect_to->c_str()) : Url{};
    const auto here = origin_of(url.get());
    const auto there = next ? origin_of(next.get()) : std::nullopt;
    if (there && req.redirect_rule) {
      bool follow = false;
      try {
        follow = req.redirect_rule(RedirectTarget{there->scheme, there->host, followed});
      } catch (...) {
        t.callback_failed = true;
        break;
      }
      if (!follow) {
        // The redirect is the answer; its body was read past.
        t.redirect_pending = false;
        take_final_head(&t, end.status, false);
        break;
      }
    }
    // A chain that has left the first origin does not come back to it with credentials.
    const bool comes_back = credentials && !on_first && first && there && may_be_origin(*there, *first);
    if (!here || !there || !allowed_between(*here, *there, same_origin_only) || comes_back) {
      t.redirect_refused = true;
      t.refused_origin = there ? origin_text(*there) : std::string("an unreadable address");
      break;
    }
    if (settings_.max_redirects >= 0 && followed >= settings_.max_redirects) {
      too_many = true;
      break;
    }
    ++followed;
    on_first = on_first && first && same_origin(*there, *first);
    const bool to_get = end.status == 303 && !as_get;
    if (to_get) {
      curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, nullptr);
      curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
      as_get = true;
      body_dropped = true;
      t.sends_body = false;
    }
    if (to_get || (!on_first && credentials)) {
      auto next_headers = header_list(req.headers, on_first, !body_dropped);
      if (!next_headers) {
        t.callback_failed = true;
        break;
      }
      curl_easy_setopt(easy, CURLOPT_HTTPHEADER, next_headers->get());
      headers = std::move(next_headers);
    }
    if (!point_at(easy, next.get())) {
      t.redirect_refused = true;
      t.refused_origin = origin_text(*there);
      break;
    }
    url = std::move(next);
    t.begin_hop(SpeedFloor::Clock::now());
  }
  long connect_code = 0;
  if (curl_easy_getinfo(easy, CURLINFO_HTTP_CONNECTCODE, &connect_code) == CURLE_OK && connect_code == 407)
    t.proxy_auth = true;
  curl_easy_cleanup(easy);
  pool_->give(multi);

  CURLcode result = end.result;
  if (end.aborted || t.sink_stopped) return std::unexpected(Error{ErrorKind::Aborted, std::string(kAbortedText)});
  if (t.proxy_auth) return std::unexpected(Error{ErrorKind::Send, proxy_auth_text(req.url)});
  // Nothing was handed on: the reply was none the request can take.
  if (t.body_without_head) return std::unexpected(Error{ErrorKind::Send, send_error_text(req.url)});
  if (t.stopped_after_headers) result = CURLE_OK;
  // Past the ceiling, or a callback that failed: the ordinary body error, never a partial body.
  if (t.too_large || (t.callback_failed && t.final_headers))
    return std::unexpected(Error{ErrorKind::Body, std::string(kDecodeErrorText)});
  // A refused redirect reads like any request that got no usable response.
  if (t.redirect_refused)
    core::console_error_line("http", "redirect to {} refused for {}", t.refused_origin, address_for_log(req.url));
  if (t.headers_too_large || t.callback_failed || t.redirect_refused || too_many)
    return std::unexpected(Error{ErrorKind::Send, send_error_text(req.url)});
  if (t.too_slow || out_of_time) result = CURLE_OPERATION_TIMEDOUT;
  if (result != CURLE_OK) {
    const bool timed_out = result == CURLE_OPERATION_TIMEDOUT;
    if (t.final_headers)
      return std::unexpected(Error{ErrorKind::Body, std::string(kDecodeErrorText), timed_out});
    return std::unexpected(Error{ErrorKind::Send, send_error_text(req.url), timed_out});
  }
  if (!t.final_headers) return std::unexpected(Error{ErrorKind::Send, send_error_text(req.url)});
  Response r;
  r.status = t.final_status;
  r.headers = std::move(t.headers);
  r.body = std::move(t.body);
  r.effective_url = end.effective_url.empty() ? req.url : std::move(end.effective_url);
  return r;
}

}  // namespace vella::http
