// Dialogs hold the keyboard: the focus starts inside, Tab and Shift+Tab stay inside,
// nothing behind the overlay takes the focus, and closing gives the focus back.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startHarness } from "./harness.mjs";

let h;
before(async () => { h = await startHarness(); });
after(() => h.close());

const ADMIN = { username: "Boss", uuid: "u", token: "tok", coins: 0, is_admin: true };
const NEWS = [{ title: "N1", content: "c", author: "a", created_at: "2020-01-01 00:00:00" }];
const LEGACY = { found: true, source: "C:/old", dest: "/home/player/Games/Vellaquint", files: 3, bytes: 4096 };

function signedIn(handlers = {}) {
  return h.open({
    waitFor: "main",
    storage: { "vella.session": JSON.stringify(ADMIN) },
    handlers: {
      account_check: () => ADMIN,
      catalog_modes: () => [{ id: "a", name: "A", description: "d" }],
      catalog_news: () => NEWS,
      extras_list: () => [{ path: "mods/x.jar", name: "X", size: 10 }],
      skins_list: () => [],
      ...handlers,
    },
  });
}

// Where the focus is: the element's id or class, whether it lies in the dialog and shows.
function focusState(page, box) {
  return page.evaluate((boxId) => {
    const a = document.activeElement;
    const r = a ? a.getBoundingClientRect() : null;
    return {
      what: !a || a === document.body ? "body" : a.id || a.className,
      inside: !!a && document.getElementById(boxId).contains(a),
      shown: !!r && r.width > 0 && r.height > 0,
    };
  }, box);
}

// Opens by Enter on a focused control, as a keyboard player does; null opens from outside.
const DIALOGS = [
  { box: "modal-settings", opener: "btn-settings", first: "set-ram", close: "set-cancel" },
  { box: "modal-logout", opener: "btn-logout", first: "logout-cancel", close: "logout-cancel" },
  { box: "modal-skins", opener: "btn-skins", first: "skin-add", close: "skins-close" },
  { box: "modal-optmods", opener: "btn-optmods", first: null, close: "optmods-close" },
  { box: "modal-news", opener: null, first: "nd-close", close: "nd-close",
    open: (t) => t.page.focus("#news .news-feature").then(() => t.page.keyboard.press("Enter")) },
  { box: "modal-news-edit", opener: "btn-news-add", first: "ne-title", close: "ne-cancel" },
  { box: "modal-crash", opener: null, first: "crash-copy", close: "crash-close",
    open: (t) => t.bridge.emit("game:crash", { exit_code: 1, crash_log: "boom\n".repeat(200), crash_path: "" }) },
];

test("every dialog: focus starts inside, 12 Tabs each way stay inside, closing gives the focus back", async () => {
  const t = await signedIn();
  try {
    await t.page.waitForSelector("#btn-optmods:not(.hidden)");
    await t.page.waitForSelector("#news .news-feature");
    for (const d of DIALOGS) {
      const opener = d.opener || (d.box === "modal-news" ? "news-card glass news-feature" : null);
      if (d.open) await d.open(t);
      else {
        await t.page.focus("#" + d.opener);
        await t.page.keyboard.press("Enter");
      }
      await t.page.waitForSelector(`#${d.box}:not(.hidden)`);
      await t.page.waitForFunction((b) => document.getElementById(b).contains(document.activeElement), d.box, { timeout: 3000 })
        .catch(() => {});
      const start = await focusState(t.page, d.box);
      assert.equal(start.inside, true, `${d.box}: focus starts inside, got ${start.what}`);
      if (d.first) assert.equal(start.what, d.first, d.box);

      // Behind the overlay nothing can take the focus.
      const behind = await t.page.evaluate(() => {
        const b = document.getElementById("btn-logout");
        b.focus();
        return document.activeElement === b;
      });
      assert.equal(behind, false, `${d.box}: the sign-out button behind took the focus`);

      for (const key of ["Tab", "Shift+Tab"]) {
        const seen = new Set();
        for (let i = 0; i < 12; i++) {
          await t.page.keyboard.press(key);
          const f = await focusState(t.page, d.box);
          assert.equal(f.inside, true, `${d.box}: ${key} #${i + 1} left the dialog for ${f.what}`);
          assert.equal(f.shown, true, `${d.box}: ${key} #${i + 1} on a control not shown: ${f.what}`);
          seen.add(f.what);
        }
        assert.ok(seen.size >= 1, d.box);
      }

      // Closed by the keyboard; the next Tab lands on a control that shows.
      await t.page.focus("#" + d.close);
      await t.page.keyboard.press("Enter");
      await t.page.waitForSelector(`#${d.box}.hidden`, { state: "attached" });
      await t.page.waitForFunction(() => document.activeElement && document.activeElement !== document.body, null, { timeout: 3000 })
        .catch(() => {});
      const back = await focusState(t.page, d.box);
      if (opener) assert.equal(back.what, opener, `${d.box}: focus back on its opener`);
      else assert.notEqual(back.what, "body", `${d.box}: focus back on the screen`);
      await t.page.keyboard.press("Tab");
      const next = await focusState(t.page, d.box);
      assert.notEqual(next.what, "body", `${d.box}: the Tab after closing`);
      assert.equal(next.shown, true, `${d.box}: the Tab after closing went to ${next.what}`);
      // Everything behind is usable again.
      assert.equal(await t.page.evaluate(() => document.querySelectorAll("[inert]").length), 0, d.box);
    }
    assert.deepEqual(t.errors, []);
  } finally {
    await t.close();
  }
});

