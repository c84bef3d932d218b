// Sign-in by password, by bot code and through Telegram; the error texts; sign-out.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startHarness, screenOf, visible, waitForScreen, waitForToast, toasts } from "./harness.mjs";

let h;
before(async () => { h = await startHarness(); });
after(() => h.close());

async function storedSession(page) {
  return page.evaluate(() => JSON.parse(localStorage.getItem("vella.session") || "null"));
}

async function lastToast(page) {
  const all = await toasts(page);
  return all[all.length - 1];
}

test("password sign-in sends the trimmed name and the password as typed, then stores the session", async () => {
  const t = await h.open({
    handlers: {
      account_sign_in: () => ({ status: "ok", token: "tok-1", username: "Alex", uuid: "uuid-1", coins: 5, blocked: false, error: null }),
      account_check: () => ({ username: "Alex", is_admin: true }),
    },
  });
  try {
    await t.page.fill("#in-user", "  Alex  ");
    await t.page.fill("#in-pass", " p a s s ");
    const held = t.bridge.hold("account_sign_in");
    await t.page.click("#btn-login");
    assert.deepEqual(await held.called, { username: "Alex", password: " p a s s " });
    assert.equal(await t.page.$eval("#btn-login", (b) => b.classList.contains("loading")), true);
    held.resolve({ token: "tok-1", username: "Alex", uuid: "uuid-1", coins: 5 });
    await waitForScreen(t.page, "main");
    const session = { username: "Alex", uuid: "uuid-1", token: "tok-1", coins: 5, is_admin: true };
    assert.deepEqual(t.bridge.callsOf("account_check"), [{ token: "tok-1" }]);
    assert.deepEqual(t.bridge.callsOf("vault_store"), [{ session }]);
    assert.deepEqual(await storedSession(t.page), session);
    const names = t.bridge.names();
    assert.ok(names.indexOf("account_check") < names.indexOf("vault_store"));
    assert.equal(await t.page.textContent("#nick"), "Alex");
    assert.equal(await t.page.$eval("#btn-login", (b) => b.classList.contains("loading")), false);
    assert.equal(await visible(t.page, "#btn-admin"), true);
    assert.deepEqual(t.errors, []);
  } finally {
    await t.close();
  }
});

test("a reply with player_id and access_token gives a complete session; failed checks and stores are silent", async () => {
  const t = await h.open({
    handlers: {
      account_sign_in: () => ({ username: "Bob", player_id: "pid-7", access_token: "acc-7", coins: null, is_admin: true }),
      account_check: () => { throw "network: error sending request"; },
      vault_store: () => { throw "disk full"; },
    },
  });
  try {
    await t.page.fill("#in-user", "Bob");
    await t.page.fill("#in-pass", "x");
    await t.page.click("#btn-login");
    await waitForScreen(t.page, "main");
    assert.deepEqual(await storedSession(t.page), { username: "Bob", uuid: "pid-7", token: "acc-7", coins: 0, is_admin: true });
    assert.deepEqual(t.bridge.callsOf("account_check"), [{ token: "acc-7" }]);
    await t.bridge.flush();
    assert.ok(!(await toasts(t.page)).some((x) => x.error), "no error toast");
  } finally {
    await t.close();
  }
});

test("the browser's own check keeps empty fields from being sent", async () => {
  const t = await h.open();
  try {
    await t.page.click("#btn-login");
    await t.page.fill("#in-user", "Alex");
    await t.page.click("#btn-login");
    await t.bridge.flush();
    assert.equal(t.bridge.callsOf("account_sign_in").length, 0);
  } finally {
    await t.close();
  }
});

const INTERCEPTED = "Сервер ответил не то, что ожидалось: возможно, сеть требует входа (страница авторизации Wi‑Fi) или прокси. " +
  "Откройте любой сайт в браузере, войдите в сеть и попробуйте ещё раз";
const PROXY_AUTH = "Прокси-сервер требует логин и пароль. Укажите их в адресе прокси (так же в https_proxy) и перезапустите лаунчер:\n" +
  "http_proxy=http://user:password@host:port";

