// Browser test harness for the launcher's page.
//
// It serves ui/ on 127.0.0.1 (random port) with the production Content-Security-Policy
// (the app.js hash computed when the harness starts), drives Debian's chromium headless
// through playwright-core, aborts every request that is not for loopback, and installs a
// scripted fake of the launcher's bridge before app.js runs.
//
// Use one harness (one browser) per test file and one page per test:
//
//   import { startHarness } from "./harness.mjs";
//   let h;
//   before(async () => { h = await startHarness(); });
//   after(() => h.close());
//
//   test("…", async () => {
//     const t = await h.open({ handlers: { account_check: () => ({ username: "Alex" }) } });
//     try { … } finally { await t.close(); }
//   });
//
// h.open(options) -> Promise<t>. Options (all optional):
//   handlers   { command: (args, call) => value | Promise<value> }; throwing (or rejecting
//              with) a string rejects the page's invoke with that exact text; an Error
//              rejects with its message. Merged over DEFAULTS below; a command with no
//              handler rejects with "Command {name} not found", as the real bridge does.
//   storage    { key: text } put into localStorage before the page's script runs (once per
//              page: a reload keeps what the page itself stored).
//   viewport   { width, height }, default 1280×720.
//   clock      true or { time }: Playwright's fake clock is installed before load and paused
//              once the page has settled; drive it with t.page.clock.runFor(ms).
//   preview    true: no fake bridge at all, the page runs its own preview mode.
//   holdFonts  true: the web-font sheet request is held forever instead of aborted.
//   screen     { availWidth, availHeight, outerWidth, outerHeight } seen by the page; the
//              page's window.__screenStub holds them and may be changed (then "resize").
//   waitFor    "login" | "main" | "admin" | null (default "login" or "main" whichever comes
//              first; null waits for nothing): waits until #app[data-screen] is that.
//   timezone   an IANA zone id for the page (default "UTC").
//
// t = { page, bridge, errors, requests, close() }
//   requests   every URL the page asked for (loopback ones were served, the rest aborted).
//   errors     uncaught page errors and console errors (failed resource loads excluded).
//   bridge.calls             [{ name, args }] in the order the page invoked them.
//   bridge.names()           the command names in order.
//   bridge.actions()         the same without the main screen's timed polls (online counts,
//                            live state), which may fall anywhere in a test.
//   bridge.callsOf(name)     the args of each call of one command.
//   bridge.waitForCall(name, n = 1)   resolves with the args of the n-th call of name.
//   bridge.set(name, handler)         replace one handler during a test.
//   bridge.hold(name)        the next call of name waits: returns
//                            { called: Promise<args>, resolve(value), reject(text) }.
//   bridge.emit(event, payload)       fires an event into the page, as the window does
//                                     (the payload goes as JSON text to __emit).
//   bridge.clear()           forgets the recorded calls.
//   bridge.flush()           resolves when the page has taken every reply sent so far and
//                            acted on it, and every call it made until then is recorded.
//   bridge.violations        calls the back end's command table (src/ipc/command_table.cpp)
//                            would refuse: unknown command, missing, unknown or mistyped
//                            argument. Such a call is rejected, and t.close() throws.
//   t.restart({ handlers, storage, waitFor })   loads the page again in the same tab with
//                            fresh handlers and exactly that local storage: use it for
//                            tables of start-up cases (a new page costs a renderer start).
//
// Also exported: UI_DIR, CSP (function of the app.js hash), appJsHash(), DEFAULTS.

import http from "node:http";
import fs from "node:fs";
import path from "node:path";
import crypto from "node:crypto";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { readCommandTable, callProblem } from "./command_table.mjs";

const HERE = path.dirname(fileURLToPath(import.meta.url));
export const UI_DIR = path.resolve(HERE, "../../ui");

export const FONT_CSS_ORIGIN = "https://fonts.googleapis.com";
export const FONT_FILE_ORIGIN = "https://fonts.gstatic.com";

/** 'sha256-…' of app.js with CR LF turned into LF, as the launcher serves it. */
export function appJsHash() {
  const text = fs.readFileSync(path.join(UI_DIR, "app.js"), "utf8").replace(/\r\n/g, "\n");
  return "'sha256-" + crypto.createHash("sha256").update(text, "utf8").digest("base64") + "'";
}

const CSP_SOURCE = path.resolve(HERE, "../../src/app/gui/csp_text.inc");
const CSP_FALLBACK = [
  "default-src 'self'",
  "script-src 'self' 'unsafe-inline'",
  `style-src 'self' 'unsafe-inline' ${FONT_CSS_ORIGIN} https:`,
  `font-src 'self' ${FONT_FILE_ORIGIN} https:`,
  "img-src 'self' data: http: https:",
  "connect-src vellaquint: http://vellaquint.localhost https://vellaquint.localhost http: https:",
].join("; ");

