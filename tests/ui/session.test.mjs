// What one player leaves behind for the next at the same machine: sign-out clears the
// page, the old session's flows stop at their next step, a running game stays its
// starter's; and the settings' Save and the mode list under faulty input.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { focusUntilCall, startHarness, toasts, visible, waitForScreen, waitForToast } from "./harness.mjs";

let h;
before(async () => { h = await startHarness(); });
after(() => h.close());

const ALEX = { username: "Alex", uuid: "uuid-alex", token: "tok-alex", coins: 5, is_admin: true };
const BORIS = { username: "Boris", uuid: "uuid-boris", token: "tok-boris", coins: 1, is_admin: false };
const MODE = { id: "survival", name: "Выживание", description: "d", pack_folder: "surv" };
const EMPTY_PLAN = { download: [], delete: [], disable: [], restore: [] };

function signedIn(handlers = {}, user = ALEX) {
  return h.open({
    waitFor: "main",
    storage: { "vella.session": JSON.stringify(user) },
    handlers: { account_check: () => user, catalog_modes: () => [MODE], ...handlers },
  });
}

async function signOut(page) {
  await page.click("#btn-logout");
  await page.click("#logout-confirm");
  await waitForScreen(page, "login");
}

async function signIn(page, bridge, user) {
  bridge.set("account_sign_in", () => ({ token: user.token, username: user.username, uuid: user.uuid, coins: user.coins }));
  bridge.set("account_check", () => user);
  await page.fill("#in-user", user.username);
  await page.fill("#in-pass", "secret-" + user.username);
  await page.click("#btn-login");
  await waitForScreen(page, "main");
}

// Lets every pending reply, timer of 0 ms and promise callback of the page run.
async function settle(page) {
  await page.evaluate(() => new Promise((r) => setTimeout(() => setTimeout(r, 50), 0)));
}

// The commands called since the n-th call, names only.
function namesSince(bridge, n) {
  return bridge.calls.slice(n).map((c) => c.name);
}

test("sign-out empties the secret fields, closes every dialog and clears the player's lists", async () => {
  const t = await h.open({
    handlers: {
      account_sign_in: () => ({ token: ALEX.token, username: "Alex", uuid: ALEX.uuid, coins: 5 }),
      account_check: () => ALEX,
      catalog_modes: () => [MODE],
    },
  });
  try {
    await t.page.fill("#in-user", "Alex");
    await t.page.fill("#in-pass", "hunter2");
    await t.page.click('#login-seg button[data-mode="code"]');
    await t.page.fill("#in-code", "123456");
    await t.page.click('#login-seg button[data-mode="password"]');
    await t.page.click("#btn-login");
    await waitForScreen(t.page, "main");

    // What a session leaves open: settings, the rename form, a filled news editor, a skins list.
    await t.page.click("#btn-settings");
    assert.equal(await visible(t.page, "#modal-settings"), true);
    await t.page.evaluate(() => {
      for (const id of ["modal-skins", "modal-news", "modal-news-edit", "modal-optmods", "modal-crash"])
        document.getElementById(id).classList.remove("hidden");
      document.getElementById("rename-form").classList.remove("hidden");
      document.getElementById("rename-in").value = "Новое имя";
      document.getElementById("ne-title").value = "Черновик";
      document.getElementById("ne-content").value = "Текст черновика";
      const row = document.createElement("div");
      row.className = "skin-row";
      row.textContent = "Alex's skin";
      const skins = document.getElementById("skins");
      skins.appendChild(row);
      skins.classList.remove("hidden");
    });
    await t.page.evaluate(() => document.getElementById("btn-logout").click());
    await t.page.evaluate(() => document.getElementById("logout-confirm").click());
    await waitForScreen(t.page, "login");

    const left = await t.page.evaluate(() => ({
      user: document.getElementById("in-user").value,
      pass: document.getElementById("in-pass").value,
      code: document.getElementById("in-code").value,
      openDialogs: [...document.querySelectorAll(".modal")].filter((m) => !m.classList.contains("hidden")).map((m) => m.id),
      renameOpen: !document.getElementById("rename-form").classList.contains("hidden"),
      renameText: document.getElementById("rename-in").value,
      skins: document.getElementById("skins").childElementCount,
      newsTitle: document.getElementById("ne-title").value,
      newsText: document.getElementById("ne-content").value,
      nick: document.getElementById("nick").textContent,
    }));
    assert.deepEqual(left, {
      user: "Alex", pass: "", code: "", openDialogs: [], renameOpen: false, renameText: "",
      skins: 0, newsTitle: "", newsText: "", nick: "",
    });
    // The next person cannot sign in as the last one by pressing the button.
    const before = t.bridge.callsOf("account_sign_in").length;
    await t.page.click("#btn-login");
    await settle(t.page);
    assert.equal(t.bridge.callsOf("account_sign_in").length, before);
    assert.deepEqual(t.errors, []);
  } finally {
    await t.close();
  }
});

