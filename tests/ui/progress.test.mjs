// The Play progress line: the bar shows what its text says at every moment, and no
// tooltip is drawn over it while Play prepares.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startHarness } from "./harness.mjs";

let h;
before(async () => { h = await startHarness(); });
after(() => h.close());

const USER = { username: "Alex", uuid: "uuid-alex", token: "tok-alex", coins: 5, is_admin: false };
const MODE = { id: "survival", name: "Выживание", description: "Описание режима", pack_folder: "surv", checked_paths: [], forced_paths: [] };
const FILE = (p) => ({ path: p, p, sha256: "ab", h: "ab", size: 10, url: "" });
const FILES = Array.from({ length: 7 }, (_, i) => FILE("mods/m" + i + ".jar"));

function open(viewport) {
  return h.open({
    waitFor: "main",
    viewport,
    storage: { "vella.session": JSON.stringify(USER) },
    handlers: {
      account_check: () => USER,
      prefs_load: () => ({ memory_mb: 4096, install_root: "/games", download_mirror: "" }),
      catalog_modes: () => [MODE],
      build_fingerprint: () => ({}),
      build_diff: () => ({ download: FILES, delete: [], disable: [], restore: [] }),
    },
  });
}

test("the bar's width matches its percentage at each change, from the first one on", async () => {
  const t = await open();
  try {
    // Every change of the line is measured before anything is painted: a fill that
    // animates towards its value shows the old width here.
    await t.page.evaluate(() => {
      window.__seen = [];
      const fill = document.getElementById("progress-bar");
      const measure = () => {
        const pct = document.getElementById("progress-pct").textContent;
        const bar = fill.parentElement;
        window.__seen.push({
          label: document.getElementById("progress-label").textContent,
          pct,
          indeterminate: bar.classList.contains("indeterminate"),
          width: (fill.getBoundingClientRect().width / bar.getBoundingClientRect().width) * 100,
        });
      };
      new MutationObserver(measure).observe(document.getElementById("progress"), { subtree: true, childList: true, characterData: true, attributes: true });
    });
    const fetch = t.bridge.hold("build_fetch");
    const start = t.bridge.hold("game_start");
    await t.page.click("#btn-play");
    await fetch.called;
    for (const done of [1, 2, 3, 5, 7]) await t.bridge.emit("build:fetch", { done, total: FILES.length });
    fetch.resolve(null);
    await start.called;
    await t.bridge.emit("game:stage", "Загрузка Java 17: 40%");
    start.resolve({ status: "ok", pid: 1 });
    await t.page.waitForSelector("#btn-play.running");

    const seen = await t.page.evaluate(() => window.__seen);
    const counted = seen.filter((s) => s.pct !== "");
    assert.deepEqual([...new Set(counted.map((s) => s.label))],
      ["Загрузка файлов: 0/7", "Загрузка файлов: 1/7", "Загрузка файлов: 2/7", "Загрузка файлов: 3/7", "Загрузка файлов: 5/7", "Загрузка файлов: 7/7"]);
    for (const s of counted) {
      assert.equal(s.indeterminate, false, s.label);
      assert.ok(Math.abs(s.width - parseInt(s.pct, 10)) <= 1, `${s.label}: the bar is at ${s.width.toFixed(1)} % while the text says ${s.pct}`);
    }
    // Without a percentage the bar only says "working": it slides.
    for (const s of seen.filter((x) => x.pct === "")) assert.equal(s.indeterminate, true, s.label);
  } finally {
    await t.close();
  }
});

test("no tooltip covers the progress line while Play prepares", async () => {
  for (const viewport of [{ width: 1280, height: 720 }, { width: 1100, height: 660 }]) {
    const t = await open(viewport);
    try {
      const fetch = t.bridge.hold("build_fetch");
      await t.page.click("#btn-play");
      await fetch.called;
      const progress = await t.page.$eval("#progress", (e) => { const r = e.getBoundingClientRect(); return { left: r.left, right: r.right, top: r.top, bottom: r.bottom }; });
      const targets = await t.page.$$eval("#screen-main [title], #titlebar [title]", (els) =>
        els.filter((e) => e.getClientRects().length > 0).map((e) => "#" + e.id).filter((id) => id !== "#"));
      assert.ok(targets.includes("#btn-cancel"), targets.join(" "));
      for (const id of targets) {
        const title = await t.page.getAttribute(id, "title");
        await t.page.hover(id);
        await t.page.waitForFunction((text) => {
          const tip = document.getElementById("tip");
          return tip && !tip.classList.contains("hidden") && tip.textContent === text;
        }, title);
        const tip = await t.page.$eval("#tip", (e) => { const r = e.getBoundingClientRect(); return { left: r.left, right: r.right, top: r.top, bottom: r.bottom }; });
        const covers = tip.left < progress.right && tip.right > progress.left && tip.top < progress.bottom && tip.bottom > progress.top;
        assert.equal(covers, false, `${JSON.stringify(viewport)}: the tooltip of ${id} covers the progress line`);
        // Moving away hides it and gives the element its title back.
        await t.page.mouse.move(1, viewport.height - 1);
        await t.page.waitForSelector("#tip.hidden", { state: "attached" });
        assert.equal(await t.page.getAttribute(id, "title"), title);
      }
      fetch.resolve(null);
    } finally {
      await t.close();
    }
  }
});
