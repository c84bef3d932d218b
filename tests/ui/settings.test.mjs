// Settings: memory slider and hints, folder, presence switch, download mirrors and Save.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startHarness, waitForToast } from "./harness.mjs";

let h;
before(async () => { h = await startHarness(); });
after(() => h.close());

const USER = { username: "Alex", uuid: "u", token: "tok", coins: 0, is_admin: false };
const PREFS = { memory_mb: 4096, install_root: "/games/vq", download_mirror: "", discord_rpc: true };

function open(handlers = {}, extra = {}) {
  return h.open({
    waitFor: "main",
    ...extra,
    storage: { "vella.session": JSON.stringify(USER) },
    handlers: {
      account_check: () => USER,
      prefs_load: () => PREFS,
      catalog_modes: () => [{ id: "a", name: "A" }],
      ...handlers,
    },
  });
}

const MIRRORS = {
  selected: "ignored",
  auto: "https://fra.example",
  mirrors: [
    { url: "https://msk.example", name: "Москва", country: "ru", region: "Центр", primary: true, online: true, rtt_ms: 12 },
    { url: "https://fra.example", name: "Frankfurt", country: "DE", region: "", primary: false, online: true, rtt_ms: 80 },
    { url: "https://nl.example", name: "NL", country: "nl", region: "Запад", primary: false, online: false, rtt_ms: 30 },
    { url: "https://xx.example", name: "Nowhere", country: "zz", region: "", primary: false, online: true, rtt_ms: 250 },
    { url: "https://none.example", name: "NoCountry", country: "", region: "", primary: false, online: true },
  ],
};

async function rows(page) {
  return page.$$eval("#mirror-list .mirror-row", (els) => els.map((e) => ({
    url: e.dataset.url,
    name: e.querySelector(".mirror-name").textContent,
    sub: e.querySelector(".mirror-sub")?.textContent ?? null,
    sel: e.classList.contains("sel") && e.getAttribute("aria-checked") === "true",
    off: e.classList.contains("off"),
    ping: e.querySelector(".ping") ? e.querySelector(".ping").className.replace("ping ", "") + "|" + e.querySelector(".ping").textContent : null,
    tile: e.querySelector(".mirror-tile svg.flag") ? "flag" : e.querySelector(".mirror-tile").textContent,
    title: e.title,
  })));
}

test("memory slider: badge, active chip and hint at the boundaries", async () => {
  const cases = [
    // value set, shown value, badge, active chip, hint class, hint
    [4096, 4096, "4", "4 ГБ", "ok", "Оптимально для большинства сборок"],
    [1536, 1536, "1.5", null, "low", "Мало для сборки с модами — возможны вылеты"],
    [2560, 2560, "2.5", null, "low", "Мало для сборки с модами — возможны вылеты"],
    [3072, 3072, "3", null, "ok", "Оптимально для большинства сборок"],
    [8192, 8192, "8", "8 ГБ", "ok", "Оптимально для большинства сборок"],
    [8704, 8704, "8.5", null, "ok", "С запасом"],
    [10240, 10240, "10", null, "ok", "С запасом"],
    [10752, 10752, "10.5", null, "high", "Много: возможны подвисания"],
    [20000, 16384, "16", "16 ГБ", "high", "Много: возможны подвисания"],
    [500, 1024, "1", null, "low", "Мало для сборки с модами — возможны вылеты"],
  ];
  const t = await open();
  try {
    await t.page.click("#btn-settings");
    for (const [value, shown, badge, chip, cls, hint] of cases) {
      await t.page.evaluate((v) => {
        const r = document.getElementById("set-ram");
        r.value = String(v);
        r.dispatchEvent(new Event("input"));
      }, value);
      const got = await t.page.evaluate(() => ({
        value: Number(document.getElementById("set-ram").value),
        badge: document.getElementById("ram-val").textContent,
        chips: [...document.querySelectorAll("#ram-presets .ram-chip.active")].map((c) => c.textContent),
        cls: ["low", "ok", "high"].filter((c) => document.getElementById("ram-hint").classList.contains(c)),
        hint: document.getElementById("ram-hint").textContent,
        p: document.getElementById("set-ram").style.getPropertyValue("--p"),
      }));
      assert.deepEqual(got.value, shown, "value " + value);
      assert.deepEqual([got.badge, got.chips, got.cls, got.hint], [badge, chip ? [chip] : [], [cls], hint], "value " + value);
      assert.equal(parseFloat(got.p), ((shown - 1024) / 15360) * 100, "value " + value);
    }
    // chips: six presets; a click sets the slider
    // each label stands under its value: centred at 10 px + (width - 20 px) * f, the last kept inside
    const geo = await t.page.$eval("#ram-presets", (row) => {
      const r = row.getBoundingClientRect();
      return { width: r.width, chips: [...row.querySelectorAll(".ram-chip")].map((c) => {
        const b = c.getBoundingClientRect();
        return [c.textContent, b.left - r.left + b.width / 2, b.right - r.left];
      }) };
    });
    assert.deepEqual(geo.chips.map((c) => c[0]), ["2 ГБ", "4 ГБ", "6 ГБ", "8 ГБ", "12 ГБ", "16 ГБ"]);
    [2, 4, 6, 8, 12].forEach((g, i) => {
      const want = 10 + (geo.width - 20) * ((g * 1024 - 1024) / 15360);
      assert.ok(Math.abs(geo.chips[i][1] - want) < 1, `chip ${g}: ${geo.chips[i][1]} vs ${want}`);
    });
    assert.ok(geo.chips[5][2] <= geo.width + 0.5, "the last chip stays inside the row");
    await t.page.click("#ram-presets .ram-chip >> text=12 ГБ");
    assert.equal(await t.page.inputValue("#set-ram"), "12288");
    assert.equal(await t.page.textContent("#ram-val"), "12");
  } finally {
    await t.close();
  }
});