test("the main screen's set-up held mid-way does nothing for the old session after sign-out", async () => {
  for (const held of ["catalog_modes", "catalog_online"]) {
    const t = await h.open({ handlers: { catalog_modes: () => [MODE] } });
    try {
      const hold = t.bridge.hold(held);
      await signIn(t.page, t.bridge, ALEX);
      await hold.called;
      await signOut(t.page);
      const mark = t.bridge.calls.length;
      hold.resolve(held === "catalog_modes" ? [MODE] : [{ pack_id: "survival", online: true, players: 1, max: 9 }]);
      await settle(t.page);
      const after = namesSince(t.bridge, mark);
      assert.deepEqual(after.filter((n) => ["catalog_news", "extras_list", "app_state"].includes(n)), [], held);
      const scopes = t.bridge.calls.slice(mark).filter((c) => c.name === "presence_update").map((c) => c.args.scope);
      assert.deepEqual(scopes, [], held + ": no presence after the sign-out's own");
      if (held === "catalog_modes") assert.equal(await t.page.$$eval("#modes .mode", (m) => m.length), 0);
      assert.deepEqual(t.errors, []);
    } finally {
      await t.close();
    }
  }
});

test("a live-state poll answering after sign-out changes nothing and signs nobody out", async () => {
  const t = await signedIn({ app_state: () => ({ changed: false }) });
  try {
    const hold = t.bridge.hold("app_state");
    await focusUntilCall(t, t.bridge.callsOf("app_state").length + 1);
    await hold.called;
    await signOut(t.page);
    const mark = t.bridge.calls.length;
    hold.resolve({ unauthorized: true });
    await settle(t.page);
    assert.deepEqual(namesSince(t.bridge, mark), []);
    assert.deepEqual(await toasts(t.page), []);
    // No poll runs while nobody is signed in.
    await t.page.evaluate(() => window.dispatchEvent(new Event("focus")));
    await settle(t.page);
    assert.deepEqual(namesSince(t.bridge, mark), []);
  } finally {
    await t.close();
  }
});

test("a Telegram start answering after a sign-in and sign-out opens no link and polls nothing", async () => {
  const t = await h.open({
    handlers: { catalog_modes: () => [MODE], account_tg_wait: () => ({ state: "PENDING" }) },
  });
  try {
    const begin = t.bridge.hold("account_tg_begin");
    await t.page.click("#btn-tg");
    await begin.called;
    await signIn(t.page, t.bridge, ALEX);
    await signOut(t.page);
    const mark = t.bridge.calls.length;
    begin.resolve({ deep_link: "https://t.me/vella_bot?start=abc", session_token: "tg-1", expires_in: 180 });
    await settle(t.page);
    // Polls start only once the link is open: neither happens.
    assert.deepEqual(namesSince(t.bridge, mark), []);
    assert.equal(await visible(t.page, "#tg-wait"), false);
    assert.equal(await visible(t.page, "#btn-tg"), true);
    assert.equal(await t.page.$eval("#btn-tg", (b) => b.classList.contains("loading")), false);
    assert.deepEqual(await toasts(t.page), []);
  } finally {
    await t.close();
  }
});

