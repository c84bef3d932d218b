// The page's frame: title bar, maximised look, content policy, fonts, untrusted text.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import crypto from "node:crypto";
import { startHarness, screenOf, visible, waitForScreen, waitForToast, FONT_CSS_ORIGIN } from "./harness.mjs";

let h;
before(async () => { h = await startHarness(); });
after(() => h.close());

const WINDOW_COMMANDS = ["win_drag", "win_toggle_maximize", "win_minimize", "win_close"];
const windowCalls = (t) => t.bridge.names().filter((n) => WINDOW_COMMANDS.includes(n));

async function centre(page, selector) {
  const b = await page.locator(selector).boundingBox();
  return { x: b.x + b.width / 2, y: b.y + b.height / 2 };
}

test("title bar: presses and double clicks", async (st) => {
  const t = await h.open();
  try {
    const bar = await t.page.locator("#titlebar").boundingBox();
    const empty = { x: bar.x + bar.width / 2, y: bar.y + bar.height / 2 };
    const min = await centre(t.page, "#btn-min");
    const closeIcon = await centre(t.page, "#btn-close svg");
    const cases = [
      ["a primary press on the empty bar drags", async () => { await t.page.mouse.move(empty.x, empty.y); await t.page.mouse.down(); await t.page.mouse.up(); }, ["win_drag"]],
      ["a right press starts no drag", async () => { await t.page.mouse.move(empty.x, empty.y); await t.page.mouse.down({ button: "right" }); await t.page.mouse.up({ button: "right" }); }, []],
      ["a middle press starts no drag", async () => { await t.page.mouse.move(empty.x, empty.y); await t.page.mouse.down({ button: "middle" }); await t.page.mouse.up({ button: "middle" }); }, []],
      ["a double click on the empty bar toggles maximise", async () => { await t.page.mouse.dblclick(empty.x, empty.y); }, ["win_drag", "win_drag", "win_toggle_maximize"]],
      ["minimise is no drag", async () => { await t.page.mouse.click(min.x, min.y); }, ["win_minimize"]],
      ["a press on the glyph inside a button is no drag", async () => { await t.page.mouse.click(closeIcon.x, closeIcon.y); }, ["win_close"]],
      ["a double click on a button doesn't toggle maximise", async () => { await t.page.mouse.dblclick(min.x, min.y); }, ["win_minimize", "win_minimize"]],
    ];
    for (const [name, act, expected] of cases) {
      await st.test(name, async () => {
        t.bridge.clear();
        await act();
        await t.bridge.flush();
        assert.deepEqual(windowCalls(t), expected);
        for (const c of t.bridge.calls) if (WINDOW_COMMANDS.includes(c.name)) assert.deepEqual(c.args, {});
      });
    }
  } finally {
    await t.close();
  }
});

test("while start-up runs the brand is invisible but keeps its room, and the window buttons work", async () => {
  const t = await h.open({ waitFor: null, handlers: { app_build_info: () => new Promise(() => {}) } });
  try {
    await t.bridge.waitForCall("app_build_info");
    assert.equal(await screenOf(t.page), "boot");
    assert.equal(await t.page.$eval(".brand", (e) => getComputedStyle(e).visibility), "hidden");
    assert.ok((await t.page.locator(".brand").boundingBox()).width > 100);
    await t.page.click("#btn-close");
    await t.bridge.waitForCall("win_close");
  } finally {
    await t.close();
  }
});

test("an open dialog covers the title bar: no window command gets through", async () => {
  const t = await h.open({ waitFor: null, handlers: { app_build_info: () => ({ source_url: "/u", sha256: "x", signature: "y" }), app_update: () => new Promise(() => {}) } });
  try {
    await t.page.waitForSelector("#modal-update:not(.hidden)");
    const close = await centre(t.page, "#btn-close");
    await t.page.mouse.click(close.x, close.y);
    await t.page.mouse.dblclick(300, 30);
    await t.bridge.flush();
    assert.deepEqual(windowCalls(t), []);
  } finally {
    await t.close();
  }
});