test("a stored memory above the range opens as 16 GB and is saved as 16384", async () => {
  let prefs = { ...PREFS, memory_mb: 20480 };
  const t = await open({ prefs_load: () => prefs, prefs_store: () => null });
  try {
    await t.page.click("#btn-settings");
    assert.equal(await t.page.textContent("#ram-val"), "16");
    assert.equal(await t.page.textContent("#ram-presets .ram-chip.active"), "16 ГБ");
    await t.page.click("#set-save");
    const args = await t.bridge.waitForCall("prefs_store");
    assert.equal(args.memoryMb, 16384);
  } finally {
    await t.close();
  }
});

test("mirror list: automatic entry, flags, pings, offline and an unlisted stored mirror", async () => {
  const t = await open({
    prefs_load: () => ({ ...PREFS, download_mirror: "https://old.example" }),
    net_mirror_list: () => MIRRORS,
  });
  try {
    await t.page.click("#btn-settings");
    await t.page.waitForFunction(() => document.querySelectorAll("#mirror-list .mirror-row").length === 7);
    assert.equal(await t.page.textContent("#mirror-hint"), "");
    const r = await rows(t.page);
    assert.deepEqual(r.map((x) => [x.url, x.name, x.sub, x.sel, x.off, x.ping, x.tile]), [
      ["", "Авто", "сейчас: Frankfurt", false, false, null, ""],
      ["https://msk.example", "Москва", "Центр · основной", false, false, "ping-good|12 мс", "flag"],
      ["https://fra.example", "Frankfurt", null, false, false, "ping-ok|80 мс", "flag"],
      ["https://nl.example", "NL", "Запад", false, true, "ping-none|недоступно", "flag"],
      ["https://xx.example", "Nowhere", null, false, false, "ping-bad|250 мс", "ZZ"],
      ["https://none.example", "NoCountry", null, false, false, "ping-good|0 мс", "—"],
      ["https://old.example", "https://old.example", "нет в списке сервера", true, true, "ping-none|недоступно", "—"],
    ]);
    assert.equal(r[1].title, "https://msk.example");
    // a click selects without asking anything
    t.bridge.clear();
    await t.page.click('#mirror-list .mirror-row[data-url="https://fra.example"]');
    const after = await rows(t.page);
    assert.deepEqual(after.filter((x) => x.sel).map((x) => x.url), ["https://fra.example"]);
    assert.deepEqual(t.bridge.actions(), []);
    assert.equal(await t.page.inputValue("#set-mirror"), "https://fra.example");
    await t.page.click('#mirror-list .mirror-row[data-url=""]');
    assert.equal(await t.page.inputValue("#set-mirror"), "");
    // Cancel drops the choice; reopened, the stored unlisted mirror is selected and Save keeps it
    await t.page.click("#set-cancel");
    await t.page.click("#btn-settings");
    const again = await rows(t.page);
    assert.deepEqual(again.filter((x) => x.sel).map((x) => x.url), ["https://old.example"]);
    await t.page.click("#set-save");
    assert.equal((await t.bridge.waitForCall("prefs_store")).downloadMirror, "https://old.example");
  } finally {
    await t.close();
  }
});

