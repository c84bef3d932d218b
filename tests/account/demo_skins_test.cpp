// The demo network's skins API as the page's skins dialog calls it: over HTTP from the
// page's own origin, with the player's token, and head images loaded as plain images.

#include "platform/http/http_client.hpp"
#include "support/demo_data.hpp"

#include <gtest/gtest.h>

#include <cstdint>

namespace vella {
namespace {

using nlohmann::json;

constexpr const char* kOrigin = "vellaquint://app";

struct DemoSkins : ::testing::Test {
  test::FakeApi api;
  test::DemoAccount player;
  http::ClientPtr client = http::Client::create();

  void SetUp() override { test::seed_demo_data(api); }

  http::Response send(const std::string& method, const std::string& path, std::optional<std::string> body = {},
                      http::Headers extra = {}, std::optional<std::string> token = {}) {
    http::Request r;
    r.method = method;
    r.url = api.url(path);
    r.headers = {{"Origin", kOrigin}};
    r.headers.emplace_back("Authorization", "Bearer " + token.value_or(player.token));
    if (body && extra.empty()) r.headers.emplace_back("Content-Type", "application/json");
    for (auto& h : extra) r.headers.push_back(std::move(h));
    r.body = std::move(body);
    r.timeout = std::chrono::seconds(20);
    auto res = client->send(r);
    EXPECT_TRUE(res) << method << " " << path;
    return res ? *res : http::Response{};
  }
  // A reply of the API itself: JSON, open to the page's origin.
  json api_json(const http::Response& res) {
    EXPECT_EQ(res.header("Access-Control-Allow-Origin").value_or(""), kOrigin);
    return json::parse(res.body, nullptr, false);
  }
  json skins() {
    const auto res = send("GET", "/api/client/skins");
    EXPECT_EQ(res.status, 200) << res.body;
    return api_json(res)["data"]["skins"];
  }
  json skin_named(const std::string& name) {
    for (const auto& s : skins())
      if (s["name"] == name) return s;
    return nullptr;
  }
  // The body the browser's form encoding sends for one file part "file".
  http::Response upload(const std::string& filename, const std::string& bytes) {
    const std::string boundary = "----demoSkinBoundary7MA4YWxk";
    std::string body = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + filename +
                       "\"\r\nContent-Type: image/png\r\n\r\n" + bytes + "\r\n--" + boundary + "--\r\n";
    return send("POST", "/api/client/skins/upload", body, {{"Content-Type", "multipart/form-data; boundary=" + boundary}});
  }
  // An image as the page loads it: no token, no origin.
  std::string image(const std::string& path) {
    auto res = client->send({.url = api.url(path), .timeout = std::chrono::seconds(20)});
    EXPECT_TRUE(res && res->status == 200 && res->header("Content-Type") == "image/png") << path;
    return res ? res->body : "";
  }
};

// Width and height from a PNG's header chunk.
std::pair<std::uint32_t, std::uint32_t> png_size(const std::string& png) {
  if (png.size() < 24 || png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return {0, 0};
  auto be32 = [&](std::size_t at) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(png[at + i]);
    return v;
  };
  return {be32(16), be32(20)};
}

TEST_F(DemoSkins, PreflightLetsThePageSendItsRequests) {
  for (const char* path : {"/api/client/skins", "/api/client/skins/upload"}) {
    http::Request r{.method = "OPTIONS", .url = api.url(path)};
    r.headers = {{"Origin", kOrigin},
                 {"Access-Control-Request-Method", "PUT"},
                 {"Access-Control-Request-Headers", "authorization,content-type"}};
    auto res = client->send(r);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 204) << path;
    EXPECT_EQ(res->header("Access-Control-Allow-Origin").value_or(""), kOrigin);
    const std::string methods = res->header("Access-Control-Allow-Methods").value_or("");
    for (const char* m : {"GET", "POST", "PUT", "DELETE"}) EXPECT_NE(methods.find(m), std::string::npos) << m;
    const std::string headers = res->header("Access-Control-Allow-Headers").value_or("");
    EXPECT_NE(headers.find("Authorization"), std::string::npos);
    EXPECT_NE(headers.find("Content-Type"), std::string::npos);
  }
}

TEST_F(DemoSkins, ListShowsTheBuiltInSkinFirstAndOneActiveWithHeads) {
  const json list = skins();
  ASSERT_GE(list.size(), 2u);
  EXPECT_EQ(list[0]["is_default"], true);
  int active = 0;
  for (const auto& s : list) {
    active += s["active"].get<bool>() ? 1 : 0;
    EXPECT_TRUE(s["model"] == "default" || s["model"] == "slim") << s.dump();
    EXPECT_EQ(png_size(image(s["head_url"])), std::make_pair(8u, 8u)) << s.dump();
  }
  EXPECT_EQ(active, 1);
  // Without a token there is nothing to list; a player who never chose one wears the built-in skin.
  EXPECT_EQ(send("GET", "/api/client/skins", {}, {}, "stale").status, 401);
  EXPECT_EQ(image("/api/skins/lena_builds/head"), image(list[0]["head_url"]));
}

TEST_F(DemoSkins, UploadChooseEditAndDeleteChangeTheAvatar) {
  const std::string avatar = "/api/skins/" + player.username + "/head";
  const std::string before = image(avatar);

  auto up = upload("Мой скин.PNG", test::demo_skin_png(0xff8800));
  EXPECT_EQ(up.status, 200) << up.body;
  EXPECT_EQ(api_json(up)["success"], true);
  json mine = skin_named("Мой скин");
  ASSERT_TRUE(mine.is_object());
  EXPECT_EQ(mine["active"], false);
  EXPECT_EQ(mine["model"], "default");

  EXPECT_EQ(send("POST", "/api/client/skins", json{{"id", mine["id"]}}.dump()).status, 200);
  EXPECT_EQ(skin_named("Мой скин")["active"], true);
  const std::string chosen = image(avatar);
  EXPECT_NE(chosen, before);
  EXPECT_EQ(chosen, image(skin_named("Мой скин")["head_url"]));

  EXPECT_EQ(send("PUT", "/api/client/skins", json{{"id", mine["id"]}, {"name", "Оранжевый"}, {"model", "slim"}}.dump()).status,
            200);
  mine = skin_named("Оранжевый");
  ASSERT_TRUE(mine.is_object());
  EXPECT_EQ(mine["model"], "slim");
  EXPECT_EQ(mine["active"], true);

  EXPECT_EQ(send("DELETE", "/api/client/skins?id=" + std::to_string(mine["id"].get<int>())).status, 200);
  EXPECT_TRUE(skin_named("Оранжевый").is_null());
  // Its active skin gone, the account wears the built-in one.
  EXPECT_EQ(skins()[0]["active"], true);
  EXPECT_EQ(image(avatar), image(skins()[0]["head_url"]));
}

TEST_F(DemoSkins, RefusalsCarryTheTextThePageShows) {
  const json builtin = skins()[0];
  const std::string id = std::to_string(builtin["id"].get<int>());
  const std::string png = test::demo_skin_png(0x00ff00);
  struct Case {
    const char* what;
    std::function<http::Response()> send;
    int status;
    const char* error;
  };
  const Case cases[] = {
      {"not a PNG", [&] { return upload("notes.png", "just text"); }, 400, "Нужен PNG 64×64 или 64×32"},
      {"a cut PNG", [&] { return upload("cut.png", png.substr(0, png.size() / 2)); }, 400, "Нужен PNG 64×64 или 64×32"},
      {"no file part", [&] { return send("POST", "/api/client/skins/upload", "{}"); }, 400, "Нет файла"},
      {"too big", [&] { return upload("big.png", png + std::string(70'000, '\0')); }, 413, "Файл больше 64 КБ"},
      {"rename the built-in", [&] { return send("PUT", "/api/client/skins", json{{"id", builtin["id"]}, {"name", "x"}, {"model", "slim"}}.dump()); },
       403, "Встроенный скин не меняется"},
      {"delete the built-in", [&] { return send("DELETE", "/api/client/skins?id=" + id); }, 403, "Встроенный скин не удаляется"},
      {"blank name", [&] { return send("PUT", "/api/client/skins", json{{"id", skins()[1]["id"]}, {"name", "  "}, {"model", "default"}}.dump()); },
       400, "Название — от 1 до 40 символов"},
      {"unknown model", [&] { return send("PUT", "/api/client/skins", json{{"id", skins()[1]["id"]}, {"name", "x"}, {"model", "wide"}}.dump()); },
       400, "Неизвестная модель рук"},
      {"someone else's skin", [&] { return send("POST", "/api/client/skins", R"({"id": 424242})"); }, 404, "Скин не найден"},
  };
  const json list_before = skins();
  for (const auto& c : cases) {
    const auto res = c.send();
    EXPECT_EQ(res.status, c.status) << c.what << ": " << res.body;
    const json body = api_json(res);
    EXPECT_EQ(body.value("success", true), false) << c.what;
    EXPECT_EQ(body.value("error", ""), c.error) << c.what;
  }
  EXPECT_EQ(skins(), list_before);
}

}  // namespace
}  // namespace vella