// Every row of the error table, found inside a longer text; the first row in table order wins.
const HUMANIZE = [
  // A reply that is not the API's, as the back end words it: the whole text, nothing around it.
  ["error decoding response body", INTERCEPTED],
  ["error decoding response body: recursion limit exceeded", INTERCEPTED],
  ["missing field `session_token`", INTERCEPTED],
  ["invalid type: string \"ok\", expected struct SignInReply", INTERCEPTED],
  ["invalid length 3, expected struct TgHandoff with 3 elements", INTERCEPTED],
  ["expected value at line 1 column 1", INTERCEPTED],
  ["network: proxy authentication required for url (http://127.0.0.1:9/api/client/account/sign-in)", PROXY_AUTH],
  ["Auth error: missing field `x` in the form", "Auth error: missing field `x` in the form"],
  ["auth: Invalid username or password", "Неверный ник или пароль"],
  ["User not found", "Пользователь не найден"],
  ["Invalid or expired code (attempt 2)", "Код неверный или истёк"],
  ["Code must be 6 digits", "Код состоит из 6 цифр"],
  ["Too many attempts, slow down", "Слишком много попыток, подождите минуту"],
  ["HTTP 429 Too many requests", "Слишком много запросов"],
  ["Account is banned", "Доступ к аккаунту закрыт"],
  ["Account is banned: читы  ", "Доступ к аккаунту закрыт: читы"],
  ["Account is banned: reason: with colon", "Доступ к аккаунту закрыт: reason: with colon"],
  ["Account is banned:   ", "Доступ к аккаунту закрыт"],
  ["Telegram login is not configured", "Вход через Telegram не настроен на сервере"],
  ["network: error sending request for url (http://x)", "Сервер не отвечает"],
  ["Registration is only available in the bot", "Регистрация доступна через Telegram-бота"],
  ["User not found; Invalid username or password", "Неверный ник или пароль"],
  ["Too many requests / Too many attempts", "Слишком много попыток, подождите минуту"],
  ["invalid username or password", "invalid username or password"],
  ["Something went wrong", "Something went wrong"],
  ["Сборка недоступна", "Сборка недоступна"],
  ["<b>x</b> & 'quoted' \"text\"", "<b>x</b> & 'quoted' \"text\""],
];

test("failed sign-ins show the error table's message, or the text unchanged", async (st) => {
  let error = "";
  const t = await h.open({ handlers: { account_sign_in: () => { throw error; } } });
  try {
    await t.page.fill("#in-user", "Alex");
    await t.page.fill("#in-pass", "secret");
    for (const [text, message] of HUMANIZE) {
      await st.test(JSON.stringify(text), async () => {
        error = text;
        const before = t.bridge.callsOf("account_sign_in").length;
        await t.page.evaluate(() => { document.getElementById("toasts").textContent = ""; });
        await t.page.click("#btn-login");
        await t.bridge.waitForCall("account_sign_in", before + 1);
        await t.page.waitForSelector("#toasts .toast");
        assert.deepEqual(await toasts(t.page), [{ text: message, error: true }]);
      });
    }
    // The typed values stay, the screen stays.
    assert.equal(await screenOf(t.page), "login");
    assert.equal(await t.page.inputValue("#in-user"), "Alex");
    assert.equal(await t.page.inputValue("#in-pass"), "secret");
    assert.equal(await t.page.$$eval("#toasts img, #toasts b", (x) => x.length), 0, "texts are never markup");
  } finally {
    await t.close();
  }
});

test("a sign-in reply without a token is a failure, not a session", async () => {
  const t = await h.open({ handlers: { account_sign_in: () => null, account_code_sign_in: () => ({ username: "x" }) } });
  try {
    await t.page.fill("#in-user", "Alex");
    await t.page.fill("#in-pass", "x");
    await t.page.click("#btn-login");
    await t.page.waitForSelector("#toasts .toast.error");
    assert.equal(await screenOf(t.page), "login");
    assert.equal(await storedSession(t.page), null);
    assert.ok(!t.bridge.names().includes("vault_store"));
  } finally {
    await t.close();
  }
});

test("the segmented control switches between the two forms", async () => {
  const t = await h.open();
  try {
    await t.page.click('#login-seg [data-mode="code"]');
    assert.equal(await visible(t.page, "#form-code"), true);
    assert.equal(await visible(t.page, "#form-password"), false);
    assert.deepEqual(await t.page.$$eval("#login-seg button", (b) => b.map((x) => x.classList.contains("active"))), [false, true]);
    await t.page.click('#login-seg [data-mode="password"]');
    assert.equal(await visible(t.page, "#form-code"), false);
    assert.equal(await visible(t.page, "#form-password"), true);
    assert.deepEqual(await t.page.$$eval("#login-seg button", (b) => b.map((x) => x.classList.contains("active"))), [true, false]);
  } finally {
    await t.close();
  }
});