test("ping classes and flags", async () => {
  const pings = [[0, "ping-good"], [79, "ping-good"], [80, "ping-ok"], [199, "ping-ok"], [200, "ping-bad"], [1500, "ping-bad"]];
  const codes = ["ru", "de", "nl", "ua", "pl", "ee", "lt", "at", "hu", "bg", "am", "fr", "it", "ie", "be", "ro", "fi", "se", "dk", "no",
    "lv", "by", "kz", "jp", "tr", "ch", "ge", "us", "gb", "cn", "ca"];
  const mirrors = [
    ...pings.map(([ms], i) => ({ url: "https://p" + i, name: "p" + i, country: "", online: true, rtt_ms: ms })),
    ...codes.map((c) => ({ url: "https://c-" + c, name: c, country: c.toUpperCase(), online: true, rtt_ms: 1 })),
    { url: "https://c-xx", name: "xx", country: "xx", online: true, rtt_ms: 1 },
  ];
  const t = await open({ net_mirror_list: () => ({ auto: "", mirrors }) });
  try {
    await t.page.click("#btn-settings");
    await t.page.waitForFunction(() => document.querySelectorAll("#mirror-list .mirror-row").length > 30);
    const r = await rows(t.page);
    for (let i = 0; i < pings.length; i++) {
      assert.equal(r[i + 1].ping, pings[i][1] + "|" + pings[i][0] + " мс", "rtt " + pings[i][0]);
    }
    const flags = await t.page.$$eval('#mirror-list .mirror-row[data-url^="https://c-"]', (els) => els.map((e) => {
      const svg = e.querySelector("svg.flag");
      return [e.dataset.url.slice(10), svg ? svg.getAttribute("viewBox") : e.querySelector(".mirror-tile").textContent, svg ? svg.querySelectorAll("rect,circle,path").length : 0];
    }));
    for (const [code, box, shapes] of flags.slice(0, codes.length)) {
      assert.equal(box, "0 0 30 20", code);
      assert.ok(shapes >= 2, code);
    }
    assert.deepEqual(flags.at(-1), ["xx", "XX", 0]);
    // a few drawings checked shape by shape
    const shapes = await t.page.evaluate(() => {
      const of = (c) => [...document.querySelector(`.mirror-row[data-url="https://c-${c}"] svg`).children]
        .map((n) => [n.tagName, ...["x", "y", "width", "height", "cx", "cy", "r", "fill"].map((a) => n.getAttribute(a)).filter((v) => v !== null)].join(" "));
      return { ru: of("ru"), it: of("it"), no: of("no"), jp: of("jp") };
    });
    assert.deepEqual(shapes.ru, ["rect 0 0 30 6.7667 #fff", "rect 0 6.6667 30 6.7667 #0039a6", "rect 0 13.3333 30 6.7667 #d52b1e"]);
    assert.deepEqual(shapes.it, ["rect 0 0 10.1 20 #009246", "rect 10 0 10.1 20 #fff", "rect 20 0 10.1 20 #ce2b37"]);
    assert.deepEqual(shapes.no, ["rect 0 0 30 20 #ba0c2f", "rect 8 0 6 20 #fff", "rect 0 7 30 6 #fff", "rect 9.5 0 3 20 #00205b", "rect 0 8.5 30 3 #00205b"]);
    assert.deepEqual(shapes.jp, ["rect 0 0 30 20 #fff", "circle 15 10 6 #bc002d"]);
  } finally {
    await t.close();
  }
});

