// Main screen: modes with online counts, backdrop, news, optional mods and the live state.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { focusUntilCall, startHarness, toasts, waitForToast } from "./harness.mjs";

let h;
before(async () => { h = await startHarness(); });
after(() => h.close());

const USER = { username: "Alex", uuid: "uuid-alex", token: "tok-alex", coins: 1234567, is_admin: false };

function signedIn(handlers = {}, extra = {}) {
  return h.open({
    waitFor: "main",
    ...extra,
    storage: { "vella.session": JSON.stringify(USER), ...(extra.storage || {}) },
    handlers: { account_check: () => USER, ...handlers },
  });
}

const mode = (id, more = {}) => ({ id, name: "Mode " + id, description: "About " + id, pack_folder: id, ...more });

async function clickMode(page, id) {
  await page.click(`#modes .mode[data-id="${id}"]`);
}

test("backdrop follows the selected mode: \"event\" as a whole word in id or folder", async () => {
  const cases = [
    ["summer-event", "", "event"],
    ["event_2", "", "event"],
    ["plain", "Event", "event"],
    ["EVENT", "", "event"],
    ["x", "my event", "event"],
    ["events", "", "default"],
    ["prevent", "", "default"],
    ["eventful", "eventide", "default"],
    ["survival", undefined, "default"],
  ];
  const modes = cases.map(([id, folder]) => (folder === undefined ? { id, name: id } : { id, name: id, pack_folder: folder }));
  const t = await signedIn({ catalog_modes: () => modes });
  try {
    for (const [id, , want] of cases) {
      await clickMode(t.page, id);
      await t.page.waitForFunction((w) => {
        const img = document.getElementById("visual-img");
        return img.dataset.bg === w && !img.classList.contains("swap");
      }, want, { timeout: 3000 }).catch(() => {});
      const got = await t.page.$eval("#visual-img", (e) => e.dataset.bg);
      assert.equal(got, want, `mode ${id}`);
    }
    assert.deepEqual(t.errors, []);
  } finally {
    await t.close();
  }
});

test("modes: stored choice, online counts, header, coins and empty catalogue", async () => {
  const t = await signedIn({
    catalog_modes: () => [mode("a"), mode("b"), mode("c")],
    catalog_online: () => [
      { pack_id: "a", players: 1200, max: 2000, online: true },
      { pack_id: "b", players: 7, max: 10, online: false },
      { pack_id: "total", players: 42, max: 500, online: true },
    ],
  }, { storage: { "vella.mode": "b" } });
  try {
    const rows = await t.page.$$eval("#modes .mode", (els) => els.map((e) => [e.dataset.id, e.classList.contains("active"), e.textContent]));
    assert.deepEqual(rows, [
      ["a", false, "Mode a1\u00a0200/2\u00a0000"],
      ["b", true, "Mode bвыкл."],
      ["c", false, "Mode c"],
    ]);
    assert.equal(await t.page.textContent("#mode-title"), "Mode b");
    assert.equal(await t.page.textContent("#mode-desc"), "About b");
    assert.equal(await t.page.textContent("#coins"), "1\u00a0234\u00a0567");
    assert.equal(await t.page.textContent("#nick"), "Alex");
    // choosing another mode stores it, reloads news and tells the presence
    t.bridge.clear();
    await clickMode(t.page, "c");
    assert.equal(await t.page.evaluate(() => localStorage.getItem("vella.mode")), "c");
    assert.deepEqual(await t.bridge.waitForCall("catalog_news"), { packId: "c" });
    const presence = await t.bridge.waitForCall("presence_update");
    assert.deepEqual(presence, { scope: "menu", username: "Alex", packId: "c", packTitle: "Mode c" });
    // the selected mode again: nothing happens
    t.bridge.clear();
    await clickMode(t.page, "c");
    await t.bridge.flush();
    assert.deepEqual(t.bridge.actions(), []);
  } finally {
    await t.close();
  }

  // a stored id the catalogue no longer has selects the first mode; a failed catalogue shows none
  const t2 = await signedIn({ catalog_modes: () => [mode("x"), mode("y")] }, { storage: { "vella.mode": "gone" } });
  try {
    assert.equal(await t2.page.textContent("#mode-title"), "Mode x");
  } finally {
    await t2.close();
  }
  const t3 = await signedIn({ catalog_modes: () => { throw "network: error sending request"; } });
  try {
    assert.equal(await t3.page.textContent("#modes"), "Режимы недоступны");
    assert.equal(await t3.page.textContent("#mode-title"), "Vellaquint");
    assert.equal(await t3.page.textContent("#mode-desc"), "Режимы недоступны. Проверьте соединение с сервером.");
    assert.equal(await t3.page.isDisabled("#btn-play"), true);
    assert.deepEqual(await toasts(t3.page), []);
  } finally {
    await t3.close();
  }
});