/** The policy before the script hash, read from the launcher's own source when present. */
function basePolicy() {
  try {
    const src = fs.readFileSync(CSP_SOURCE, "utf8");
    const body = src.slice(src.indexOf("kBaseContentSecurityPolicy"));
    const text = [...body.matchAll(/"((?:[^"\\]|\\.)*)"/g)].map((m) => m[1]).join("");
    if (text.includes("script-src")) return text;
  } catch { /* not there: the fallback below has the same text */ }
  return CSP_FALLBACK;
}

/** The page's Content-Security-Policy header as the launcher sends it. */
export function CSP(hash = appJsHash()) {
  const base = basePolicy();
  const directive = "script-src 'self' 'unsafe-inline'";
  return base.replace(directive, directive + " " + hash);
}

const MIME = {
  ".html": "text/html; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".svg": "image/svg+xml",
  ".png": "image/png",
  ".jpg": "image/jpeg",
  ".jpeg": "image/jpeg",
  ".ttf": "application/font-sfnt",
};

/** Replies for the commands a page start needs; tests override what they look at. */
export const DEFAULTS = {
  app_build_info: () => null,
  prefs_load: () => ({ memory_mb: 4096, install_root: "/home/player/.local/share/.vellaquint", download_mirror: "", discord_rpc: true }),
  prefs_store: () => null,
  data_folder_check: () => null,
  net_mirror_current: (_a, call) => call.origin + "/fake-api",
  net_mirror_list: () => ({ selected: "", auto: "", mirrors: [] }),
  legacy_probe: () => ({ found: false }),
  legacy_skip: () => null,
  vault_load: () => null,
  vault_store: () => null,
  vault_clear: () => null,
  account_check: () => ({ username: "Player", uuid: "uuid-1", coins: 0, is_admin: false }),
  account_rights: () => ({ rpc_toggle: false }),
  presence_update: () => null,
  catalog_modes: () => [],
  catalog_online: () => [],
  catalog_news: () => [],
  app_state: () => ({ changed: false }),
  extras_list: () => [],
  win_drag: () => null,
  win_close: () => null,
  win_minimize: () => null,
  win_toggle_maximize: () => null,
  shell_open_link: () => null,
  shell_choose_folder: () => null,
  game_arm: () => null,
  game_abort: () => null,
};

function isLoopback(url) {
  let u;
  try { u = new URL(url); } catch { return false; }
  if (u.protocol === "data:" || u.protocol === "blob:" || u.protocol === "about:") return true;
  const host = u.hostname.replace(/^\[|\]$/g, "");
  return host === "localhost" || host === "::1" || /^127\.\d+\.\d+\.\d+$/.test(host);
}

function startServer() {
  const csp = CSP();
  const server = http.createServer((req, res) => {
    let p;
    try {
      p = decodeURIComponent(new URL(req.url, "http://x").pathname);
    } catch {
      res.writeHead(400).end();
      return;
    }
    if (p.endsWith("/")) p += "index.html";
    const file = path.resolve(UI_DIR, "." + p);
    if (!file.startsWith(UI_DIR + path.sep) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      res.writeHead(404, { "content-type": "text/plain" }).end("not found");
      return;
    }
    const ext = path.extname(file).toLowerCase();
    const headers = { "content-type": MIME[ext] || "application/octet-stream", "cache-control": "no-store" };
    if (ext === ".html") headers["content-security-policy"] = csp;
    res.writeHead(200, headers);
    fs.createReadStream(file).pipe(res);
  });
  return new Promise((resolve) => {
    server.listen(0, "127.0.0.1", () => resolve(server));
  });
}

