// The demo skins: every account keeps a list of skins (its built-in one first), chooses
// the active one, renames them, switches their arm model, deletes and uploads PNGs, and
// shows the active skin's head as its avatar. The page calls these routes itself, from
// its own origin, so the API's replies carry CORS headers and its preflight is answered.

#include "demo_data.hpp"
#include "demo_state.hpp"

#include <png.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <optional>

namespace vella::test {
namespace {

using nlohmann::json;

constexpr const char* kSkinsPath = "/api/client/skins";
constexpr const char* kUploadPath = "/api/client/skins/upload";
constexpr const char* kHeadPath = "/api/client/skins/head";
constexpr std::size_t kMaxSkinBytes = 64 * 1024;
constexpr std::size_t kMaxSkins = 30;
constexpr std::size_t kMaxNameChars = 40;

// Straight RGBA, row after row.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
  std::uint8_t* at(int x, int y) { return &rgba[(static_cast<std::size_t>(y) * width + x) * 4]; }
};

std::optional<Image> decode_png(const std::string& data) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&img, data.data(), data.size())) return std::nullopt;
  // Skins are 64 × 64 or 64 × 32; anything else is refused before it is decoded.
  if (img.width != 64 || (img.height != 64 && img.height != 32)) {
    png_image_free(&img);
    return std::nullopt;
  }
  img.format = PNG_FORMAT_RGBA;
  Image out{static_cast<int>(img.width), static_cast<int>(img.height), {}};
  out.rgba.resize(PNG_IMAGE_SIZE(img));
  if (!png_image_finish_read(&img, nullptr, out.rgba.data(), 0, nullptr)) return std::nullopt;
  return out;
}

std::string encode_png(const Image& image) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  img.width = static_cast<png_uint_32>(image.width);
  img.height = static_cast<png_uint_32>(image.height);
  img.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  if (!png_image_write_get_memory_size(img, size, 0, image.rgba.data(), 0, nullptr)) return {};
  std::string out(size, '\0');
  if (!png_image_write_to_memory(&img, out.data(), &size, 0, image.rgba.data(), 0, nullptr)) return {};
  out.resize(size);
  return out;
}

// The face (8, 8) with the hat layer (40, 8) drawn over it: what the avatar shows.
std::string head_png(const std::string& skin) {
  auto image = decode_png(skin);
  if (!image) return {};
  Image head{8, 8, std::vector<std::uint8_t>(8 * 8 * 4)};
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      std::uint8_t* d = head.at(x, y);
      const std::uint8_t* face = image->at(8 + x, 8 + y);
      const std::uint8_t* hat = image->at(40 + x, 8 + y);
      for (int c = 0; c < 3; ++c) d[c] = static_cast<std::uint8_t>((hat[c] * hat[3] + face[c] * (255 - hat[3])) / 255);
      d[3] = 255;
    }
  return encode_png(head);
}

using Rgb = std::array<std::uint8_t, 3>;
struct Look {
  Rgb skin, hair, eyes, shirt, pants;
  std::optional<Rgb> hat;
};

// A skin drawn from a few colours, so the demo needs no image files.
std::string draw_skin(const Look& look) {
  Image img{64, 64, std::vector<std::uint8_t>(64 * 64 * 4, 0)};
  auto fill = [&](int x0, int y0, int w, int h, Rgb c) {
    for (int y = y0; y < y0 + h; ++y)
      for (int x = x0; x < x0 + w; ++x) {
        std::uint8_t* p = img.at(x, y);
        p[0] = c[0], p[1] = c[1], p[2] = c[2], p[3] = 255;
      }
  };
  fill(0, 0, 32, 16, look.skin);  // the head's six faces
  fill(8, 0, 8, 8, look.hair);    // top
  fill(0, 8, 32, 2, look.hair);   // a fringe all round
  fill(24, 8, 8, 8, look.hair);   // back
  fill(9, 12, 2, 1, {255, 255, 255});
  fill(10, 12, 1, 1, look.eyes);
  fill(13, 12, 2, 1, {255, 255, 255});
  fill(13, 12, 1, 1, look.eyes);
  fill(11, 14, 2, 1, {150, 90, 70});
  fill(16, 16, 24, 16, look.shirt);  // body
  fill(40, 16, 16, 16, look.shirt);  // right arm
  fill(44, 28, 4, 4, look.skin);     // hand
  fill(0, 16, 16, 16, look.pants);   // right leg
  fill(16, 48, 16, 16, look.pants);  // left leg
  fill(32, 48, 16, 16, look.shirt);  // left arm
  if (look.hat) {
    fill(32, 0, 32, 11, *look.hat);  // the hat layer over the top of the head
    fill(40, 8, 8, 3, *look.hat);
  }
  return encode_png(img);
}

struct DemoSkin {
  int id = 0;
  std::string name;
  std::string model = "default";
  bool is_default = false;
  std::string png;
  int version = 1;  // moves with every change, so a head is never taken from a cache
};

struct Wardrobe {
  std::vector<DemoSkin> skins;
  int active = 0;
};