test("the code field keeps digits only, at most six; code sign-in sends them with a null name", async (st) => {
  const t = await h.open({ handlers: { account_code_sign_in: () => ({ token: "tok-c", username: "Coder", uuid: "u-c", coins: 1 }) } });
  try {
    await t.page.click('#login-seg [data-mode="code"]');
    const typed = [
      ["12ab3-4 56789", "123456"],
      ["abc", ""],
      ["٣4５x7", "47"],
      ["9876543210", "987654"],
    ];
    for (const [keys, value] of typed) {
      await st.test(`typing ${JSON.stringify(keys)}`, async () => {
        await t.page.fill("#in-code", "");
        await t.page.type("#in-code", keys);
        assert.equal(await t.page.inputValue("#in-code"), value);
      });
    }
    await st.test("a pasted run keeps its first six digits", async () => {
      await t.page.fill("#in-code", "code: 1-2-3 4 5 6 7 8");
      assert.equal(await t.page.inputValue("#in-code"), "123456");
    });
    await t.page.click("#btn-code");
    assert.deepEqual(await t.bridge.waitForCall("account_code_sign_in"), { code: "123456", username: null });
    await waitForScreen(t.page, "main");
    assert.equal((await storedSession(t.page)).token, "tok-c");
  } finally {
    await t.close();
  }
});

// ------------------------------------------------------------------ Telegram

const HANDOFF = { session_token: "s-1", deep_link: "https://t.me/vella_bot?start=s-1", expires_in: 5 };

async function openTelegram(handlers = {}, handoff = HANDOFF) {
  const t = await h.open({ clock: true, handlers: { account_tg_begin: () => handoff, account_tg_wait: () => ({ state: "PENDING" }), ...handlers } });
  await t.page.click("#btn-tg");
  await t.page.waitForSelector("#tg-wait:not(.hidden)");
  return t;
}

const timer = (page) => page.textContent("#tg-timer");

test("Telegram: the link opens, the countdown ticks and stops at 0 while the polling goes on", async () => {
  const t = await openTelegram();
  try {
    assert.deepEqual(t.bridge.callsOf("shell_open_link"), [{ url: HANDOFF.deep_link }]);
    const names = t.bridge.names();
    assert.ok(names.indexOf("account_tg_begin") < names.indexOf("shell_open_link"));
    assert.equal(await visible(t.page, "#btn-tg"), false);
    assert.equal(await t.page.$eval("#btn-tg", (b) => b.classList.contains("loading")), false);
    assert.equal(await timer(t.page), "5");
    await t.page.clock.runFor(1000);
    assert.equal(await timer(t.page), "4");
    assert.equal(t.bridge.callsOf("account_tg_wait").length, 0, "first poll after 2 s");
    await t.page.clock.runFor(1000);
    assert.deepEqual(await t.bridge.waitForCall("account_tg_wait"), { sessionToken: "s-1" });
    assert.equal(await timer(t.page), "3");
    for (let i = 0; i < 6; i++) {
      await t.page.clock.runFor(1000);
      await t.bridge.flush();
    }
    assert.equal(await timer(t.page), "0");
    await t.bridge.waitForCall("account_tg_wait", 4);
    assert.equal(await visible(t.page, "#tg-wait"), true);
    assert.equal(await screenOf(t.page), "login");
  } finally {
    await t.close();
  }
});

for (const [why, handoff] of [["0", { ...HANDOFF, expires_in: 0 }], ["missing", { session_token: "s-1", deep_link: "tg://x" }]]) {
  test(`Telegram: expires_in ${why} counts as 180 s`, async () => {
    const t = await openTelegram({}, handoff);
    try {
      assert.equal(await timer(t.page), "180");
      await t.page.clock.runFor(1000);
      assert.equal(await timer(t.page), "179");
    } finally {
      await t.close();
    }
  });
}