test("online counts poll every 10 s only with a session; an error object drops the counts", async () => {
  let reply = [{ pack_id: "a", players: 5, max: 10, online: true }];
  const t = await signedIn({ catalog_modes: () => [mode("a")], catalog_online: () => reply }, { clock: true });
  try {
    assert.match(await t.page.textContent("#modes .mode"), /5\/10/);
    reply = { status: "error", error: "down" };
    t.bridge.clear();
    await t.page.clock.runFor(10000);
    await t.bridge.waitForCall("catalog_online");
    await t.page.waitForFunction(() => document.querySelector("#modes .mode").textContent === "Mode a");
    // signed out: the timer keeps running but asks nothing
    await t.page.evaluate(() => { document.getElementById("btn-logout").click(); document.getElementById("logout-confirm").click(); });
    t.bridge.clear();
    await t.page.clock.runFor(30000);
    assert.deepEqual(t.bridge.callsOf("catalog_online"), []);
    assert.deepEqual(t.bridge.callsOf("app_state"), []);
  } finally {
    await t.close();
  }
});

test("a poll or live check that changes nothing leaves the DOM alone; a new count touches only its text", async () => {
  let online = [
    { pack_id: "a", players: 5, max: 10, online: true },
    { pack_id: "b", players: 1, max: 10, online: false },
  ];
  const t = await signedIn({
    catalog_modes: () => [mode("a"), mode("b")],
    catalog_online: () => online,
    app_state: () => ({ changed: false }),
  }, { clock: true });
  try {
    await t.bridge.flush();
    // Every change to the shell from here on is recorded; the buttons are kept to compare.
    await t.page.evaluate(() => {
      window.__muts = [];
      window.__buttons = [...document.querySelectorAll("#modes .mode")];
      new MutationObserver((list) => {
        for (const m of list) {
          window.__muts.push({ type: m.type, at: m.target.nodeType === 3 ? m.target.parentNode.closest(".mode")?.dataset.id ?? "?" : m.target.id || m.target.className });
        }
      }).observe(document.getElementById("app"), { subtree: true, childList: true, characterData: true, attributes: true });
    });
    const sameButtons = () => t.page.evaluate(() => {
      const now = [...document.querySelectorAll("#modes .mode")];
      return now.length === window.__buttons.length && now.every((b, i) => b === window.__buttons[i]);
    });
    const round = async (ms, command) => {
      const before = t.bridge.callsOf(command).length;
      await t.page.clock.runFor(ms);
      await t.bridge.waitForCall(command, before + 1);
      await t.bridge.flush();
      return t.page.evaluate(() => window.__muts.splice(0));
    };
    // unchanged counts, then an unchanged live state: nothing at all
    assert.deepEqual(await round(10000, "catalog_online"), []);
    assert.deepEqual(await round(20000, "app_state"), []);
    assert.equal(await sameButtons(), true);
    // one count changes: only that count's text node
    online = [{ ...online[0], players: 6 }, online[1]];
    assert.deepEqual(await round(10000, "catalog_online"), [{ type: "childList", at: "mode-online on" }]);
    assert.equal(await sameButtons(), true);
    assert.deepEqual(await t.page.$$eval("#modes .mode", (els) => els.map((e) => e.textContent)), ["Mode a6/10", "Mode bвыкл."]);
  } finally {
    await t.close();
  }
});

