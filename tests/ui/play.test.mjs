// The Play flow: the command sequence, progress from events, cancel, start, exit and crash.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startHarness, toasts, waitForToast } from "./harness.mjs";

let h;
before(async () => { h = await startHarness(); });
after(() => h.close());

const USER = { username: "Alex", uuid: "uuid-alex", token: "tok-alex", coins: 5, is_admin: false };
const MODE = {
  id: "survival",
  name: "Выживание",
  description: "d",
  pack_folder: "surv-folder",
  checked_paths: ["mods", "config"],
  forced_paths: ["options.txt"],
  jvm_extra: "-XX:+UseG1GC",
  join_host: "play.example:25565",
};
const PREFS = { memory_mb: 6144, install_root: "/games/vq", download_mirror: "", discord_rpc: true };
const EMPTY_PLAN = { download: [], delete: [], disable: [], restore: [] };
const FILE = (p) => ({ path: p, p, sha256: "ab", h: "ab", size: 10, url: "" });

function open(handlers = {}, extra = {}) {
  return h.open({
    waitFor: "main",
    ...extra,
    storage: { "vella.session": JSON.stringify(USER), ...(extra.storage || {}) },
    handlers: {
      account_check: () => USER,
      prefs_load: () => PREFS,
      catalog_modes: () => [MODE],
      build_fingerprint: () => ({ "mods/a.jar": "11" }),
      build_diff: () => EMPTY_PLAN,
      build_prune: () => null,
      extras_apply: () => null,
      build_fetch: () => null,
      game_start: () => ({ status: "ok", pid: 42 }),
      ...handlers,
    },
  });
}

const FLOW = ["game_arm", "build_fingerprint", "build_diff", "build_prune", "extras_apply", "build_fetch", "game_start"];
const flowCalls = (bridge) => bridge.names().filter((n) => FLOW.includes(n));

async function playState(page) {
  return page.evaluate(() => {
    const play = document.getElementById("btn-play");
    return {
      label: play.querySelector(".btn-label").textContent,
      running: play.classList.contains("running"),
      loading: play.classList.contains("loading"),
      disabled: play.disabled,
      cancel: !document.getElementById("btn-cancel").classList.contains("hidden"),
      sub: !document.querySelector(".launch-sub").classList.contains("hidden"),
      progress: document.getElementById("progress").classList.contains("hidden") ? null : document.getElementById("progress-label").textContent,
      pct: document.getElementById("progress-pct").textContent,
    };
  });
}

test("Play sequences: up to date, optional mods only, full; exact arguments", async () => {
  const cases = [
    ["up to date", EMPTY_PLAN, ["game_arm", "build_fingerprint", "build_diff", "game_start"]],
    ["optional mods only", { download: [], delete: [], disable: ["mods/x.jar"] }, ["game_arm", "build_fingerprint", "build_diff", "extras_apply", "game_start"]],
    ["full", { download: [FILE("mods/n.jar"), FILE("config/c.cfg")], delete: ["mods/old.jar"], disable: [], restore: ["mods/y.jar"] }, FLOW],
  ];
  let plan;
  const t = await open({ build_diff: () => plan }, { storage: { "vella.optmods:Alex:survival": JSON.stringify(["mods/y.jar", "mods/gone.jar"]) } });
  try {
    for (const [name, p, want] of cases) {
      plan = p;
      t.bridge.clear();
      await t.page.click("#btn-play");
      await t.page.waitForSelector("#btn-play.running");
      assert.deepEqual(flowCalls(t.bridge), want, name);
      const start = t.bridge.callsOf("game_start")[0];
      assert.deepEqual(start, {
        installRoot: "/games/vq",
        packFolder: "surv-folder",
        packId: "survival",
        nickname: "Alex",
        profileUuid: "uuid-alex",
        memoryMb: 6144,
        customJvmArgs: "-XX:+UseG1GC",
        finalJoinHost: "play.example:25565",
        playerToken: "tok-alex",
        modeName: "Выживание",
      }, name);
      assert.deepEqual(t.bridge.callsOf("build_fingerprint")[0], { installRoot: "/games/vq", packFolder: "surv-folder", checkedPaths: ["mods", "config"] });
      assert.deepEqual(t.bridge.callsOf("build_diff")[0], {
        packId: "survival",
        knownHashes: { "mods/a.jar": "11" },
        checkedPaths: ["mods", "config"],
        enabledOptional: ["mods/y.jar", "mods/gone.jar"],
        token: "tok-alex",
        forceUpdate: ["options.txt"],
      });
      if (name === "optional mods only") {
        assert.deepEqual(t.bridge.callsOf("extras_apply")[0], { installRoot: "/games/vq", packFolder: "surv-folder", disable: ["mods/x.jar"], restore: [] });
      }
      if (name === "full") {
        assert.deepEqual(t.bridge.callsOf("build_prune")[0], { installRoot: "/games/vq", packFolder: "surv-folder", files: ["mods/old.jar"] });
        assert.deepEqual(t.bridge.callsOf("build_fetch")[0], { packId: "survival", files: p.download, installRoot: "/games/vq", packFolder: "surv-folder", token: "tok-alex" });
      }
      assert.deepEqual(t.bridge.callsOf("presence_update").at(-1), { scope: "game", username: "Alex", packId: "survival", packTitle: "Выживание" });
      const s = await playState(t.page);
      assert.deepEqual([s.label, s.running, s.cancel, s.sub], ["ИГРА ЗАПУЩЕНА", true, false, true]);
      // Play while running is ignored
      t.bridge.clear();
      await t.page.$eval("#btn-play", (b) => b.click());
      await t.bridge.flush();
      assert.deepEqual(flowCalls(t.bridge), []);
      await t.bridge.emit("game:exit");
      const idle = await playState(t.page);
      assert.deepEqual([idle.label, idle.running, idle.progress], ["ИГРАТЬ", false, null]);
      assert.deepEqual(t.bridge.callsOf("presence_update").at(-1).scope, "menu");
    }
    assert.deepEqual(t.errors, []);
  } finally {
    await t.close();
  }
});

