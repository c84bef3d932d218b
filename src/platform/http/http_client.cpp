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

struct Transfer {
  const BodySink* sink = nullptr;
  const Progress* progress = nullptr;
  std::string body;
  Headers headers;
  long last_status = 0;
  // The first Location header of the latest response.
  std::optional<std::string> last_location;
  // The handle, for the address of the hop in progress.
  CURL* easy = nullptr;
  // Redirects stay on the request's origin.
  bool same_origin_only = false;
  // The request carries Authorization or Cookie, and the origin it was made for.
  bool credentials = false;
  std::optional<Origin> first_origin;
  bool redirect_refused = false;
  // The origin a refused redirect led to, for the log.
  std::string refused_origin;
  // The final response's headers have all arrived: failures from here on are body failures.
  bool final_headers = false;
  bool sink_stopped = false;
  bool headers_only = false;
  bool error_body = true;
  bool is_head = false;
  bool stopped_after_headers = false;
  bool follow_redirects = true;
  const std::function<bool(long, const Headers&)>* on_final_headers = nullptr;
  // Ceiling of the body (`body`, or what went to the sink when one is set), and what broke it.
  std::uint64_t max_body = kDefaultMaxBody;
  std::uint64_t streamed = 0;
  bool too_large = false;
  std::uint64_t header_bytes = 0;
  bool headers_too_large = false;
  // A callback of ours failed (an exception caught before it reached libcurl).
  bool callback_failed = false;
  SpeedFloor floor{0, std::chrono::milliseconds{0}};
  // The request has a whole-exchange limit: the floor waits for a reply's head.
  bool floor_waits_for_head = false;
  bool too_slow = false;
};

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

constexpr unsigned kLenient = CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE | CURLU_ALLOW_SPACE;

std::optional<Origin> origin_of_address(std::string_view url) {
  CURLU* u = curl_url();
  std::optional<Origin> out;
  const std::string text(url);
  if (u && curl_url_set(u, CURLUPART_URL, text.c_str(), kLenient) == CURLUE_OK) out = origin_of(u);
  curl_url_cleanup(u);
  return out;
}

// The origins of `from` and of `location` read against it, as leniently as libcurl reads
// a Location when it follows one.
std::optional<std::pair<Origin, Origin>> redirect_origins(std::string_view from, std::string_view location) {
  CURLU* a = curl_url();
  CURLU* b = nullptr;
  std::optional<std::pair<Origin, Origin>> out;
  const std::string from_text(from);
  const std::string location_text(location);
  if (a && curl_url_set(a, CURLUPART_URL, from_text.c_str(), kLenient) == CURLUE_OK && (b = curl_url_dup(a)) &&
      curl_url_set(b, CURLUPART_URL, location_text.c_str(), kLenient) == CURLUE_OK) {
    auto here = origin_of(a);
    auto there = origin_of(b);
    if (here && there) out.emplace(std::move(*here), std::move(*there));
  }
  curl_url_cleanup(b);
  curl_url_cleanup(a);
  return out;
}

bool allowed_between(const Origin& here, const Origin& there, bool same_origin_only) {
  const bool downgrade = here.scheme == "https" && there.scheme != "https";
  const bool same = here.scheme == there.scheme && here.host == there.host && here.port == there.port;
  return !downgrade && (same || !same_origin_only);
}

// One origin, a host's trailing dot aside (libcurl may read "host." as "host").
bool same_origin(const Origin& a, const Origin& b) {
  const auto bare = [](std::string_view h) { return h.ends_with('.') ? h.substr(0, h.size() - 1) : h; };
  return a.scheme == b.scheme && a.port == b.port && bare(a.host) == bare(b.host);
}

// libcurl gives Authorization and Cookie back to any hop on the first origin, even after
// the chain has been elsewhere: a chain that has left it may not come back with them.
bool returns_with_credentials(const Transfer& t, const Origin& here, const Origin& there) {
  if (!t.credentials) return false;
  if (!t.first_origin) return true;
  // A chain that has left is never back on it: a hop from anywhere else has left.
  return !same_origin(here, *t.first_origin) && same_origin(there, *t.first_origin);
}