// Page side of the fake bridge; runs before any script of the page.
function fakeBridgeScript() {
  const send = window.__vellaFakeInvoke;
  const handlers = new Map();
  // Replies that reached the page, for the test's flush(): it waits until the page has
  // every reply the test side has sent, then one task more for what the page did with them.
  // A message channel rather than a timer, so a paused page clock cannot hold it.
  let replied = 0;
  const settling = [];
  const noteReply = () => {
    replied++;
    for (const s of settling.slice()) if (replied >= s.n) { settling.splice(settling.indexOf(s), 1); s.go(); }
  };
  Object.defineProperty(window, "__vellaFakeSettle", {
    value: (n) => new Promise((resolve) => {
      const go = () => {
        const ch = new MessageChannel();
        ch.port1.onmessage = () => resolve(send({ flush: true }));
        ch.port2.postMessage(0);
      };
      if (replied >= n) go();
      else settling.push({ n, go });
    }),
    writable: false, configurable: false, enumerable: false,
  });
  const bridge = {
    invoke(name, args) {
      // The real bridge carries JSON: undefined members vanish, nothing else crosses.
      let payload;
      try {
        payload = JSON.parse(JSON.stringify(args === undefined ? {} : args));
      } catch (e) {
        return Promise.reject(String(e && e.message || e));
      }
      return send({ name: String(name), args: payload }).then((r) => {
        noteReply();
        if (r.ok) return r.value;
        throw r.error;
      });
    },
    listen(name, handler) {
      const list = handlers.get(name) || [];
      list.push(handler);
      handlers.set(name, list);
      return function () {};
    },
    __emit(name, payloadText) {
      const payload = JSON.parse(payloadText);
      for (const h of (handlers.get(name) || []).slice()) {
        try { h(payload); } catch (e) { setTimeout(() => { throw e; }); }
      }
    },
  };
  Object.freeze(bridge);
  Object.defineProperty(window, "__VELLA_BRIDGE__", { value: bridge, writable: false, configurable: false, enumerable: false });
}

function seedScript({ storage, screen }) {
  if (storage && !sessionStorage.getItem("__vella_seeded")) {
    sessionStorage.setItem("__vella_seeded", "1");
    for (const [k, v] of Object.entries(storage)) localStorage.setItem(k, v);
  }
  if (screen) {
    // Tests may change window.__screenStub later and dispatch "resize".
    const stub = (window.__screenStub = { ...screen });
    for (const k of ["availWidth", "availHeight"]) {
      if (k in stub) Object.defineProperty(Screen.prototype, k, { get: () => stub[k], configurable: true });
    }
    for (const k of ["outerWidth", "outerHeight"]) {
      if (k in stub) Object.defineProperty(window, k, { get: () => stub[k], configurable: true });
    }
  }
}

// Every toast the page shows, kept after it has gone: a toast leaves by itself after a few
// seconds, and on a busy machine a test's next look at the page may come later than that.
// An entry: its text, whether it is an error, the play state of its entrance animation as
// it came in (read from the page's styles then, so it needs no frame to have been drawn),
// whether it left on its own timer, and whether a test has cleared the toasts since it went
// (then it no longer counts as shown).
function toastRecorder() {
  const log = [];
  Object.defineProperty(window, "__vellaToastLog", { value: log, enumerable: false });
  const byNode = new Map();
  new MutationObserver((records) => {
    for (const r of records) {
      if (!(r.target instanceof Element) || r.target.id !== "toasts") continue;
      for (const n of r.addedNodes) {
        if (!(n instanceof Element) || !n.classList.contains("toast")) continue;
        const rise = n.getAnimations().find((a) => a.animationName === "rise");
        const entry = { text: n.textContent, error: n.classList.contains("error"), entrance: rise ? rise.playState : null, left: false, stale: false, node: n };
        log.push(entry);
        byNode.set(n, entry);
      }
      for (const n of r.removedNodes) {
        const entry = byNode.get(n);
        if (!entry) continue;
        byNode.delete(n);
        if (n.classList.contains("out")) { entry.left = true; continue; }
        // Taken away, not timed out: a test clearing the toasts, or a sticky one closed.
        for (const e of log) if (e !== entry && !e.node.isConnected) e.stale = true;
        entry.stale = true;
      }
    }
  }).observe(document, { childList: true, subtree: true });
}

function errorText(err) {
  if (typeof err === "string") return err;
  if (err && typeof err.message === "string") return err.message;
  return String(err);
}

// Commands the page sends on its own timers, not in answer to what a test does.
const BACKGROUND_POLLS = new Set(["catalog_online", "app_state"]);

const COMMANDS = readCommandTable();

class FakeBridge {
  constructor(page, handlers, origin) {
    this.page = page;
    this.origin = origin;
    this.handlers = { ...DEFAULTS, ...handlers };
    this.calls = [];
    this.holds = new Map();
    this.waiters = [];
    // Replies handed back to this page load (a restart starts a new count).
    this.sent = 0;
    this.generation = 0;
    // Calls the back end's command table would refuse; close() fails the test on any.
    this.violations = [];
  }