test("Telegram: APPROVED signs in with the reply's fields", async () => {
  let state = { state: "PENDING" };
  const t = await openTelegram({
    account_tg_wait: () => state,
    account_check: () => ({ username: "TgUser", is_admin: false }),
  });
  try {
    await t.page.clock.runFor(2000);
    await t.bridge.waitForCall("account_tg_wait");
    state = { state: "APPROVED", token: "tok-tg", username: "TgUser", uuid: "u-tg", coins: 9 };
    await t.page.clock.runFor(2000);
    await t.bridge.waitForCall("account_tg_wait", 2);
    await waitForScreen(t.page, "main");
    assert.deepEqual(await storedSession(t.page), { username: "TgUser", uuid: "u-tg", token: "tok-tg", coins: 9, is_admin: false });
    assert.equal(await visible(t.page, "#tg-wait"), false);
    await t.page.clock.runFor(10000);
    await t.bridge.flush();
    assert.equal(t.bridge.callsOf("account_tg_wait").length, 2, "no poll after approval");
  } finally {
    await t.close();
  }
});

const ENDINGS = [
  ["REJECTED", () => ({ state: "REJECTED" }), "Вход отклонён в Telegram"],
  ["EXPIRED", () => ({ state: "EXPIRED" }), "Время ожидания истекло, попробуйте снова"],
  ["a failed wait call", () => { throw "Account is banned: spam"; }, "Доступ к аккаунту закрыт: spam"],
];
for (const [why, reply, message] of ENDINGS) {
  test(`Telegram: ${why} stops the wait with "${message}"`, async () => {
    const t = await openTelegram({ account_tg_wait: reply });
    try {
      await t.page.clock.runFor(2000);
      await t.bridge.waitForCall("account_tg_wait");
      await t.page.waitForSelector("#tg-wait.hidden", { state: "attached" });
      assert.deepEqual(await lastToast(t.page), { text: message, error: true });
      assert.equal(await visible(t.page, "#btn-tg"), true);
      await t.page.clock.runFor(6000);
      await t.bridge.flush();
      assert.equal(t.bridge.callsOf("account_tg_wait").length, 1, "polling stopped");
      assert.equal(await screenOf(t.page), "login");
    } finally {
      await t.close();
    }
  });
}

test("Telegram: never two wait calls at once", async () => {
  const t = await openTelegram();
  try {
    const held = t.bridge.hold("account_tg_wait");
    await t.page.clock.runFor(2000);
    await held.called;
    await t.page.clock.runFor(8000);
    await t.bridge.flush();
    assert.equal(t.bridge.callsOf("account_tg_wait").length, 1);
    held.resolve({ state: "PENDING" });
    await t.bridge.flush();
    await t.page.clock.runFor(2000);
    await t.bridge.waitForCall("account_tg_wait", 2);
  } finally {
    await t.close();
  }
});

test("Telegram: a reply that arrives after \"Отмена\" changes nothing", async () => {
  const t = await openTelegram();
  try {
    const held = t.bridge.hold("account_tg_wait");
    await t.page.clock.runFor(2000);
    await held.called;
    await t.page.click("#tg-cancel");
    assert.equal(await visible(t.page, "#tg-wait"), false);
    assert.equal(await visible(t.page, "#btn-tg"), true);
    held.resolve({ state: "APPROVED", token: "late", username: "Late", uuid: "u" });
    await t.bridge.flush();
    assert.equal(await screenOf(t.page), "login");
    assert.equal(await storedSession(t.page), null);
    assert.ok(!t.bridge.names().includes("account_check"));
    assert.deepEqual(await toasts(t.page), []);
    await t.page.clock.runFor(6000);
    await t.bridge.flush();
    assert.equal(t.bridge.callsOf("account_tg_wait").length, 1, "no poll after cancel");
    // A rejection after cancel is dropped the same way.
    const t2held = t.bridge.hold("account_tg_wait");
    await t.page.click("#btn-tg");
    // The poll's timer starts once the hand-off is shown: a clock run before that passes it by.
    await t.page.waitForSelector("#tg-wait:not(.hidden)");
    await t.page.clock.runFor(2000);
    await t2held.called;
    await t.page.click("#tg-cancel");
    t2held.reject("Auth error");
    await t.bridge.flush();
    assert.deepEqual(await toasts(t.page), []);
  } finally {
    await t.close();
  }
});

test("Telegram: signing in another way meanwhile ends the wait", async () => {
  const t = await openTelegram({ account_sign_in: () => ({ token: "tok-p", username: "Pass", uuid: "u-p", coins: 0 }) });
  try {
    await t.page.fill("#in-user", "Pass");
    await t.page.fill("#in-pass", "x");
    await t.page.click("#btn-login");
    await waitForScreen(t.page, "main");
    await t.page.clock.runFor(6000);
    await t.bridge.flush();
    assert.equal(t.bridge.callsOf("account_tg_wait").length, 0, "no poll once signed in");
    assert.equal(await visible(t.page, "#tg-wait"), false);
  } finally {
    await t.close();
  }
});

