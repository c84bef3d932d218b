// Administration: main-screen controls, the news editor and the four administration pages.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startHarness, toasts, waitForToast } from "./harness.mjs";

let h;
before(async () => { h = await startHarness(); });
after(() => h.close());

const ADMIN = { username: "Boss", uuid: "u", token: "tok-admin", coins: 0, is_admin: true };
const MODES = [{ id: "survival", name: "Выживание" }, { id: "event x", name: "Ивент" }];
const PACKS = [
  { id: "survival", name: "Выживание", modloader: "forge", game_version: "1.20.1", files_count: 642, is_active: true },
  { id: "event x", name: "Ивент", modloader: "neoforge", game_version: "1.21.1", files_count: 1284, is_active: true },
  { id: "old", name: "Старый", modloader: "fabric", game_version: "1.20.4", files_count: 1, is_active: false },
];
const NEWS = [
  { id: 1, title: "Общая", content: "Текст", author: "Boss", created_at: "2026-11-26 12:00:00", mode_id: "" },
  { id: 2, title: "Ивентовая", content: "- пункт", author: "Boss", created_at: "2026-11-25 23:30:00", mode_id: "event x" },
  { id: 3, title: "Пропавшая", content: "x", author: "Boss", created_at: "bad", mode_id: "gone" },
];

// admin_call routed by "METHOD path"; unknown routes answer {}.
function adminRoutes(routes) {
  return (a) => {
    const r = routes[a.method + " " + a.path];
    if (r === undefined) return {};
    return typeof r === "function" ? r(a) : r;
  };
}

function open(routes = {}, extra = {}) {
  return h.open({
    waitFor: "main",
    ...extra,
    storage: { "vella.session": JSON.stringify(ADMIN) },
    handlers: {
      account_check: () => ADMIN,
      catalog_modes: () => MODES.map((m) => ({ ...m })),
      admin_call: adminRoutes({
        "GET /api/client/admin/overview": { users: 1284, modes: 3, modes_active: 2 },
        "GET /api/client/admin/packs": { modes: PACKS.map((p) => ({ ...p })) },
        "GET /api/client/admin/news": { news: NEWS },
        "GET /api/client/admin/users": { users: [] },
        ...routes,
      }),
      ...(extra.handlers || {}),
    },
  });
}

const adminCalls = (bridge) => bridge.callsOf("admin_call").map((a) => [a.method, a.path, a.body]);

async function bodyPage(page, name) {
  await page.waitForFunction((n) => {
    const b = document.getElementById("admin-body");
    return b.dataset.page === n && !b.querySelector(".adm-skel");
  }, name);
}

test("overview: counters, plural forms, quick actions; the panel reopens on the last page", async () => {
  const cases = [[1, "видна"], [2, "видны"], [5, "видны"], [21, "видна"]];
  let active = 1;
  const t = await open({ "GET /api/client/admin/overview": () => ({ users: 1284, modes: 3, modes_active: active }) });
  try {
    assert.equal(await t.page.isVisible("#btn-admin"), true);
    for (const [n, word] of cases) {
      active = n;
      await t.page.click("#btn-admin");
      await bodyPage(t.page, "overview");
      const stats = await t.page.$$eval(".adm-stat", (els) => els.map((e) => e.textContent));
      assert.deepEqual(stats, ["Игроки1\u00a0284всего аккаунтов", `Сборки3${n} ${word} в лаунчере`]);
      await t.page.click("#btn-admin-back");
    }
    assert.equal(await t.page.textContent("#adm-cnt-users"), "1\u00a0284");
    assert.equal(await t.page.textContent("#adm-cnt-packs"), "3");
    assert.equal(await t.page.isVisible("#adm-cnt-news"), false);
    assert.deepEqual(adminCalls(t.bridge)[0], ["GET", "/api/client/admin/overview", null]);
    assert.equal(t.bridge.callsOf("admin_call")[0].token, "tok-admin");
    await t.page.click("#btn-admin");
    await bodyPage(t.page, "overview");
    assert.match(await t.page.textContent("#admin-body"), /Обзор.*Сводка по серверу за последние 24 часаИгроки.*Быстрые действия.*Переиндексировать все сборки.*Написать новость.*Управление сборками/);
    // the players card opens the players page; the panel reopens there
    await t.page.click(".adm-stat >> nth=0");
    await bodyPage(t.page, "users");
    assert.equal(await t.page.getAttribute('.adm-link[data-page="users"]', "class"), "adm-link active");
    await t.page.click("#btn-admin-back");
    assert.equal(await t.page.isVisible("#screen-main"), true);
    await t.page.click("#btn-admin");
    await bodyPage(t.page, "users");
  } finally {
    await t.close();
  }
});

