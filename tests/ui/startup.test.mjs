// Start-up: the order of its steps, the saved session, the update and old-installation dialogs.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startHarness, screenOf, visible, waitForScreen, waitForToast, toasts } from "./harness.mjs";

let h;
before(async () => { h = await startHarness(); });
after(() => h.close());

const SAVED = { username: "Alex", uuid: "uuid-alex", token: "tok-alex", coins: 10, is_admin: false, extra: "kept" };
const OFFLINE_TOAST = "Сервер не отвечает — работаем с сохранённой сессией";
const INTERCEPTED = "Сервер ответил не то, что ожидалось: возможно, сеть требует входа (страница авторизации Wi‑Fi) или прокси. " +
  "Откройте любой сайт в браузере, войдите в сеть и попробуйте ещё раз";
const PROXY_AUTH = "Прокси-сервер требует логин и пароль. Укажите их в адресе прокси (так же в https_proxy) и перезапустите лаунчер:\n" +
  "http_proxy=http://user:password@host:port";

async function storedSession(page) {
  return page.evaluate(() => {
    const v = localStorage.getItem("vella.session");
    return v === null ? null : JSON.parse(v);
  });
}

function deferred() {
  let resolve;
  const promise = new Promise((r) => { resolve = r; });
  return { promise, resolve };
}

test("start-up runs its steps one after another, each waiting for the previous", async () => {
  const replies = { app_build_info: null, prefs_load: { memory_mb: 4096 }, data_folder_check: null, net_mirror_current: "", legacy_probe: { found: false }, account_check: { username: "Alex" } };
  const steps = Object.keys(replies);
  const gates = Object.fromEntries(steps.map((s) => [s, deferred()]));
  const handlers = Object.fromEntries(steps.map((s) => [s, () => gates[s].promise]));
  const t = await h.open({ waitFor: null, storage: { "vella.session": JSON.stringify(SAVED) }, handlers });
  try {
    for (let i = 0; i < steps.length; i++) {
      await t.bridge.waitForCall(steps[i]);
      await t.bridge.flush();
      assert.deepEqual(t.bridge.names(), steps.slice(0, i + 1), `while ${steps[i]} is pending`);
      gates[steps[i]].resolve(replies[steps[i]]);
    }
    await waitForScreen(t.page, "main");
    assert.ok(!t.bridge.names().includes("vault_load"), "local storage had the session");
    assert.deepEqual(t.bridge.callsOf("account_check")[0], { token: "tok-alex" });
    assert.deepEqual(t.errors, []);
  } finally {
    await t.close();
  }
});