test("a mode without lists, JVM arguments or join host sends empty lists and nulls; no settings send 4096", async () => {
  const bare = { id: "bare", name: "Bare", pack_folder: "bare", jvm_extra: "", join_host: null };
  const t = await open({ catalog_modes: () => [bare], prefs_load: () => { throw "io"; } });
  try {
    assert.equal(await t.page.textContent("#launch-ram-val"), "4");
    await t.page.click("#btn-play");
    await t.page.waitForSelector("#btn-play.running");
    assert.deepEqual(t.bridge.callsOf("build_fingerprint")[0].checkedPaths, []);
    const diff = t.bridge.callsOf("build_diff")[0];
    assert.deepEqual([diff.checkedPaths, diff.forceUpdate, diff.enabledOptional], [[], [], []]);
    const start = t.bridge.callsOf("game_start")[0];
    assert.equal(start.installRoot, "");
    assert.equal(start.memoryMb, 4096);
    assert.equal(start.customJvmArgs, null);
    assert.equal(start.finalJoinHost, null);
    for (const k of ["playerId", "serverAddress", "finalServerAddress"]) assert.equal(k in start, false, k);
  } finally {
    await t.close();
  }
});

test("a mode whose pack_folder is empty plays from the folder named after its id", async () => {
  // Two such modes must not share one folder (the back end would make "" into "_").
  const t = await open({ catalog_modes: () => [{ id: "bare", name: "Bare", pack_folder: "" }] });
  try {
    await t.page.click("#btn-play");
    await t.page.waitForSelector("#btn-play.running");
    assert.equal(t.bridge.callsOf("build_fingerprint")[0].packFolder, "bare");
    assert.equal(t.bridge.callsOf("game_start")[0].packFolder, "bare");
  } finally {
    await t.close();
  }
});