// Every account's skins; under the demo state's lock.
struct Skins {
  std::map<std::string, Wardrobe> by_user;
  int next_id = 1;
  std::string builtin_png = draw_skin({{236, 188, 150}, {92, 60, 36}, {40, 90, 200}, {0, 170, 170}, {60, 60, 160}, {}});

  Wardrobe& of(const std::string& user, const std::string& player) {
    auto [it, fresh] = by_user.try_emplace(user);
    Wardrobe& w = it->second;
    if (fresh) {
      w.skins.push_back({next_id++, "Стандартный", "default", true, builtin_png, 1});
      w.active = w.skins.back().id;
      // The demo player has a few of their own, one of them active.
      if (user == player) {
        w.skins.push_back({next_id++, "Изумрудный страж", "slim", false,
                           draw_skin({{241, 200, 170}, {30, 30, 34}, {16, 185, 129}, {16, 120, 90}, {35, 40, 48}, {}}), 1});
        w.active = w.skins.back().id;
        w.skins.push_back({next_id++, "Зимний", "default", false,
                           draw_skin({{226, 178, 140}, {200, 140, 60}, {60, 60, 60}, {170, 30, 40}, {240, 240, 240},
                                      Rgb{200, 30, 40}}),
                           1});
      }
    }
    return w;
  }
  DemoSkin* find(Wardrobe& w, int id) {
    auto it = std::ranges::find(w.skins, id, &DemoSkin::id);
    return it == w.skins.end() ? nullptr : &*it;
  }
  const DemoSkin* any(int id) const {
    for (const auto& [_, w] : by_user)
      for (const auto& s : w.skins)
        if (s.id == id) return &s;
    return nullptr;
  }
};

void allow_origin(Reply& r, const RecordedRequest& req) {
  // The page's own origin ("vellaquint://app" in the launcher): echoed, never a credentialed "*".
  r.headers.emplace_back("Access-Control-Allow-Origin", req.header("origin").value_or("*"));
  r.headers.emplace_back("Vary", "Origin");
}

Reply answer(const RecordedRequest& req, int status, json body) {
  Reply r = Reply::json(status, body);
  allow_origin(r, req);
  return r;
}

Reply failure(const RecordedRequest& req, int status, const std::string& error) {
  return answer(req, status, {{"success", false}, {"error", error}});
}

Reply done(const RecordedRequest& req) { return answer(req, 200, {{"success", true}}); }

Reply preflight(const RecordedRequest& req) {
  Reply r{.status = 204, .content_type = ""};
  allow_origin(r, req);
  r.headers.emplace_back("Access-Control-Allow-Methods", "GET, POST, PUT, DELETE, OPTIONS");
  r.headers.emplace_back("Access-Control-Allow-Headers", "Authorization, Content-Type");
  r.headers.emplace_back("Access-Control-Max-Age", "600");
  return r;
}

Reply png_reply(const RecordedRequest& req, std::string png) {
  if (png.empty()) return failure(req, 404, "not found");
  Reply r{.body = std::move(png), .content_type = "image/png"};
  r.headers.emplace_back("Cache-Control", "no-cache");
  allow_origin(r, req);
  return r;
}

std::optional<int> skin_id(const json& v) {
  if (v.is_number_integer()) return v.get<int>();
  if (v.is_string()) {
    const std::string s = v.get<std::string>();
    if (!s.empty() && s.size() < 10 && std::ranges::all_of(s, [](char c) { return c >= '0' && c <= '9'; }))
      return std::stoi(s);
  }
  return std::nullopt;
}

std::size_t utf8_chars(std::string_view s) {
  return static_cast<std::size_t>(std::ranges::count_if(s, [](char c) { return (c & 0xC0) != 0x80; }));
}

std::string trim(std::string s) {
  const auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

// The first `n` characters of UTF-8 text.
std::string cut_chars(const std::string& s, std::size_t n) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < s.size(); ++i)
    if ((s[i] & 0xC0) != 0x80 && chars++ == n) return s.substr(0, i);
  return s;
}

json list_reply(const Wardrobe& w) {
  json skins = json::array();
  for (const auto& s : w.skins)
    skins.push_back({{"id", s.id},
                     {"name", s.name},
                     {"model", s.model},
                     {"active", s.id == w.active},
                     {"is_default", s.is_default},
                     {"head_url", std::string(kHeadPath) + "?id=" + std::to_string(s.id) + "&v=" + std::to_string(s.version)}});
  return {{"success", true}, {"data", {{"skins", skins}}}};
}

}  // namespace

std::string demo_skin_png(std::uint32_t shirt) {
  const Rgb c{static_cast<std::uint8_t>(shirt >> 16), static_cast<std::uint8_t>(shirt >> 8), static_cast<std::uint8_t>(shirt)};
  return draw_skin({{236, 188, 150}, {60, 40, 30}, {30, 30, 30}, c, {50, 50, 60}, {}});
}