test("packs: table, plural file counts, switch reverted on failure, reindex per row", async () => {
  const counts = [[1, "1 файл"], [2, "2 файла"], [4, "4 файла"], [5, "5 файлов"], [11, "11 файлов"], [12, "12 файлов"],
    [14, "14 файлов"], [21, "21 файл"], [22, "22 файла"], [111, "111 файлов"], [1284, "1\u00a0284 файла"]];
  const packs = counts.map(([n], i) => ({ id: "p" + i, name: "Pack " + i, modloader: "forge", game_version: "1.20.1", files_count: n, is_active: i !== 1 }));
  let failToggle = false;
  let synced = 0;
  const t = await open({
    "GET /api/client/admin/packs": () => ({ modes: packs.map((p, i) => ({ ...p, files_count: i === 0 ? p.files_count + synced : p.files_count })) }),
    "PUT /api/client/admin/packs/p0": () => { if (failToggle) throw "HTTP 500"; return {}; },
    "POST /api/client/admin/packs/p0/sync": () => { synced = 1; return { message: "Синхронизировано 2 файла" }; },
  });
  try {
    await t.page.click("#btn-admin");
    await t.page.click('.adm-link[data-page="packs"]');
    await bodyPage(t.page, "packs");
    const rows = await t.page.$$eval("#admin-body tbody tr", (els) => els.map((e) => [...e.children].slice(0, 3).map((c) => c.textContent)));
    counts.forEach(([, text], i) => assert.deepEqual(rows[i], ["Pack " + i + "p" + i, "forge 1.20.1", text]));
    assert.equal(await t.page.textContent("#adm-cnt-packs"), "11");
    const sw = "#admin-body tbody tr >> nth=0 >> input.switch";
    assert.equal(await t.page.isChecked(sw), true);
    assert.equal(await t.page.isChecked("#admin-body tbody tr >> nth=1 >> input.switch"), false);

    // hide: request, toast, modes reloaded
    t.bridge.clear();
    await t.page.click(sw);
    await waitForToast(t.page, "«Pack 0» скрыта из лаунчера");
    assert.deepEqual(adminCalls(t.bridge), [["PUT", "/api/client/admin/packs/p0", { is_active: false }]]);
    await t.bridge.waitForCall("catalog_modes");
    await t.page.click(sw);
    await waitForToast(t.page, "«Pack 0» снова видна в лаунчере");
    // failure: the switch goes back
    failToggle = true;
    await t.page.click(sw);
    await waitForToast(t.page, "HTTP 500");
    assert.equal(await t.page.isChecked(sw), true);

    // reindex one row: toast with the server's message, the count rewritten
    await t.page.click('#admin-body tbody tr >> nth=0 >> button:has(> .btn-label:text-is("Переиндексировать"))');
    await waitForToast(t.page, "«Pack 0»: Синхронизировано 2 файла");
    await t.page.waitForFunction(() => document.querySelector("#admin-body tbody tr").children[2].textContent === "2 файла");
  } finally {
    await t.close();
  }
});