test("progress: states while preparing, download events, stage texts and the memory label", async () => {
  const t = await open({ build_diff: () => ({ download: [FILE("a"), FILE("b"), FILE("c")], delete: [] }), prefs_load: () => ({ ...PREFS, memory_mb: 4608 }) });
  try {
    assert.equal(await t.page.textContent("#launch-ram-val"), "4.5");
    const fetch = t.bridge.hold("build_fetch");
    const fp = t.bridge.hold("build_fingerprint");
    await t.page.click("#btn-play");
    await fp.called;
    let s = await playState(t.page);
    assert.deepEqual([s.label, s.loading, s.disabled, s.cancel, s.sub, s.progress, s.pct], ["ПОДГОТОВКА", true, true, true, false, "Проверка файлов…", ""]);
    assert.equal(await t.page.$eval("#progress .bar", (e) => e.classList.contains("indeterminate")), true);
    fp.resolve({});
    await fetch.called;
    s = await playState(t.page);
    assert.deepEqual([s.progress, s.pct], ["Загрузка файлов: 0/3", "0%"]);
    await t.bridge.emit("build:fetch", { done: 2, total: 3 });
    s = await playState(t.page);
    assert.deepEqual([s.progress, s.pct], ["Загрузка файлов: 2/3", "67%"]);
    assert.equal(await t.page.$eval("#progress-bar", (e) => e.style.width), "66.6667%");
    assert.equal(await t.page.$eval("#progress .bar", (e) => e.classList.contains("indeterminate")), false);
    const start = t.bridge.hold("game_start");
    fetch.resolve(null);
    await start.called;
    s = await playState(t.page);
    assert.deepEqual([s.label, s.progress], ["ЗАПУСК", "Запуск игры…"]);
    await t.bridge.emit("game:stage", "Загрузка Java: 40%");
    s = await playState(t.page);
    assert.deepEqual([s.progress, s.pct], ["Загрузка Java: 40%", ""]);
    start.resolve({ status: "ok", pid: 1 });
    await t.page.waitForSelector("#btn-play.running");
    // late events after the start change nothing
    await t.bridge.emit("game:stage", "Запуск процесса");
    await t.bridge.emit("build:fetch", { done: 3, total: 3 });
    s = await playState(t.page);
    assert.deepEqual([s.progress, s.label], ["Загрузка Java: 40%", "ИГРА ЗАПУЩЕНА"]);
    await t.bridge.emit("game:exit");
    // and after the game stopped nothing brings the progress line back
    await t.bridge.emit("build:fetch", { done: 1, total: 3 });
    await t.bridge.emit("game:stage", "late");
    s = await playState(t.page);
    assert.equal(s.progress, null);
  } finally {
    await t.close();
  }
});

test("cancel during the downloads: events stop moving, plain toast whichever side notices first", async () => {
  for (const backEndFirst of [false, true]) {
    const t = await open({ build_diff: () => ({ download: [FILE("a"), FILE("b"), FILE("c"), FILE("d")] }) });
    try {
      const fetch = t.bridge.hold("build_fetch");
      await t.page.click("#btn-play");
      await fetch.called;
      await t.bridge.emit("build:fetch", { done: 1, total: 4 });
      await t.page.click("#btn-cancel");
      await t.bridge.waitForCall("game_abort");
      let s = await playState(t.page);
      assert.deepEqual([s.progress, s.pct], ["Отмена запуска…", ""]);
      assert.equal(await t.page.isDisabled("#btn-cancel"), true);
      await t.bridge.emit("build:fetch", { done: 2, total: 4 });
      s = await playState(t.page);
      assert.equal(s.progress, "Отмена запуска…");
      if (backEndFirst) fetch.reject("Запуск отменён");
      else fetch.resolve(null);
      const shown = await waitForToast(t.page, "Запуск отменён");
      assert.equal(shown.error, false);
      s = await playState(t.page);
      assert.deepEqual([s.label, s.progress, s.cancel, s.sub, s.disabled], ["ИГРАТЬ", null, false, true, false]);
      assert.equal(await t.page.isDisabled("#btn-cancel"), false);
      assert.equal(t.bridge.callsOf("game_start").length, 0);
      assert.equal((await toasts(t.page)).length, 1);
      // the next Play arms again and runs through
      t.bridge.clear();
      t.bridge.set("build_diff", () => EMPTY_PLAN);
      await t.page.click("#btn-play");
      await t.page.waitForSelector("#btn-play.running");
      assert.equal(t.bridge.actions()[0], "game_arm");
    } finally {
      await t.close();
    }
  }
});

test("a failed step ends the flow with the humanized error; the back end's cancel text is a plain toast", async () => {
  const cases = [
    ["build_diff", "network: error sending request: timeout", "Сервер не отвечает", true],
    ["game_start", "Игра уже запущена", "Игра уже запущена", true],
    ["build_fingerprint", "Запуск отменён", "Запуск отменён", false],
    ["game_arm", "Command game_arm not found", "Command game_arm not found", true],
  ];
  const t = await open();
  try {
    for (const [cmd, error, text, isError] of cases) {
      t.bridge.set(cmd, () => { throw error; });
      await t.page.click("#btn-play");
      const shown = await waitForToast(t.page, text);
      assert.equal(shown.error, isError, cmd);
      const s = await playState(t.page);
      assert.deepEqual([s.label, s.progress, s.cancel, s.running], ["ИГРАТЬ", null, false, false], cmd);
      t.bridge.set(cmd, () => (cmd === "build_diff" ? EMPTY_PLAN : cmd === "build_fingerprint" ? {} : null));
      await t.page.evaluate(() => { document.getElementById("toasts").textContent = ""; });
    }
    // a diff reply that is no plan at all is a failure, not a launch
    t.bridge.set("build_diff", () => null);
    t.bridge.clear();
    await t.page.click("#btn-play");
    await waitForToast(t.page, "Сервер не вернул список файлов сборки");
    assert.equal(t.bridge.callsOf("game_start").length, 0);
  } finally {
    await t.close();
  }
});

