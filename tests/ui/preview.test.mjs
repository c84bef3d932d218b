// Preview mode: the page opened in an ordinary browser, with no bridge, on canned replies.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startHarness, screenOf, visible, waitForScreen } from "./harness.mjs";

let h;
before(async () => { h = await startHarness(); });
after(() => h.close());

async function signIn(page, name) {
  await page.fill("#in-user", name);
  await page.fill("#in-pass", "anything");
  await page.click("#btn-login");
  await waitForScreen(page, "main");
}

test("preview: no dialogs at start, any name signs in, and a reload restores the canned player", async () => {
  const t = await h.open({ preview: true });
  try {
    assert.equal(await screenOf(t.page), "login");
    assert.equal(await visible(t.page, "#modal-update"), false);
    assert.equal(await visible(t.page, "#modal-legacy"), false);
    await signIn(t.page, "Tester");
    assert.equal(await t.page.textContent("#nick"), "Tester");
    assert.equal(await t.page.textContent("#coins"), "1\u00a0250");
    assert.equal(await visible(t.page, "#btn-admin"), true);
    assert.equal(await visible(t.page, "#btn-news-add"), true);
    assert.equal(await t.page.textContent("#launch-ram-val"), "4");
    await t.page.reload();
    await waitForScreen(t.page, "main");
    assert.equal(await t.page.textContent("#nick"), "Steve");
    assert.deepEqual(t.errors, []);
  } finally {
    await t.close();
  }
});

test("preview: modes with online counts, news filtered by mode, the event backdrop", async () => {
  const t = await h.open({ preview: true });
  try {
    await signIn(t.page, "Tester");
    await t.page.waitForSelector("#modes .mode");
    const modes = await t.page.$$eval("#modes .mode", (els) => els.map((e) => ({ id: e.dataset.id, text: e.textContent, count: !!e.querySelector(".mode-online") })));
    assert.equal(modes.length, 2);
    assert.match(modes[0].text, /18\/100/);
    assert.deepEqual(modes[1], { id: "event", text: "Event", count: false });
    const titles = () => t.page.$$eval("#news .news-title", (els) => els.map((e) => e.textContent));
    await t.page.waitForSelector("#news .news-title");
    assert.ok(!(await titles()).includes("Открытие события"));
    await t.page.click('#modes .mode[data-id="event"]');
    await t.page.waitForFunction(() => [...document.querySelectorAll("#news .news-title")].some((e) => e.textContent === "Открытие события"));
    await t.page.waitForFunction(() => document.getElementById("visual-img").dataset.bg === "event");
  } finally {
    await t.close();
  }
});

test("preview: settings show 4 GB and the three canned mirrors", async () => {
  const t = await h.open({ preview: true });
  try {
    await signIn(t.page, "Tester");
    await t.page.click("#btn-settings");
    assert.equal(await t.page.textContent("#ram-val"), "4");
    assert.equal(await t.page.inputValue("#set-ram"), "4096");
    await t.page.waitForSelector("#mirror-list .ping-good");
    const rows = await t.page.$$eval("#mirror-list > *", (els) => els.map((e) => ({
      text: e.textContent,
      off: e.classList.contains("off"),
      good: !!e.querySelector(".ping-good"),
      ok: !!e.querySelector(".ping-ok"),
    })));
    assert.match(rows[0].text, /Авто/);
    assert.match(rows[0].text, /сейчас: Основной сервер/);
    assert.equal(rows.filter((r) => r.good).length, 1);
    assert.equal(rows.filter((r) => r.ok).length, 1);
    const off = rows.filter((r) => r.off);
    assert.equal(off.length, 1);
    assert.match(off[0].text, /недоступно/);
    assert.equal(await visible(t.page, "#rpc-field"), true);
  } finally {
    await t.close();
  }
});

test("preview: administration pages answer after 400 ms with one hidden pack and one blocked player", async () => {
  const t = await h.open({ preview: true });
  try {
    await signIn(t.page, "Tester");
    await t.page.click("#btn-admin");
    await waitForScreen(t.page, "admin");
    for (const [page, check] of [
      ["packs", async () => {
        const states = await t.page.$$eval("#admin-body input[type=checkbox]", (els) => els.map((e) => e.checked));
        assert.deepEqual(states.sort(), [false, true, true]);
      }],
      ["users", async () => {
        const text = await t.page.textContent("#admin-body");
        assert.equal(text.split("Забанен").length - 1, 1);
      }],
    ]) {
      const started = Date.now();
      await t.page.click(`.adm-link[data-page="${page}"]`);
      await t.page.waitForFunction((p) => {
        const body = document.getElementById("admin-body");
        return body.dataset.page === p && body.querySelector("table, .tbl");
      }, page);
      assert.ok(Date.now() - started >= 380, `${page} answered after ${Date.now() - started} ms`);
      await check();
    }
  } finally {
    await t.close();
  }
});

test("preview: code and Telegram sign-in and Play end with an error toast", async () => {
  const t = await h.open({ preview: true });
  try {
    await t.page.click("#btn-tg");
    await t.page.waitForSelector("#toasts .toast.error");
    assert.equal(await visible(t.page, "#tg-wait"), false);
    await t.page.evaluate(() => { document.getElementById("toasts").textContent = ""; });
    await t.page.click('#login-seg [data-mode="code"]');
    await t.page.fill("#in-code", "123456");
    await t.page.click("#btn-code");
    await t.page.waitForSelector("#toasts .toast.error");
    assert.equal(await screenOf(t.page), "login");
    await t.page.click('#login-seg [data-mode="password"]');
    await signIn(t.page, "Tester");
    await t.page.evaluate(() => { document.getElementById("toasts").textContent = ""; });
    await t.page.waitForSelector("#btn-play:not([disabled])");
    await t.page.click("#btn-play");
    await t.page.waitForSelector("#toasts .toast.error");
    await t.page.waitForFunction(() => !document.getElementById("btn-play").classList.contains("loading"));
    assert.equal(await t.page.textContent("#btn-play .btn-label"), "ИГРАТЬ");
    assert.equal(await t.page.$eval("#btn-play", (b) => b.classList.contains("running")), false);
  } finally {
    await t.close();
  }
});