bool may_follow(Transfer& t) {
  char* current = nullptr;
  if (curl_easy_getinfo(t.easy, CURLINFO_EFFECTIVE_URL, &current) != CURLE_OK || current == nullptr) return false;
  const auto origins = redirect_origins(current, *t.last_location);
  if (origins && allowed_between(origins->first, origins->second, t.same_origin_only) &&
      !returns_with_credentials(t, origins->first, origins->second))
    return true;
  t.refused_origin = origins ? origin_text(origins->second) : std::string("an unreadable address");
  return false;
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
  if (line.starts_with("HTTP/")) {
    t->headers.clear();
    t->last_location.reset();
    t->final_headers = false;
    const auto sp = line.find(' ');
    t->last_status = sp == std::string_view::npos ? 0 : std::strtol(std::string(line.substr(sp + 1, 3)).c_str(), nullptr, 10);
    return whole;
  }
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.empty()) {
    const bool interim = t->last_status >= 100 && t->last_status < 200;
    const bool redirect =
        t->follow_redirects && t->last_status >= 300 && t->last_status < 400 && t->last_location.has_value();
    if (redirect && !may_follow(*t)) {
      t->redirect_refused = true;
      return 0;  // ends the transfer before libcurl goes anywhere
    }
    // The next hop's wait is judged afresh: as from the start, or from its own head.
    if (redirect) {
      if (t->floor_waits_for_head)
        t->floor.stop();
      else
        t->floor.start(now);
    }
    if (!interim && !redirect) {
      t->final_headers = true;
      if (t->on_final_headers && *t->on_final_headers) {
        bool go_on = false;
        try {
          go_on = (*t->on_final_headers)(t->last_status, t->headers);
        } catch (...) {
        }
        if (!go_on) {
          t->sink_stopped = true;
          return 0;
        }
      }
      if (t->headers_only || (!t->error_body && (t->last_status < 200 || t->last_status > 299))) {
        t->stopped_after_headers = true;
        return 0;  // ends the transfer here
      }
      // A body announced longer than the ceiling is not waited for. HEAD, 204 and 304
      // replies announce a length without sending a body.
      const bool bodiless = t->is_head || t->last_status == 204 || t->last_status == 304;
      if (!bodiless) {
        const auto announced = content_length(t->headers);
        if (announced && *announced > t->max_body) {
          t->too_large = true;
          return 0;
        }
        // Room for the whole announced body at once: growing to it would copy it.
        if (announced) t->body.reserve(static_cast<std::size_t>(*announced));
      }
    }
    return whole;
  }
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return whole;
  std::string name(line.substr(0, colon));
  std::string value = core::trim_ws(line.substr(colon + 1));
  if (core::ascii_iequals(name, "location") && !t->last_location) t->last_location = value;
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
  t->floor.add(chunk.size(), SpeedFloor::Clock::now());
  try {
    if (t->sink) {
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
  const auto origins = redirect_origins(from, location);
  return origins && allowed_between(origins->first, origins->second, same_origin_only);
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

  Transfer t;
  t.sink = sink ? &sink : nullptr;
  t.progress = progress ? &progress : nullptr;
  t.headers_only = req.headers_only;
  t.error_body = req.error_body;
  t.on_final_headers = req.on_final_headers ? &req.on_final_headers : nullptr;
  // stream() bounds its body only when asked to; the sink decides what it keeps.
  t.max_body = sink ? req.max_streamed.value_or(~std::uint64_t{0}) : req.max_body;
  t.is_head = method == "HEAD";
  // libcurl turns a redirected POST into a body-less GET and keeps a custom method
  // without its body: a request that sends one takes the redirect as its answer.
  const bool sends_body = req.body.has_value() || !(method == "GET" || method == "HEAD" || method == "DELETE");
  t.follow_redirects = settings_.follow_redirects && !sends_body;
  const bool credentials = std::ranges::any_of(req.headers, [](const auto& h) {
    return core::ascii_iequals(h.first, "authorization") || core::ascii_iequals(h.first, "cookie");
  });
  t.same_origin_only = req.secret_in_url || req.redirects == Redirects::OwnOrigin ||
                       (req.redirects == Redirects::ByContent && credentials);
  t.credentials = credentials;
  if (t.follow_redirects && credentials) t.first_origin = origin_of_address(req.url);
  t.floor = SpeedFloor(static_cast<std::uint64_t>(std::max(0L, settings_.low_speed_limit)), settings_.low_speed_time);
  t.floor_waits_for_head = req.timeout.has_value();
  if (!t.floor_waits_for_head) t.floor.start(SpeedFloor::Clock::now());

  CURL* easy = curl_easy_init();
  t.easy = easy;
  curl_slist* hdrs = nullptr;
  bool has_content_type = false;
  for (const auto& [k, v] : req.headers) {
    if (core::ascii_iequals(k, "content-type")) has_content_type = true;
    // "Name;" is how libcurl sends a header with an empty value.
    const std::string line = v.empty() ? k + ";" : k + ": " + v;
    hdrs = curl_slist_append(hdrs, line.c_str());
  }
  hdrs = curl_slist_append(hdrs, "Expect:");
  if (!has_content_type) hdrs = curl_slist_append(hdrs, "Content-Type:");

  curl_easy_setopt(easy, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(easy, CURLOPT_SHARE, pool_->share);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings_.connect_timeout.count()));
  curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(easy, CURLOPT_TCP_KEEPIDLE, static_cast<long>(settings_.keepalive_idle.count()));
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, t.follow_redirects ? 1L : 0L);
  // Authorization and Cookie go to the request's own origin only; a redirect elsewhere
  // (storage) gets neither.
  curl_easy_setopt(easy, CURLOPT_UNRESTRICTED_AUTH, 0L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, settings_.max_redirects);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  if (req.timeout) curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(req.timeout->count()));
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, hdrs);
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

  CURLM* multi = pool_->take();
  curl_multi_add_handle(multi, easy);
  CURLcode result = CURLE_OK;
  bool aborted = false;
  bool finished = false;
  while (!finished) {
    int running = 0;
    if (curl_multi_perform(multi, &running) != CURLM_OK) {
      result = CURLE_FAILED_INIT;
      break;
    }
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) {
        result = msg->data.result;
        finished = true;
      }
    }
    if (finished) break;
    if (t.floor.too_slow(SpeedFloor::Clock::now())) {
      t.too_slow = true;
      break;
    }
    if (should_abort(req)) {
      aborted = true;
      break;
    }
    curl_multi_poll(multi, nullptr, 0, 100, nullptr);
  }
  long status = 0;
  char* effective = nullptr;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective);
  std::string effective_url = effective ? effective : req.url;
  curl_multi_remove_handle(multi, easy);
  curl_easy_cleanup(easy);
  curl_slist_free_all(hdrs);
  pool_->give(multi);

  if (aborted || t.sink_stopped) return std::unexpected(Error{ErrorKind::Aborted, std::string(kAbortedText)});
  if (t.stopped_after_headers) result = CURLE_OK;
  // Past the ceiling, or a callback that failed: the ordinary body error, never a partial body.
  if (t.too_large || (t.callback_failed && t.final_headers))
    return std::unexpected(Error{ErrorKind::Body, std::string(kDecodeErrorText)});
  // A refused redirect reads like any request that got no usable response.
  if (t.redirect_refused)
    core::console_error_line("http", "redirect to {} refused for {}", t.refused_origin, address_for_log(req.url));
  if (t.headers_too_large || t.callback_failed || t.redirect_refused)
    return std::unexpected(Error{ErrorKind::Send, send_error_text(req.url)});
  if (t.too_slow) result = CURLE_OPERATION_TIMEDOUT;
  if (result != CURLE_OK) {
    const bool timed_out = result == CURLE_OPERATION_TIMEDOUT;
    if (t.final_headers)
      return std::unexpected(Error{ErrorKind::Body, std::string(kDecodeErrorText), timed_out});
    return std::unexpected(Error{ErrorKind::Send, send_error_text(req.url), timed_out});
  }
  Response r;
  r.status = status;
  r.headers = std::move(t.headers);
  r.body = std::move(t.body);
  r.effective_url = std::move(effective_url);
  return r;
}

}  // namespace vella::http