// Each row: what storage and the back end hold, and what the page must end with.
const RESTORE = [
  {
    name: "local storage session confirmed: the reply's fields merge in, extra keys stay",
    storage: SAVED,
    check: () => ({ username: "Alex2", uuid: "uuid-2", coins: 77, is_admin: 1 }),
    screen: "main",
    session: { ...SAVED, username: "Alex2", uuid: "uuid-2", coins: 77, is_admin: true },
    token: "tok-alex",
  },
  {
    name: "empty fields of the reply keep the saved ones",
    storage: SAVED,
    check: () => ({ username: "", coins: null }),
    screen: "main",
    session: { ...SAVED, is_admin: false },
    token: "tok-alex",
  },
  {
    name: "no local storage: the session file is the fallback and is written back",
    vault: { username: "Vault", uuid: "uuid-v", token: "tok-vault", coins: 3, is_admin: false },
    check: () => ({ username: "Vault", uuid: "uuid-v", coins: 4, is_admin: false }),
    screen: "main",
    session: { username: "Vault", uuid: "uuid-v", token: "tok-vault", coins: 4, is_admin: false },
    token: "tok-vault",
    vaultLoaded: true,
  },
  {
    name: "a stored session without a token falls back to the session file",
    storage: { username: "NoToken" },
    vault: { username: "Vault", token: "tok-vault" },
    check: () => ({ username: "Vault" }),
    screen: "main",
    session: { username: "Vault", token: "tok-vault", is_admin: false, uuid: undefined, coins: undefined },
    token: "tok-vault",
    vaultLoaded: true,
  },
  {
    name: "unparsable local storage falls back to the session file",
    raw: "{not json",
    vault: { username: "Vault", token: "tok-vault" },
    check: () => ({ username: "Vault" }),
    screen: "main",
    token: "tok-vault",
    vaultLoaded: true,
  },
  {
    name: "\"unauthorized\" drops the session silently",
    storage: SAVED,
    check: () => { throw "unauthorized"; },
    screen: "login",
    session: null,
    token: "tok-alex",
    cleared: true,
  },
  {
    name: "a text containing \"unauthorized\" drops it too",
    storage: SAVED,
    check: () => { throw "account: unauthorized (token expired)"; },
    screen: "login",
    session: null,
    token: "tok-alex",
    cleared: true,
  },
  {
    name: "no network keeps the session with the offline toast",
    storage: SAVED,
    check: () => { throw "network: error sending request: connection refused"; },
    screen: "main",
    session: SAVED,
    token: "tok-alex",
    toast: OFFLINE_TOAST,
  },
  {
    name: "a server error keeps the session with the offline toast",
    storage: SAVED,
    check: () => { throw "server-unavailable: HTTP 502"; },
    screen: "main",
    session: SAVED,
    token: "tok-alex",
    toast: OFFLINE_TOAST,
  },
  {
    name: "a page in place of the API's reply keeps the session and says the network may want a sign-in",
    storage: SAVED,
    check: () => { throw "error decoding response body"; },
    screen: "main",
    session: SAVED,
    token: "tok-alex",
    toast: INTERCEPTED + "\nРаботаем с сохранённой сессией.",
  },
  {
    name: "a proxy asking for a password keeps the session and says how to give it",
    storage: SAVED,
    check: () => { throw "network: proxy authentication required for url (http://127.0.0.1:9/api/client/account/whoami)"; },
    screen: "main",
    session: SAVED,
    token: "tok-alex",
    toast: PROXY_AUTH + "\nРаботаем с сохранённой сессией.",
  },
  {
    name: "nothing saved anywhere: sign-in screen without a check",
    screen: "login",
    session: null,
    vaultLoaded: true,
  },
  {
    name: "a failing session file counts as none",
    vaultFails: true,
    screen: "login",
    session: null,
    vaultLoaded: true,
  },
];

test("session restore", async (st) => {
  const t = await h.open();
  try {
    for (const row of RESTORE) {
      await st.test(row.name, async () => {
        const storage = row.raw ? { "vella.session": row.raw } : row.storage ? { "vella.session": JSON.stringify(row.storage) } : {};
        await t.restart({
          storage,
          handlers: {
            vault_load: () => { if (row.vaultFails) throw "read failed"; return row.vault ?? null; },
            ...(row.check ? { account_check: row.check } : {}),
          },
        });
        assert.equal(await screenOf(t.page), row.screen);
        const names = t.bridge.names();
        assert.equal(names.includes("vault_load"), !!row.vaultLoaded, "vault_load called");
        if (row.token) assert.deepEqual(t.bridge.callsOf("account_check")[0], { token: row.token });
        else assert.ok(!names.includes("account_check"));
        assert.ok(!names.includes("vault_store"), "start-up never rewrites the session file");
        assert.equal(names.includes("vault_clear"), !!row.cleared, "vault_clear called");
        if (row.session !== undefined) {
          const stored = await storedSession(t.page);
          if (row.session === null) assert.equal(stored, null);
          else assert.deepEqual(stored, JSON.parse(JSON.stringify(row.session)));
        }
        if (row.screen === "main" && row.session) {
          assert.equal(await t.page.textContent("#nick"), row.session.username);
        }
        if (row.toast) {
          const shown = await waitForToast(t.page, row.toast);
          assert.equal(shown.error, true);
        } else {
          await t.bridge.flush();
          assert.deepEqual(await toasts(t.page), []);
        }
        assert.deepEqual(t.errors, []);
      });
    }
  } finally {
    await t.close();
  }
});

test("a failed prefs_load, mirror and probe still reach the sign-in screen", async () => {
  const t = await h.open({
    handlers: {
      prefs_load: () => { throw "prefs: read failed"; },
      net_mirror_current: () => { throw "no core"; },
      legacy_probe: () => { throw "probe failed"; },
      app_build_info: () => { throw "release query failed"; },
    },
  });
  try {
    assert.equal(await screenOf(t.page), "login");
    assert.equal(await visible(t.page, "#modal-update"), false);
    assert.equal(await visible(t.page, "#modal-legacy"), false);
    assert.deepEqual(await toasts(t.page), []);
    assert.deepEqual(t.bridge.callsOf("presence_update"), [{ scope: "login", username: null, packId: null, packTitle: null }]);
  } finally {
    await t.close();
  }
});

