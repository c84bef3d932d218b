// Skins dialog: the page calls the skins API itself; a real HTTP server on 127.0.0.1 plays it.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import http from "node:http";
import { startHarness, toasts, waitForToast } from "./harness.mjs";

let h;
let api;

const PIXEL = Buffer.from("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==", "base64");

// A tiny skins API: scripted answers per "METHOD /path", every request recorded.
function startApi() {
  const requests = [];
  let routes = {};
  const server = http.createServer((req, res) => {
    const cors = {
      "access-control-allow-origin": "*",
      "access-control-allow-headers": "authorization, content-type",
      "access-control-allow-methods": "GET, POST, PUT, DELETE",
    };
    if (req.method === "OPTIONS") { res.writeHead(204, cors).end(); return; }
    const chunks = [];
    req.on("data", (c) => chunks.push(c));
    req.on("end", () => {
      const url = new URL(req.url, "http://x");
      const rec = {
        method: req.method,
        path: url.pathname,
        query: url.search,
        auth: req.headers.authorization ?? null,
        type: req.headers["content-type"] ?? null,
        body: Buffer.concat(chunks).toString("utf8"),
      };
      if (url.pathname.startsWith("/api/client/")) requests.push(rec);
      if (req.method === "GET" && url.pathname.startsWith("/api/skins/")) {
        res.writeHead(200, { ...cors, "content-type": "image/png" }).end(PIXEL);
        return;
      }
      const route = routes[req.method + " " + url.pathname];
      const out = typeof route === "function" ? route(rec) : route;
      if (!out) { res.writeHead(404, cors).end("not found"); return; }
      const [status, body] = out;
      res.writeHead(status, { ...cors, "content-type": "application/json" });
      res.end(typeof body === "string" ? body : JSON.stringify(body));
    });
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve({
    origin: `http://127.0.0.1:${server.address().port}`,
    requests,
    route(key, value) { routes[key] = value; },
    reset() { routes = {}; requests.length = 0; },
    close: () => new Promise((r) => server.close(r)),
  })));
}

before(async () => {
  h = await startHarness();
  api = await startApi();
});
after(async () => {
  await h.close();
  await api.close();
});

const USER = { username: "Алекс Б", uuid: "u", token: "tok-1", coins: 0, is_admin: false };
const SKINS = [
  { id: 1, name: "Стандартный", model: "default", active: false, is_default: true, head_url: "/api/skins/head/1" },
  { id: 2, name: "Рыцарь", model: "default", active: true, is_default: false, head_url: "/api/skins/head/2?v=3" },
  { id: 3, name: "Лиса", model: "slim", active: false, is_default: false, head_url: "/api/skins/head/3" },
];

function open(base = api.origin) {
  return h.open({
    waitFor: "main",
    storage: { "vella.session": JSON.stringify(USER) },
    handlers: { account_check: () => USER, net_mirror_current: () => base, catalog_modes: () => [{ id: "a", name: "A" }] },
  });
}

async function skinRows(page) {
  return page.$$eval("#skins .skin-row", (els) => els.map((e) => ({
    name: e.querySelector(".skin-name").textContent,
    sub: e.querySelector(".skin-sub").textContent,
    active: e.classList.contains("active"),
    buttons: [...e.querySelectorAll(".skin-actions button")].map((b) => b.textContent),
    head: e.querySelector("img.skin-head").getAttribute("src"),
  })));
}

const png = (name, mimeType = "image/png") => ({ name, mimeType, buffer: Buffer.from("\x89PNG fake " + name, "latin1") });

