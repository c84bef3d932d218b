// Names and texts from the server holding markup are shown as text on every screen and dialog.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { focusUntilCall, startHarness, waitForToast } from "./harness.mjs";

let h;
before(async () => { h = await startHarness(); });
after(() => h.close());

const X = `<img src="x" class="pwn" onerror="window.__pwned=1">"'&<b class="pwn">b</b>`;
const USER = { username: "Boss", uuid: "u", token: "tok", coins: 0, is_admin: true };

async function assertInert(page, where) {
  const found = await page.evaluate(() => ({
    pwn: document.querySelectorAll(".pwn, img[src='x']").length,
    flag: window.__pwned === 1,
  }));
  assert.deepEqual(found, { pwn: 0, flag: false }, where);
}

test("markup in modes, news, optional mods, mirrors, skins, admin pages and crash logs stays text", async () => {
  let modes = [{ id: "m" + X, name: "Mode" + X, description: "Desc" + X, pack_folder: X }];
  const t = await h.open({
    waitFor: "main",
    storage: { "vella.session": JSON.stringify(USER) },
    handlers: {
      account_check: () => USER,
      catalog_modes: () => modes,
      catalog_online: () => [{ pack_id: "m" + X, players: X, max: X, online: true }],
      catalog_news: () => [
        { title: "T" + X, content: "Intro" + X + ":\n- item" + X + "\n\n" + X, author: "A" + X, created_at: X, pack_id: X },
        { title: "T2" + X, content: X, author: X, created_at: "2026-01-01 00:00:00" },
      ],
      extras_list: () => [{ path: X, name: "Opt" + X, description: "D" + X, size: X }],
      account_rights: () => ({ rpc_toggle: true }),
      net_mirror_list: () => ({ auto: X, mirrors: [{ url: X, name: "Mir" + X, country: X, region: "R" + X, primary: true, online: true, rtt_ms: X }] }),
      prefs_load: () => ({ memory_mb: 4096, install_root: X, download_mirror: "https://stored" + X, discord_rpc: true }),
      app_state: () => ({ changed: false }),
      admin_call: (a) => {
        if (a.path.endsWith("/overview")) return { users: X, modes: X, modes_active: X };
        if (a.path.endsWith("/packs")) return { modes: [{ id: "p" + X, name: "Pack" + X, modloader: X, game_version: X, files_count: X, is_active: true }] };
        if (a.path.endsWith("/news")) return { news: [{ id: X, title: "N" + X, content: X, author: X, created_at: X, mode_id: "gone" + X }] };
        if (a.path.endsWith("/users")) return { users: [{ username: "U" + X, uuid: X, is_banned: true, ban_reason: X }] };
        throw "Error" + X;
      },
    },
  });
  try {
    await t.page.route("**/fake-api/api/client/skins", (route) => route.fulfill({
      status: 200,
      contentType: "application/json",
      body: JSON.stringify({ data: { skins: [{ id: 1, name: "Skin" + X, model: X, active: false, is_default: false, head_url: `"><img class="pwn" src="x` }] } }),
    }));
    const page = t.page;
    assert.equal(await page.textContent("#mode-title"), "Mode" + X);
    assert.equal(await page.textContent("#mode-desc"), "Desc" + X);
    assert.match(await page.textContent("#modes"), /Mode<img/);
    await page.waitForSelector("#news .news-feature");
    assert.equal(await page.textContent("#news .news-feature .news-title"), "T" + X);
    await page.click("#news .news-feature");
    assert.equal(await page.textContent("#nd-title"), "T" + X);
    assert.match(await page.textContent("#nd-body"), /item<img/);
    await page.click("#nd-close");
    await assertInert(page, "main screen and news");

    await page.click("#btn-optmods");
    assert.match(await page.textContent("#optmods-list"), /Opt<img/);
    await page.click("#optmods-close");

    await page.click("#btn-settings");
    await page.waitForSelector("#mirror-list .mirror-row >> nth=2");
    assert.match(await page.textContent("#mirror-list"), /Mir<img.*R<img/);
    assert.equal(await page.inputValue("#set-dir"), X);
    await assertInert(page, "settings");
    await page.click("#set-cancel");

    await page.click("#btn-skins");
    await page.waitForSelector("#skins .skin-row");
    assert.equal(await page.textContent("#skins .skin-name"), "Skin" + X);
    await assertInert(page, "skins");
    await page.click("#skins-close");

    await page.click("#btn-admin");
    for (const p of ["overview", "packs", "news", "users"]) {
      await page.click(`.adm-link[data-page="${p}"]`);
      await page.waitForFunction((n) => document.getElementById("admin-body").dataset.page === n && !document.querySelector("#admin-body .adm-skel"), p);
      await assertInert(page, "admin " + p);
    }
    assert.match(await page.textContent("#admin-body"), /U<img/);
    await page.click('.adm-link[data-page="news"]');
    await page.waitForSelector("#admin-body tbody tr");
    assert.match(await page.textContent("#admin-body"), /N<img/);
    await page.click('#admin-body button:has(> .btn-label:text-is("Изменить"))');
    assert.match(await page.textContent("#ne-scope"), /Только «gone<img/);
    await page.click("#ne-cancel");
    await page.click("#btn-admin-back");

    await t.bridge.emit("game:crash", { exit_code: X, crash_log: X, crash_path: X });
    assert.equal(await page.textContent("#crash-log"), X);
    assert.match(await page.textContent("#crash-info"), /Код завершения: <img/);
    await page.click("#crash-close");

    // a removed mode's name in a toast
    modes = [{ id: "other", name: "Other" }];
    t.bridge.set("app_state", () => ({ changed: true, etag: "e" + Math.random(), pack_index: {} }));
    // two rounds: the first stores the new revision, the second applies it
    const rounds = t.bridge.callsOf("app_state").length;
    await focusUntilCall(t, rounds + 1);
    await focusUntilCall(t, rounds + 2);
    await waitForToast(page, "Сборка «Mode" + X + "» больше недоступна");
    await assertInert(page, "toasts and crash dialog");
    assert.deepEqual(t.errors, []);
  } finally {
    await t.close();
  }
});