  async answer(name, args) {
    this.calls.push({ name, args });
    const problem = callProblem(COMMANDS, name, args);
    if (problem) {
      this.violations.push(problem);
      for (const w of this.waiters.slice()) w();
      return { ok: false, error: problem };
    }
    for (const w of this.waiters.slice()) w();
    const queue = this.holds.get(name);
    if (queue && queue.length) {
      const held = queue.shift();
      held._arrived(args);
      return held._promise;
    }
    const handler = this.handlers[name];
    if (!handler) return { ok: false, error: `Command ${name} not found` };
    try {
      const value = await handler(args, { origin: this.origin, bridge: this });
      return { ok: true, value: value === undefined ? null : value };
    } catch (err) {
      return { ok: false, error: errorText(err) };
    }
  }

  reset(handlers) {
    this.generation++;
    this.sent = 0;
    this.handlers = { ...DEFAULTS, ...handlers };
    this.calls = [];
    this.holds = new Map();
    this.waiters = [];
  }

  names() { return this.calls.map((c) => c.name); }
  actions() { return this.names().filter((n) => !BACKGROUND_POLLS.has(n)); }
  callsOf(name) { return this.calls.filter((c) => c.name === name).map((c) => c.args); }
  clear() { this.calls.length = 0; }

  // Resolves once the page has every reply answered so far (held ones count when they
  // are resolved) and has acted on them, and every call the page made before that is
  // recorded: the binding delivers calls in order, so a marker sent after them arrives
  // after them. Use it after an action, or a reply, that may or may not lead to a call
  // or a change, instead of waiting for a while.
  async flush(timeout = 15000) {
    // A reply resolved just now leaves through a few promise steps: let them run first.
    await new Promise((r) => setImmediate(r));
    let timer;
    const late = new Promise((_r, reject) => {
      timer = setTimeout(() => reject(new Error(`the page did not take ${this.sent} replies within ${timeout} ms`)), timeout);
    });
    try {
      await Promise.race([this.page.evaluate((n) => window.__vellaFakeSettle(n), this.sent), late]);
    } finally {
      clearTimeout(timer);
    }
  }
  set(name, handler) { this.handlers[name] = handler; }

  waitForCall(name, n = 1, timeout = 15000) {
    return new Promise((resolve, reject) => {
      const check = () => {
        const list = this.callsOf(name);
        if (list.length >= n) {
          done();
          resolve(list[n - 1]);
          return true;
        }
        return false;
      };
      const timer = setTimeout(() => {
        done();
        reject(new Error(`no call #${n} of ${name} within ${timeout} ms; calls: ${this.names().join(", ")}`));
      }, timeout);
      const done = () => {
        clearTimeout(timer);
        this.waiters = this.waiters.filter((w) => w !== check);
      };
      if (!check()) this.waiters.push(check);
    });
  }

  hold(name) {
    let arrived, settle;
    const called = new Promise((r) => { arrived = r; });
    const promise = new Promise((r) => { settle = r; });
    const held = {
      called,
      _arrived: arrived,
      _promise: promise,
      resolve: (value) => settle({ ok: true, value: value === undefined ? null : value }),
      reject: (text) => settle({ ok: false, error: errorText(text) }),
    };
    if (!this.holds.has(name)) this.holds.set(name, []);
    this.holds.get(name).push(held);
    return held;
  }

  async emit(event, payload) {
    const text = JSON.stringify(payload === undefined ? null : payload);
    await this.page.evaluate(([e, p]) => window.__VELLA_BRIDGE__.__emit(e, p), [event, text]);
  }
}

export async function startHarness() {
  const server = await startServer();
  const origin = `http://127.0.0.1:${server.address().port}`;
  // Playwright gives the browser a fresh temporary user-data folder of its own.
  const browser = await chromium.launch({
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: [
      "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
      "--disable-background-networking", "--disable-component-update", "--disable-sync",
      "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1, EXCLUDE localhost",
    ],
  });
  return {
    origin,
    browser,
    open: (options = {}) => openPage({ browser, origin, ...options }),
    async close() {
      await browser.close().catch(() => {});
      await new Promise((r) => server.close(r));
    },
  };
}