test("packs: in-place rename saves once, Escape and unchanged names send nothing, failure keeps the old name", async () => {
  let fail = false;
  const t = await open({ "PUT /api/client/admin/packs/event%20x": () => { if (fail) throw "Нет прав"; return {}; } });
  try {
    await t.page.click("#btn-admin");
    await t.page.click('.adm-link[data-page="packs"]');
    await bodyPage(t.page, "packs");
    const row = "#admin-body tbody tr >> nth=1";
    const rename = async () => {
      await t.page.click(`${row} >> button:has(> .btn-label:text-is("Переименовать"))`);
      return t.page.locator(`${row} >> input.adm-inline`);
    };
    const puts = () => adminCalls(t.bridge).filter((c) => c[0] === "PUT");

    let input = await rename();
    assert.equal(await input.inputValue(), "Ивент");
    assert.equal(await input.getAttribute("maxlength"), "64");
    assert.equal(await input.evaluate((e) => document.activeElement === e && e.selectionEnd - e.selectionStart === e.value.length), true);
    // a second click while the field is open changes nothing
    await t.page.click(`${row} >> button:has(> .btn-label:text-is("Переименовать"))`);
    assert.equal(await t.page.locator(`${row} >> input.adm-inline`).count(), 1);

    // Escape: nothing sent, also not by the loss of focus that follows
    await input.fill("Другое");
    await input.press("Escape");
    await t.bridge.flush();
    assert.deepEqual(puts(), []);
    assert.equal(await t.page.textContent(`${row} >> .pk-name`), "Ивент");

    // unchanged and empty names send nothing
    for (const text of ["Ивент", "   "]) {
      input = await rename();
      await input.fill(text);
      await input.press("Enter");
      await t.bridge.flush();
      assert.deepEqual(puts(), [], JSON.stringify(text));
      assert.equal(await t.page.textContent(`${row} >> .pk-name`), "Ивент");
    }

    // Enter and then the loss of focus: one request
    input = await rename();
    await input.fill("  Новый ивент ");
    await t.page.evaluate(() => {
      const field = document.activeElement;
      field.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true }));
      field.blur();
    });
    await waitForToast(t.page, "Сборка переименована в «Новый ивент»");
    assert.deepEqual(puts(), [["PUT", "/api/client/admin/packs/event%20x", { name: "Новый ивент" }]]);
    assert.equal(await t.page.textContent(`${row} >> .pk-name`), "Новый ивент");
    // the main screen's mode took the new name as well
    assert.equal(await t.page.$eval('#modes .mode[data-id="event x"]', (b) => b.textContent), "Новый ивент");

    // leaving the field saves too; a failure shows the old name
    fail = true;
    input = await rename();
    await input.fill("Сломано");
    await t.page.click("#admin-body .adm-title");
    await waitForToast(t.page, "Нет прав");
    assert.equal(await t.page.textContent(`${row} >> .pk-name`), "Новый ивент");
    assert.equal(puts().length, 2);
  } finally {
    await t.close();
  }
});

test("sync all: toast, the packs page drawn again without a placeholder", async () => {
  const t = await open({ "POST /api/client/admin/packs/sync-all": { message: "Готово: 3 сборки" } });
  try {
    await t.page.click("#btn-admin");
    await t.page.click('.adm-link[data-page="packs"]');
    await bodyPage(t.page, "packs");
    const packs = t.bridge.hold("admin_call");
    await t.page.click("#adm-sync-all");
    await packs.called;
    packs.resolve({ message: "Готово: 3 сборки" });
    await waitForToast(t.page, "Готово: 3 сборки");
    // the redraw is under way: the old table stays, no placeholder
    const held = t.bridge.hold("admin_call");
    t.bridge.set("admin_call", adminRoutes({ "GET /api/client/admin/packs": { modes: PACKS }, "POST /api/client/admin/packs/sync-all": {} }));
    await t.page.click("#adm-sync-all");
    await held.called;
    held.resolve({});
    await t.bridge.waitForCall("admin_call", 5);
    assert.equal(await t.page.$$eval("#admin-body .adm-skel", (e) => e.length), 0);
    await waitForToast(t.page, "Все сборки переиндексированы");
  } finally {
    await t.close();
  }
});