test("news dates are UTC unless zoned, and fresh for less than three days", async () => {
  const now = Date.parse("2026-11-28T12:00:00Z");
  const cases = [
    // created_at, tag, meta (page in Europe/Moscow, UTC+3)
    ["2026-11-27 22:30:00", "Новое", "28 ноября · ann"],
    ["2026-11-25 12:01:00", "Новое", "25 ноября · ann"],
    ["2026-11-25 11:59:00", "Последнее", "25 ноября · ann"],
    ["2026-11-27T23:30:00+03:00", "Новое", "27 ноября · ann"],
    ["2026-11-27 23:30:00-0300", "Новое", "28 ноября · ann"],
    ["2026-11-28T06:00:00Z", "Новое", "28 ноября · ann"],
    ["когда-то", "Последнее", "ann"],
    ["", "Последнее", "ann"],
  ];
  const modes = cases.map((_, i) => mode("m" + i));
  const t = await signedIn({
    catalog_modes: () => modes,
    catalog_news: (a) => [{ title: "T", content: "c", author: "ann", created_at: cases[Number(a.packId.slice(1))][0] }],
  }, { clock: { time: now }, timezone: "Europe/Moscow", storage: { "vella.mode": "m0" } });
  try {
    for (let i = 0; i < cases.length; i++) {
      if (i > 0) await clickMode(t.page, "m" + i);
      await t.page.clock.runFor(50);
      await t.page.waitForFunction(() => document.querySelector("#news .news-feature"));
      const tag = await t.page.textContent("#news .news-tag");
      const meta = await t.page.textContent("#news .news-feature .news-meta");
      assert.deepEqual([tag, meta], [cases[i][1], cases[i][2]], "case " + cases[i][0]);
    }
  } finally {
    await t.close();
  }
});

test("news previews, list markers and the full text", async () => {
  const cases = [
    ["Что нового:\n- биомы\n- фиксы", "Что нового: биомы • фиксы"],
    ["Раз\r\nДва\n\n  Три  ", "Раз • Два • Три"],
    ["Список：\n• один\n2) два\n3. три", "Список： один • два • три"],
    ["1)без пробела\n* звезда", "1)без пробела • звезда"],
    ["— тире\n– минус\n· точка", "тире • минус • точка"],
    ["Итог:\nстрока", "Итог: строка"],
  ];
  const modes = cases.map((_, i) => mode("m" + i));
  const t = await signedIn({
    catalog_modes: () => modes,
    catalog_news: (a) => [{ title: "T" + a.packId, content: cases[Number(a.packId.slice(1))][0], author: "" }],
  });
  try {
    for (let i = 0; i < cases.length; i++) {
      if (i > 0) await clickMode(t.page, "m" + i);
      await t.page.waitForFunction((x) => document.querySelector("#news .news-title")?.textContent === "T" + x, "m" + i);
      assert.equal(await t.page.textContent("#news .news-preview"), cases[i][1], "case " + i);
    }
    // full view of the third case: markers become list items, "1)без пробела" stays a paragraph
    await clickMode(t.page, "m3");
    await t.page.waitForFunction(() => document.querySelector("#news .news-title")?.textContent === "Tm3");
    await t.page.click("#news .news-feature");
    const body = await t.page.$$eval("#nd-body > *", (els) => els.map((e) => [e.className, e.textContent]));
    assert.deepEqual(body, [["nb-p", "1)без пробела"], ["nb-li", "звезда"]]);
    assert.equal(await t.page.isVisible("#modal-news"), true);
    // a click inside the box keeps it, one on the overlay closes it
    await t.page.click("#nd-body");
    assert.equal(await t.page.isVisible("#modal-news"), true);
    await t.page.mouse.click(5, 700);
    assert.equal(await t.page.isVisible("#modal-news"), false);
  } finally {
    await t.close();
  }
});