test("a dialog over a dialog: the lower one is inert until the upper one closes", async () => {
  const t = await signedIn();
  try {
    await t.page.focus("#btn-settings");
    await t.page.keyboard.press("Enter");
    await t.page.waitForSelector("#modal-settings:not(.hidden)");
    // The sign-out dialog opened over Settings from elsewhere (a session ending).
    await t.page.focus("#set-cancel");
    await t.page.evaluate(() => document.getElementById("modal-logout").classList.remove("hidden"));
    await t.page.waitForFunction(() => document.activeElement && document.activeElement.id === "logout-cancel");
    for (let i = 0; i < 5; i++) {
      await t.page.keyboard.press("Tab");
      assert.equal((await focusState(t.page, "modal-logout")).inside, true);
    }
    assert.equal(await t.page.$eval("#modal-settings", (e) => e.inert), true);
    await t.page.focus("#logout-cancel");
    await t.page.keyboard.press("Enter");
    await t.page.waitForFunction(() => document.activeElement && document.activeElement.id === "set-cancel");
    assert.equal(await t.page.$eval("#modal-settings", (e) => e.inert), false);
    assert.equal(await t.page.$eval("#screen-main", (e) => e.inert), true);
  } finally {
    await t.close();
  }
});

test("at start-up: the update dialog (nothing to press) and the old-installation offer keep the focus", async () => {
  const t = await h.open({
    waitFor: null,
    handlers: {
      app_build_info: () => ({ source_url: "http://127.0.0.1:9/new", sha256: "00", signature: "00" }),
      legacy_probe: () => LEGACY,
    },
  });
  try {
    const update = t.bridge.hold("app_update");
    await update.called;
    await t.page.waitForSelector("#modal-update:not(.hidden)");
    for (let i = 0; i < 3; i++) {
      await t.page.keyboard.press(i === 1 ? "Shift+Tab" : "Tab");
      assert.equal((await focusState(t.page, "modal-update")).inside, true, `key #${i + 1}`);
    }
    update.reject("download failed");

    await t.page.waitForSelector("#modal-legacy:not(.hidden)");
    await t.page.waitForFunction(() => document.activeElement && document.activeElement.id === "lg-dest");
    for (let i = 0; i < 12; i++) {
      await t.page.keyboard.press("Tab");
      assert.equal((await focusState(t.page, "modal-legacy")).inside, true, `Tab #${i + 1}`);
    }
    await t.page.focus("#lg-no");
    await t.page.keyboard.press("Enter");
    await t.page.waitForSelector("#screen-login:not(.hidden)");
    await t.page.keyboard.press("Tab");
    const f = await focusState(t.page, "modal-legacy");
    assert.equal(f.shown, true, f.what);
    assert.notEqual(f.what, "body");
  } finally {
    await t.close();
  }
});

test("when the opener is gone (signed out from its dialog), the focus goes to the new screen's first control", async () => {
  const t = await signedIn();
  try {
    await t.page.focus("#btn-logout");
    await t.page.keyboard.press("Enter");
    await t.page.waitForFunction(() => document.activeElement && document.activeElement.id === "logout-cancel");
    await t.page.keyboard.press("Tab");
    assert.equal((await focusState(t.page, "modal-logout")).what, "logout-confirm");
    await t.page.keyboard.press("Enter");
    await t.page.waitForSelector("#screen-login:not(.hidden)");
    await t.page.waitForFunction(() => document.activeElement && document.activeElement !== document.body);
    const f = await t.page.evaluate(() => {
      const a = document.activeElement;
      return { inLogin: document.getElementById("screen-login").contains(a), shown: a.getClientRects().length > 0 };
    });
    assert.deepEqual(f, { inLogin: true, shown: true });
  } finally {
    await t.close();
  }
});