test("mirror check: placeholders, spinning refresh, failure keeps the list", async () => {
  const t = await open();
  try {
    const first = t.bridge.hold("net_mirror_list");
    await t.page.click("#btn-settings");
    await first.called;
    assert.equal(await t.page.$$eval("#mirror-list .mirror-skel", (e) => e.length), 2);
    assert.equal(await t.page.textContent("#mirror-hint"), "· проверка…");
    assert.equal(await t.page.$eval("#mirror-refresh", (b) => b.disabled && b.classList.contains("spin")), true);
    first.reject("network: down");
    await t.page.waitForFunction(() => document.getElementById("mirror-hint").textContent === "· не удалось проверить");
    assert.equal(await t.page.$$eval("#mirror-list .mirror-skel", (e) => e.length), 2);
    assert.equal(await t.page.$eval("#mirror-refresh", (b) => b.disabled || b.classList.contains("spin")), false);

    t.bridge.set("net_mirror_list", () => ({ auto: "", mirrors: [{ url: "https://a", name: "A", country: "fi", online: true, rtt_ms: 5 }] }));
    await t.page.click("#mirror-refresh");
    await t.page.waitForFunction(() => document.querySelectorAll("#mirror-list .mirror-row").length === 2);
    assert.equal(await t.page.textContent('#mirror-list .mirror-row[data-url=""] .mirror-sub'), "самое быстрое доступное");
    // a later failure keeps the rows; a reopened dialog shows the last list at once
    t.bridge.set("net_mirror_list", () => { throw "network: down"; });
    await t.page.click("#mirror-refresh");
    await t.page.waitForFunction(() => document.getElementById("mirror-hint").textContent === "· не удалось проверить");
    assert.equal(await t.page.$$eval("#mirror-list .mirror-row", (e) => e.length), 2);
    await t.page.click("#set-cancel");
    const again = t.bridge.hold("net_mirror_list");
    await t.page.click("#btn-settings");
    await again.called;
    assert.equal(await t.page.$$eval("#mirror-list .mirror-row", (e) => e.length), 2);
    again.resolve(null);
  } finally {
    await t.close();
  }
});

test("Save with and without the presence right; refresh of the presence; errors keep the dialog", async () => {
  const cases = [
    // rights reply, stored switch, click switch, discordRpc sent, presence refreshed
    [{ rpc_toggle: true }, true, true, false, true],
    [{ rpc_toggle: true }, false, false, false, true],
    [{ rpc_toggle: false }, true, false, undefined, false],
    ["fail", true, false, undefined, false],
  ];
  let prefs = PREFS;
  let rights = null;
  const t = await open({
    prefs_load: () => prefs,
    account_rights: () => { if (rights === "fail") throw "network: down"; return rights; },
    prefs_store: (a) => { prefs = { ...prefs, memory_mb: a.memoryMb, install_root: a.installRoot }; return null; },
  });
  try {
    for (const [r, stored, click, sent, refreshed] of cases) {
      rights = r;
      prefs = { ...prefs, discord_rpc: stored };
      // the stored switch comes from the preferences the page holds: a save reloads them
      await t.page.evaluate(() => document.getElementById("btn-settings").click());
      await t.page.click("#set-save");
      await waitForToast(t.page, "Настройки сохранены");
      await t.page.evaluate(() => { document.getElementById("toasts").textContent = ""; });
      const label = JSON.stringify(r) + " stored " + stored;
      t.bridge.clear();
      await t.page.click("#btn-settings");
      await t.bridge.waitForCall("account_rights");
      const shown = r !== "fail" && r.rpc_toggle === true;
      if (shown) await t.page.waitForSelector("#rpc-field", { state: "visible" });
      else await t.bridge.flush();
      assert.equal(await t.page.isVisible("#rpc-field"), shown, label);
      if (shown) {
        assert.equal(await t.page.isChecked("#set-rpc"), stored, label);
        // a click anywhere on the row flips the switch
        if (click) await t.page.click("#rpc-field .set-title");
      }
      await t.page.fill("#set-dir", "  /srv/games  ");
      await t.page.evaluate(() => { const e = document.getElementById("set-ram"); e.value = "8704"; e.dispatchEvent(new Event("input")); });
      t.bridge.clear();
      await t.page.click("#set-save");
      await waitForToast(t.page, "Настройки сохранены");
      const args = t.bridge.callsOf("prefs_store")[0];
      const want = { memoryMb: 8704, installRoot: "/srv/games", downloadMirror: "" };
      if (sent !== undefined) want.discordRpc = sent;
      assert.deepEqual(args, want, label);
      assert.deepEqual(t.bridge.actions().slice(0, 2), ["prefs_store", "prefs_load"]);
      assert.equal(t.bridge.callsOf("presence_update").length, refreshed ? 1 : 0, label);
      if (refreshed) assert.equal(t.bridge.callsOf("presence_update")[0].scope, "menu");
      assert.equal(await t.page.isVisible("#modal-settings"), false);
      assert.equal(await t.page.textContent("#launch-ram-val"), "8.5");
      await t.page.evaluate(() => { document.getElementById("toasts").textContent = ""; });
    }
  } finally {
    await t.close();
  }
});