test("a page's late reply is not drawn over another page; a failed page shows its error", async () => {
  const t = await open({ "GET /api/client/admin/users": () => { throw "network: error sending request"; } });
  try {
    await t.page.click("#btn-admin");
    await bodyPage(t.page, "overview");
    const slowPacks = t.bridge.hold("admin_call");
    await t.page.click('.adm-link[data-page="packs"]');
    await slowPacks.called;
    assert.equal(await t.page.$$eval("#admin-body .adm-skel", (e) => e.length), 1);
    await t.page.click('.adm-link[data-page="news"]');
    await bodyPage(t.page, "news");
    slowPacks.resolve({ modes: [{ id: "late", name: "Поздняя", files_count: 1 }] });
    await t.bridge.flush();
    assert.equal(await t.page.$eval("#admin-body", (b) => b.dataset.page), "news");
    assert.doesNotMatch(await t.page.textContent("#admin-body"), /Поздняя/);
    assert.match(await t.page.textContent("#admin-body .adm-title"), /Новости/);

    await t.page.click('.adm-link[data-page="users"]');
    await t.page.waitForSelector("#admin-body .adm-error");
    assert.equal(await t.page.textContent("#admin-body"), "Сервер не отвечает");
  } finally {
    await t.close();
  }
});

test("news page: local times, scope chips, delete with confirmation; the editor publishes and changes", async () => {
  const t = await open({
    "DELETE /api/client/admin/news/1": {},
    "POST /api/client/admin/news": {},
    "PUT /api/client/admin/news/2": {},
  }, { timezone: "Europe/Moscow" });
  try {
    await t.page.click("#btn-admin");
    await t.page.click('.adm-link[data-page="news"]');
    await bodyPage(t.page, "news");
    const rows = await t.page.$$eval("#admin-body tbody tr", (els) => els.map((e) => [...e.children].slice(0, 3).map((c) => c.textContent)));
    assert.deepEqual(rows, [
      ["Общая", "Все режимы", "26.11 15:00 · Boss"],
      ["Ивентовая", "Ивент", "26.11 02:30 · Boss"],
      ["Пропавшая", "gone", " · Boss"],
    ]);
    assert.equal(await t.page.$eval("#admin-body tbody tr >> nth=1", () => 0).catch(() => 0), 0);
    assert.equal(await t.page.textContent("#adm-cnt-news"), "3");
    // news alone load the packs list once for the names
    assert.equal(adminCalls(t.bridge).filter((c) => c[1] === "/api/client/admin/packs").length, 1);

    // delete: declined sends nothing; accepted deletes, reloads the main news and the page
    t.page.once("dialog", (d) => { assert.equal(d.message(), "Удалить новость «Общая»?"); d.dismiss(); });
    await t.page.click('#admin-body tbody tr >> nth=0 >> button:has(> .btn-label:text-is("Удалить"))');
    await t.bridge.flush();
    assert.equal(adminCalls(t.bridge).filter((c) => c[0] === "DELETE").length, 0);
    t.bridge.clear();
    t.page.once("dialog", (d) => d.accept());
    await t.page.click('#admin-body tbody tr >> nth=0 >> button:has(> .btn-label:text-is("Удалить"))');
    await waitForToast(t.page, "Новость удалена");
    assert.deepEqual(adminCalls(t.bridge)[0], ["DELETE", "/api/client/admin/news/1", null]);
    await t.bridge.waitForCall("catalog_news");

    // change an item: its values, its scope; saved with PUT
    await t.page.click('#admin-body tbody tr >> nth=1 >> button:has(> .btn-label:text-is("Изменить"))');
    assert.equal(await t.page.textContent("#ne-heading"), "Изменить новость");
    assert.equal(await t.page.textContent("#ne-save .btn-label"), "Сохранить");
    assert.equal(await t.page.inputValue("#ne-title"), "Ивентовая");
    assert.equal(await t.page.inputValue("#ne-scope"), "event x");
    const opts = await t.page.$$eval("#ne-scope option", (o) => o.map((x) => [x.value, x.textContent]));
    assert.deepEqual(opts, [["", "Все режимы"], ["survival", "Только «Выживание»"], ["event x", "Только «Ивент»"], ["old", "Только «Старый»"]]);
    await t.page.fill("#ne-content", "  - первый\n- второй  ");
    t.bridge.clear();
    await t.page.click("#ne-save");
    await waitForToast(t.page, "Новость сохранена");
    assert.deepEqual(adminCalls(t.bridge)[0], ["PUT", "/api/client/admin/news/2", { title: "Ивентовая", content: "- первый\n- второй", mode_id: "event x" }]);
    assert.equal(await t.page.isVisible("#modal-news-edit"), false);
    await bodyPage(t.page, "news");

    // an item limited to a pack nobody knows keeps that id as its own choice
    await t.page.click('#admin-body tbody tr >> nth=2 >> button:has(> .btn-label:text-is("Изменить"))');
    assert.deepEqual(await t.page.$$eval("#ne-scope option", (o) => o.at(-1).value + "|" + o.at(-1).textContent), "gone|Только «gone»");
    assert.equal(await t.page.inputValue("#ne-scope"), "gone");
    await t.page.click("#ne-cancel");

    // a new item for all modes; blank text stops silently
    await t.page.click("#adm-new-news");
    assert.equal(await t.page.textContent("#ne-heading"), "Новая новость");
    assert.equal(await t.page.textContent("#ne-save .btn-label"), "Опубликовать");
    assert.equal(await t.page.inputValue("#ne-scope"), "");
    await t.page.fill("#ne-title", "Заголовок");
    await t.page.fill("#ne-content", "   ");
    t.bridge.clear();
    await t.page.click("#ne-save");
    await t.bridge.flush();
    assert.deepEqual(adminCalls(t.bridge), []);
    await t.page.fill("#ne-content", "Текст");
    await t.page.click("#ne-save");
    await waitForToast(t.page, "Новость опубликована");
    assert.deepEqual(adminCalls(t.bridge)[0], ["POST", "/api/client/admin/news", { title: "Заголовок", content: "Текст", mode_id: "" }]);
  } finally {
    await t.close();
  }
});