// ------------------------------------------------------------------ update dialog

const OFFER = { source_url: "/files/launcher-0.0.63", sha256: "ab".repeat(32), signature: "c2lnbmF0dXJl" };

test("an update offer shows the dialog, passes the offer through and follows the progress texts", async () => {
  const t = await h.open({ waitFor: null, handlers: { app_build_info: () => OFFER, app_update: () => new Promise(() => {}) } });
  try {
    const args = await t.bridge.waitForCall("app_update");
    assert.deepEqual(args, { sourceUrl: OFFER.source_url, expectedSha256: OFFER.sha256, signature: OFFER.signature });
    assert.equal(await visible(t.page, "#modal-update"), true);
    assert.equal(await t.page.textContent("#upd-status"), "Загрузка новой версии…");
    assert.equal(await t.page.$eval("#upd-bar", (e) => e.style.width), "0%");
    const steps = [
      ["Подключение к серверу... 0% (0.0/0.0 МБ)", "0%"],
      ["Загрузка обновления... 45% (12.5/30.0 МБ)", "45%"],
      ["Проверка подписи...", "45%"], // no percentage: the bar stays
      ["Загрузка (12.5/30.0 МБ) 41.7% готово, 2 файла", "41.7%"],
      ["Установка обновления... 100%", "100%"],
    ];
    for (const [text, width] of steps) {
      await t.bridge.emit("app:update", text);
      assert.equal(await t.page.textContent("#upd-status"), text);
      assert.equal(await t.page.$eval("#upd-bar", (e) => e.style.width), width, text);
    }
    // Success never answers: start-up goes no further.
    await t.bridge.flush();
    assert.deepEqual(t.bridge.names(), ["app_build_info", "app_update"]);
    assert.equal(await screenOf(t.page), "boot");
  } finally {
    await t.close();
  }
});

const UPDATE_FAILURES = [
  ["Контрольная сумма обновления не совпала, файл отброшен", "Не удалось обновить лаунчер: Контрольная сумма обновления не совпала, файл отброшен"],
  ["update: error sending request: timed out", "Не удалось обновить лаунчер: Сервер не отвечает"],
];
test("a failed update closes the dialog with its message and start-up goes on", async (st) => {
  // The page clock stands still: on a busy machine the toast would leave before it is read.
  const t = await h.open({ clock: true });
  try {
    for (const [error, message] of UPDATE_FAILURES) {
      await st.test(message, async () => {
        await t.restart({ handlers: { app_build_info: () => OFFER, app_update: () => { throw error; } } });
        assert.equal(await screenOf(t.page), "login");
        assert.equal(await visible(t.page, "#modal-update"), false);
        const shown = await waitForToast(t.page, message);
        assert.equal(shown.error, true);
        assert.ok(t.bridge.names().includes("prefs_load"));
      });
    }
  } finally {
    await t.close();
  }
});

test("no update dialog without an offer", async (st) => {
  const t = await h.open();
  try {
    for (const [why, reply] of [["null", () => null], ["a text", () => "not an offer"], ["a failure", () => { throw "release query failed"; }]]) {
      await st.test(why, async () => {
        await t.restart({ handlers: { app_build_info: reply } });
        assert.equal(await visible(t.page, "#modal-update"), false);
        assert.ok(!t.bridge.names().includes("app_update"));
      });
    }
  } finally {
    await t.close();
  }
});

// ------------------------------------------------------------------ old installation

const PROBE = { found: true, source: "C:/old", dest: "/home/player/Games/Vellaquint", files: 1200, bytes: 5 * 1073741824 };

async function openLegacy(handlers = {}, probe = PROBE) {
  const t = await h.open({ waitFor: null, handlers: { legacy_probe: () => probe, ...handlers } });
  await t.page.waitForSelector("#modal-legacy:not(.hidden)");
  return t;
}

test("no old-installation dialog unless the probe says found: true", async (st) => {
  const t = await h.open();
  try {
    for (const [probe, why] of [[{ found: false }, "found false"], [{ bytes: 10 }, "found missing"], [{ found: "true" }, "found not a boolean"], [null, "null"]]) {
      await st.test(why, async () => {
        await t.restart({ handlers: { legacy_probe: () => probe } });
        assert.equal(await screenOf(t.page), "login");
        assert.equal(await visible(t.page, "#modal-legacy"), false);
      });
    }
  } finally {
    await t.close();
  }
});