test("news layouts: empty, one, two, four; gaps and list items in the full text", async () => {
  const item = (n, more = {}) => ({ title: "N" + n, content: "c" + n, author: "a", created_at: "2020-01-01 00:00:00", ...more });
  let list = [];
  const t = await signedIn({ catalog_modes: () => [mode("a"), mode("b"), mode("c"), mode("d")], catalog_news: () => list });
  try {
    const layout = async (id) => {
      const loads = t.bridge.callsOf("catalog_news").length;
      await clickMode(t.page, id);
      await t.bridge.waitForCall("catalog_news", loads + 1);
      await t.bridge.flush();
      return t.page.$eval("#news", (e) => ({
        cls: e.className,
        feature: e.querySelectorAll(".news-feature").length,
        items: [...e.querySelectorAll(".news-item .news-title")].map((x) => x.textContent),
        text: e.textContent,
      }));
    };
    assert.equal((await t.page.$eval("#news", (e) => e.className)), "news empty");
    assert.match(await t.page.textContent("#news"), /Новостей пока нет.*Здесь появятся анонсы обновлений и событий сервера/);
    list = [item(1, { pack_id: "b", content: "Вступление\n\n- пункт\nабзац" })];
    let l = await layout("b");
    assert.deepEqual([l.cls, l.feature, l.items], ["news single", 1, []]);
    assert.match(l.text, /Последнее.*Режим.*N1.*Читать полностью →/);
    await t.page.click("#news .news-feature");
    const body = await t.page.$$eval("#nd-body > *", (els) => els.map((e) => e.className));
    assert.deepEqual(body, ["nb-p", "nb-gap", "nb-li", "nb-p"]);
    await t.page.click("#nd-close");
    list = [item(1), item(2)];
    l = await layout("c");
    assert.deepEqual([l.cls, l.feature, l.items], ["news", 1, ["N2"]]);
    assert.doesNotMatch(l.text, /Режим/);
    list = [item(1), item(2), item(3), item(4)];
    l = await layout("d");
    assert.deepEqual([l.cls, l.feature, l.items], ["news", 1, ["N2", "N3"]]);
    await t.page.click("#news .news-item >> nth=1");
    assert.equal(await t.page.textContent("#nd-title"), "N3");
  } finally {
    await t.close();
  }
});

test("a news reply that arrives after a newer load is dropped", async () => {
  const t = await signedIn({
    catalog_modes: () => [mode("a"), mode("b")],
    catalog_news: (a) => [{ title: "news of " + a.packId, content: "x" }],
  });
  try {
    await t.page.waitForFunction(() => document.querySelector("#news .news-title")?.textContent === "news of a");
    const slowB = t.bridge.hold("catalog_news");
    await clickMode(t.page, "b");
    await slowB.called;
    await clickMode(t.page, "a");
    await t.bridge.waitForCall("catalog_news", 3);
    await t.bridge.flush();
    slowB.resolve([{ title: "news of b", content: "late" }]);
    await t.bridge.flush();
    assert.equal(await t.page.textContent("#news .news-title"), "news of a");
  } finally {
    await t.close();
  }
});