test("news editor from the main screen uses the main screen's modes; a failed save keeps the input", async () => {
  const t = await open({ "POST /api/client/admin/news": () => { throw "HTTP 403"; } });
  try {
    await t.page.click('#modes .mode[data-id="event x"]');
    await t.page.click("#btn-news-add");
    assert.deepEqual(await t.page.$$eval("#ne-scope option", (o) => o.map((x) => x.value)), ["", "survival", "event x"]);
    assert.equal(await t.page.inputValue("#ne-scope"), "event x");
    await t.page.fill("#ne-title", "T");
    await t.page.fill("#ne-content", "C");
    await t.page.click("#ne-save");
    await waitForToast(t.page, "HTTP 403");
    assert.equal(await t.page.isVisible("#modal-news-edit"), true);
    assert.equal(await t.page.inputValue("#ne-title"), "T");
    assert.equal(await t.page.$eval("#ne-save", (b) => b.classList.contains("loading")), false);
  } finally {
    await t.close();
  }
});

test("players: 200-row cap, search in any letter case, ban reason default, unban", async () => {
  const users = Array.from({ length: 250 }, (_, i) => ({ username: "Player" + i, uuid: "uuid-" + i, is_banned: i === 3, ban_reason: i === 3 ? "читы" : "" }));
  users.push({ username: "ZedLast", uuid: "z", is_banned: false, ban_reason: "" });
  const t = await open({ "GET /api/client/admin/users": { users }, "POST /api/client/admin/ban": {}, "POST /api/client/admin/unban": {} });
  try {
    await t.page.click("#btn-admin");
    await t.page.click('.adm-link[data-page="users"]');
    await bodyPage(t.page, "users");
    assert.equal(await t.page.textContent("#admin-body .adm-sub"), "251 аккаунт · блокировка по нику");
    const rowsInfo = () => t.page.$$eval("#adm-users tr", (els) => els.map((e) => e.textContent));
    let rows = await rowsInfo();
    assert.equal(rows.length, 201);
    assert.equal(rows.at(-1), "Показаны первые 200 из 251 — уточните поиск");
    assert.equal(rows[3], "Player3uuid-3ЗабаненРазбанить");
    assert.equal(await t.page.getAttribute("#adm-users tr >> nth=3 >> .status", "title"), "читы");
    assert.equal(rows[0], "Player0uuid-0АктивенЗабанить");

    await t.page.fill("#adm-q", "  zEDl ");
    rows = await rowsInfo();
    assert.deepEqual(rows, ["ZedLastzАктивенЗабанить"]);
    await t.page.fill("#adm-q", "nobody");
    assert.deepEqual(await rowsInfo(), ["Никого не нашлось"]);
    await t.page.fill("#adm-q", "player2");
    assert.equal((await rowsInfo()).length, 61);

    // ban: cancelled prompt sends nothing; blanks give the default reason
    await t.page.fill("#adm-q", "zed");
    t.page.once("dialog", (d) => { assert.equal(d.message(), "Причина бана ZedLast:"); assert.equal(d.defaultValue(), ""); d.dismiss(); });
    await t.page.click('#adm-users button:has(> .btn-label:text-is("Забанить"))');
    await t.bridge.flush();
    assert.equal(adminCalls(t.bridge).filter((c) => c[0] === "POST").length, 0);
    t.page.once("dialog", (d) => d.accept("   "));
    await t.page.click('#adm-users button:has(> .btn-label:text-is("Забанить"))');
    await waitForToast(t.page, "ZedLast забанен");
    assert.deepEqual(adminCalls(t.bridge).at(-1), ["POST", "/api/client/admin/ban", { username: "ZedLast", reason: "Бан из лаунчера" }]);
    assert.deepEqual(await rowsInfo(), ["ZedLastzЗабаненРазбанить"]);
    assert.equal(await t.page.getAttribute("#adm-users .status", "title"), "Бан из лаунчера");
    await t.page.click('#adm-users button:has(> .btn-label:text-is("Разбанить"))');
    await waitForToast(t.page, "ZedLast разбанен");
    assert.deepEqual(adminCalls(t.bridge).at(-1), ["POST", "/api/client/admin/unban", { username: "ZedLast" }]);
    assert.deepEqual(await rowsInfo(), ["ZedLastzАктивенЗабанить"]);

    // the search text stays between visits
    await t.page.click('.adm-link[data-page="overview"]');
    await t.page.click('.adm-link[data-page="users"]');
    await bodyPage(t.page, "users");
    assert.equal(await t.page.inputValue("#adm-q"), "zed");
    assert.equal((await rowsInfo()).length, 1);
  } finally {
    await t.close();
  }
});