test("Save before the rights answer sends no discordRpc; failures keep the dialog; Cancel stores nothing", async () => {
  const t = await open({ account_rights: () => ({ rpc_toggle: true }) });
  try {
    const rights = t.bridge.hold("account_rights");
    await t.page.click("#btn-settings");
    await rights.called;
    await t.page.click("#set-save");
    const args = await t.bridge.waitForCall("prefs_store");
    assert.equal("discordRpc" in args, false);
    assert.equal(t.bridge.callsOf("presence_update").filter((a) => a.scope === "menu").length, 1, "only the one from entering the main screen");
    rights.resolve({ rpc_toggle: true });

    t.bridge.set("prefs_store", () => { throw "Не удалось сохранить настройки: диск"; });
    await t.page.click("#btn-settings");
    await t.page.fill("#set-dir", "/x");
    await t.page.click("#set-save");
    const shown = await waitForToast(t.page, "Не удалось сохранить настройки: диск");
    assert.equal(shown.error, true);
    assert.equal(await t.page.isVisible("#modal-settings"), true);
    assert.equal(await t.page.inputValue("#set-dir"), "/x");

    t.bridge.set("prefs_store", () => null);
    t.bridge.set("prefs_load", () => { throw "io: read"; });
    await t.page.click("#set-save");
    await waitForToast(t.page, "io: read");
    assert.equal(await t.page.isVisible("#modal-settings"), true);

    t.bridge.clear();
    await t.page.click("#set-cancel");
    assert.equal(await t.page.isVisible("#modal-settings"), false);
    await t.page.click("#btn-settings");
    assert.equal(await t.page.inputValue("#set-dir"), "/games/vq");
    assert.equal(t.bridge.callsOf("prefs_store").length, 0);
  } finally {
    await t.close();
  }
});

test("folder picker and the memory label opening the dialog", async () => {
  let answer = "/picked/folder";
  const t = await open({ shell_choose_folder: () => answer });
  try {
    await t.page.click("#launch-ram");
    assert.equal(await t.page.isVisible("#modal-settings"), true);
    await t.page.fill("#set-dir", "/typed");
    await t.page.click("#pick-dir");
    assert.deepEqual(await t.bridge.waitForCall("shell_choose_folder"), { current: "/typed" });
    await t.page.waitForFunction(() => document.getElementById("set-dir").value === "/picked/folder");
    answer = null;
    await t.page.click("#pick-dir");
    await t.bridge.waitForCall("shell_choose_folder", 2);
    await t.bridge.flush();
    assert.equal(await t.page.inputValue("#set-dir"), "/picked/folder");
    t.bridge.set("shell_choose_folder", () => { throw "dialog failed"; });
    await t.page.click("#pick-dir");
    await t.bridge.waitForCall("shell_choose_folder", 3);
    await t.bridge.flush();
    assert.equal(await t.page.inputValue("#set-dir"), "/picked/folder");
    // a click beside the box does not close the dialog
    await t.page.mouse.click(5, 700);
    assert.equal(await t.page.isVisible("#modal-settings"), true);
  } finally {
    await t.close();
  }
});