const BEGIN_FAILURES = [
  ["begin fails", { account_tg_begin: () => { throw "Telegram login not configured"; } }, "Вход через Telegram не настроен на сервере"],
  ["the link does not open", { shell_open_link: () => { throw "Не удалось открыть ссылку"; } }, "Не удалось открыть ссылку"],
];
for (const [why, handlers, message] of BEGIN_FAILURES) {
  test(`Telegram: when ${why} no wait starts`, async () => {
    const t = await h.open({ clock: true, handlers: { account_tg_begin: () => HANDOFF, ...handlers } });
    try {
      await t.page.click("#btn-tg");
      await waitForToast(t.page, message);
      assert.equal(await visible(t.page, "#tg-wait"), false);
      assert.equal(await visible(t.page, "#btn-tg"), true);
      assert.equal(await t.page.$eval("#btn-tg", (b) => b.classList.contains("loading")), false);
      await t.page.clock.runFor(4000);
      await t.bridge.flush();
      assert.equal(t.bridge.callsOf("account_tg_wait").length, 0);
    } finally {
      await t.close();
    }
  });
}

test("toasts stay 4.5 s, then fade and go; several stack, newest last", async () => {
  const t = await h.open({ clock: true, handlers: { account_sign_in: () => { throw "first"; } } });
  try {
    await t.page.fill("#in-user", "A");
    await t.page.fill("#in-pass", "B");
    await t.page.click("#btn-login");
    await waitForToast(t.page, "first");
    await t.page.clock.runFor(1000);
    t.bridge.set("account_sign_in", () => { throw "second"; });
    await t.page.click("#btn-login");
    await waitForToast(t.page, "second");
    assert.deepEqual((await toasts(t.page)).map((x) => x.text), ["first", "second"]);
    await t.page.clock.runFor(3600);
    assert.equal(await t.page.$eval("#toasts .toast", (e) => e.classList.contains("out")), true);
    await t.page.clock.runFor(300);
    assert.deepEqual((await toasts(t.page)).map((x) => x.text), ["second"]);
    await t.page.clock.runFor(1000);
    assert.deepEqual(await toasts(t.page), []);
  } finally {
    await t.close();
  }
});

// ------------------------------------------------------------------ sign-out

test("sign-out asks first; cancel and a click beside the box keep the session, confirm ends it", async () => {
  const saved = { username: "Alex", uuid: "u", token: "tok", coins: 1, is_admin: true };
  const t = await h.open({ storage: { "vella.session": JSON.stringify(saved) } });
  try {
    assert.equal(await screenOf(t.page), "main");
    await t.page.click("#btn-logout");
    assert.equal(await visible(t.page, "#modal-logout"), true);
    await t.page.click("#modal-logout .dialog h3");
    assert.equal(await visible(t.page, "#modal-logout"), true, "a click inside the box keeps it");
    await t.page.click("#logout-cancel");
    assert.equal(await visible(t.page, "#modal-logout"), false);
    await t.page.click("#btn-logout");
    await t.page.mouse.click(10, 700);
    assert.equal(await visible(t.page, "#modal-logout"), false, "a click on the overlay closes it");
    assert.equal(await screenOf(t.page), "main");
    assert.ok(!t.bridge.names().includes("vault_clear"));

    t.bridge.clear();
    await t.page.click("#btn-logout");
    await t.page.click("#logout-confirm");
    await waitForScreen(t.page, "login");
    assert.equal(await visible(t.page, "#modal-logout"), false);
    assert.equal(await storedSession(t.page), null);
    assert.deepEqual(t.bridge.callsOf("vault_clear"), [{}]);
    const presence = t.bridge.callsOf("presence_update");
    assert.equal(presence.at(-1).scope, "login");
    assert.equal(presence.at(-1).username, null);
    assert.equal(await visible(t.page, "#btn-admin"), false);
  } finally {
    await t.close();
  }
});