test("a Telegram start cancelled by a password sign-in opens no link", async () => {
  const t = await h.open({ handlers: { catalog_modes: () => [MODE] } });
  try {
    const begin = t.bridge.hold("account_tg_begin");
    await t.page.click("#btn-tg");
    await begin.called;
    await signIn(t.page, t.bridge, ALEX);
    begin.resolve({ deep_link: "https://t.me/vella_bot?start=abc", session_token: "tg-1", expires_in: 180 });
    await settle(t.page);
    assert.deepEqual(t.bridge.callsOf("shell_open_link"), []);
    assert.deepEqual(t.bridge.callsOf("account_tg_wait"), []);
  } finally {
    await t.close();
  }
});

test("a running game stays its starter's: the next player is not shown playing it", async () => {
  const t = await signedIn({
    prefs_load: () => ({ memory_mb: 4096, install_root: "/g", download_mirror: "", discord_rpc: true }),
    build_fingerprint: () => ({}),
    build_diff: () => EMPTY_PLAN,
    game_start: () => ({ status: "ok", pid: 42 }),
  });
  try {
    await t.page.click("#btn-play");
    await t.page.waitForSelector("#btn-play.running", { state: "attached" });
    assert.equal(t.bridge.callsOf("presence_update").at(-1).scope, "game");
    await signOut(t.page);
    const mark = t.bridge.calls.length;
    await signIn(t.page, t.bridge, BORIS);
    await settle(t.page);
    const play = await t.page.$eval("#btn-play", (b) => ({
      running: b.classList.contains("running"),
      label: b.querySelector(".btn-label").textContent,
    }));
    assert.deepEqual(play, { running: false, label: "ИГРАТЬ" });
    const presence = t.bridge.calls.slice(mark).filter((c) => c.name === "presence_update").map((c) => c.args);
    assert.ok(presence.length > 0);
    assert.ok(presence.every((p) => p.scope !== "game"), JSON.stringify(presence));
    assert.equal(presence.at(-1).scope, "menu");
    assert.equal(presence.at(-1).username, "Boris");
    // One game at a time: Boris is told, nothing is prepared.
    await t.page.click("#btn-play");
    await waitForToast(t.page, "Игра уже запущена");
    assert.equal(t.bridge.callsOf("game_arm").length, 1);

    // Back to Alex while it runs: his game shows again.
    await signOut(t.page);
    await signIn(t.page, t.bridge, ALEX);
    await t.page.waitForSelector("#btn-play.running", { state: "attached" });
    await t.bridge.emit("game:exit");
    assert.equal(await t.page.$eval("#btn-play", (b) => b.classList.contains("running")), false);
  } finally {
    await t.close();
  }
});

test("Save in settings is busy while it saves: one store, one toast", async () => {
  const t = await signedIn();
  try {
    await t.page.click("#btn-settings");
    const store = t.bridge.hold("prefs_store");
    await t.page.click("#set-save");
    await store.called;
    assert.equal(await t.page.$eval("#set-save", (b) => b.classList.contains("loading")), true);
    await t.page.evaluate(() => { for (let i = 0; i < 3; i++) document.getElementById("set-save").click(); });
    store.resolve(null);
    await waitForToast(t.page, "Настройки сохранены");
    await settle(t.page);
    assert.equal(t.bridge.callsOf("prefs_store").length, 1);
    assert.equal((await toasts(t.page)).filter((x) => x.text === "Настройки сохранены").length, 1);
    assert.equal(await t.page.$eval("#set-save", (b) => b.classList.contains("loading") || b.disabled), false);
  } finally {
    await t.close();
  }
});

test("mode list entries that are not objects are skipped; the main screen still comes up whole", async () => {
  const t = await signedIn({ catalog_modes: () => [null, 7, "x", [MODE], MODE, { id: "b", name: "B" }] });
  try {
    await t.page.waitForFunction(() => document.querySelectorAll("#modes .mode").length === 2);
    assert.deepEqual(await t.page.$$eval("#modes .mode", (m) => m.map((b) => b.dataset.id)), ["survival", "b"]);
    assert.equal(await t.page.textContent("#mode-title"), "Выживание");
    await t.bridge.waitForCall("catalog_news");
    await t.bridge.waitForCall("app_state");
    assert.deepEqual(t.errors, []);
  } finally {
    await t.close();
  }
});