test("optional mods: sizes, stored choices per player and mode, count and the dialog", async () => {
  const mods = [
    { path: "mods/a.jar", name: "Alpha", description: "first", size: 1048576 },
    { path: "mods/b.jar", name: "Beta", description: "", size: 1048575 },
    { path: "mods/c.jar", name: "Gamma", size: 100 },
    { path: "mods/d.jar", name: "Delta", size: 0 },
    { path: "mods/e.jar", name: "Eps", size: 5 * 1048576 + 104858 },
    { path: "mods/f.jar", name: "Phi" },
  ];
  let reply = mods;
  const t = await signedIn({ catalog_modes: () => [mode("a"), mode("b")], extras_list: () => reply }, {
    storage: { "vella.optmods:Alex:a": JSON.stringify(["mods/gone.jar", "mods/old.jar"]), "vella.optmods:Alex:b": "{bad" },
  });
  try {
    await t.page.waitForSelector("#btn-optmods:not(.hidden)");
    assert.equal(await t.page.textContent("#optmods-count"), "0/6");
    await t.page.click("#btn-optmods");
    const rows = await t.page.$$eval("#optmods-list .opt-row", (els) => els.map((e) => [
      e.querySelector(".opt-name").textContent,
      e.querySelector(".opt-desc")?.textContent ?? null,
      e.querySelector(".opt-size").textContent,
    ]));
    assert.deepEqual(rows, [
      ["Alpha", "first", "1.0 МБ"],
      ["Beta", null, "1024 КБ"],
      ["Gamma", null, "1 КБ"],
      ["Delta", null, "1 КБ"],
      ["Eps", null, "5.1 МБ"],
      ["Phi", null, "1 КБ"],
    ]);
    // a click anywhere on the row toggles its box
    await t.page.click("#optmods-list .opt-row >> nth=1 >> .opt-name");
    await t.page.click("#optmods-list .opt-row >> nth=0 >> .opt-size");
    assert.equal(await t.page.textContent("#optmods-count"), "2/6");
    const stored = await t.page.evaluate(() => JSON.parse(localStorage.getItem("vella.optmods:Alex:a")));
    assert.deepEqual(stored, ["mods/gone.jar", "mods/old.jar", "mods/b.jar", "mods/a.jar"]);
    await t.page.click("#optmods-list .opt-row >> nth=1");
    assert.deepEqual(await t.page.evaluate(() => JSON.parse(localStorage.getItem("vella.optmods:Alex:a"))), ["mods/gone.jar", "mods/old.jar", "mods/a.jar"]);
    assert.equal(await t.page.textContent("#optmods-count"), "1/6");
    // the dialog left open closes itself when the mode loses its optional mods
    reply = [];
    await t.page.click("#optmods-close");
    await t.page.click("#btn-optmods");
    await t.page.waitForSelector("#modal-optmods.hidden", { state: "attached" });
    assert.equal(await t.page.isVisible("#btn-optmods"), false);
  } finally {
    await t.close();
  }
});

test("live state: first reply only stored, then changes applied with their toasts", async () => {
  let modes = [mode("a"), mode("b")];
  let state = { changed: true, etag: "e1", pack_index: { a: 1, b: 1 } };
  const t = await signedIn({ catalog_modes: () => modes, app_state: () => state }, { storage: { "vella.mode": "b" } });
  try {
    const first = await t.bridge.waitForCall("app_state");
    assert.deepEqual(first, { token: "tok-alex", etag: null });
    await t.bridge.flush();
    assert.deepEqual(await toasts(t.page), []);
    assert.equal(t.bridge.callsOf("catalog_modes").length, 1);

    // unchanged reply: nothing
    state = { changed: false };
    assert.deepEqual(await focusUntilCall(t, 2), { token: "tok-alex", etag: "e1" });
    await t.bridge.flush();
    assert.equal(t.bridge.callsOf("catalog_modes").length, 1);

    // a new revision of the selected mode while idle
    state = { changed: true, etag: "e2", pack_index: { a: 1, b: 2 } };
    await focusUntilCall(t, 3);
    await waitForToast(t.page, "Сборка обновлена — файлы обновятся при нажатии «Играть»");
    assert.equal(t.bridge.callsOf("catalog_modes").length, 2);

    // the selected mode removed on the server: the first remaining mode with an error toast
    modes = [mode("a"), mode("c")];
    state = { changed: true, etag: "e3", pack_index: { a: 1, c: 1 } };
    await focusUntilCall(t, 4);
    const gone = await waitForToast(t.page, "Сборка «Mode b» больше недоступна");
    assert.equal(gone.error, true);
    assert.equal(await t.page.textContent("#mode-title"), "Mode a");
    assert.equal(await t.page.evaluate(() => localStorage.getItem("vella.mode")), "a");

    // a changed list without a revision change of the selected mode
    modes = [mode("a"), mode("c"), mode("d")];
    state = { changed: true, etag: "e4", pack_index: { a: 1, c: 1, d: 1 } };
    await focusUntilCall(t, 5);
    await waitForToast(t.page, "Список сборок обновлён");
    assert.deepEqual(t.bridge.callsOf("app_state").at(-1), { token: "tok-alex", etag: "e3" });
  } finally {
    await t.close();
  }
});

