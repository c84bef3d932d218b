#!/usr/bin/env node
// Screenshots of the page for review: the sign-in screen at the three layout sizes, the
// Telegram wait, the update and old-installation dialogs, and the main screen in preview.
// Writes PNG files into out/screenshots/ (git-ignored). Run: node scripts/screenshot-page.mjs
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { startHarness, sleep } from "../tests/ui/harness.mjs";

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const OUT = path.join(ROOT, "out", "screenshots");
fs.mkdirSync(OUT, { recursive: true });

const SIZES = [[1280, 720], [1100, 700], [880, 660]];
const OFFER = { source_url: "/files/launcher", sha256: "00", signature: "AA==" };
const PROBE = { found: true, dest: "/home/player/Games/Vellaquint", bytes: 7 * 1073741824 + 123456789 };

async function settle(page) {
  await page.evaluate(() => document.fonts.ready);
  await sleep(700); // entrance animations end
}

async function shot(t, name) {
  await settle(t.page);
  const file = path.join(OUT, name + ".png");
  await t.page.screenshot({ path: file });
  console.log(file);
}

const h = await startHarness();
try {
  for (const [width, height] of SIZES) {
    const t = await h.open({ viewport: { width, height } });
    await shot(t, `login-${width}x${height}`);
    await t.close();
  }

  {
    const t = await h.open({ handlers: { account_tg_begin: () => ({ session_token: "s", deep_link: "https://t.me/bot", expires_in: 180 }), account_tg_wait: () => ({ state: "PENDING" }) } });
    await t.page.click("#btn-tg");
    await t.page.waitForSelector("#tg-wait:not(.hidden)");
    await shot(t, "login-telegram-wait");
    await t.close();
  }

  {
    const t = await h.open({ waitFor: null, handlers: { app_build_info: () => OFFER, app_update: () => new Promise(() => {}) } });
    await t.bridge.waitForCall("app_update");
    await t.bridge.emit("app:update", "Загрузка обновления... 45% (12.5/27.8 МБ)");
    await shot(t, "dialog-update");
    await t.close();
  }

  for (const [width, height] of [[1280, 720], [880, 660]]) {
    const t = await h.open({ waitFor: null, viewport: { width, height }, handlers: { legacy_probe: () => PROBE } });
    await t.page.waitForSelector("#modal-legacy:not(.hidden)");
    await shot(t, `dialog-legacy-${width}x${height}`);
    if (width === 1280) {
      t.bridge.set("legacy_transfer", () => new Promise(() => {}));
      await t.page.click("#lg-yes");
      await t.bridge.waitForCall("legacy_transfer");
      await t.bridge.emit("legacy:progress", 62);
      await shot(t, "dialog-legacy-progress");
    }
    await t.close();
  }

  {
    const t = await h.open({ handlers: { account_sign_in: () => { throw "Invalid username or password"; } } });
    await t.page.fill("#in-user", "Alex");
    await t.page.fill("#in-pass", "secret");
    await t.page.click("#btn-login");
    await t.page.waitForSelector("#toasts .toast");
    await shot(t, "login-error-toast");
    await t.page.fill("#in-user", "");
    await t.close();
  }

  for (const [width, height] of SIZES) {
    const t = await h.open({ preview: true, viewport: { width, height } });
    await t.page.fill("#in-user", "Steve");
    await t.page.fill("#in-pass", "x");
    await t.page.click("#btn-login");
    await t.page.waitForFunction(() => document.getElementById("app").dataset.screen === "main");
    await t.page.waitForSelector("#news .news-card");
    await shot(t, `preview-main-${width}x${height}`);
    if (width === 1280) {
      await t.page.click("#btn-logout");
      await shot(t, "dialog-logout");
    }
    await t.close();
  }
} finally {
  await h.close();
}