test("list: rows, head addresses, built-in and active skins, bearer token", async () => {
  api.reset();
  api.route("GET /api/client/skins", [200, { success: true, data: { skins: SKINS } }]);
  const t = await open();
  try {
    await t.page.click("#user-chip");
    await t.page.waitForSelector("#skins .skin-row");
    const rows = await skinRows(t.page);
    assert.deepEqual(rows.map((r) => [r.name, r.sub, r.active, r.buttons]), [
      ["Стандартный", "Классическая модель", false, []],
      ["Рыцарь", "Классическая модель · активный", true, ["Изменить", "Удалить"]],
      ["Лиса", "Тонкие руки", false, ["Выбрать", "Изменить", "Удалить"]],
    ]);
    const stamp = rows[0].head.match(/[?&]t=(\d+)$/)[1];
    assert.equal(rows[0].head, `${api.origin}/api/skins/head/1?t=${stamp}`);
    assert.equal(rows[1].head, `${api.origin}/api/skins/head/2?v=3&t=${stamp}`);
    assert.equal(rows[2].head, `${api.origin}/api/skins/head/3?t=${stamp}`);
    const list = api.requests.filter((r) => r.method === "GET");
    assert.deepEqual(list.map((r) => [r.path, r.auth]), [["/api/client/skins", "Bearer tok-1"]]);
    // the avatar asks the API base for the player's head, the name percent-encoded
    assert.match(await t.page.getAttribute("#avatar", "src"), new RegExp("^" + api.origin + "/api/skins/%D0%90%D0%BB%D0%B5%D0%BA%D1%81%20%D0%91/head\\?t=\\d+$"));
    assert.equal(await t.page.$eval("#avatar", (i) => i.complete && i.naturalWidth), 1);
    // the button beside the settings opens it as well; a click outside does not close it
    await t.page.click("#skins-close");
    await t.page.click("#btn-skins");
    await t.page.mouse.click(5, 700);
    assert.equal(await t.page.isVisible("#modal-skins"), true);
  } finally {
    await t.close();
  }
});

test("list failures: success false, a 500 that is not JSON, no data, the network down", async () => {
  const cases = [
    [[200, { success: false, error: "Токен истёк" }], "Токен истёк"],
    [[500, "<html>oops</html>"], "HTTP 500"],
    [[200, { success: true }], "HTTP 200"],
    [[403, { error: "Forbidden" }], "Forbidden"],
  ];
  api.reset();
  let reply;
  api.route("GET /api/client/skins", () => reply);
  const t = await open();
  try {
    for (const [r, text] of cases) {
      reply = [200, { data: { skins: SKINS } }];
      await t.page.click("#btn-skins");
      await t.page.waitForSelector("#skins .skin-row");
      await t.page.click("#skins-close");
      reply = r;
      await t.page.click("#btn-skins");
      const shown = await waitForToast(t.page, text);
      assert.equal(shown.error, true, text);
      await t.page.waitForSelector("#skins.hidden", { state: "attached" });
      assert.equal(await t.page.$$eval("#skins .skin-row", (e) => e.length), 0, text);
      await t.page.click("#skins-close");
    }
    // data without skins: an empty list, no toast. The rows of a good list go once the
    // empty one is drawn, and a toast would come before that.
    reply = [200, { data: { skins: SKINS } }];
    await t.page.click("#btn-skins");
    await t.page.waitForSelector("#skins .skin-row");
    await t.page.click("#skins-close");
    reply = [200, { data: {} }];
    await t.page.evaluate(() => { document.getElementById("toasts").textContent = ""; });
    await t.page.click("#btn-skins");
    await t.page.waitForFunction(() => document.querySelectorAll("#skins .skin-row").length === 0);
    assert.deepEqual(await toasts(t.page), []);
  } finally {
    await t.close();
  }
  // nothing listening at the API address: the web view's own error text
  const dead = await open("http://127.0.0.1:9");
  try {
    await dead.page.click("#btn-skins");
    await dead.page.waitForFunction(() => document.querySelector("#toasts .toast.error"));
    const [shown] = await toasts(dead.page);
    assert.equal(shown.text, "Failed to fetch");
  } finally {
    await dead.close();
  }
});