test("the hashing is sent right behind game_arm, before its answer", async () => {
  const t = await open();
  try {
    const arm = t.bridge.hold("game_arm");
    const fp = t.bridge.hold("build_fingerprint");
    await t.page.click("#btn-play");
    const sent = await Promise.race([fp.called.then(() => true), new Promise((r) => setTimeout(() => r(false), 5000))]);
    assert.ok(sent, "build_fingerprint waited for game_arm's answer");
    assert.deepEqual(flowCalls(t.bridge), ["game_arm", "build_fingerprint"]);
    assert.equal((await playState(t.page)).progress, "Проверка файлов…");
    // the hashing's answer waits for the arming's
    fp.resolve({});
    arm.resolve(null);
    await t.page.waitForSelector("#btn-play.running");
    assert.deepEqual(flowCalls(t.bridge), ["game_arm", "build_fingerprint", "build_diff", "game_start"]);
  } finally {
    await t.close();
  }
});

test("cancel before the arming answers: the page stops after hashing and keeps saying so", async () => {
  const t = await open();
  try {
    const arm = t.bridge.hold("game_arm");
    const fp = t.bridge.hold("build_fingerprint");
    await t.page.click("#btn-play");
    await arm.called;
    await fp.called;
    await t.page.click("#btn-cancel");
    arm.resolve(null);
    assert.equal((await playState(t.page)).progress, "Отмена запуска…");
    fp.resolve({});
    const shown = await waitForToast(t.page, "Запуск отменён");
    assert.equal(shown.error, false);
    assert.deepEqual(flowCalls(t.bridge), ["game_arm", "build_fingerprint"]);
  } finally {
    await t.close();
  }
});

test("cancel while game_start runs: cancelled in time, or the game starts anyway", async () => {
  const t = await open();
  try {
    let start = t.bridge.hold("game_start");
    await t.page.click("#btn-play");
    await start.called;
    await t.page.click("#btn-cancel");
    start.reject("Запуск отменён");
    await waitForToast(t.page, "Запуск отменён");
    assert.equal((await playState(t.page)).label, "ИГРАТЬ");

    start = t.bridge.hold("game_start");
    await t.page.click("#btn-play");
    await start.called;
    await t.page.click("#btn-cancel");
    start.resolve({ status: "ok", pid: 3 });
    await t.page.waitForSelector("#btn-play.running");
    assert.equal((await playState(t.page)).label, "ИГРА ЗАПУЩЕНА");
  } finally {
    await t.close();
  }
});

test("an exit or crash that arrives before game_start answers wins", async () => {
  for (const event of ["game:exit", "game:crash"]) {
    const t = await open();
    try {
      const start = t.bridge.hold("game_start");
      await t.page.click("#btn-play");
      await start.called;
      if (event === "game:exit") await t.bridge.emit(event);
      else await t.bridge.emit(event, { exit_code: 1, crash_log: "boom", crash_path: "" });
      start.resolve({ status: "ok", pid: 9 });
      await t.bridge.flush();
      const s = await playState(t.page);
      assert.deepEqual([s.label, s.running, s.loading, s.disabled, s.progress], ["ИГРАТЬ", false, false, false, null], event);
      assert.deepEqual(await toasts(t.page), []);
      assert.equal(t.bridge.callsOf("presence_update").some((a) => a.scope === "game"), false);
      assert.equal(await t.page.isVisible("#modal-crash"), event === "game:crash");
      // a further Play works
      t.bridge.clear();
      if (event === "game:crash") await t.page.click("#crash-close");
      await t.page.click("#btn-play");
      await t.page.waitForSelector("#btn-play.running");
    } finally {
      await t.close();
    }
  }
});