test("nothing on the sign-in screen moves and no scrollbar appears as its states change", async () => {
  const handlers = {
    account_tg_begin: () => HANDOFF,
    account_tg_wait: () => ({ state: "PENDING" }),
    account_sign_in: () => { throw "Invalid username or password"; },
    account_code_sign_in: () => { throw "Invalid or expired code"; },
  };
  // The maximised window, the default one, the smallest the window allows (its column is
  // too short and scrolls, alike in every state) and the narrow layout of a small page.
  const sizes = [
    { width: 1920, height: 1080, scrolls: false },
    { width: 1280, height: 720, scrolls: false },
    { width: 1020, height: 574, scrolls: true },
    { width: 800, height: 600, scrolls: true },
  ];
  for (const { scrolls, ...viewport } of sizes) {
    const t = await h.open({ viewport, handlers });
    const where = JSON.stringify(viewport);
    try {
      // Every block of the sign-in column, where it stands in the content and how big it
      // is (a click may scroll a column that scrolls anyway).
      const places = () => t.page.$$eval(".login-box, .login-box > *", (els) => els.map((e) => {
        const r = e.getBoundingClientRect();
        let top = r.top;
        for (let a = e.parentElement; a; a = a.parentElement) top += a.scrollTop;
        return [e.id || e.className, Math.round(r.left), Math.round(top), Math.round(r.width), Math.round(r.height)].join(" ");
      }));
      // Any box of the screen (or the document) that has more to show than it has room for.
      const overflowing = () => t.page.evaluate(() => {
        const boxes = [document.scrollingElement, ...document.querySelectorAll("#screen-login, #screen-login *")];
        return boxes.filter((e) => {
          const s = getComputedStyle(e);
          const scrolls = (o) => o === "auto" || o === "scroll" || e === document.scrollingElement;
          return (scrolls(s.overflowY) && e.scrollHeight > e.clientHeight) || (scrolls(s.overflowX) && e.scrollWidth > e.clientWidth);
        }).map((e) => e.id || e.className || e.tagName);
      });
      // The screen's entrance animation has played out.
      await t.page.evaluate(() => Promise.all(document.getAnimations()
        .filter((a) => a.effect && a.effect.getComputedTiming().endTime !== Infinity).map((a) => a.finished)));
      const before = await places();
      const scrolled = await overflowing();
      assert.equal(scrolled.length > 0, scrolls, `${where}: ${scrolled}`);
      const same = async (state) => {
        assert.deepEqual(await places(), before, `${where}: ${state}`);
        assert.deepEqual(await overflowing(), scrolled, `${where}: ${state}`);
      };
      await same("password");

      await t.page.fill("#in-user", "Alex");
      await t.page.fill("#in-pass", "x");
      await t.page.click("#btn-login");
      await waitForToast(t.page, "Неверный ник или пароль");
      await same("password refused");

      await t.page.click('#login-seg button[data-mode="code"]');
      assert.equal(await visible(t.page, "#in-code"), true);
      assert.equal(await visible(t.page, "#in-user"), false);
      await same("code");
      // The hidden form cannot be reached by Tab either.
      await t.page.focus("#in-code");
      await t.page.keyboard.press("Shift+Tab");
      assert.notEqual(await t.page.evaluate(() => document.activeElement && document.activeElement.id), "btn-login");
      await t.page.fill("#in-code", "123456");
      await t.page.click("#btn-code");
      await waitForToast(t.page, "Код неверный или истёк");
      await same("code refused");

      await t.page.click("#btn-tg");
      await t.page.waitForSelector("#tg-wait:not(.hidden)");
      assert.equal(await visible(t.page, "#btn-tg"), false);
      await same("Telegram waiting");
      await t.page.click("#tg-cancel");
      assert.equal(await visible(t.page, "#btn-tg"), true);
      await same("Telegram cancelled");

      await t.page.click('#login-seg button[data-mode="password"]');
      await same("password again");
    } finally {
      await t.close();
    }
  }
});

test("a session the back end cannot keep is said after sign-in, and the player is signed in all the same", async () => {
  const t = await h.open({
    handlers: {
      account_sign_in: () => ({ token: "tok-1", username: "Alex", uuid: "uuid-1", coins: 5 }),
      vault_store: () => { throw "session not saved: the data folder /.local/share/.vellaquint cannot be made: Permission denied (os error 13)"; },
    },
  });
  try {
    await t.page.fill("#in-user", "Alex");
    await t.page.fill("#in-pass", "x");
    await t.page.click("#btn-login");
    await waitForScreen(t.page, "main");
    const shown = await waitForToast(t.page, "Вход не сохранён: папку данных лаунчера «/.local/share/.vellaquint» не удаётся создать: " +
      "нет прав доступа.\nПри следующем запуске войдите снова.");
    assert.equal(shown.error, true);
  } finally {
    await t.close();
  }
});