test("the old-installation size is written in КБ or МБ", async (st) => {
  const t = await h.open();
  try {
    for (const [bytes, shown] of [[0, "1 КБ"], [undefined, "1 КБ"], [1536, "2 КБ"], [1048575, "1024 КБ"], [1048576, "1.0 МБ"], [5 * 1073741824, "5120.0 МБ"]]) {
      await st.test(`${bytes} bytes: ${shown}`, async () => {
        await t.restart({ waitFor: null, handlers: { legacy_probe: () => ({ ...PROBE, bytes }) } });
        await t.page.waitForSelector("#modal-legacy:not(.hidden)");
        assert.equal(await t.page.textContent("#lg-size"), shown);
      });
    }
  } finally {
    await t.close();
  }
});

test("the old-installation dialog holds start-up until the player chooses; \"Не нужно\" skips", async () => {
  const t = await openLegacy();
  try {
    assert.equal(await t.page.inputValue("#lg-dest"), PROBE.dest);
    assert.equal(await visible(t.page, "#lg-ask"), true);
    assert.equal(await visible(t.page, "#lg-run"), false);
    await t.bridge.flush();
    assert.ok(!t.bridge.names().includes("vault_load"), "start-up waits for the choice");
    assert.equal(await screenOf(t.page), "boot");
    // A click outside the box does nothing.
    await t.page.mouse.click(5, 5);
    assert.equal(await visible(t.page, "#modal-legacy"), true);
    await t.page.click("#lg-no");
    await waitForScreen(t.page, "login");
    assert.equal(await visible(t.page, "#modal-legacy"), false);
    const names = t.bridge.names();
    assert.ok(names.indexOf("legacy_skip") < names.indexOf("vault_load"));
    assert.ok(!names.includes("legacy_transfer"));
  } finally {
    await t.close();
  }
});

test("a failing legacy_skip still closes the dialog and start-up goes on", async () => {
  const t = await openLegacy({ legacy_skip: () => { throw "prefs: write failed"; } });
  try {
    await t.page.click("#lg-no");
    await waitForScreen(t.page, "login");
    assert.deepEqual(await toasts(t.page), []);
  } finally {
    await t.close();
  }
});

test("\"Выбрать\" asks for a folder from the field's text and takes a non-empty answer", async () => {
  let answer = "/mnt/games/vella";
  const t = await openLegacy({ shell_choose_folder: () => answer });
  try {
    await t.page.fill("#lg-dest", "/typed/by/player");
    await t.page.click("#lg-pick");
    assert.deepEqual(await t.bridge.waitForCall("shell_choose_folder"), { current: "/typed/by/player" });
    await t.page.waitForFunction(() => document.getElementById("lg-dest").value === "/mnt/games/vella");
    answer = null; // the player closed the picker
    await t.page.click("#lg-pick");
    await t.bridge.waitForCall("shell_choose_folder", 2);
    await t.bridge.flush();
    assert.equal(await t.page.inputValue("#lg-dest"), "/mnt/games/vella");
  } finally {
    await t.close();
  }
});

test("\"Перенести\" shows the progress panel, follows legacy:progress and ends with the success toast", async () => {
  const t = await openLegacy({ legacy_transfer: () => new Promise(() => {}) });
  try {
    const held = t.bridge.hold("legacy_transfer");
    await t.page.fill("#lg-dest", "/home/player/Games/Moved");
    await t.page.click("#lg-yes");
    assert.deepEqual(await held.called, { dest: "/home/player/Games/Moved" });
    assert.equal(await visible(t.page, "#lg-ask"), false);
    assert.equal(await visible(t.page, "#lg-run"), true);
    assert.equal(await t.page.textContent("#lg-status"), "Перенос файлов…");
    for (const p of [0, 37, 100]) {
      await t.bridge.emit("legacy:progress", p);
      assert.equal(await t.page.textContent("#lg-status"), `Перенос файлов… ${p}%`);
      assert.equal(await t.page.$eval("#lg-bar", (e) => e.style.width), `${p}%`);
    }
    assert.equal(await screenOf(t.page), "boot");
    held.resolve({ removed: ["C:/old"], failed: [] });
    await waitForToast(t.page, "Файлы перенесены, старые папки удалены");
    await waitForScreen(t.page, "login");
    assert.equal(await visible(t.page, "#modal-legacy"), false);
  } finally {
    await t.close();
  }
});