test("actions: choose, edit, delete with confirmation; failures change nothing", async () => {
  api.reset();
  let listed = 0;
  api.route("GET /api/client/skins", () => { listed++; return [200, { data: { skins: SKINS } }]; });
  api.route("POST /api/client/skins", [200, { success: true }]);
  api.route("PUT /api/client/skins", [200, { success: true }]);
  api.route("DELETE /api/client/skins", [200, { success: true }]);
  const t = await open();
  try {
    await t.page.click("#btn-skins");
    await t.page.waitForSelector("#skins .skin-row");
    const avatar = await t.page.getAttribute("#avatar", "src");
    const row = (n) => `#skins .skin-row >> nth=${n}`;

    await t.page.click(`${row(2)} >> button:text-is("Выбрать")`);
    await waitUntil(() => listed === 2);
    const choose = api.requests.find((r) => r.method === "POST");
    assert.deepEqual([choose.type, JSON.parse(choose.body), choose.auth], ["application/json", { id: 3 }, "Bearer tok-1"]);
    await t.page.waitForFunction((a) => document.getElementById("avatar").getAttribute("src") !== a, avatar);
    assert.match(await t.page.getAttribute("#avatar", "src"), new RegExp("^" + api.origin + "/api/skins/%D0%90%D0%BB%D0%B5%D0%BA%D1%81%20%D0%91/head\\?t=\\d+$"));

    // edit: the line opens in place of the actions, Cancel brings them back
    await t.page.click(`${row(2)} >> button:text-is("Изменить")`);
    assert.equal(await t.page.isVisible(`${row(2)} >> .skin-edit`), true);
    assert.equal(await t.page.isVisible(`${row(2)} >> .skin-actions`), false);
    assert.equal(await t.page.inputValue(`${row(2)} >> .skin-edit select`), "slim");
    await t.page.click(`${row(2)} >> .skin-edit >> button:text-is("Отмена")`);
    assert.equal(await t.page.isVisible(`${row(2)} >> .skin-actions`), true);
    await t.page.click(`${row(2)} >> button:text-is("Изменить")`);
    await t.page.fill(`${row(2)} >> .skin-edit input`, "  Лиса 2 ");
    await t.page.selectOption(`${row(2)} >> .skin-edit select`, "default");
    await t.page.click(`${row(2)} >> .skin-edit >> button:text-is("Сохранить")`);
    await waitUntil(() => listed === 3);
    const put = api.requests.find((r) => r.method === "PUT");
    assert.deepEqual(JSON.parse(put.body), { id: 3, name: "  Лиса 2 ", model: "default" });

    // delete asks first; declined, nothing is sent
    t.page.once("dialog", (d) => { assert.equal(d.message(), "Убрать скин из списка?"); d.dismiss(); });
    const started = await recordFetches(t);
    await t.page.click(`${row(1)} >> button:text-is("Удалить")`);
    await t.bridge.flush();
    assert.deepEqual(await started(), []);
    assert.equal(api.requests.filter((r) => r.method === "DELETE").length, 0);
    t.page.once("dialog", (d) => d.accept());
    await t.page.click(`${row(1)} >> button:text-is("Удалить")`);
    await waitUntil(() => listed === 4);
    const del = api.requests.find((r) => r.method === "DELETE");
    assert.deepEqual([del.query, del.body, del.auth], ["?id=2", "", "Bearer tok-1"]);

    // a failed action: its error toast, no reload
    api.route("POST /api/client/skins", [409, { success: false, error: "Скин уже активен" }]);
    const failed = await recordFetches(t);
    await t.page.click(`${row(2)} >> button:text-is("Выбрать")`);
    await waitForToast(t.page, "Скин уже активен");
    await t.bridge.flush();
    assert.deepEqual(await failed(), ["POST /api/client/skins"]);
    assert.equal(listed, 4);
  } finally {
    await t.close();
  }
});

// From now on, every skins API request the page starts ("METHOD /path"), recorded when the
// page calls fetch: a request that should not go out is seen at once, not when it lands.
async function recordFetches(t) {
  await t.page.evaluate(() => {
    if (!window.__fetchLog) {
      const real = window.fetch;
      window.fetch = function (url, init) {
        window.__fetchLog.push(((init && init.method) || "GET") + " " + new URL(String(url)).pathname);
        return real.apply(this, arguments);
      };
    }
    window.__fetchLog = [];
  });
  return () => t.page.evaluate(() => window.__fetchLog.filter((x) => x.includes("/api/client/")));
}

async function waitUntil(cond, timeout = 5000) {
  const end = Date.now() + timeout;
  while (!cond()) {
    if (Date.now() > end) throw new Error("condition not met in time");
    await new Promise((r) => setTimeout(r, 20));
  }
}