test("a stop event while files are prepared does not break the flow", async () => {
  const t = await open();
  try {
    const diff = t.bridge.hold("build_diff");
    await t.page.click("#btn-play");
    await diff.called;
    await t.bridge.emit("game:exit");
    let s = await playState(t.page);
    assert.deepEqual([s.label, s.loading, s.cancel], ["ПОДГОТОВКА", true, true]);
    diff.resolve(EMPTY_PLAN);
    await t.page.waitForSelector("#btn-play.running");
  } finally {
    await t.close();
  }
});

test("crash dialog with and without a report path; copy to the clipboard", async () => {
  const t = await open();
  try {
    await t.page.context().grantPermissions(["clipboard-read", "clipboard-write"]);
    await t.page.click("#btn-play");
    await t.page.waitForSelector("#btn-play.running");
    const log = "---- Minecraft Crash Report ----\n<b>not markup</b>\nat net.minecraft.X";
    await t.bridge.emit("game:crash", { exit_code: -1, crash_log: log, crash_path: "/games/vq/surv-folder/crash-reports/crash-1.txt" });
    assert.equal(await t.page.isVisible("#modal-crash"), true);
    assert.equal(await t.page.textContent("#crash-info"), "Код завершения: -1 · /games/vq/surv-folder/crash-reports/crash-1.txt");
    assert.equal(await t.page.textContent("#crash-log"), log);
    assert.equal(await t.page.$$eval("#crash-log *", (e) => e.length), 0);
    const s = await playState(t.page);
    assert.deepEqual([s.label, s.running], ["ИГРАТЬ", false]);
    assert.equal(t.bridge.callsOf("presence_update").at(-1).scope, "menu");
    await t.page.click("#crash-copy");
    await t.page.waitForFunction(() => document.getElementById("crash-copied").textContent === "Лог скопирован");
    assert.equal(await t.page.evaluate(() => navigator.clipboard.readText()), log);
    await t.page.click("#crash-close");
    assert.equal(await t.page.isVisible("#modal-crash"), false);

    await t.bridge.emit("game:crash", { exit_code: 137, crash_log: "", crash_path: "" });
    assert.equal(await t.page.textContent("#crash-info"), "Код завершения: 137");
    assert.equal(await t.page.textContent("#crash-log"), "");
  } finally {
    await t.close();
  }
});

test("signing out while Play prepares: the launch keeps its session, no toast or running state on the sign-in screen", async () => {
  for (const outcome of ["fails", "starts"]) {
    const t = await open();
    try {
      const fetch = t.bridge.hold("build_diff");
      await t.page.click("#btn-play");
      await fetch.called;
      await t.page.click("#btn-logout");
      await t.page.click("#logout-confirm");
      await t.page.waitForFunction(() => document.getElementById("app").dataset.screen === "login");
      if (outcome === "fails") {
        fetch.reject("network: error sending request");
        await t.page.waitForFunction(() => !document.getElementById("btn-play").classList.contains("loading"));
        await t.bridge.flush();
      } else {
        fetch.resolve(EMPTY_PLAN);
        await t.bridge.waitForCall("game_start");
        const start = t.bridge.callsOf("game_start")[0];
        assert.deepEqual([start.nickname, start.playerToken, start.profileUuid], ["Alex", "tok-alex", "uuid-alex"]);
        // The game is the signed-out player's: nothing on the page shows it running,
        // and no "game" presence goes out for whoever is at the machine.
        await t.page.waitForFunction(() => !document.getElementById("btn-play").classList.contains("loading"));
        assert.equal(await t.page.$eval("#btn-play", (b) => b.classList.contains("running")), false);
        assert.ok(t.bridge.callsOf("presence_update").every((p) => p.scope !== "game"));
        await t.bridge.emit("game:exit");
        assert.equal(t.bridge.callsOf("presence_update").at(-1).scope, "login");
      }
      assert.deepEqual(await toasts(t.page), []);
      assert.deepEqual(t.errors, []);
    } finally {
      await t.close();
    }
  }
});

test("another mode chosen while preparing: the launch goes on with the mode it started with", async () => {
  const other = { id: "event", name: "Ивент", pack_folder: "event" };
  const t = await open({ catalog_modes: () => [MODE, other] });
  try {
    const diff = t.bridge.hold("build_diff");
    await t.page.click("#btn-play");
    await diff.called;
    await t.page.click('#modes .mode[data-id="event"]');
    diff.resolve(EMPTY_PLAN);
    const start = await t.bridge.waitForCall("game_start");
    assert.deepEqual([start.packId, start.packFolder, start.modeName], ["survival", "surv-folder", "Выживание"]);
  } finally {
    await t.close();
  }
});