test("players count plural forms", async () => {
  let users = [];
  const t = await open({ "GET /api/client/admin/users": () => ({ users }) });
  try {
    await t.page.click("#btn-admin");
    for (const [n, text] of [[1, "1 аккаунт"], [3, "3 аккаунта"], [12, "12 аккаунтов"], [0, "0 аккаунтов"]]) {
      users = Array.from({ length: n }, (_, i) => ({ username: "u" + i, uuid: "x", is_banned: false }));
      await t.page.click('.adm-link[data-page="overview"]');
      await bodyPage(t.page, "overview");
      await t.page.click('.adm-link[data-page="users"]');
      await bodyPage(t.page, "users");
      assert.equal(await t.page.textContent("#admin-body .adm-sub"), text + " · блокировка по нику");
      assert.equal(await t.page.isVisible("#adm-cnt-users"), n > 0);
    }
  } finally {
    await t.close();
  }
});

test("main screen: rename the mode, re-index with its done state", async () => {
  let failRename = true;
  const t = await open({
    "PUT /api/client/admin/packs/survival": () => { if (failRename) throw "HTTP 403"; return {}; },
    "POST /api/client/admin/packs/survival/sync": { message: "Синхронизировано 12 файлов" },
  });
  try {
    await t.page.click("#btn-rename");
    assert.equal(await t.page.isVisible("#rename-form"), true);
    assert.equal(await t.page.isVisible(".title-row"), false);
    assert.equal(await t.page.inputValue("#rename-in"), "Выживание");
    await t.page.press("#rename-in", "Escape");
    assert.equal(await t.page.isVisible(".title-row"), true);

    await t.page.click("#btn-rename");
    await t.page.fill("#rename-in", "Выживание");
    await t.page.press("#rename-in", "Enter");
    assert.equal(await t.page.isVisible("#rename-form"), false);
    assert.equal(adminCalls(t.bridge).length, 0);

    await t.page.click("#btn-rename");
    await t.page.fill("#rename-in", " Хардкор ");
    await t.page.click("#rename-save");
    await waitForToast(t.page, "HTTP 403");
    assert.equal(await t.page.isVisible("#rename-form"), true);
    failRename = false;
    t.bridge.clear();
    await t.page.press("#rename-in", "Enter");
    await waitForToast(t.page, "Режим переименован в «Хардкор»");
    assert.deepEqual(adminCalls(t.bridge), [["PUT", "/api/client/admin/packs/survival", { name: "Хардкор" }]]);
    assert.equal(await t.page.textContent("#mode-title"), "Хардкор");
    assert.equal(await t.page.isVisible("#rename-form"), false);
    assert.deepEqual(t.bridge.callsOf("presence_update").at(-1), { scope: "menu", username: "Boss", packId: "survival", packTitle: "Хардкор" });

    // another mode closes an open rename form
    await t.page.click("#btn-rename");
    await t.page.click('#modes .mode[data-id="event x"]');
    assert.equal(await t.page.isVisible("#rename-form"), false);
    await t.page.click('#modes .mode[data-id="survival"]');

    const sync = t.bridge.hold("admin_call");
    await t.page.click("#btn-reindex");
    await sync.called;
    assert.equal(await t.page.textContent("#btn-reindex .btn-label"), "Индексация…");
    assert.equal(await t.page.$eval("#btn-reindex", (b) => b.classList.contains("loading")), true);
    sync.resolve({ message: "Синхронизировано 12 файлов" });
    await waitForToast(t.page, "«Хардкор»: Синхронизировано 12 файлов");
    assert.equal(await t.page.textContent("#btn-reindex .btn-label"), "Готово");
    assert.equal(await t.page.$eval("#btn-reindex", (b) => b.classList.contains("done")), true);
    await t.page.waitForFunction(() => document.querySelector("#btn-reindex .btn-label").textContent === "Переиндексировать", null, { timeout: 4000 });
    assert.equal(await t.page.$eval("#btn-reindex", (b) => b.classList.contains("done")), false);
  } finally {
    await t.close();
  }
});

test("players, packs and news pages are not offered to a player without the right", async () => {
  const t = await h.open({
    waitFor: "main",
    storage: { "vella.session": JSON.stringify({ ...ADMIN, is_admin: false }) },
    handlers: { account_check: () => ({ ...ADMIN, is_admin: false }), catalog_modes: () => MODES },
  });
  try {
    for (const id of ["#btn-admin", "#btn-rename", "#btn-reindex", "#btn-news-add"]) {
      assert.equal(await t.page.isVisible(id), false, id);
    }
    await t.page.$eval("#btn-admin", (b) => b.click());
    assert.equal(await t.page.isVisible("#screen-admin"), false);
    assert.deepEqual(t.bridge.callsOf("admin_call"), []);
  } finally {
    await t.close();
  }
});