async function openPage(o) {
  const viewport = o.viewport || { width: 1280, height: 720 };
  const context = await o.browser.newContext({ viewport, timezoneId: o.timezone || "UTC", locale: "ru-RU" });
  const requests = [];
  await context.route("**/*", (route) => {
    const url = route.request().url();
    requests.push(url);
    if (isLoopback(url)) return route.continue();
    if (o.holdFonts && url.startsWith(FONT_CSS_ORIGIN)) return undefined; // never answered
    return route.abort("blockedbyclient");
  });
  const page = await context.newPage();
  await page.addInitScript(toastRecorder);
  const errors = [];
  page.on("pageerror", (e) => errors.push("pageerror: " + (e && e.message || e)));
  page.on("console", (m) => {
    if (m.type() !== "error") return;
    const text = m.text();
    if (/Failed to load resource|net::ERR_/.test(text)) return;
    errors.push("console: " + text);
  });

  const bridge = new FakeBridge(page, o.handlers || {}, o.origin);
  if (!o.preview) {
    await page.exposeBinding("__vellaFakeInvoke", async (_src, msg) => {
      if (msg && msg.flush) return null;
      const generation = bridge.generation;
      const reply = await bridge.answer(msg.name, msg.args);
      if (generation === bridge.generation) bridge.sent++;
      return reply;
    });
    await page.addInitScript(fakeBridgeScript);
  }
  if (o.storage || o.screen) await page.addInitScript(seedScript, { storage: o.storage || null, screen: o.screen || null });
  if (o.clock) await page.clock.install(typeof o.clock === "object" ? o.clock : {});

  const settle = async (waitFor) => {
    const want = waitFor === undefined ? "settled" : waitFor;
    if (want === "settled") {
      await page.waitForFunction(() => ["login", "main", "admin"].includes(document.getElementById("app").dataset.screen));
    } else if (want) {
      await page.waitForFunction((s) => document.getElementById("app").dataset.screen === s, want);
    }
  };
  await page.goto(o.origin + "/index.html", { waitUntil: "domcontentloaded" });
  await settle(o.waitFor);
  // From here on the page's time moves only when the test moves it.
  // A loaded machine can let the page's clock pass the target between the read and the
  // pause; read again and retry rather than fail.
  if (o.clock) {
    for (let attempt = 0; ; attempt++) {
      try {
        await page.clock.pauseAt(await page.evaluate(() => Date.now() + 1000));
        break;
      } catch (e) {
        if (attempt >= 4 || !/fast-forward to the past/i.test(String(e && e.message))) throw e;
      }
    }
  }
  return {
    page,
    bridge,
    errors,
    requests,
    // Starts the page again in the same tab (much cheaper than a new page): local storage
    // becomes exactly `storage`, the handlers DEFAULTS plus `handlers`, the call log empty.
    async restart(r = {}) {
      await page.evaluate((st) => {
        localStorage.clear();
        for (const [k, v] of Object.entries(st || {})) localStorage.setItem(k, v);
      }, r.storage || null);
      await page.goto("about:blank");
      bridge.reset(r.handlers || {});
      errors.length = 0;
      await page.goto(o.origin + "/index.html", { waitUntil: "domcontentloaded" });
      await settle(r.waitFor);
    },
    async close() {
      await context.close().catch(() => {});
      if (bridge.violations.length) throw new Error("calls the back end would refuse:\n" + bridge.violations.join("\n"));
    },
  };
}

/** The visible toasts' texts, oldest first. */
export async function toasts(page) {
  return page.$$eval("#toasts .toast", (els) => els.map((e) => ({ text: e.textContent, error: e.classList.contains("error") })));
}

/** Waits until a toast with this exact text is shown; resolves with { text, error }. */
export async function waitForToast(page, text, timeout = 15000) {
  // Read from the page's record of toasts: one that has already left on its timer still
  // counts, unless the test has cleared the toasts since.
  const found = await page.waitForFunction((t) => {
    const e = window.__vellaToastLog.find((x) => x.text === t && (x.node.isConnected || (x.left && !x.stale)));
    return e ? { text: e.text, error: e.error } : null;
  }, text, { timeout });
  return found.jsonValue();
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/**
 * A focus starts a live-state round only while none runs, and a round ends on its own
 * time: focuses the page until call #n of app_state has come; answers its arguments.
 * A focus sent while round n is already under way is passed over by the page.
 */
export async function focusUntilCall(t, n, timeout = 15000) {
  const end = Date.now() + timeout;
  while (t.bridge.callsOf("app_state").length < n) {
    if (Date.now() > end) throw new Error(`no call #${n} of app_state within ${timeout} ms; calls: ${t.bridge.names().join(", ")}`);
    await t.page.evaluate(() => window.dispatchEvent(new Event("focus")));
    await t.bridge.waitForCall("app_state", n, 50).catch(() => {});
  }
  return t.bridge.callsOf("app_state")[n - 1];
}

/** #app's data-screen. */
export function screenOf(page) {
  return page.$eval("#app", (e) => e.dataset.screen);
}

/** True when the element exists and neither it nor an ancestor carries "hidden". */
export function visible(page, selector) {
  return page.$eval(selector, (e) => !e.closest(".hidden")).catch(() => false);
}

/** Waits for #app[data-screen] to become name. */
export function waitForScreen(page, name, timeout = 15000) {
  return page.waitForFunction((s) => document.getElementById("app").dataset.screen === s, name, { timeout });
}