test("the maximised look follows the window's size against the screen's available area", async (st) => {
  const t = await h.open({ screen: { availWidth: 1280, availHeight: 720, outerWidth: 1280, outerHeight: 720 } });
  try {
    const look = () => t.page.evaluate(() => ({
      maximized: document.body.classList.contains("maximized"),
      radius: getComputedStyle(document.getElementById("app")).borderTopLeftRadius,
      border: getComputedStyle(document.getElementById("app")).borderTopWidth,
    }));
    await st.test("exactly the available size: square, no border", async () => {
      assert.deepEqual(await look(), { maximized: true, radius: "0px", border: "0px" });
    });
    for (const [name, change] of [["one pixel narrower", { outerWidth: 1279 }], ["one pixel lower", { outerHeight: 719 }]]) {
      await st.test(`${name}: rounded and bordered after a resize`, async () => {
        await t.page.evaluate((c) => { Object.assign(window.__screenStub, { outerWidth: 1280, outerHeight: 720 }, c); window.dispatchEvent(new Event("resize")); }, change);
        assert.deepEqual(await look(), { maximized: false, radius: "30px", border: "1px" });
      });
    }
    await st.test("larger than the available area counts as maximised", async () => {
      await t.page.evaluate(() => { Object.assign(window.__screenStub, { outerWidth: 1300, outerHeight: 740 }); window.dispatchEvent(new Event("resize")); });
      assert.equal((await look()).maximized, true);
    });
  } finally {
    await t.close();
  }
});

test("the page is served with the launcher's policy and runs under it without a violation", async () => {
  const t = await h.open();
  try {
    const res = await t.page.request.get(h.origin + "/index.html");
    const policy = res.headers()["content-security-policy"];
    // Worked out here from the launcher's own source and app.js, not from the harness.
    const src = fs.readFileSync(new URL("../../src/app/gui/csp_text.inc", import.meta.url), "utf8");
    const base = [...src.slice(src.indexOf("kBaseContentSecurityPolicy")).matchAll(/"((?:[^"\\]|\\.)*)"/g)]
      .map((m) => m[1]).join("");
    assert.match(base, /^default-src 'self'; script-src 'self' 'unsafe-inline'; /);
    const appJs = fs.readFileSync(new URL("../../ui/app.js", import.meta.url), "utf8").replace(/\r\n/g, "\n");
    const hash = "'sha256-" + crypto.createHash("sha256").update(appJs, "utf8").digest("base64") + "'";
    assert.equal(policy, base.replace("script-src 'self' 'unsafe-inline'", "script-src 'self' 'unsafe-inline' " + hash));
    assert.deepEqual(t.errors, [], "the page itself breaks no rule of the policy");
    // Inline handlers and scripts never run under it, so the page must not rely on them.
    const ran = await t.page.evaluate(async () => {
      window.__inlineRan = false;
      const box = document.createElement("div");
      box.innerHTML = '<img src="data:image/gif;base64,R0lGODlhAQABAAAAACw=" onerror="window.__inlineRan=true" onload="window.__inlineRan=true">';
      document.body.appendChild(box);
      const s = document.createElement("script");
      s.textContent = "window.__inlineRan = true";
      document.body.appendChild(s);
      await new Promise((r) => setTimeout(r, 100));
      box.remove();
      return window.__inlineRan;
    });
    assert.equal(ran, false);
    const html = await (await t.page.request.get(h.origin + "/index.html")).text();
    assert.doesNotMatch(html, /\son[a-z]+\s*=/i, "no inline event handler in the markup");
    assert.doesNotMatch(html, /<script(?![^>]*\bsrc=)/i, "no inline script in the markup");
    assert.doesNotMatch(html, /javascript:/i);
  } finally {
    await t.close();
  }
});

