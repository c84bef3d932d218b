/* Vellaquint Launcher — the page's script.
 *
 * One strict-mode function, no modules and no globals of its own. It talks to the launcher
 * only through invoke(name, args) and listen(event, handler) on the bridge object that the
 * window injects before this script runs; without it (an ordinary browser) the page runs in
 * preview mode on canned replies.
 *
 * Shared helpers every section may use: $, isObj, lsGet, lsSet, lsRemove, fmt, fmtSize,
 * invoke, listen, show, loading, esc, showScreen, applyAdminUi, syncMax, toast, humanize,
 * ERR_MAP, rpc, onLoggedIn, logout, stopTelegram, and the state record S.
 */
(function () {
  "use strict";

  const BRIDGE = window.__VELLA_BRIDGE__;
  // A missing bridge inside the launcher's own origin is a fault, not a demo: never show
  // canned data there.
  const DEV_MOCK = !BRIDGE && location.protocol !== "vellaquint:";
  const SESSION_KEY = "vella.session";
  const NO_BRIDGE = "Нет связи с лаунчером";

  const $ = (id) => document.getElementById(id);
  const app = $("app");

  /** The page's one state record. */
  const S = {
    settings: null,
    user: null,
    modes: [],
    mode: null,
    baseUrl: "",
    busy: false,
    running: false,
    tg: null,
    cancelling: false,
    rpcAllowed: false,
  };

  function isObj(v) {
    return v !== null && typeof v === "object" && !Array.isArray(v);
  }

  // Local storage can be unavailable or full; the page works on without it.
  function lsGet(key) {
    try { return window.localStorage.getItem(key); } catch (_) { return null; }
  }
  function lsSet(key, value) {
    try { window.localStorage.setItem(key, value); } catch (_) { /* ignored */ }
  }
  function lsRemove(key) {
    try { window.localStorage.removeItem(key); } catch (_) { /* ignored */ }
  }

  /** A number with Russian digit grouping. */
  function fmt(n) {
    const v = Number(n);
    return (Number.isFinite(v) ? v : 0).toLocaleString("ru-RU");
  }

  /** Bytes as "x.y МБ" from 1 MiB on, else whole KiB (at least 1) as "n КБ". */
  function fmtSize(bytes) {
    const b = Number(bytes) || 0;
    if (b >= 1048576) return (b / 1048576).toFixed(1) + " МБ";
    return Math.max(1, Math.round(b / 1024)) + " КБ";
  }

  // ---------------------------------------------------------------- bridge

  function invoke(name, args) {
    if (DEV_MOCK) return mockInvoke(name, args || {});
    if (!BRIDGE) return Promise.reject(NO_BRIDGE);
    try {
      return Promise.resolve(BRIDGE.invoke(name, args || {}));
    } catch (err) {
      return Promise.reject(err);
    }
  }

  function listen(name, handler) {
    if (DEV_MOCK || !BRIDGE) return function () {};
    try {
      return BRIDGE.listen(name, handler);
    } catch (_) {
      return function () {};
    }
  }

  // ---------------------------------------------------------------- page helpers

  function el(x) {
    return typeof x === "string" ? $(x) : x;
  }

  function show(x, on) {
    const e = el(x);
    if (e) e.classList.toggle("hidden", !on);
  }

  function loading(x, on) {
    const e = el(x);
    if (e) e.classList.toggle("loading", !!on);
  }

  /** Text for markup: & < > " and ' become character references. */
  function esc(s) {
    if (s === null || s === undefined) return "";
    return String(s)
      .replace(/&/g, "&amp;")
      .replace(/</g, "&lt;")
      .replace(/>/g, "&gt;")
      .replace(/"/g, "&quot;")
      .replace(/'/g, "&#39;");
  }

  function setLabel(btn, text) {
    const lbl = el(btn) && el(btn).querySelector(".btn-label");
    if (lbl) lbl.textContent = text;
  }

  function showScreen(name) {
    if (name === "login") rpc("login");
    app.dataset.screen = name;
    for (const n of ["login", "main", "admin"]) show("screen-" + n, n === name);
    const admin = !!(S.user && S.user.is_admin);
    show("btn-admin", name === "main" && admin);
    show("btn-admin-back", name === "admin");
  }

  function applyAdminUi() {
    const admin = !!(S.user && S.user.is_admin);
    show("btn-reindex", admin && !!S.mode);
    show("btn-rename", admin && !!S.mode);
    show("btn-news-add", admin);
    show("btn-admin", admin && app.dataset.screen === "main");
  }

  function syncMax() {
    const max = window.outerWidth >= window.screen.availWidth &&
      window.outerHeight >= window.screen.availHeight;
    document.body.classList.toggle("maximized", max);
  }

  function toast(message, kind) {
    const box = document.createElement("div");
    box.className = kind ? "toast " + kind : "toast";
    box.setAttribute("role", kind === "error" ? "alert" : "status");
    const text = document.createElement("span");
    text.className = "toast-text";
    text.textContent = message === null || message === undefined ? "" : String(message);
    box.appendChild(text);
    $("toasts").appendChild(box);
    setTimeout(() => {
      box.classList.add("out");
      setTimeout(() => box.remove(), 300);
    }, 4500);
    return box;
  }

  const ERR_MAP = [
    ["Invalid username or password", "Неверный ник или пароль"],
    ["User not found", "Пользователь не найден"],
    ["Invalid or expired code", "Код неверный или истёк"],
    ["Code must be 6 digits", "Код состоит из 6 цифр"],
    ["Too many attempts", "Слишком много попыток, подождите минуту"],
    ["Too many requests", "Слишком много запросов"],
    ["Account is banned", "Доступ к аккаунту закрыт"],
    ["not configured", "Вход через Telegram не настроен на сервере"],
    ["error sending request", "Сервер не отвечает"],
    ["Registration is only", "Регистрация доступна через Telegram-бота"],
  ];

  function errText(err) {
    if (err !== null && typeof err === "object" && typeof err.message === "string") return err.message;
    return String(err);
  }

  function humanize(err) {
    const text = errText(err);
    for (const [fragment, message] of ERR_MAP) {
      if (!text.includes(fragment)) continue;
      if (fragment === "Account is banned") {
        const colon = text.indexOf(":");
        const reason = colon >= 0 ? text.slice(colon + 1).trim() : "";
        if (reason) return message + ": " + reason;
      }
      return message;
    }
    return text;
  }

  function rpc(scope) {
    invoke("presence_update", {
      scope: scope,
      username: S.user && S.user.username ? S.user.username : null,
      packId: S.mode && S.mode.id != null ? S.mode.id : null,
      packTitle: S.mode && S.mode.name != null ? S.mode.name : null,
    }).catch(() => {});
  }

  // ---------------------------------------------------------------- title bar

  const titlebar = $("titlebar");
  titlebar.addEventListener("mousedown", (e) => {
    if (e.button !== 0 || e.target.closest("button")) return;
    invoke("win_drag").catch(() => {});
  });
  titlebar.addEventListener("dblclick", (e) => {
    if (e.target.closest("button")) return;
    invoke("win_toggle_maximize").catch(() => {});
  });
  $("btn-min").addEventListener("click", () => { invoke("win_minimize").catch(() => {}); });
  $("btn-close").addEventListener("click", () => { invoke("win_close").catch(() => {}); });
  $("btn-admin").addEventListener("click", () => { openAdmin(); });
  $("btn-admin-back").addEventListener("click", () => { showScreen("main"); });
  window.addEventListener("resize", syncMax);

  // ==== section: main screen (modes, news, live state) ====
  // Placeholder until the main screen lands: shows the player and nothing else.
  async function enterMain() {
    showScreen("main");
    $("nick").textContent = S.user ? String(S.user.username || "") : "";
    $("coins").textContent = fmt(S.user ? S.user.coins || 0 : 0);
    applyAdminUi();
  }
  // ==== end section: main screen ====

  // ==== section: play flow ====
  // ==== end section: play flow ====

  // ==== section: settings and mirrors ====
  // ==== end section: settings and mirrors ====

  // ==== section: skins ====
  // ==== end section: skins ====

  // ==== section: administration ====
  // Placeholder until the administration panel lands.
  function openAdmin() {
    if (S.user && S.user.is_admin) showScreen("admin");
  }
  // ==== end section: administration ====

  // ---------------------------------------------------------------- session and sign-in

  function readSavedSession() {
    const raw = lsGet(SESSION_KEY);
    if (raw === null) return null;
    try {
      const v = JSON.parse(raw);
      return isObj(v) ? v : null;
    } catch (_) {
      return null;
    }
  }

  function writeSession(session) {
    lsSet(SESSION_KEY, JSON.stringify(session));
  }

  const BAD_REPLY = "Сервер прислал неполный ответ";

  async function onLoggedIn(reply) {
    // A reply without a token is no sign-in, whatever resolved it.
    if (!isObj(reply)) throw new Error(BAD_REPLY);
    const token = reply.token || reply.access_token;
    if (!token) throw new Error(BAD_REPLY);
    const session = {
      username: reply.username,
      uuid: reply.uuid || reply.player_id,
      token: token,
      coins: reply.coins === null || reply.coins === undefined ? 0 : reply.coins,
      is_admin: !!reply.is_admin,
    };
    try {
      const who = await invoke("account_check", { token: token });
      if (isObj(who)) session.is_admin = !!who.is_admin;
    } catch (_) { /* keeps the sign-in reply's value */ }
    writeSession(session);
    try { await invoke("vault_store", { session: session }); } catch (_) { /* ignored */ }
    S.user = session;
    stopTelegram();
    await enterMain();
  }

  function logout() {
    lsRemove(SESSION_KEY);
    invoke("vault_clear").catch(() => {});
    show("modal-logout", false);
    S.user = null;
    stopTelegram();
    showScreen("login");
  }

  $("login-seg").addEventListener("click", (e) => {
    const btn = e.target.closest("button[data-mode]");
    if (!btn) return;
    for (const b of $("login-seg").querySelectorAll("button[data-mode]")) {
      b.classList.toggle("active", b === btn);
    }
    show("form-password", btn.dataset.mode === "password");
    show("form-code", btn.dataset.mode === "code");
  });

  async function submitSignIn(btn, command, args) {
    if (btn.classList.contains("loading")) return;
    loading(btn, true);
    try {
      const reply = await invoke(command, args);
      await onLoggedIn(reply);
    } catch (err) {
      toast(humanize(err), "error");
    } finally {
      loading(btn, false);
    }
  }

  $("form-password").addEventListener("submit", (e) => {
    e.preventDefault();
    submitSignIn($("btn-login"), "account_sign_in", {
      username: $("in-user").value.trim(),
      password: $("in-pass").value,
    });
  });

  $("form-code").addEventListener("submit", (e) => {
    e.preventDefault();
    submitSignIn($("btn-code"), "account_code_sign_in", {
      code: $("in-code").value.trim(),
      username: null,
    });
  });

  $("in-code").addEventListener("input", () => {
    const input = $("in-code");
    const digits = input.value.replace(/\D+/g, "").slice(0, 6);
    if (digits !== input.value) input.value = digits;
  });

  // ---------------------------------------------------------------- Telegram hand-off

  async function beginTelegramLogin() {
    const btn = $("btn-tg");
    if (S.tg || btn.classList.contains("loading")) return;
    loading(btn, true);
    try {
      const handoff = await invoke("account_tg_begin");
      if (!isObj(handoff)) throw new Error(BAD_REPLY);
      await invoke("shell_open_link", { url: handoff.deep_link });
      const given = Number(handoff.expires_in);
      let left = given > 0 ? Math.floor(given) : 180;
      show(btn, false);
      show("tg-wait", true);
      $("tg-timer").textContent = String(left);
      const wait = { token: handoff.session_token, busy: false, tick: 0, poll: 0 };
      S.tg = wait;
      wait.tick = setInterval(() => {
        left -= 1;
        $("tg-timer").textContent = String(Math.max(0, left));
      }, 1000);
      wait.poll = setInterval(() => { pollTelegram(wait); }, 2000);
    } catch (err) {
      toast(humanize(err), "error");
    } finally {
      loading(btn, false);
    }
  }

  async function pollTelegram(wait) {
    if (wait.busy || S.tg !== wait) return;
    wait.busy = true;
    try {
      let reply;
      try {
        reply = await invoke("account_tg_wait", { sessionToken: wait.token });
      } catch (err) {
        if (S.tg === wait) {
          stopTelegram();
          toast(humanize(err), "error");
        }
        return;
      }
      if (S.tg !== wait) return; // cancelled meanwhile
      const state = isObj(reply) ? reply.state : undefined;
      if (state === "APPROVED") {
        stopTelegram();
        try {
          await onLoggedIn(reply);
        } catch (err) {
          toast(humanize(err), "error");
        }
      } else if (state === "REJECTED") {
        stopTelegram();
        toast("Вход отклонён в Telegram", "error");
      } else if (state === "EXPIRED") {
        stopTelegram();
        toast("Время ожидания истекло, попробуйте снова", "error");
      }
    } finally {
      wait.busy = false;
    }
  }

  function stopTelegram() {
    if (S.tg) {
      clearInterval(S.tg.tick);
      clearInterval(S.tg.poll);
      S.tg = null;
    }
    show("tg-wait", false);
    show("btn-tg", true);
  }

  $("btn-tg").addEventListener("click", () => { beginTelegramLogin(); });
  $("tg-cancel").addEventListener("click", () => { stopTelegram(); });

  // ---------------------------------------------------------------- sign-out dialog

  $("btn-logout").addEventListener("click", () => { show("modal-logout", true); });
  $("logout-cancel").addEventListener("click", () => { show("modal-logout", false); });
  $("logout-confirm").addEventListener("click", () => { logout(); });
  $("modal-logout").addEventListener("click", (e) => {
    if (e.target === e.currentTarget) show("modal-logout", false);
  });

  // ---------------------------------------------------------------- self-update

  function percentOf(text) {
    const m = /(\d+(?:[.,]\d+)?)%/.exec(text);
    if (!m) return null;
    const p = parseFloat(m[1].replace(",", "."));
    return Number.isFinite(p) ? Math.min(100, Math.max(0, p)) : null;
  }

  listen("app:update", (payload) => {
    const text = payload === null || payload === undefined ? "" : String(payload);
    $("upd-status").textContent = text;
    const p = percentOf(text);
    if (p !== null) $("upd-bar").style.width = p + "%";
  });

  async function checkUpdate() {
    let offer = null;
    try { offer = await invoke("app_build_info"); } catch (_) { offer = null; }
    if (!isObj(offer)) return;
    $("upd-status").textContent = "Загрузка новой версии…";
    $("upd-bar").style.width = "0%";
    show("modal-update", true);
    try {
      await invoke("app_update", {
        sourceUrl: offer.source_url,
        expectedSha256: offer.sha256 === undefined ? null : offer.sha256,
        signature: offer.signature === undefined ? null : offer.signature,
      });
    } catch (err) {
      show("modal-update", false);
      toast("Не удалось обновить лаунчер: " + humanize(err), "error");
      return;
    }
    // A successful update ends this process; the dialog stays until it does.
    await new Promise(() => {});
  }

  // ---------------------------------------------------------------- old installation

  let legacyDone = null;

  listen("legacy:progress", (payload) => {
    const p = Number(payload);
    if (!Number.isFinite(p)) return;
    $("lg-bar").style.width = Math.min(100, Math.max(0, p)) + "%";
    $("lg-status").textContent = "Перенос файлов… " + p + "%";
  });

  function finishLegacy() {
    show("modal-legacy", false);
    const done = legacyDone;
    legacyDone = null;
    if (done) done();
  }

  $("lg-pick").addEventListener("click", async () => {
    try {
      const dir = await invoke("shell_choose_folder", { current: $("lg-dest").value });
      if (typeof dir === "string" && dir) $("lg-dest").value = dir;
    } catch (_) { /* the field stays */ }
  });

  $("lg-no").addEventListener("click", async () => {
    if (!legacyDone) return;
    $("lg-no").disabled = true;
    $("lg-yes").disabled = true;
    try { await invoke("legacy_skip"); } catch (_) { /* ignored */ }
    finishLegacy();
  });

  $("lg-yes").addEventListener("click", async () => {
    if (!legacyDone) return;
    show("lg-ask", false);
    show("lg-run", true);
    try {
      await invoke("legacy_transfer", { dest: $("lg-dest").value });
      toast("Файлы перенесены, старые папки удалены");
    } catch (err) {
      toast(humanize(err), "error");
    }
    finishLegacy();
  });

  async function offerLegacyImport() {
    let probe = null;
    try { probe = await invoke("legacy_probe"); } catch (_) { probe = null; }
    if (!isObj(probe) || probe.found !== true) return;
    $("lg-size").textContent = fmtSize(probe.bytes || 0);
    $("lg-dest").value = probe.dest === null || probe.dest === undefined ? "" : String(probe.dest);
    $("lg-no").disabled = false;
    $("lg-yes").disabled = false;
    $("lg-bar").style.width = "0%";
    $("lg-status").textContent = "Перенос файлов…";
    show("lg-ask", true);
    show("lg-run", false);
    show("modal-legacy", true);
    await new Promise((resolve) => { legacyDone = resolve; });
  }

  // ---------------------------------------------------------------- preview mode

  function mockSleep(ms) {
    return new Promise((resolve) => setTimeout(resolve, ms));
  }

  const MOCK_USER = "Steve";

  function mockModes() {
    return [
      {
        id: "survival",
        name: "Выживание 1.20.1",
        description: "Классическое выживание с модами на технологии и магию.",
        mc_version: "1.20.1",
        entry_class: "cpw.mods.bootstraplauncher.BootstrapLauncher",
        memory_hint_mb: 6144,
        join_host: "127.0.0.1:25565",
        jvm_extra: "",
        guarded: false,
        loader_kind: "forge",
        access_kind: "public",
        pack_folder: "survival",
        checked_paths: [],
        forced_paths: [],
      },
      {
        id: "event",
        name: "Event",
        description: "Сезонное событие: арена, квесты и награды.",
        mc_version: "1.21.1",
        entry_class: "cpw.mods.bootstraplauncher.BootstrapLauncher",
        join_host: "127.0.0.1:25566",
        jvm_extra: "",
        guarded: false,
        loader_kind: "neoforge",
        access_kind: "public",
        pack_folder: "event",
        checked_paths: [],
        forced_paths: [],
      },
    ];
  }

  function mockNews() {
    const now = new Date().toISOString();
    return [
      {
        title: "Обновление сборки",
        content: "В этом обновлении:\n- новые биомы\n- исправлены вылеты при входе\n\nПриятной игры!",
        author: MOCK_USER,
        created_at: now,
      },
      {
        title: "Технические работы",
        content: "Сервер будет перезапущен ночью на 15 минут, прогресс сохранится.",
        author: "admin",
        created_at: now,
      },
      {
        title: "Открытие события",
        content: "Событие начинается в субботу:\n- арена открыта весь день\n- награды за первые места",
        author: "admin",
        created_at: "2026-09-20 18:30:00",
        pack_id: "event",
      },
    ];
  }

  async function mockAdmin(args) {
    await mockSleep(400);
    const method = String(args.method || "GET").toUpperCase();
    const path = String(args.path || "").split("?")[0];
    if (path.endsWith("/sync") || path.endsWith("/sync-all")) {
      return { message: "Синхронизировано 1284 файлов (базовых: 312, режима: 972)" };
    }
    if (method !== "GET") return { status: "ok" };
    if (path.endsWith("/overview")) return { users: 1284, modes: 3, modes_active: 2 };
    if (path.endsWith("/packs")) {
      return {
        modes: [
          { id: "survival", name: "Выживание 1.20.1", modloader: "forge", game_version: "1.20.1", files_count: 642, is_active: true },
          { id: "event", name: "Event", modloader: "neoforge", game_version: "1.21.1", files_count: 1284, is_active: true },
          { id: "old", name: "Старый режим", modloader: "fabric", game_version: "1.20.4", files_count: 318, is_active: false },
        ],
      };
    }
    if (path.endsWith("/news")) {
      return {
        news: [
          { id: 1, title: "Обновление сборки", content: "В этом обновлении:\n- новые биомы\n- исправлены вылеты", author: MOCK_USER, created_at: "2026-11-26 12:00:00", mode_id: "" },
          { id: 2, title: "Открытие события", content: "Событие начинается в субботу.", author: MOCK_USER, created_at: "2026-11-25 18:00:00", mode_id: "event" },
        ],
      };
    }
    if (path.endsWith("/users")) {
      const names = ["Steve", "Alex", "Notch_fan", "Griefer42", "Builder"];
      return {
        users: names.map((username, i) => ({
          username: username,
          uuid: "00000000-0000-4000-8000-00000000000" + i,
          is_banned: i === 3,
          ban_reason: "",
        })),
      };
    }
    return {};
  }

  async function mockInvoke(name, args) {
    if (name === "account_check") {
      return { username: MOCK_USER, uuid: "u", coins: 1250, is_admin: true };
    }
    if (name === "catalog_news") {
      return mockNews().filter((n) => n.pack_id === undefined || n.pack_id === args.packId);
    }
    if (name === "admin_call") return mockAdmin(args);
    if (name === "vault_store" || name === "vault_clear" || name === "vault_load") return null;
    switch (name) {
      case "prefs_load":
        return { memory_mb: 4096, install_root: "C:\\Users\\Player\\AppData\\Roaming\\.vellaquint", download_mirror: "" };
      case "net_mirror_current":
        return "";
      case "app_build_info":
        return null;
      case "account_rights":
        return { rpc_toggle: true };
      case "net_mirror_list":
        return {
          selected: "",
          auto: "http://127.0.0.1:8080",
          mirrors: [
            { url: "http://127.0.0.1:8080", name: "Основной сервер", country: "ru", region: "Москва", primary: true, online: true, rtt_ms: 12 },
            { url: "https://fra.mirror.example", name: "Frankfurt", country: "de", region: "Европейский узел", primary: false, online: true, rtt_ms: 140 },
            { url: "https://nl.mirror.example", name: "Mirror NL", country: "nl", region: "", primary: false, online: false, rtt_ms: null },
          ],
        };
      case "catalog_modes":
        return mockModes();
      case "extras_list":
        return [];
      case "catalog_online":
        return [
          { pack_id: "total", players: 42, max: 500, online: true },
          { pack_id: "survival", players: 18, max: 100, online: true },
        ];
      case "account_sign_in":
        return { username: args.username, uuid: "u", token: "t", coins: 1250 };
      default:
        return null;
    }
  }

  // ---------------------------------------------------------------- start-up

  // The web-font sheet is attached as "print" so it never holds the first paint.
  const fontCss = $("font-css");
  if (fontCss) {
    const useFont = () => { fontCss.media = "all"; };
    if (fontCss.sheet) useFont();
    else fontCss.addEventListener("load", useFont, { once: true });
  }

  // Asked once now so the first switch to the event backdrop doesn't wait for it.
  new Image().src = "img/bg-event.jpg";

  async function init() {
    syncMax();
    await checkUpdate();

    let prefs = null;
    try { prefs = await invoke("prefs_load"); } catch (_) { prefs = null; }
    S.settings = isObj(prefs) ? prefs : { memory_mb: 4096, install_root: "", download_mirror: "" };

    try {
      const base = await invoke("net_mirror_current");
      S.baseUrl = typeof base === "string" ? base : "";
    } catch (_) {
      S.baseUrl = "";
    }

    await offerLegacyImport();

    let saved = readSavedSession();
    if (!saved || !saved.token) {
      try {
        const stored = await invoke("vault_load");
        saved = isObj(stored) && stored.token ? stored : null;
      } catch (_) {
        saved = null;
      }
    }
    if (!saved || !saved.token) {
      showScreen("login");
      return;
    }

    try {
      const who = await invoke("account_check", { token: saved.token });
      const r = isObj(who) ? who : {};
      S.user = Object.assign({}, saved, {
        coins: r.coins === null || r.coins === undefined ? saved.coins : r.coins,
        username: r.username ? r.username : saved.username,
        uuid: r.uuid ? r.uuid : saved.uuid,
        is_admin: !!r.is_admin,
      });
      writeSession(S.user);
    } catch (err) {
      if (errText(err).includes("unauthorized")) {
        lsRemove(SESSION_KEY);
        invoke("vault_clear").catch(() => {});
        showScreen("login");
        return;
      }
      S.user = Object.assign({}, saved);
      toast("Сервер не отвечает — работаем с сохранённой сессией", "error");
    }
    await enterMain();
  }

  init().catch((err) => {
    // A fault in start-up must not leave the player on an empty shell.
    if (app.dataset.screen === "boot") showScreen(S.user ? "main" : "login");
    toast(humanize(err), "error");
  });
})();