test("upload by the picker: PNG files only, any letter case, one after another, per-file failures", async () => {
  api.reset();
  let listed = 0;
  api.route("GET /api/client/skins", () => { listed++; return [200, { data: { skins: [] } }]; });
  api.route("POST /api/client/skins/upload", (r) => (r.body.includes("bad.png") ? [413, { success: false, error: "Слишком большой файл" }] : [200, { success: true }]));
  const t = await open();
  try {
    await t.page.click("#btn-skins");
    await waitUntil(() => listed === 1);
    await t.page.setInputFiles("#skin-file", [png("a.png"), png("UPPER.PNG", "application/octet-stream"), png("bad.png"), { name: "notes.txt", mimeType: "text/plain", buffer: Buffer.from("x") }]);
    await waitForToast(t.page, "Скинов добавлено: 2");
    const ups = api.requests.filter((r) => r.path === "/api/client/skins/upload");
    assert.deepEqual(ups.map((r) => r.body.match(/filename="([^"]+)"/)[1]), ["a.png", "UPPER.PNG", "bad.png"]);
    for (const u of ups) {
      assert.match(u.type, /^multipart\/form-data; boundary=/);
      assert.match(u.body, /name="file"/);
      assert.equal(u.auth, "Bearer tok-1");
    }
    const all = await toasts(t.page);
    assert.deepEqual(all.filter((x) => x.error).map((x) => x.text), ["bad.png: Слишком большой файл"]);
    await waitUntil(() => listed === 2);
    assert.equal(await t.page.inputValue("#skin-file"), "");
    assert.equal(await t.page.$eval("#skin-add", (b) => b.classList.contains("loading")), false);

    // one file: the singular toast; the same file again uploads again
    await t.page.setInputFiles("#skin-file", [png("a.png")]);
    await waitForToast(t.page, "Скин добавлен");
    await t.page.setInputFiles("#skin-file", [png("a.png")]);
    await waitUntil(() => api.requests.filter((r) => r.path === "/api/client/skins/upload").length === 5);
    await waitUntil(() => listed === 4);

    // nothing usable: no request, no reload
    const before = listed;
    const started = await recordFetches(t);
    await t.page.setInputFiles("#skin-file", [{ name: "skin.jpg", mimeType: "image/jpeg", buffer: Buffer.from("x") }]);
    const shown = await waitForToast(t.page, "Нужны PNG-файлы");
    assert.equal(shown.error, true);
    await t.bridge.flush();
    assert.deepEqual(await started(), []);
    assert.equal(listed, before);
  } finally {
    await t.close();
  }
});

test("upload by dropping: the drop look, a partial drop, all uploads failing", async () => {
  api.reset();
  api.route("GET /api/client/skins", [200, { data: { skins: [] } }]);
  api.route("POST /api/client/skins/upload", [200, { success: true }]);
  const t = await open();
  try {
    await t.page.click("#btn-skins");
    const drop = (type, files) => t.page.evaluate(([type, files]) => {
      const dt = new DataTransfer();
      for (const [name, mime] of files) dt.items.add(new File(["x"], name, { type: mime }));
      const box = document.querySelector("#modal-skins .dialog");
      const ev = new DragEvent(type, { dataTransfer: dt, bubbles: true, cancelable: true });
      box.dispatchEvent(ev);
      return { prevented: ev.defaultPrevented, drop: box.classList.contains("drop") };
    }, [type, files]);
    assert.deepEqual(await drop("dragenter", []), { prevented: true, drop: true });
    assert.deepEqual(await drop("dragover", []), { prevented: true, drop: true });
    assert.deepEqual(await drop("dragleave", []), { prevented: false, drop: false });
    await drop("dragover", []);
    const res = await drop("drop", [["one.Png", ""], ["two.gif", "image/gif"], ["three.bin", "image/png"]]);
    assert.deepEqual(res, { prevented: true, drop: false });
    await waitForToast(t.page, "Скинов добавлено: 2");
    const names = api.requests.filter((r) => r.method === "POST").map((r) => r.body.match(/filename="([^"]+)"/)[1]);
    assert.deepEqual(names, ["one.Png", "three.bin"]);

    api.route("POST /api/client/skins/upload", [500, "boom"]);
    await drop("drop", [["x.png", "image/png"]]);
    await waitForToast(t.page, "x.png: HTTP 500");
    // the toasts of a batch come before its button stops loading
    await t.page.waitForFunction(() => !document.getElementById("skin-add").classList.contains("loading"));
    assert.equal((await toasts(t.page)).some((x) => /Скин/.test(x.text) && !x.error && x.text !== "Скинов добавлено: 2"), false);
  } finally {
    await t.close();
  }
});