test("live state: a failed application is retried; a new revision while the game runs", async () => {
  let failModes = false;
  let state = { changed: true, etag: "e1", pack_index: { a: "r1" } };
  const t = await signedIn({
    catalog_modes: () => { if (failModes) throw "network: down"; return [mode("a")]; },
    app_state: () => state,
    build_fingerprint: () => ({}),
    build_diff: () => ({ download: [], delete: [], disable: [], restore: [] }),
    game_start: () => ({ status: "ok", pid: 7 }),
  });
  try {
    await t.bridge.waitForCall("app_state");
    await t.page.click("#btn-play");
    await t.page.waitForSelector("#btn-play.running");
    failModes = true;
    state = { changed: true, etag: "e2", pack_index: { a: "r2" } };
    const listed = t.bridge.callsOf("catalog_modes").length;
    await focusUntilCall(t, 2);
    // the round's catalogue request fails; the next one succeeds
    await t.bridge.waitForCall("catalog_modes", listed + 1);
    failModes = false;
    // the etag of the failed round was not stored, so the change is seen again
    assert.deepEqual(await focusUntilCall(t, 3), { token: "tok-alex", etag: "e1" });
    await waitForToast(t.page, "Сборка обновлена — файлы обновятся при следующем запуске");
  } finally {
    await t.close();
  }
});

test("live state: unauthorized and blocked sign the player out", async () => {
  for (const [reply, text] of [
    [{ unauthorized: true }, "Сессия истекла — войдите снова"],
    [{ blocked: true, unauthorized: true }, "Доступ к аккаунту закрыт"],
  ]) {
    const t = await signedIn({ app_state: () => reply }, { waitFor: "login" });
    try {
      assert.equal(t.bridge.callsOf("catalog_modes").length, 1);
      const shown = await waitForToast(t.page, text);
      assert.equal(shown.error, true);
      assert.equal(await t.page.evaluate(() => localStorage.getItem("vella.session")), null);
      await t.bridge.waitForCall("vault_clear");
    } finally {
      await t.close();
    }
  }
});

test("live state: skipped while Play prepares, one check at a time, every 30 s unless hidden", async () => {
  const t = await signedIn({ catalog_modes: () => [mode("a")] }, { clock: true });
  try {
    await t.bridge.waitForCall("app_state");
    const held = t.bridge.hold("app_state");
    await t.page.clock.runFor(30000);
    await held.called;
    await t.page.evaluate(() => window.dispatchEvent(new Event("focus")));
    await t.page.clock.runFor(30000);
    assert.equal(t.bridge.callsOf("app_state").length, 2);
    held.resolve({ changed: false });
    await t.page.clock.runFor(30000);
    await t.bridge.waitForCall("app_state", 3);

    // hidden page: the round is skipped
    await t.page.evaluate(() => {
      Object.defineProperty(document, "hidden", { configurable: true, get: () => true });
    });
    await t.page.clock.runFor(30000);
    assert.equal(t.bridge.callsOf("app_state").length, 3);
    await t.page.evaluate(() => { delete document.hidden; });

    // while Play prepares
    const fp = t.bridge.hold("build_fingerprint");
    await t.page.click("#btn-play");
    await fp.called;
    await t.page.clock.runFor(30000);
    await t.page.evaluate(() => window.dispatchEvent(new Event("focus")));
    assert.equal(t.bridge.callsOf("app_state").length, 3);
    fp.reject("stop");
  } finally {
    await t.close();
  }
});