test("nothing but loopback is asked for; an unreachable font service doesn't hold the page", async () => {
  const t = await h.open({ holdFonts: true });
  try {
    assert.equal(await screenOf(t.page), "login");
    const off = t.requests.filter((u) => !/^http:\/\/127\.0\.0\.1[:/]/.test(u) && !u.startsWith("data:"));
    assert.ok(off.every((u) => u.startsWith("https://fonts.googleapis.com/")), off.join(", "));
    const state = await t.page.evaluate(() => {
      const title = document.querySelector(".login-title");
      const box = title.getBoundingClientRect();
      return {
        media: document.getElementById("font-css").media,
        painted: performance.getEntriesByType("paint").map((e) => e.name),
        // The title is drawn, in a font the machine has, and nothing covers it.
        drawn: box.width > 0 && box.height > 0 && document.elementFromPoint(box.x + box.width / 2, box.y + box.height / 2)?.closest(".login-title") === title,
        fontsAsked: performance.getEntriesByType("resource").filter((e) => /fonts\.gstatic\.com/.test(e.name)).length,
      };
    });
    assert.equal(state.media, "print", "the held sheet stays switched off");
    assert.ok(state.painted.includes("first-contentful-paint"), "the page painted without the font sheet");
    assert.equal(state.drawn, true, "the sign-in title is on screen while the sheet is held");
    assert.equal(state.fontsAsked, 0);
  } finally {
    await t.close();
  }
});

test("offline at start-up, the font sheet is asked for only once the machine is online", async () => {
  const t = await h.open();
  try {
    await t.page.addInitScript(() => {
      window.__online = false;
      Object.defineProperty(Navigator.prototype, "onLine", { configurable: true, get: () => window.__online });
    });
    await t.restart({});
    const fontAsks = () => t.requests.filter((u) => u.startsWith(FONT_CSS_ORIGIN)).length;
    const before = fontAsks();
    // The page's own frame callback was queued by its script, before this one: once this
    // one's timer has run, the page has made its choice.
    await t.page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(() => setTimeout(r, 0), 0))));
    assert.equal(await t.page.evaluate(() => document.getElementById("font-css").getAttribute("href")), null);
    assert.equal(fontAsks(), before, "no font request while offline");
    const asked = t.page.waitForRequest((r) => r.url().startsWith(FONT_CSS_ORIGIN));
    await t.page.evaluate(() => { window.__online = true; window.dispatchEvent(new Event("online")); });
    await asked;
    assert.equal(await t.page.evaluate(() => document.getElementById("font-css").media), "print");
  } finally {
    await t.close();
  }
});

test("untrusted text shows as text everywhere it enters the page", async () => {
  const EVIL = `<img src=x onerror="window.__pwned=1">"'&amp;`;
  const saved = { username: EVIL, uuid: "u", token: "tok", coins: 1, is_admin: true };
  const t = await h.open({
    waitFor: null,
    storage: { "vella.session": JSON.stringify(saved) },
    handlers: {
      legacy_probe: () => ({ found: true, dest: EVIL, bytes: 1 }),
      account_check: () => ({ username: EVIL, coins: 5, is_admin: true }),
      catalog_modes: () => [{ id: EVIL, name: EVIL, description: EVIL, pack_folder: EVIL }],
      catalog_online: () => [{ pack_id: EVIL, players: 1, max: 2, online: true }],
      catalog_news: () => [{ title: EVIL, content: EVIL + "\n- " + EVIL, author: EVIL, created_at: "2026-01-01 10:00:00" }],
    },
  });
  try {
    await t.page.waitForSelector("#modal-legacy:not(.hidden)");
    assert.equal(await t.page.inputValue("#lg-dest"), EVIL);
    t.bridge.set("legacy_transfer", () => { throw EVIL; });
    await t.page.click("#lg-yes");
    await waitForToast(t.page, EVIL);
    await waitForScreen(t.page, "main");
    await t.page.waitForSelector("#news .news-card, #news [class*=card], #news button", { timeout: 5000 }).catch(() => {});
    assert.equal(await t.page.textContent("#nick"), EVIL);
    assert.equal(await t.page.textContent("#mode-title"), EVIL);
    await t.bridge.emit("app:update", EVIL + " 5%");
    assert.equal(await t.page.textContent("#upd-status"), EVIL + " 5%");
    const injected = await t.page.evaluate(() => ({
      imgs: [...document.querySelectorAll("img")].filter((i) => i.getAttribute("src") === "x").length,
      pwned: window.__pwned === 1,
    }));
    assert.deepEqual(injected, { imgs: 0, pwned: false });
    assert.deepEqual(t.errors, []);
  } finally {
    await t.close();
  }
});