test("old folders left on disk after the move are named, not reported removed", async () => {
  const t = await openLegacy({ legacy_transfer: () => ({ removed: ["/old/Vellaquint"], failed: ["/old/Quillon", "/old/Q2"] }) });
  try {
    await t.page.click("#lg-yes");
    await waitForToast(t.page, "Файлы перенесены, старые папки остались: /old/Quillon, /old/Q2");
    assert.ok(!(await toasts(t.page)).some((x) => x.text.includes("старые папки удалены")));
    await waitForScreen(t.page, "login");
  } finally {
    await t.close();
  }
});

test("an emptied destination is sent as \"\" and the refusal is shown; start-up goes on", async () => {
  const t = await openLegacy({ legacy_transfer: ({ dest }) => { throw dest === "" ? "Не указана папка назначения" : "unexpected"; } });
  try {
    await t.page.fill("#lg-dest", "");
    await t.page.click("#lg-yes");
    const shown = await waitForToast(t.page, "Не указана папка назначения");
    assert.equal(shown.error, true);
    await waitForScreen(t.page, "login");
    assert.equal(await visible(t.page, "#modal-legacy"), false);
  } finally {
    await t.close();
  }
});

// The import's summary stays above its first error, which reads as it would alone: a refusal as the
// Russian toast, a folder of the old installation that cannot be listed named as that. With a summary
// the toast stays until closed, whatever its first error is.
const SUMMARY = "Перенос завершился с ошибками (2), старые папки не удалены. Первая:";
const SAVES = "/home/player/Games/Vellaquint/event/saves";
const OLD = "/home/player/.config/Vellaquint/updates/Ostrel";
const IMPORT_ERRORS = [
  ["a refusal of the destination",
    `${SUMMARY} ${OLD}/saves/world/level.dat: refused: other users may write to ${SAVES} (owner player, mode 1777) and the game reads it by path, so nothing in it is used; take their write access away (chmod o-w ${SAVES})`,
    `${SUMMARY}\nПапка «${SAVES}» не используется: в неё могут писать другие пользователи (владелец player, права 1777), а игра читает её по пути.\nУберите у них право записи:\nchmod o-w ${SAVES}`, true],
  ["an old folder that cannot be listed",
    `${SUMMARY} the old installation's folder ${OLD}/saves (копия) cannot be listed (Permission denied (os error 13))`,
    `${SUMMARY}\nНе удаётся прочитать папку старой установки «${OLD}/saves (копия)»: нет прав доступа.\nВерните себе доступ к ней и перезапустите лаунчер, чтобы перенести остальное.`, true],
  ["an old file that cannot be moved",
    `${SUMMARY} the old installation's file ${OLD}/saves/world/level.dat cannot be moved (Permission denied (os error 13))`,
    `${SUMMARY}\nНе удаётся перенести файл старой установки «${OLD}/saves/world/level.dat»: нет прав доступа.\nВерните себе доступ к нему и к его папке и перезапустите лаунчер, чтобы перенести остальное.`, true],
  ["the same without a summary",
    `the old installation's folder ${OLD}/mods cannot be listed (Input/output error (os error 5))`,
    `Не удаётся прочитать папку старой установки «${OLD}/mods»: Input/output error (os error 5).\nВерните себе доступ к ней и перезапустите лаунчер, чтобы перенести остальное.`, true],
  ["another file at the destination",
    `${SUMMARY} ${OLD}/options.txt: в папке назначения уже есть другой файл /home/player/Games/Vellaquint/event/options.txt`,
    `${SUMMARY}\n${OLD}/options.txt: в папке назначения уже есть другой файл /home/player/Games/Vellaquint/event/options.txt`, true],
  ["a full disk at the destination",
    `${SUMMARY} ${OLD}/saves/world/level.dat: /home/player/Games/Vellaquint/event/saves/world/level.dat: No space left on device (os error 28)`,
    `${SUMMARY}\nОшибка при работе с «/home/player/Games/Vellaquint/event/saves/world/level.dat»: на диске не хватает места (No space left on device (os error 28)).\nОсвободите место на этом диске и попробуйте ещё раз.`, true],
  ["a first error longer than any the page reads",
    `${SUMMARY} ${OLD}/options.txt: ${"x".repeat(49152)}`, `${SUMMARY}\n${OLD}/options.txt: ${"x".repeat(49152)}`, true],
];