test("avatar: head image from the API base, logo when it fails", async () => {
  const t = await signedIn({}, {});
  try {
    // The markup starts with the logo: first the page must have asked the API base for the head.
    const head = new RegExp("^" + h.origin + "/fake-api/api/skins/Alex/head\\?t=\\d+$");
    const asked = () => t.requests.filter((u) => head.test(u));
    await t.page.waitForFunction(() => /(^|\/)logo\.png$/.test(document.getElementById("avatar").getAttribute("src")) &&
      document.getElementById("avatar").complete);
    assert.equal(asked().length, 1, t.requests.join("\n"));
    assert.equal(await t.page.$eval("#avatar", (i) => i.naturalWidth > 0), true, "the logo itself loaded");
    const first = t.bridge.callsOf("net_mirror_current").length;
    assert.equal(first, 1);
  } finally {
    await t.close();
  }
});

test("live state: what did not load at entry loads at the next answered check, then rounds stay quiet", async () => {
  const news = [{ title: "N1", content: "c", author: "a", created_at: "2020-01-01 00:00:00" }];
  // What fails at entry: the network down (every call), or the news alone.
  const cases = [
    { name: "network down", fail: new Set(["catalog_modes", "catalog_news", "app_state"]) },
    { name: "news alone", fail: new Set(["catalog_news"]) },
  ];
  for (const c of cases) {
    let down = true;
    const failing = (name, value) => (args) => {
      if (down && c.fail.has(name)) throw "network: error sending request: Connection refused";
      return typeof value === "function" ? value(args) : value;
    };
    // As the server: changed unless the page already has its one revision.
    const state = (args) => (args.etag === "e1" ? { changed: false } : { changed: true, etag: "e1", pack_index: { a: 1 } });
    const t = await signedIn({
      catalog_modes: failing("catalog_modes", [mode("a"), mode("b")]),
      catalog_news: failing("catalog_news", news),
      app_state: failing("app_state", state),
    });
    try {
      await t.bridge.waitForCall("app_state");
      await t.bridge.flush();
      const newsText = await t.page.textContent("#news");
      assert.match(newsText, /Не удалось загрузить новости/, c.name);
      assert.doesNotMatch(newsText, /Новостей пока нет/, c.name);
      const modesDown = c.fail.has("catalog_modes");
      assert.equal(await t.page.isDisabled("#btn-play"), modesDown, c.name);
      if (modesDown) {
        assert.equal(await t.page.textContent("#mode-desc"), "Режимы недоступны. Проверьте соединение с сервером.");
        // A round the server does not answer changes nothing.
        await focusUntilCall(t, 2);
        await t.bridge.flush();
        assert.equal(t.bridge.callsOf("catalog_modes").length, 1, c.name);
      }

      // The server answers again: the next round loads what was missing, no restart.
      down = false;
      const before = { modes: t.bridge.callsOf("catalog_modes").length, news: t.bridge.callsOf("catalog_news").length };
      const n = t.bridge.callsOf("app_state").length + 1;
      await focusUntilCall(t, n);
      await t.page.waitForFunction(() => document.querySelectorAll("#news .news-feature").length === 1);
      assert.equal(await t.page.isDisabled("#btn-play"), false, c.name);
      assert.deepEqual(await t.page.$$eval("#modes .mode", (b) => b.map((x) => x.dataset.id)), ["a", "b"], c.name);
      assert.equal(t.bridge.callsOf("catalog_modes").length, before.modes + (modesDown ? 1 : 0), c.name);
      // The news of the selected mode, now that there is one.
      assert.deepEqual(t.bridge.callsOf("catalog_news").at(-1), { packId: "a" }, c.name);
      assert.deepEqual(await toasts(t.page), [], c.name);

      // Everything loaded: unchanged rounds ask for nothing more.
      await t.bridge.flush();
      const loaded = { modes: t.bridge.callsOf("catalog_modes").length, news: t.bridge.callsOf("catalog_news").length };
      await focusUntilCall(t, n + 1);
      await focusUntilCall(t, n + 2);
      await t.bridge.flush();
      assert.deepEqual({ modes: t.bridge.callsOf("catalog_modes").length, news: t.bridge.callsOf("catalog_news").length }, loaded, c.name);
    } finally {
      await t.close();
    }
  }
});