void seed_demo_skins(FakeApi& api, const DemoAccount& account) {
  auto state = demo_state(api, account);
  auto skins = std::make_shared<Skins>();
  const std::string player = account.username;

  // Runs `body` for the signed-in account under the demo state's lock.
  auto signed_in = [state, skins, player](auto body) {
    return [state, skins, player, body](const RecordedRequest& r) -> Reply {
      std::lock_guard lk(state->m);
      const DemoUser* u = state->user_by_bearer(r.header("authorization").value_or(""));
      if (u == nullptr || u->banned) return failure(r, 401, "unauthorized");
      return body(r, skins->of(u->username, player), *skins);
    };
  };

  for (const char* path : {kSkinsPath, kUploadPath}) api.set_handler("OPTIONS", path, preflight);

  api.set_handler("GET", kSkinsPath, signed_in([](const RecordedRequest& r, Wardrobe& w, Skins&) {
                    return answer(r, 200, list_reply(w));
                  }));

  api.set_handler("POST", kSkinsPath, signed_in([](const RecordedRequest& r, Wardrobe& w, Skins& all) {
                    const json b = json::parse(r.body, nullptr, false);
                    const auto id = b.is_object() && b.contains("id") ? skin_id(b["id"]) : std::nullopt;
                    if (!id || all.find(w, *id) == nullptr) return failure(r, 404, "Скин не найден");
                    w.active = *id;
                    return done(r);
                  }));

  api.set_handler("PUT", kSkinsPath, signed_in([](const RecordedRequest& r, Wardrobe& w, Skins& all) {
                    const json b = json::parse(r.body, nullptr, false);
                    const auto id = b.is_object() && b.contains("id") ? skin_id(b["id"]) : std::nullopt;
                    DemoSkin* s = id ? all.find(w, *id) : nullptr;
                    if (s == nullptr) return failure(r, 404, "Скин не найден");
                    if (s->is_default) return failure(r, 403, "Встроенный скин не меняется");
                    const std::string name = trim(b.value("name", json()).is_string() ? b["name"].get<std::string>() : "");
                    if (name.empty() || utf8_chars(name) > kMaxNameChars)
                      return failure(r, 400, "Название — от 1 до 40 символов");
                    const std::string model = b.value("model", json()).is_string() ? b["model"].get<std::string>() : "";
                    if (model != "default" && model != "slim") return failure(r, 400, "Неизвестная модель рук");
                    s->name = name;
                    s->model = model;
                    ++s->version;
                    return done(r);
                  }));

  api.set_handler("DELETE", kSkinsPath, signed_in([](const RecordedRequest& r, Wardrobe& w, Skins& all) {
                    const auto id = skin_id(json(r.param("id").value_or("")));
                    DemoSkin* s = id ? all.find(w, *id) : nullptr;
                    if (s == nullptr) return failure(r, 404, "Скин не найден");
                    if (s->is_default) return failure(r, 403, "Встроенный скин не удаляется");
                    std::erase_if(w.skins, [&](const DemoSkin& k) { return k.id == *id; });
                    // Without its active skin the account shows the built-in one again.
                    if (w.active == *id) w.active = w.skins.front().id;
                    return done(r);
                  }));

  api.set_handler("POST", kUploadPath, signed_in([](const RecordedRequest& r, Wardrobe& w, Skins& all) {
                    auto part = std::ranges::find(r.parts, "file", &RecordedRequest::FormPart::name);
                    if (part == r.parts.end()) return failure(r, 400, "Нет файла");
                    if (part->content.size() > kMaxSkinBytes) return failure(r, 413, "Файл больше 64 КБ");
                    if (!decode_png(part->content))
                      return failure(r, 400, "Нужен PNG 64×64 или 64×32");
                    if (w.skins.size() >= kMaxSkins) return failure(r, 400, "Не больше 30 скинов");
                    std::string name = part->filename;
                    if (name.size() >= 4 && (name.ends_with(".png") || name.ends_with(".PNG"))) name.resize(name.size() - 4);
                    name = cut_chars(trim(name), kMaxNameChars);
                    if (name.empty()) name = "Скин " + std::to_string(all.next_id);
                    w.skins.push_back({all.next_id++, name, "default", false, part->content, 1});
                    return done(r);
                  }));

  // Heads are plain image loads, without the token.
  api.set_handler("GET", kHeadPath, [state, skins](const RecordedRequest& r) {
    const auto id = skin_id(json(r.param("id").value_or("")));
    std::lock_guard lk(state->m);
    const DemoSkin* s = id ? skins->any(*id) : nullptr;
    return png_reply(r, s != nullptr ? head_png(s->png) : "");
  });
  api.set_prefix_handler("GET", "/api/skins/", [state, skins, player](const RecordedRequest& r) {
    // "/api/skins/{name}/head": the account's active skin, the built-in one for anyone else.
    std::string_view rest = std::string_view(r.path).substr(std::string_view("/api/skins/").size());
    if (!rest.ends_with("/head")) return failure(r, 404, "not found");
    const std::string name(rest.substr(0, rest.size() - 5));
    std::lock_guard lk(state->m);
    std::string png = skins->builtin_png;
    if (state->user_by_name(name) != nullptr) {
      Wardrobe& w = skins->of(name, player);
      if (const DemoSkin* s = skins->find(w, w.active)) png = s->png;
    }
    return png_reply(r, head_png(png));
  });
}

}  // namespace vella::test