test("an import that ended with errors keeps its summary above the first error as that error reads alone", async (st) => {
  const t = await h.open();
  try {
    for (const [name, line, text, sticky] of IMPORT_ERRORS) {
      await st.test(name, async () => {
        await t.restart({ waitFor: null, handlers: { legacy_probe: () => PROBE, legacy_transfer: () => { throw line; } } });
        await t.page.waitForSelector("#modal-legacy:not(.hidden)");
        await t.page.click("#lg-yes");
        const shown = await waitForToast(t.page, text);
        assert.equal(shown.error, true);
        assert.equal(await t.page.locator("#toasts .toast.sticky").count(), sticky ? 1 : 0);
        await waitForScreen(t.page, "login");
      });
    }
  } finally {
    await t.close();
  }
});

// ------------------------------------------------------------------ the launcher's own place

test("a build the player cannot install is told in a toast that stays; nothing is downloaded and start-up goes on", async () => {
  const t = await h.open({ handlers: { app_build_info: () => ({ owner_only: "/opt/vella quint", sha256: "ab".repeat(32) }) } });
  try {
    const shown = await waitForToast(t.page, "Вышла новая версия лаунчера, но он установлен в «/opt/vella quint», " +
      "и обновить его может только владелец этой папки (администратор или менеджер пакетов).");
    assert.equal(shown.error, false);
    assert.equal(await t.page.getByRole("button", { name: "Закрыть уведомление" }).count(), 1);
    assert.equal(await visible(t.page, "#modal-update"), false);
    assert.ok(!t.bridge.names().includes("app_update"));
    assert.equal(await screenOf(t.page), "login");
  } finally {
    await t.close();
  }
});

const DATA = "/home/alex/.local/share/.vellaquint";
const NOT_KEPT = "\nНастройки и вход не будут сохраняться.";
const DATA_FOLDER_STARTS = [
  [`the data folder ${DATA} cannot be made: Permission denied (os error 13)`,
    `Папку данных лаунчера «${DATA}» не удаётся создать: нет прав доступа.${NOT_KEPT}`],
  [`the data folder ${DATA} cannot be written: Read-only file system (os error 30)`,
    `В папку данных лаунчера «${DATA}» нельзя записать: файловая система только для чтения.${NOT_KEPT}`],
  [`the data folder ${DATA} cannot be made: No space left on device (os error 28)`,
    `Папку данных лаунчера «${DATA}» не удаётся создать: на диске не хватает места.${NOT_KEPT}`],
  ["the data folder /tmp/.vellaquint belongs to another user",
    `Папка данных лаунчера «/tmp/.vellaquint» принадлежит другому пользователю.${NOT_KEPT}`],
  ["the data folder /srv/shared/.vellaquint can be written by other users",
    `В папку данных лаунчера «/srv/shared/.vellaquint» могут писать другие пользователи.${NOT_KEPT}`],
  // A reason with no words of the player's own stays as the system gives it.
  [`the data folder ${DATA} cannot be made: Too many levels of symbolic links (os error 40)`,
    `Папку данных лаунчера «${DATA}» не удаётся создать: Too many levels of symbolic links (os error 40).${NOT_KEPT}`],
  // The folder's name may hold the words that follow it.
  ["the data folder /home/a cannot be made: b/.vellaquint cannot be made: Permission denied (os error 13)",
    `Папку данных лаунчера «/home/a cannot be made: b/.vellaquint» не удаётся создать: нет прав доступа.${NOT_KEPT}`],
];
test("a data folder that cannot keep anything is said at start, in a toast that stays, and start-up goes on", async (st) => {
  const t = await h.open();
  try {
    for (const [problem, message] of DATA_FOLDER_STARTS) {
      await st.test(message, async () => {
        await t.restart({ handlers: { data_folder_check: () => problem } });
        const shown = await waitForToast(t.page, message);
        assert.equal(shown.error, true);
        assert.equal(await t.page.getByRole("button", { name: "Закрыть уведомление" }).count(), 1);
        await waitForScreen(t.page, "login");
      });
    }
  } finally {
    await t.close();
  }
});
