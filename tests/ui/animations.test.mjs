// Animations: each moves or fades one element only, and no endless one runs while the
// window is hidden or under an open dialog; entrances always run to their end.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startHarness } from "./harness.mjs";

let h;
before(async () => { h = await startHarness(); });
after(() => h.close());

const USER = { username: "Alex", uuid: "uuid-alex", token: "tok-alex", coins: 5, is_admin: false };
const MODE = { id: "survival", name: "Выживание", description: "d", pack_folder: "s", checked_paths: [], forced_paths: [] };

// The main screen with Play under way, held at the fingerprint: its spinner and sliding
// bar run until `fp` is resolved.
async function playHeld() {
  const t = await h.open({
    waitFor: "main",
    storage: { "vella.session": JSON.stringify(USER) },
    handlers: { account_check: () => USER, catalog_modes: () => [MODE] },
  });
  const fp = t.bridge.hold("build_fingerprint");
  await t.page.click("#btn-play");
  await fp.called;
  return { t, fp };
}

test("every keyframe animates only transform or opacity", async () => {
  const t = await h.open();
  try {
    const bad = await t.page.evaluate(() => {
      const out = [];
      for (const sheet of document.styleSheets) {
        let rules;
        try { rules = sheet.cssRules; } catch { continue; }
        for (const r of rules) {
          if (r.type !== CSSRule.KEYFRAMES_RULE) continue;
          for (const k of r.cssRules) {
            for (let i = 0; i < k.style.length; i++) {
              const prop = k.style[i];
              if (prop !== "transform" && prop !== "opacity") out.push(r.name + ": " + prop);
            }
          }
        }
      }
      return out;
    });
    assert.deepEqual(bad, []);
  } finally {
    await t.close();
  }
});

test("Play's spinner and sliding bar pause under a dialog and while the window is hidden", async () => {
  const { t, fp } = await playHeld();
  try {
    // The page's own animations that are still running, by element.
    const running = () => t.page.evaluate(() => document.getAnimations()
      .filter((a) => a.playState === "running" && getComputedStyle(a.effect.target, a.effect.pseudoElement).animationPlayState === "running")
      .map((a) => (a.effect.target.id || a.effect.target.className) + (a.effect.pseudoElement || ""))
      .filter((n) => n === "progress-bar" || n === "spinner")
      .sort());
    await t.page.waitForFunction(() => !document.getAnimations().some((a) => a.animationName === "rise" && a.playState === "running"));
    assert.deepEqual(await running(), ["progress-bar", "spinner"]);
    const cases = [
      ["a dialog open", () => t.page.click("#btn-settings"), () => t.page.evaluate(() => document.getElementById("modal-settings").classList.add("hidden"))],
      ["the window hidden", () => t.page.evaluate(() => {
        Object.defineProperty(document, "hidden", { configurable: true, get: () => true });
        document.dispatchEvent(new Event("visibilitychange"));
      }), () => t.page.evaluate(() => {
        delete document.hidden;
        document.dispatchEvent(new Event("visibilitychange"));
      })],
    ];
    for (const [what, cover, uncover] of cases) {
      await cover();
      assert.deepEqual(await running(), [], what);
      await uncover();
      assert.deepEqual(await running(), ["progress-bar", "spinner"], what + " over");
    }
    fp.resolve({});
  } finally {
    await t.close();
  }
});

test("the signed-in main screen at rest runs no animation, not even a paused or hidden one", async () => {
  const t = await h.open({
    waitFor: "main",
    storage: { "vella.session": JSON.stringify(USER) },
    handlers: {
      account_check: () => USER,
      catalog_modes: () => [MODE],
      catalog_news: () => [],
      catalog_online: () => [{ pack_id: "survival", players: 3, max: 10, online: true }],
    },
  });
  try {
    await t.bridge.waitForCall("catalog_news", 1);
    await t.bridge.flush();
    // Entrances end by themselves; anything endless left over would keep the display busy.
    await t.page.waitForFunction(() => document.getAnimations()
      .every((a) => a.effect.getComputedTiming().iterations === Infinity));
    const left = await t.page.evaluate(() => document.getAnimations().map((a) =>
      (a.effect.target.id || a.effect.target.className) + (a.effect.pseudoElement || "") + " " + a.playState));
    assert.deepEqual(left, []);
  } finally {
    await t.close();
  }
});

test("under a dialog and while the window is hidden only endless animations stop: a toast still comes in", async () => {
  const { t, fp } = await playHeld();
  try {
    // Each endless animation: its element, whether it sits in a dialog, and its play state.
    const endless = () => t.page.evaluate(() => document.getAnimations()
      .filter((a) => a.effect.getComputedTiming().iterations === Infinity)
      .map((a) => {
        const el = a.effect.target;
        return (el.id || el.getAttribute("class")) + (a.effect.pseudoElement || "") +
          (el.closest(".modal") ? " in the dialog " : " ") + getComputedStyle(el, a.effect.pseudoElement).animationPlayState;
      })
      .sort());
    // The play state of the toast's entrance as it came in, from the page's record of
    // toasts: a busy machine may look only after the toast has gone again, and may draw
    // so few frames that a look at its opacity would come after it has left.
    const entrance = (text) => t.page.waitForFunction((text) => {
      const e = window.__vellaToastLog.find((x) => x.text === text);
      return e && String(e.entrance);
    }, text).then((v) => v.jsonValue());

    // A dialog open, checking mirrors (endless animations inside it), and a save that fails.
    const mirrors = t.bridge.hold("net_mirror_list");
    t.bridge.set("prefs_store", () => { throw "Не удалось сохранить настройки: диск"; });
    await t.page.click("#btn-settings");
    await mirrors.called;
    assert.deepEqual(await endless(), [
      "ico in the dialog running",
      "mirror-skel::after in the dialog running",
      "mirror-skel::after in the dialog running",
      "progress-bar paused",
      "spinner paused",
    ]);
    await t.page.click("#set-save");
    assert.equal(await entrance("Не удалось сохранить настройки: диск"), "running");
    assert.equal(await t.page.isVisible("#modal-settings"), true);
    mirrors.resolve({ mirrors: [], auto: "" });

    // The window hidden: a save that succeeds closes the dialog and says so.
    await t.page.evaluate(() => {
      Object.defineProperty(document, "hidden", { configurable: true, get: () => true });
      document.dispatchEvent(new Event("visibilitychange"));
    });
    t.bridge.set("prefs_store", () => null);
    await t.page.click("#set-save");
    assert.equal(await entrance("Настройки сохранены"), "running");
    assert.equal(await t.page.isVisible("#modal-settings"), false);
    assert.deepEqual(await endless(), ["progress-bar paused", "spinner paused"]);
    fp.resolve({});
  } finally {
    await t.close();
  }
});
