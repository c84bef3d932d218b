/* Vellaquint Launcher — the page's script.
 *
 * One strict-mode function, no modules and no globals of its own. It talks to the launcher
 * only through invoke(name, args) and listen(event, handler) on the bridge object that the
 * window injects before this script runs; without it (an ordinary browser) the page runs in
 * preview mode on canned replies.
 *
 * Shared helpers every section may use: $, isObj, lsGet, lsSet, lsRemove, fmt, fmtSize,
 * invoke, listen, show, loading, esc, showScreen, applyAdminUi, syncMax, toast, toastError,
 * humanize, ERR_MAP, rpc, onLoggedIn, logout, stopTelegram, and the state record S.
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
    // The player whose launch the running game is; only their screen shows it running.
    runOwner: null,
    tg: null,
    // The Telegram start waiting for its first reply; dropped by stopTelegram.
    tgStart: null,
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

  const ICON_CLOSE = '<svg viewBox="0 0 16 16" class="ico" aria-hidden="true"><path d="m4 4 8 8M12 4l-8 8"/></svg>';

  // A toast's message is a text, or a list of pieces: texts, and { code, at } for a path or
  // a command. A code piece never breaks at a hyphen or a space: a long one wraps only after
  // one of the characters `at` ("/" unless given) where it ends a part, and the break adds
  // nothing to what is copied.
  function appendCode(parent, piece) {
    const { code, at = "/" } = piece;
    let from = 0;
    const part = (to) => {
      const span = document.createElement("span");
      span.className = "code";
      span.textContent = code.slice(from, to);
      parent.appendChild(span);
      from = to;
    };
    for (let i = 1; i < code.length - 1; i++) {
      if (!at.includes(code[i]) || code[i + 1] === code[i] || /[\s'"«/]/.test(code[i - 1])) continue;
      part(i + 1);
      parent.appendChild(document.createElement("wbr"));
    }
    part(code.length);
  }

  const pieceText = (pieces) => pieces.map((p) => (typeof p === "string" ? p : p.code)).join("");

  // A sticky toast stays until the player closes it and its text can be selected and copied;
  // the same text shown again replaces the one already there.
  function toast(message, kind, sticky) {
    const pieces = Array.isArray(message) ? message : [message === null || message === undefined ? "" : String(message)];
    const text = pieceText(pieces);
    const box = document.createElement("div");
    box.className = (kind ? "toast " + kind : "toast") + (sticky ? " sticky" : "");
    box.setAttribute("role", kind === "error" ? "alert" : "status");
    const span = document.createElement("span");
    span.className = "toast-text";
    for (const p of pieces) {
      if (typeof p === "string") span.appendChild(document.createTextNode(p));
      else appendCode(span, p);
    }
    box.appendChild(span);
    if (sticky) {
      for (const old of $("toasts").querySelectorAll(".toast.sticky > .toast-text")) {
        if (old.textContent === text) old.parentNode.remove();
      }
      const close = document.createElement("button");
      close.type = "button";
      close.className = "icon-btn toast-close";
      close.title = "Закрыть";
      close.setAttribute("aria-label", "Закрыть уведомление");
      close.innerHTML = ICON_CLOSE;
      close.addEventListener("click", () => box.remove());
      box.appendChild(close);
    }
    $("toasts").appendChild(box);
    if (!sticky) {
      setTimeout(() => {
        box.classList.add("out");
        setTimeout(() => box.remove(), 300);
      }, 4500);
    }
    return box;
  }

  // The folder rule's refusals as the back end words them, anywhere after a prefix, and the
  // failures about a folder the player can act on. In a template, {F} is the refused path,
  // {L} a link on the way to it and {A} a folder above it; {W} {V} {X} are paths as one shell
  // word of a command: {W} names F, {V} names L, {X} names A (or, where the text names no A,
  // a folder holding F). {U} is the command's word for a user or group name, {O} {G} {N} the
  // names of an owner, a group and a user as the system gives them (anything but control
  // characters), {R} a reason, {M} a mode, {E} an ACL entry's permissions; a repeated one
  // must be the same text again. Each command's path word pins down the path it names
  // whatever it holds: the line is read again with those paths (and the name its {U} word
  // gives) in place, and the row's own check says how the paths must stand to each other.
  // A line whose words are not these, or whose command names another path or name, stays as
  // it is. The commands are shown as sent (each word one shell word, safe to paste), each on
  // its own line, to be copied. Longer texts are not looked at: a refusal and its prefix
  // name a few paths of at most 4096 bytes, each as a word up to four times as long, and a
  // long crafted text must not hold the page up; every loose part is bounded for the same
  // reason.
  const REFUSAL_MAX = 49152;
  // Runs of characters no shell acts on, single-quoted runs, '\'' standing for a quote, and
  // bash's $'...' for a name that is not UTF-8 or holds a control character (printable ASCII,
  // \' \\ and \xNN only).
  const SHELL_WORD = "(?:[A-Za-z0-9_./@%+=:,-]|'[^']*'|\\\\'|\\$'(?:[\\x20-\\x26\\x28-\\x5b\\x5d-\\x7e]|\\\\[\\\\']|\\\\x[0-9a-f]{2})*')+";
  const NAME_TEXT = "[^\\p{Cc}]{1,256}";
  const PATH_TEXT = "[\\s\\S]{1,4096}?";
  const LOOSE = {
    F: PATH_TEXT,
    L: PATH_TEXT,
    A: PATH_TEXT,
    D: PATH_TEXT,
    Y: PATH_TEXT,
    O: NAME_TEXT + "?",
    G: NAME_TEXT + "?",
    N: NAME_TEXT + "?",
    R: "[^\\p{Cc}]{0,256}?",
    M: "[0-7]{4}",
    E: "[r-][w-][x-]",
    W: SHELL_WORD,
    V: SHELL_WORD,
    X: SHELL_WORD,
    U: SHELL_WORD,
    Z: SHELL_WORD,
  };
  const NAME = new RegExp("^" + NAME_TEXT + "$", "u");
  const isName = (s) => NAME.test(s);
  // What a shell word stands for, its bytes read as UTF-8 with U+FFFD for an invalid run (as
  // the back end's JSON gives the same path as plain text).
  const UTF8_IN = new TextEncoder();
  const UTF8_OUT = new TextDecoder("utf-8", { fatal: false, ignoreBOM: true });
  function unquote(word) {
    const bytes = [];
    const add = (s) => { for (const b of UTF8_IN.encode(s)) bytes.push(b); };
    for (let i = 0; i < word.length;) {
      if (word[i] === "'") {
        const end = word.indexOf("'", i + 1);
        add(word.slice(i + 1, end));
        i = end + 1;
      } else if (word[i] === "$") {
        for (i += 2; word[i] !== "'";) {
          if (word[i] !== "\\") {
            bytes.push(word.charCodeAt(i++));
          } else if (word[i + 1] === "x") {
            bytes.push(parseInt(word.slice(i + 2, i + 4), 16));
            i += 4;
          } else {
            bytes.push(word.charCodeAt(i + 1));
            i += 2;
          }
        }
        i++;
      } else if (word[i] === "\\") {
        add(word[i + 1]);
        i += 2;
      } else {
        add(word[i++]);
      }
    }
    return UTF8_OUT.decode(new Uint8Array(bytes));
  }
  const literal = (text) => text.replace(/[\\^$.*+?()[\]{}|/]/g, "\\$&");
  // What a command's name word must hold: the names it gives, or null.
  const NAME_WORDS = {
    "u:N": (s) => (s.startsWith("u:") && isName(s.slice(2)) ? { N: s.slice(2) } : null),
    "g:G": (s) => (s.startsWith("g:") && isName(s.slice(2)) ? { G: s.slice(2) } : null),
    "u:N,d:u:N": (s) => both(s, "u:", "N"),
    "g:G,d:g:G": (s) => both(s, "g:", "G"),
    // Standing alone, a word beginning with "-" would be an option.
    P: (s) => (isName(s) && !s.startsWith("-") ? {} : null),
  };
  function both(s, tag, key) {
    const n = (s.length - 2 * tag.length - 3) / 2;
    const name = s.slice(tag.length, tag.length + n);
    return Number.isInteger(n) && s === tag + name + ",d:" + tag + name && isName(name) ? { [key]: name } : null;
  }
  function compile(template, pinned) {
    const seen = new Set();
    const source = template
      .replace("{game}", "(?<game> and the game reads it by path)?")
      .replace("{sticky}", "(?: or, for a folder shared on purpose, set its sticky bit \\((?<sticky>chmod \\+t {W})\\))?")
      .replace(/\{([A-Z])\}/g, (_m, t) => {
        if (seen.has(t)) return "\\k<" + t + ">";
        seen.add(t);
        return "(?<" + t + ">" + (t in pinned ? literal(pinned[t]) : LOOSE[t]) + ")";
      });
    return new RegExp(source + "\\s*$", "u");
  }
  // Each path word of a command and the plain path it names.
  const PATH_WORDS = [["W", "F"], ["V", "L"], ["X", "A"], ["Z", "D"]];
  // The fixed words a template begins with.
  const leadOf = (template) => /^[^{\\(]*/.exec(template)[0];
  // A matcher of the template, its {U} word of the given shape; check(groups, paths), paths
  // being what each path word names, says whether the paths go together. A text without the
  // template's first words, or without one of the other words it must hold, is not looked
  // at further.
  function matcher(template, shape, check, words = []) {
    const find = compile(template, {});
    const needed = [leadOf(template), ...words];
    const plainX = template.includes("{A}");
    return (text) => {
      if (text.length > REFUSAL_MAX || !needed.every((w) => text.includes(w))) return null;
      const found = find.exec(text);
      if (!found || !found.groups) return found;
      const pinned = {};
      for (const [word, plain] of PATH_WORDS) {
        const w = found.groups[word];
        if (w === undefined) continue;
        const path = unquote(w);
        // The back end names every path from "/": a command's path word is never an option.
        if (!path.startsWith("/")) return null;
        pinned[word] = w;
        if (word !== "X" || plainX) pinned[plain] = path;
      }
      if (found.groups.U !== undefined) {
        const names = NAME_WORDS[shape](unquote(found.groups.U));
        if (!names) return null;
        Object.assign(pinned, names, { U: found.groups.U });
      }
      const again = Object.keys(pinned).length ? compile(template, pinned).exec(text) : found;
      if (!again || !check) return again;
      const paths = {};
      for (const [word] of PATH_WORDS) if (again.groups[word] !== undefined) paths[word] = unquote(again.groups[word]);
      return check(again.groups, paths) ? again : null;
    };
  }
  // The Java runtime's own folder, jre-N, named by its real path (the install folder or its
  // assets may be reached through a link, so what holds it is not looked at).
  const isRuntime = (path) => /\/jre-[0-9]+$/.test(path);
  const inside = (path, folder) => path === folder || path.startsWith(folder + "/");

  // The Russian side: pieces for toast(), the paths and commands as code. A command names its
  // path words once or more (chmod ... X 2>/dev/null; rm -rf X; chown ... W; find W ...): a
  // path wraps after a "/", the words between only after a "," (u:N,d:u:N).
  const code = (text) => ({ code: text });
  function command(text, ...words) {
    const pieces = [];
    let from = 0;
    const wordAt = (at) => words.find((w) => w && text.startsWith(w, at) && text[at - 1] === " " &&
      (at + w.length === text.length || text[at + w.length] === " " || text[at + w.length] === ";"));
    for (let at = 0; at < text.length;) {
      const word = wordAt(at);
      if (!word) {
        at++;
        continue;
      }
      if (at > from) pieces.push({ code: text.slice(from, at), at: "," });
      pieces.push(code(word));
      from = at = at + word.length;
    }
    if (from < text.length) pieces.push({ code: text.slice(from), at: "," });
    return pieces;
  }
  const acl = (name) => "\nКоманда " + name + " — из пакета acl (sudo apt install acl).";
  const sticky = (g) => (g.sticky ? ["\nИли, если папка общая намеренно, установите на неё sticky-бит:\n", ...command(g.sticky, g.W)] : []);
  const ownerMode = (g) => "владелец " + g.O + ", права " + g.M;
  const entry = (g) => ", запись " + g.e + (g.dflt ? ", она же в ACL по умолчанию" : "");
  const ERR_RU = {
    "Permission denied (os error 13)": "нет прав доступа",
    "Operation not permitted (os error 1)": "операция не разрешена",
    "Read-only file system (os error 30)": "файловая система только для чтения",
    "other users may change it": "другие пользователи могут его изменить",
  };
  const errRu = (err) => ERR_RU[err] || err;
  // A folder tree past what the check walks.
  const TREE_RU = {
    "too deep to check (more than 64 folders)": "папки в ней вложены глубже 64 уровней",
    "too many entries to check (more than 1048576)": "в ней больше 1048576 файлов и папок",
  };
  const TREE_ERROR = new RegExp("^(?<F>/[\\s\\S]{0,4095}?): (?<R>" +
    [...Object.keys(TREE_RU), ...Object.keys(ERR_RU)].map(literal).join("|") + ")$", "u");
  // Why a tree could not be checked: its path and the reason in Russian, or the text as it is.
  function treeError(text) {
    const m = TREE_ERROR.exec(text);
    return m ? ["«", code(m.groups.F), "»: " + (TREE_RU[m.groups.R] || ERR_RU[m.groups.R])] : [text];
  }

  // Why a folder (her) or a file (him) may be changed by others, as the back end and in Russian.
  const WHY = {
    world: ["other users may write to {T}{F} \\(owner {O}, mode {M}\\)",
      (g, it) => "в " + it.acc + " могут писать другие пользователи (" + ownerMode(g) + ")"],
    group: ["other members of the group {G} may write to {T}{F} \\(owner {O}, mode {M}\\)",
      (g, it) => "в " + it.acc + " могут писать другие участники группы " + g.G + " (" + ownerMode(g) + ")"],
    aclUser: ["the user {N} may write to {T}{F} through its ACL \\(owner {O}, mode {M}, ACL entry (?<e>user:{N}:{E})\\)",
      (g, it) => "в " + it.acc + " может писать пользователь " + g.N + " по записи ACL (" + ownerMode(g) + entry(g) + ")"],
    aclGroup: ["members of the group {G} may write to {T}{F} through its ACL \\(owner {O}, mode {M}, ACL entry (?<e>group:{G}:{E})\\)",
      (g, it) => "в " + it.acc + " могут писать участники группы " + g.G + " по записи ACL (" + ownerMode(g) + entry(g) + ")"],
    unreadable: ["the access ACL of {T}{F} cannot be read \\({R}\\)",
      (g, it) => it.gen + " ACL не удаётся прочитать (" + g.R + ")"],
  };
  const DEFAULT_ACL = (why) => [why[0].replace("{E})\\)", "{E})(?<dflt>, also in its default ACL)\\)"), why[1]];
  const ACL_USER_DEFAULT = DEFAULT_ACL(WHY.aclUser);
  const ACL_GROUP_DEFAULT = DEFAULT_ACL(WHY.aclGroup);

  // What a removed file costs: what makes it again, if anything.
  const AFTER = {
    "a file of the pack comes back with the next file check": "файл сборки вернётся при следующей проверке файлов",
    "a file the pack lists comes back with the next file check, any other is lost":
      "файл из списка сборки вернётся при следующей проверке файлов, любой другой пропадёт",
    "the launcher makes it again": "лаунчер создаст его заново",
    "nothing makes it again, so what it holds is lost": "заново его ничто не создаст, и то, что в нём, пропадёт",
    "a switched-off mod comes back when it is switched on again": "отключённый мод вернётся, когда его снова включат",
  };

  // The entry comes from the default ACL of a folder above: cleared there, the next folder
  // made below does not get it again. `shape`: that of its {U} word.
  const aclAbove = (shape) => ["the entry comes from the default ACL of {A}; take it away there and below \\((?<fix>setfacl -n -R -x {U} {X})\\); setfacl is in the package acl",
    (g) => ["Эта запись пришла из ACL по умолчанию папки «", code(g.A), "». Удалите её там и во всём, что внутри:\n", ...command(g.fix, g.X), acl("setfacl")],
    shape, (g) => g.F.startsWith(g.A + "/")];

  // The command that takes the write bits away from every entry of the player's under a folder.
  const FIND_ALL = "find {X} -user {U} -type f,d -perm /(?<perm>022|020|002) -exec chmod (?<bits>go|g|o)-w \\{\\} \\+";
  const FIND_PERM = { go: "022", g: "020", o: "002" };
  const findAllCheck = (g) => FIND_PERM[g.bits] === g.perm && inside(g.F, g.A) && (g.D === undefined || inside(g.A, g.D) || inside(g.D, g.A));
  const alike = (g) => ["Таких ваших файлов и папок в «", code(g.A), "», куда могут писать другие: " + g.n + ".\n"];

  // What to do, as the back end and in Russian; then the shape of its {U} word and the check
  // of its paths.
  const FIX = {
    chmodO: ["take their write access away \\((?<fix>chmod (?<who>go|o)-w {W})\\){sticky}",
      (g) => [g.who === "go" ? "Уберите право записи у группы и у других пользователей:\n" : "Уберите у них право записи:\n",
        ...command(g.fix, g.W), ...sticky(g)]],
    // Every file and folder of the player's open to others under one folder: one command for
    // them all, its folder word the folder the text names ({Z}: the folder whose default ACL
    // hands the write down).
    findAll: ["entries of yours open to others under {A}: (?<n>[0-9]{1,7}); take write access away from all of them \\((?<fix>" + FIND_ALL + ")\\)",
      (g) => [...alike(g), "Уберите право записи у всех сразу:\n", ...command(g.fix, g.X)], "P", findAllCheck],
    findAllDefault: ["entries of yours open to others under {A}: (?<n>[0-9]{1,7}), and the default ACL of {D} gives write to what is made there; " +
      "take write access away from all of them and from that default ACL \\((?<fix>setfacl -n -R -d -m (?<dm>[go]::[r-]-[x-](?:,o::[r-]-[x-])?) {Z}; " + FIND_ALL + ")\\); setfacl is in the package acl",
      (g) => [...alike(g), "ACL по умолчанию папки «", code(g.D), "» даёт право записи всему, что в ней создаётся.\n" +
        "Уберите право записи у всех сразу и из этого ACL по умолчанию:\n", ...command(g.fix, g.X, g.Z), acl("setfacl")], "P", findAllCheck],
    chmodG: ["take the group's write access away \\((?<fix>chmod g-w {W})\\){sticky}",
      (g) => ["Уберите право записи у группы:\n", ...command(g.fix, g.W), ...sticky(g)]],
    setfaclU: ["take that entry away \\((?<fix>setfacl -n -x {U} {W})\\){sticky}; setfacl is in the package acl",
      (g) => ["Удалите эту запись:\n", ...command(g.fix, g.W), ...sticky(g), acl("setfacl")], "u:N"],
    setfaclG: ["take that entry away \\((?<fix>setfacl -n -x {U} {W})\\){sticky}; setfacl is in the package acl",
      (g) => ["Удалите эту запись:\n", ...command(g.fix, g.W), ...sticky(g), acl("setfacl")], "g:G"],
    setfaclUR: ["take that entry away here and below \\((?<fix>setfacl -n -R -x {U} {W})\\){sticky}; setfacl is in the package acl",
      (g) => ["Удалите эту запись здесь и во всём, что внутри, и из ACL по умолчанию:\n", ...command(g.fix, g.W), ...sticky(g), acl("setfacl")], "u:N,d:u:N"],
    setfaclGR: ["take that entry away here and below \\((?<fix>setfacl -n -R -x {U} {W})\\){sticky}; setfacl is in the package acl",
      (g) => ["Удалите эту запись здесь и во всём, что внутри, и из ACL по умолчанию:\n", ...command(g.fix, g.W), ...sticky(g), acl("setfacl")], "g:G,d:g:G"],
    aclAboveU: aclAbove("u:N,d:u:N"),
    aclAboveG: aclAbove("g:G,d:g:G"),
    getfacl: ["check it with (?<fix>getfacl {W}); getfacl is in the package acl",
      (g, it) => ["Проверьте " + it.gen + " ACL:\n", ...command(g.fix, g.W), acl("getfacl")]],
    // Another user's folder inside the player's own game folder: what that user owns in it
    // (chown's --from= word names the owner the text names) comes back to the player.
    chownR: ["give it back to you \\((?<fix>(?:sudo )?chown -R (?<from>" + SHELL_WORD + ") {U} {W}; find {W} -user {U} -type f,d -perm /022 -exec chmod go-w \\{\\} \\+)\\)",
      (g) => ["Верните себе её и всё, что в ней принадлежит пользователю " + g.O + ", и закройте это для записи другим:\n", ...command(g.fix, g.W)], "P",
      (g) => unquote(g.from) === "--from=" + g.O],
    own: ["use a folder of your own instead, and point the link or the install folder there",
      () => ["Возьмите вместо неё свою папку и направьте туда ссылку или папку установки."]],
    rm: ["remove it \\((?<fix>rm -f {W})\\); (?<after>" + Object.keys(AFTER).map(literal).join("|") + ")",
      (g) => ["Удалите его (" + AFTER[g.after] + "):\n", ...command(g.fix, g.W)]],
    // Anything in the Java runtime is fixed by taking the runtime away whole; the chmod's word
    // is the runtime's again.
    runtime: ["remove the Java runtime \\((?<fix>(?:sudo |chmod -R u\\+rwX (?<first>" + SHELL_WORD + ") 2>/dev/null; )rm -rf {X})\\); the next Play fetches it again",
      (g) => ["Удалите среду Java целиком, при следующем запуске игры она скачается заново:\n", ...command(g.fix, g.X)],
      undefined, (g, paths) => (g.first === undefined || g.first === g.X) && isRuntime(paths.X) && inside(g.F, paths.X)],
    // A disk that keeps no Unix modes (NTFS, exFAT, FAT, a Windows share): no command
    // changes it, the way it is mounted does.
    disk: ["the disk mounted at {Y} keeps no Unix modes and lets every user write there, which chmod and setfacl cannot change; " +
      "mount it for you alone \\(with options such as (?<opts>uid=[0-9]{1,10},gid=[0-9]{1,10},umask=022), in /etc/fstab or in the mount your desktop makes\\) " +
      "or keep the game on a Linux disk",
      (g) => ["Диск, подключённый в «", code(g.Y), "», не хранит права доступа и разрешает запись всем пользователям; " +
        "никакая команда этого не изменит.\nПодключите его только для себя (например, с параметрами «", code(g.opts),
        "» в «", code("/etc/fstab"), "» или в подключении, которое делает рабочий стол) или держите игру на диске " +
        "с файловой системой для этой системы (например, «", code("ext4"), "»)."],
      undefined, (g) => g.Y === "/" || inside(g.F, g.Y)],
    // Reached through a link: the link is changed, never what it leads to.
    link: ["it is reached through the link {L}; remove the link \\((?<fix>rm {V})\\) or point it at a folder of your own; what it leads to stays as it is",
      (g, it) => [it.link, code(g.L), "».\nУдалите ссылку или направьте её на свою папку; то, куда она ведёт, останется как есть:\n", ...command(g.fix, g.V)],
      undefined, (g) => g.L !== g.F],
  };

  const FOLDER = { noun: "Папка", the: "", acc: "неё", gen: "её", link: "К ней ведёт ссылка «", game: ", а игра читает её по пути", tail: ", so nothing in it is used; " };
  const FILE = { noun: "Файл", the: "the file ", acc: "него", gen: "его", link: "К нему ведёт ссылка «", game: ", а игра читает его по пути", tail: ", so it is not used; " };
  const FOLDER_OWNER = ["{F} belongs to the user {O} \\(mode {M}\\), who may rename anything in it",
    (g) => "она принадлежит пользователю " + g.O + " (права " + g.M + "), а он может переименовать в ней что угодно"];
  const FILE_OWNER = ["the file {F} belongs to the user {O} \\(mode {M}\\), who may change it at any time",
    (g) => "он принадлежит пользователю " + g.O + " (права " + g.M + "), а тот может изменить его когда угодно"];
  const SHARED = ["{F} is shared by all users \\(owner {O}, mode {M}\\)",
    (g) => "она общая для всех пользователей (" + ownerMode(g) + ")"];
  // A row of the error table: «Папка/Файл «F» не используется: why.\nwhat to do».
  function refusalRow(it, [whyText, whyRu], [fixText, fixRu, shape, check]) {
    const fix = it === FILE ? fixText.replace("{sticky}", "") : fixText;
    const m = matcher("refused: " + whyText.replace("{T}", it.the) + "{game}" + it.tail + fix, shape, check,
      [it.tail + leadOf(fix)]);
    return [m, (g) => [it.noun + " «", code(g.F), "» не используется: " + whyRu(g, it) + (g.game ? it.game : "") + ".\n", ...fixRu(g, it)], true];
  }
  const FOLDER_WHYS = [WHY.world, WHY.group, WHY.aclUser, ACL_USER_DEFAULT, WHY.aclGroup, ACL_GROUP_DEFAULT,
    FOLDER_OWNER, WHY.unreadable, SHARED];
  const FILE_WHYS = [WHY.world, WHY.group, WHY.aclUser, WHY.aclGroup, FILE_OWNER, WHY.unreadable];
  const REFUSALS = [
    ...[
      [WHY.world, FIX.chmodO], [WHY.group, FIX.chmodG],
      [WHY.world, FIX.findAll], [WHY.group, FIX.findAll], [WHY.world, FIX.findAllDefault], [WHY.group, FIX.findAllDefault],
      [WHY.aclUser, FIX.setfaclU], [WHY.aclUser, FIX.aclAboveU],
      [ACL_USER_DEFAULT, FIX.setfaclUR], [ACL_USER_DEFAULT, FIX.aclAboveU],
      [WHY.aclGroup, FIX.setfaclG], [WHY.aclGroup, FIX.aclAboveG],
      [ACL_GROUP_DEFAULT, FIX.setfaclGR], [ACL_GROUP_DEFAULT, FIX.aclAboveG],
      [FOLDER_OWNER, FIX.chownR],
      [WHY.unreadable, FIX.getfacl],
      ...FOLDER_WHYS.flatMap((why) => [[why, FIX.own], [why, FIX.link], [why, FIX.runtime], [why, FIX.disk]]),
    ].map(([why, fix]) => refusalRow(FOLDER, why, fix)),
    ...[
      [WHY.world, FIX.chmodO], [WHY.group, FIX.chmodG],
      [WHY.world, FIX.findAll], [WHY.group, FIX.findAll], [WHY.world, FIX.findAllDefault], [WHY.group, FIX.findAllDefault],
      [WHY.aclUser, FIX.setfaclU], [WHY.aclUser, FIX.aclAboveU],
      [WHY.aclGroup, FIX.setfaclG], [WHY.aclGroup, FIX.aclAboveG],
      [WHY.unreadable, FIX.getfacl],
      ...FILE_WHYS.flatMap((why) => [[why, FIX.rm], [why, FIX.link], [why, FIX.runtime], [why, FIX.disk]]),
    ].map(([why, fix]) => refusalRow(FILE, why, fix)),
  ];

  const LOCK_WHAT = {
    "a FIFO": ["канал FIFO", "его"], "a socket": ["сокет", "его"], "a device": ["файл устройства", "его"],
    "a link": ["ссылка", "её"], "a folder": ["папка", "её"], "a file": ["файл", "его"],
  };
  // Bounded like the refusals: the path is the last part of the text that begins with "/"
  // after ": " (the prefix may name a folder too), or the whole text's first.
  const bounded = (re) => (text) => (text.length > REFUSAL_MAX ? null : re.exec(text));
  const LAST_PATH = "(?<F>/(?:(?!: /)[\\s\\S]){0,4095}?)";
  const LOCK_FOLDER = new RegExp("(?:^|: )" + LAST_PATH +
    ": a folder with files in it stands where the lock file goes; move it away\\s*$", "u");
  const DENIED_WHY = ["Permission denied (os error 13)", "Operation not permitted (os error 1)", "Read-only file system (os error 30)"];
  const DENIED = new RegExp("(?:^|: |Write error for )" + LAST_PATH + ": (?<R>" + DENIED_WHY.map(literal).join("|") + ")\\s*$", "u");
  const TREE = new RegExp("(?:^|: )" + LAST_PATH + ": (?<R>" + Object.keys(TREE_RU).map(literal).join("|") + ")\\s*$", "u");
  // Any other system error about a path, found as DENIED finds its path; the system's words
  // (no ":" or parentheses in them, so a ": " in the path stays the path's) are kept.
  const OS_ERROR = new RegExp("(?:^|: |Write error for )" + LAST_PATH +
    ": (?<R>[^\\p{Cc}:()]{1,256} \\(os error (?<N>[0-9]{1,9})\\))\\s*$", "u");
  // What the errors a player can act on mean, and what to do.
  const OS_ERROR_RU = {
    28: ["на диске не хватает места", "Освободите место на этом диске и попробуйте ещё раз."],
    122: ["исчерпана ваша дисковая квота", "Освободите место в пределах квоты или попросите администратора её увеличить."],
    5: ["ошибка чтения или записи диска", "Проверьте этот диск: он может быть неисправен или отключён."],
    20: ["на этом пути стоит файл там, где должна быть папка", "Уберите или переименуйте этот файл, чтобы на его месте могла быть папка."],
  };
  // The data folder that cannot keep the player's files, at start or when a save fails.
  const DATA_FOLDER = new RegExp("^(?:(?<S>settings|session) not saved: )?the data folder (?<F>/[\\s\\S]{0,4095}?) " +
    "(?:(?<K>cannot be made|cannot be written): (?<R>[^\\p{Cc}:()]{1,256} \\(os error [0-9]{1,9}\\))|(?<O>belongs to another user|can be written by other users))\\s*$", "u");
  // The reasons OS_ERROR_RU has no words for; its own by their number.
  const DATA_REASON_RU = {
    "Permission denied (os error 13)": "нет прав доступа",
    "Operation not permitted (os error 1)": "операция не разрешена",
    "Read-only file system (os error 30)": "файловая система только для чтения",
    "No such file or directory (os error 2)": "такой папки нет",
  };
  const dataReasonRu = (reason) => {
    const n = /\(os error ([0-9]{1,9})\)$/.exec(reason);
    return DATA_REASON_RU[reason] || (n && OS_ERROR_RU[n[1]] ? OS_ERROR_RU[n[1]][0] : reason);
  };
  function dataFolderRu(g) {
    const lead = { settings: "Настройки не сохранены: ", session: "Вход не сохранён: " }[g.S] || "";
    const [before, after] = {
      "cannot be made": ["папку данных лаунчера «", "» не удаётся создать: "],
      "cannot be written": ["в папку данных лаунчера «", "» нельзя записать: "],
      "belongs to another user": ["папка данных лаунчера «", "» принадлежит другому пользователю"],
      "can be written by other users": ["в папку данных лаунчера «", "» могут писать другие пользователи"],
    }[g.K || g.O];
    const first = lead ? lead + before : before[0].toUpperCase() + before.slice(1);
    const why = g.K ? dataReasonRu(g.R) : "";
    const tail = { settings: "Они действуют, пока лаунчер открыт.", session: "При следующем запуске войдите снова." }[g.S] ||
      "Настройки и вход не будут сохраняться.";
    return [first, code(g.F), after + why + ".\n" + tail];
  }
  // The launcher's own file in a folder only its owner may change (the system's, a package's).
  const OWNER_ONLY = new RegExp("^the launcher in (?<F>/[\\s\\S]{0,4095}?) can be updated only by the owner of that folder\\s*$", "u");
  const ownerOnlyRu = (folder) => ["он установлен в «", code(folder),
    "», и обновить его может только владелец этой папки (администратор или менеджер пакетов)."];

  // Where the failure can only be about the launcher's own files (its settings, its program's
  // folder), another install folder does not help.
  const LAUNCHER_FILES = "Это место, где лаунчер хранит собственные файлы, а не папка установки: ";

  // A reply that is not the API's: a network's sign-in page (hotel or café Wi-Fi) or a
  // proxy's page answers every request, often with 200. The back end reads it as a body
  // it cannot decode, or as JSON of another shape (the reader's own words).
  const INTERCEPTED = new RegExp("^(?:[a-z-]{1,20}: )?(?:error decoding response body(?:: [^\\n]{0,200})?" +
    "|missing field `[^`\\n]{1,64}`|duplicate field `[^`\\n]{1,64}`" +
    "|invalid type: [^\\n]{1,300}, expected [^\\n]{1,120}|invalid length [0-9]{1,12}, expected [^\\n]{1,120}" +
    "|[^\\n]{1,120} at line [0-9]{1,12} column [0-9]{1,12})$", "u");
  const interceptedReply = (text) => (text.length > 800 ? null : INTERCEPTED.exec(text));
  const INTERCEPTED_RU = "Сервер ответил не то, что ожидалось: возможно, сеть требует входа (страница авторизации Wi‑Fi) или прокси. " +
    "Откройте любой сайт в браузере, войдите в сеть и попробуйте ещё раз";
  const PROXY_AUTH_RU = "Прокси-сервер требует логин и пароль. Укажите их в адресе прокси (так же в https_proxy) " +
    "и перезапустите лаунчер:\n";
  const PROXY_AUTH_VAR = "http_proxy=http://user:password@host:port";

  // Known errors, the first row that matches wins: a fragment of the text and its message
  // (or a function of the text), or a matcher and a function of its named parts. A third
  // cell true makes the toast stay until it is closed.
  const ERR_MAP = [
    ...REFUSALS,
    [bounded(DATA_FOLDER), dataFolderRu, true],
    [bounded(OWNER_ONLY), (g) => ownerOnlyRu(g.F), true],
    [matcher("refused: {F} was made by another user in a folder others may write(?<own>; use a folder of your own instead)?"),
      (g) => ["Лаунчер не использует «", code(g.F), "»: это создал другой пользователь в папке, куда могут писать и другие." +
        (g.own ? "\nВозьмите вместо неё свою папку." : "")], true],
    [matcher("refused: the lock file {F} cannot be used \\({R}\\): it is (?<what>a FIFO|a socket|a device|a link|a folder|a file) " +
      "of the user {O} \\(mode {M}\\); (?:remove it \\((?<fix>rm -f {W})\\)(?<again>; the launcher makes it again)?|use a folder of your own instead)"),
    (g) => ["Файл блокировки «", code(g.F), "» не удаётся использовать (" + errRu(g.R) + "): это " + LOCK_WHAT[g.what][0] +
      " пользователя " + g.O + " (права " + g.M + ").\n",
    ...(g.fix ? ["Удалите " + LOCK_WHAT[g.what][1] + (g.again ? " (лаунчер создаст файл блокировки заново)" : "") + ":\n", ...command(g.fix, g.W)]
      : ["Возьмите свою папку вместо этой."])], true],
    // An install folder Java cannot run from, said before anything is fetched: the cause and
    // what to do, never a change of rights (there is nothing wrong with them).
    [matcher("the install folder {F} is on a disk mounted noexec at {Y}, so Java cannot run from it; mount that disk " +
      "with exec \\(the option user in /etc/fstab implies noexec\\) or choose an install folder on another disk"),
    (g) => ["Java не может запускаться из папки установки «", code(g.F), "»: её диск подключён в «", code(g.Y),
      "» с параметром «noexec» (его включает и параметр «user» в «", code("/etc/fstab"), "»).\n" +
      "Подключите этот диск с параметром «exec» или выберите в настройках папку установки на другом диске."], true],
    [matcher("the install folder {F} has \":\" in its path, and Java cannot run from a folder whose path holds \":\"; " +
      "choose another install folder"),
    (g) => ["Java не может запускаться из папки установки «", code(g.F), "»: в её пути есть двоеточие «:».\n" +
      "Выберите в настройках другую папку установки, без «:» в пути."], true],
    [matcher("refused: {F} leads outside {Y}"),
      (g) => ["Лаунчер не использует «", code(g.F), "»: этот путь ведёт за пределы папки «", code(g.Y), "»."], true],
    // The runtime's tree could not be walked: it is not fetched again by itself.
    // The error names the runtime or a path inside it.
    [matcher("the Java runtime {A} cannot be checked \\((?<Q>{A}(?:/[\\s\\S]{0,4095}?)?: [^\\p{Cc}]{1,256}?)\\); " +
      "remove it \\((?<fix>chmod -R u\\+rwX {X} 2>/dev/null; rm -rf {X})\\) and the next Play fetches it again", undefined, (g) => isRuntime(g.A)),
    (g) => ["Среду Java «", code(g.A), "» не удаётся проверить (", ...treeError(g.Q),
      ").\nУдалите её, при следующем запуске игры она скачается заново:\n", ...command(g.fix, g.X)], true],
    [bounded(TREE),
      (g) => ["Не удаётся проверить «", code(g.F), "»: " + TREE_RU[g.R] + "."], true],
    [bounded(LOCK_FOLDER),
      (g) => ["На месте файла блокировки «", code(g.F), "» стоит папка с файлами.\nПеренесите её в другое место."], true],
    [bounded(DENIED),
      (g, launcher) => ["Нет доступа к «", code(g.F), "»: " + errRu(g.R) + ".\n" + (launcher
        ? LAUNCHER_FILES + (g.R === DENIED_WHY[2] ? "подключите этот диск для записи." : "верните себе право записи туда.")
        : "Выберите в настройках папку установки, " +
          (g.R === DENIED_WHY[2] ? "в которую можно писать." : "в которую вы можете писать, или верните себе права на эту."))], true],
    [bounded(OS_ERROR),
      (g) => {
        const known = OS_ERROR_RU[g.N];
        return ["Ошибка при работе с «", code(g.F), "»: " + (known ? known[0] + " (" + g.R + ").\n" + known[1] : g.R + ".")];
      }, true],
    ["Invalid username or password", "Неверный ник или пароль"],
    ["User not found", "Пользователь не найден"],
    ["Invalid or expired code", "Код неверный или истёк"],
    ["Code must be 6 digits", "Код состоит из 6 цифр"],
    ["Too many attempts", "Слишком много попыток, подождите минуту"],
    ["Too many requests", "Слишком много запросов"],
    ["Account is banned", (text) => {
      const colon = text.indexOf(":");
      const reason = colon >= 0 ? text.slice(colon + 1).trim() : "";
      return reason ? "Доступ к аккаунту закрыт: " + reason : "Доступ к аккаунту закрыт";
    }],
    ["not configured", "Вход через Telegram не настроен на сервере"],
    // A proxy that wants a password answers 407; the launcher takes the proxy, with its
    // password, from the environment as other programs do.
    ["proxy authentication required", [PROXY_AUTH_RU, code(PROXY_AUTH_VAR)], true],
    [interceptedReply, INTERCEPTED_RU, true],
    ["error sending request", "Сервер не отвечает"],
    ["Registration is only", "Регистрация доступна через Telegram-бота"],
  ];

  function errText(err) {
    if (err !== null && typeof err === "object" && typeof err.message === "string") return err.message;
    return String(err);
  }

  /** { text, pieces, sticky }: the error table's message for err, or its own text; `launcher`:
   * err can only be about the launcher's own files. */
  function explain(err, launcher) {
    const text = errText(err);
    for (const [match, message, sticky] of ERR_MAP) {
      const fragment = typeof match === "string";
      const found = fragment ? text.includes(match) : match(text);
      if (!found) continue;
      const shown = typeof message !== "function" ? message : message(fragment ? text : found.groups, !!launcher);
      const pieces = Array.isArray(shown) ? shown : [shown];
      return { text: pieceText(pieces), pieces, sticky: !!sticky };
    }
    return { text, pieces: [text], sticky: false };
  }

  function humanize(err) {
    return explain(err).text;
  }

  /** The error toast for err, its text humanized, after an optional prefix. */
  function toastError(err, prefix, launcher) {
    const { pieces, sticky } = explain(err, launcher);
    return toast([prefix || "", ...pieces], "error", sticky);
  }

  function rpc(scope) {
    invoke("presence_update", {
      scope: scope,
      username: S.user && S.user.username ? S.user.username : null,
      packId: S.mode && S.mode.id != null ? S.mode.id : null,
      packTitle: S.mode && S.mode.name != null ? S.mode.name : null,
    }).catch(() => {});
  }

  // ---------------------------------------------------------------- dialogs keep the keyboard

  // An open dialog holds the focus: everything behind its overlay is inert (no focus, no
  // click, no Enter), Tab and Shift+Tab wrap inside it, and on closing the focus goes back
  // to the control that opened it. Dialogs open and close by their "hidden" class from
  // many places, so this follows the class rather than every caller.
  const FOCUSABLE = "a[href], button, input, select, textarea, [tabindex]";
  const openDialogs = []; // { box, opener }, the top one last
  const madeInert = new Set();
  let focusNow = null;
  let focusBefore = null;

  function canFocus(e) {
    if (!e || !e.isConnected || e.disabled || e.tabIndex < 0 || e.closest("[inert]")) return false;
    if (e.type === "hidden" || !e.getClientRects().length) return false;
    return getComputedStyle(e).visibility !== "hidden";
  }

  function focusablesIn(root) {
    return root ? Array.from(root.querySelectorAll(FOCUSABLE)).filter(canFocus) : [];
  }

  function topDialog() {
    return openDialogs.length ? openDialogs[openDialogs.length - 1].box : null;
  }

  function syncInert() {
    const top = topDialog();
    const want = new Set();
    if (top) {
      for (const c of app.children) if (c !== top && c.id !== "toasts") want.add(c);
    }
    for (const e of madeInert) if (!want.has(e)) { e.inert = false; madeInert.delete(e); }
    for (const e of want) if (!madeInert.has(e)) { e.inert = true; madeInert.add(e); }
  }

  // The screen's first control, where the focus goes when its own place is gone.
  function screenStart() {
    const screen = $("screen-" + app.dataset.screen);
    return focusablesIn(screen)[0] ||
      focusablesIn(app).find((e) => !e.closest(".modal")) || null;
  }

  function focusInto(box) {
    if (box.contains(document.activeElement)) return;
    const first = focusablesIn(box)[0];
    if (first) { first.focus(); return; }
    // Nothing to press (a progress dialog): the box itself keeps the focus.
    const inner = box.firstElementChild || box;
    if (!inner.hasAttribute("tabindex")) inner.tabIndex = -1;
    inner.focus();
  }

  function syncDialogs() {
    const closed = [];
    for (const d of openDialogs.slice()) {
      if (d.box.classList.contains("hidden")) {
        openDialogs.splice(openDialogs.indexOf(d), 1);
        closed.push(d);
      }
    }
    const opened = [];
    for (const box of document.querySelectorAll(".modal:not(.hidden)")) {
      if (openDialogs.some((d) => d.box === box)) continue;
      const opener = [document.activeElement, focusNow, focusBefore].find(
        (e) => e && e !== document.body && !box.contains(e)) || null;
      openDialogs.push({ box, opener });
      opened.push(box);
    }
    if (!closed.length && !opened.length) return;
    syncInert();
    const top = topDialog();
    if (opened.length) {
      focusInto(top);
      return;
    }
    const back = closed[closed.length - 1].opener;
    if (canFocus(back) && (!top || top.contains(back))) back.focus();
    else if (top) focusInto(top);
    else {
      const start = screenStart();
      if (start) start.focus();
    }
  }

  document.addEventListener("focusin", (e) => {
    if (e.target === focusNow) return;
    focusBefore = focusNow;
    focusNow = e.target;
  }, true);

  // The window is the page: Tab wraps at its ends too instead of leaving for nowhere.
  document.addEventListener("keydown", (e) => {
    if (e.key !== "Tab" || e.altKey || e.ctrlKey || e.metaKey) return;
    const top = topDialog();
    const list = focusablesIn(top || app);
    if (!list.length) {
      e.preventDefault();
      if (top) focusInto(top);
      return;
    }
    const at = list.indexOf(document.activeElement);
    const wrap = e.shiftKey ? at <= 0 : at === -1 || at === list.length - 1;
    if (!wrap) return;
    e.preventDefault();
    (e.shiftKey ? list[list.length - 1] : list[0]).focus();
  }, true);

  // A dialog that redraws its list (optional mods, mirrors, skins) may drop the focused
  // control with it: the focus comes back to the dialog rather than to nothing.
  function keepFocusInside() {
    const top = topDialog();
    const a = document.activeElement;
    if (top && (!a || a === document.body)) focusInto(top);
  }

  {
    const shown = new MutationObserver(syncDialogs);
    const redrawn = new MutationObserver(keepFocusInside);
    for (const box of document.querySelectorAll(".modal")) {
      shown.observe(box, { attributes: true, attributeFilter: ["class"] });
      redrawn.observe(box, { childList: true, subtree: true });
    }
    syncDialogs();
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
  const MODE_KEY = "vella.mode";
  const OPTMODS_PREFIX = "vella.optmods:";
  const FRESH_MS = 3 * 86400000;
  const BULLET = /^\s*(?:[-–—•*·]|\d+[.)])\s+/;
  const EVENT_WORD = /(^|[-_\s])event([-_\s]|$)/i;

  let statuses = [];
  let news = [];
  let newsSeq = 0;
  const live = { etag: "", index: null, busy: false };
  // What did not load (the network was down): the live check loads it once the server
  // answers again, instead of waiting for a change that will never come.
  const missing = { modes: false, news: false };

  // Builds an element whose text, if any, goes in as text, never as markup.
  function node(tag, cls, text) {
    const n = document.createElement(tag);
    if (cls) n.className = cls;
    if (text !== undefined && text !== null) n.textContent = String(text);
    return n;
  }

  // Server times come without a zone and are UTC.
  function parseUtc(value) {
    if (value === null || value === undefined) return null;
    let t = String(value).trim().replace(" ", "T");
    if (!t) return null;
    if (!/(Z|[+-]\d{2}:?\d{2})$/.test(t)) t += "Z";
    const d = new Date(t);
    return Number.isNaN(d.getTime()) ? null : d;
  }

  function isFresh(item) {
    const d = parseUtc(item && item.created_at);
    return !!d && Date.now() - d.getTime() < FRESH_MS;
  }

  function newsMeta(item) {
    const d = parseUtc(item && item.created_at);
    const parts = [];
    if (d) parts.push(d.toLocaleDateString("ru-RU", { day: "numeric", month: "long" }));
    if (item && item.author) parts.push(String(item.author));
    return parts.join(" · ");
  }

  function newsLines(content) {
    return String(content === null || content === undefined ? "" : content).split(/\r?\n/);
  }

  function newsPreview(content) {
    let out = "";
    for (const raw of newsLines(content)) {
      const line = raw.replace(BULLET, "").trim();
      if (!line) continue;
      if (!out) out = line;
      else out += (/[:：]$/.test(out) ? " " : " • ") + line;
    }
    return out;
  }

  function newsBody(content) {
    const frag = document.createDocumentFragment();
    for (const line of newsLines(content)) {
      if (!line.trim()) {
        frag.appendChild(node("div", "nb-gap"));
      } else if (BULLET.test(line)) {
        const li = node("div", "nb-li");
        li.appendChild(node("i", "nb-dot"));
        li.appendChild(node("span", "", line.replace(BULLET, "")));
        frag.appendChild(li);
      } else {
        frag.appendChild(node("p", "nb-p", line));
      }
    }
    return frag;
  }

  function bgKey(mode) {
    if (!mode) return "default";
    const text = String(mode.id ?? "") + " " + String(mode.pack_folder ?? "");
    return EVENT_WORD.test(text) ? "event" : "default";
  }

  function setVisual(key) {
    const img = $("visual-img");
    if (!img || img.dataset.bg === key) return;
    img.classList.add("swap");
    clearTimeout(setVisual.timer);
    setVisual.timer = setTimeout(() => {
      img.dataset.bg = key;
      img.classList.remove("swap");
    }, 220);
  }

  function userToken() {
    return S.user && S.user.token ? S.user.token : "";
  }

  // The running game is shown, and announced, only to the player who started it.
  function ownRun() {
    return S.running && !!S.user && S.runOwner === S.user.username;
  }

  // Flows of one session stop at their next step once that session is gone.
  async function enterMain() {
    const user = S.user;
    showScreen("main");
    const u = user || {};
    $("nick").textContent = u.username ?? "";
    $("coins").textContent = fmt(u.coins ?? 0);
    refreshAvatar();
    live.etag = "";
    live.index = null;
    // A game another player started is not this player's: Play shows no running state.
    if (!S.busy) {
      const own = ownRun();
      setBusy(false, own ? "ИГРА ЗАПУЩЕНА" : undefined);
      $("btn-play").classList.toggle("running", own);
    }
    applyAdminUi();
    await Promise.all([loadModes(), loadStatus()]);
    if (S.user !== user) return;
    loadNews();
    if (!ownRun()) rpc("menu");
    checkLiveState();
  }

  async function loadModes() {
    const user = S.user;
    let list = [];
    let failed = true;
    try {
      const r = await invoke("catalog_modes", { token: userToken() });
      // An entry that is not an object is no mode.
      if (Array.isArray(r)) {
        list = r.filter(isObj);
        failed = false;
      }
    } catch { /* no modes: the screen says so */ }
    if (S.user !== user) return;
    missing.modes = failed;
    S.modes = list;
    const stored = lsGet(MODE_KEY);
    S.mode = list.find((m) => m && m.id === stored) || list[0] || null;
    renderModes();
    loadOptionalMods();
  }

  function onlineEntry(mode) {
    if (!Array.isArray(statuses)) return null;
    return statuses.find((s) => s && s.pack_id === mode.id) || null;
  }

  function selectMode(mode) {
    if (S.mode && S.mode.id === mode.id) return;
    S.mode = mode;
    lsSet(MODE_KEY, mode.id);
    hideRename();
    renderModes();
    loadOptionalMods();
    loadNews();
    if (!ownRun()) rpc("menu");
  }

  // A poll or a live check that changes nothing must change nothing on screen: any
  // repaint in this window costs far more than the comparison.
  function setText(e, text) {
    if (e.textContent !== text) e.textContent = text;
  }

  // The mode each button stands for; a live change swaps the objects, not the buttons.
  const modeOf = new WeakMap();

  function onlineView(st) {
    if (!st) return null;
    const on = st.online === true;
    return { cls: "mode-online" + (on ? " on" : " off"), text: on ? fmt(st.players) + "/" + fmt(st.max) : "выкл." };
  }

  function modeButton() {
    const b = node("button", "mode");
    b.type = "button";
    b.appendChild(node("span", "mode-name"));
    b.addEventListener("click", () => selectMode(modeOf.get(b)));
    return b;
  }

  function syncModeButton(b, m, active) {
    modeOf.set(b, m);
    const id = String(m.id ?? "");
    if (b.dataset.id !== id) b.dataset.id = id;
    b.classList.toggle("active", active);
    setText(b.firstChild, String(m.name ?? ""));
    const want = onlineView(onlineEntry(m));
    let o = b.querySelector(".mode-online");
    if (!want) {
      if (o) o.remove();
      return;
    }
    if (!o) {
      o = node("span", want.cls);
      o.appendChild(node("i", "mode-dot"));
      o.appendChild(document.createTextNode(want.text));
      b.appendChild(o);
      return;
    }
    if (o.className !== want.cls) o.className = want.cls;
    // A new text node, not new data in the old one: WebKitGTK answers an in-place text
    // change by asking the display for frames for half a second, on every poll.
    if (o.lastChild.data !== want.text) o.replaceChild(document.createTextNode(want.text), o.lastChild);
  }

  function renderModes() {
    const box = $("modes");
    if (!S.modes.length) {
      const empty = box.firstElementChild;
      if (!(box.childNodes.length === 1 && empty && empty.classList.contains("modes-empty"))) {
        box.replaceChildren(node("div", "modes-empty", "Режимы недоступны"));
      }
    } else {
      // Buttons are kept by mode id, in the list's order.
      const spare = new Map();
      for (const b of box.querySelectorAll(":scope > .mode")) {
        const k = b.dataset.id;
        if (!spare.has(k)) spare.set(k, []);
        spare.get(k).push(b);
      }
      const want = S.modes.map((m) => {
        const reuse = spare.get(String(m.id ?? ""));
        const b = reuse && reuse.length ? reuse.shift() : modeButton();
        syncModeButton(b, m, !!S.mode && S.mode.id === m.id);
        return b;
      });
      const have = box.childNodes;
      if (have.length !== want.length || want.some((b, i) => have[i] !== b)) box.replaceChildren(...want);
    }
    setText($("mode-title"), S.mode ? String(S.mode.name ?? "") : "Vellaquint");
    setText($("mode-desc"), S.mode
      ? String(S.mode.description ?? "")
      : "Режимы недоступны. Проверьте соединение с сервером.");
    const off = !S.mode || S.busy;
    if ($("btn-play").disabled !== off) $("btn-play").disabled = off;
    setVisual(bgKey(S.mode));
    applyAdminUi();
    renderLaunchRam();
  }

  async function loadStatus() {
    const user = S.user;
    let next;
    try {
      const r = await invoke("catalog_online");
      next = Array.isArray(r) ? r : null;
    } catch {
      next = null;
    }
    if (S.user !== user) return;
    statuses = next;
    if (S.modes.length) renderModes();
  }

  async function loadNews() {
    const seq = ++newsSeq;
    let list = [];
    let failed = true;
    try {
      const r = await invoke("catalog_news", { packId: S.mode ? S.mode.id : null });
      if (Array.isArray(r)) {
        list = r;
        failed = false;
      }
    } catch { /* said so on the card */ }
    if (seq !== newsSeq) return;
    missing.news = failed;
    news = list;
    renderNews();
  }

  function renderNews() {
    const box = $("news");
    box.textContent = "";
    if (!news.length) {
      box.className = "news empty";
      const card = node("div", "news-card glass news-none");
      const logo = node("img", "news-none-logo");
      logo.src = "logo.png";
      logo.alt = "";
      card.appendChild(logo);
      const txt = node("div", "news-none-text");
      // A failed load is not an empty list: the player should not read that there is no news.
      if (missing.news) {
        txt.appendChild(node("b", "", "Не удалось загрузить новости"));
        txt.appendChild(node("span", "", "Новости загрузятся сами, когда сервер снова ответит"));
      } else {
        txt.appendChild(node("b", "", "Новостей пока нет"));
        txt.appendChild(node("span", "", "Здесь появятся анонсы обновлений и событий сервера"));
      }
      card.appendChild(txt);
      box.appendChild(card);
      return;
    }
    const shown = news.slice(0, 3);
    box.className = "news" + (shown.length === 1 ? " single" : "");

    const first = shown[0];
    const feat = node("div", "news-card glass news-feature");
    feat.tabIndex = 0;
    feat.setAttribute("role", "button");
    const tags = node("div", "news-tags");
    tags.appendChild(node("span", "news-tag" + (isFresh(first) ? " fresh" : ""), isFresh(first) ? "Новое" : "Последнее"));
    if (first.pack_id !== undefined && first.pack_id !== null && first.pack_id !== "") {
      tags.appendChild(node("span", "news-chip", "Режим"));
    }
    const meta = newsMeta(first);
    if (meta) tags.appendChild(node("span", "news-meta", meta));
    feat.appendChild(tags);
    feat.appendChild(node("div", "news-title", first.title ?? ""));
    feat.appendChild(node("div", "news-preview", newsPreview(first.content)));
    feat.appendChild(node("span", "news-more", "Читать полностью →"));
    feat.addEventListener("click", () => openNews(first));
    // The key's own press would otherwise land on the dialog's button that takes the focus.
    feat.addEventListener("keydown", (e) => {
      if (e.key !== "Enter") return;
      e.preventDefault();
      openNews(first);
    });
    box.appendChild(feat);

    if (shown.length > 1) {
      const card = node("div", "news-card glass news-list");
      for (const item of shown.slice(1)) {
        const row = node("button", "news-item");
        row.type = "button";
        const m = node("div", "news-meta", newsMeta(item));
        if (isFresh(item)) m.appendChild(node("i", "news-dot"));
        row.appendChild(m);
        row.appendChild(node("div", "news-title", item.title ?? ""));
        row.appendChild(node("div", "news-preview", newsPreview(item.content)));
        row.addEventListener("click", () => openNews(item));
        card.appendChild(row);
      }
      box.appendChild(card);
    }
  }

  function openNews(item) {
    $("nd-meta").textContent = newsMeta(item);
    $("nd-title").textContent = item.title ?? "";
    const body = $("nd-body");
    body.textContent = "";
    body.appendChild(newsBody(item.content));
    body.scrollTop = 0;
    show($("modal-news"), true);
  }

  async function checkLiveState() {
    if (!S.user || live.busy || S.busy || DEV_MOCK) return;
    const user = S.user;
    live.busy = true;
    try {
      const r = await invoke("app_state", { token: user.token ?? "", etag: live.etag || null });
      if (S.user !== user || !r || typeof r !== "object") return;
      if (r.unauthorized === true || r.blocked === true) {
        toast(r.blocked === true ? "Доступ к аккаунту закрыт" : "Сессия истекла — войдите снова", "error");
        logout();
        return;
      }
      if (r.changed === true && live.etag) {
        const applied = await applyLiveChanges(live.index, r.pack_index, user);
        if (!applied || S.user !== user) return;
      } else {
        // The server answers: whatever failed to load when the screen was entered (or at
        // an earlier round) is loaded now. With everything loaded this round stays quiet.
        let newsToo = missing.news;
        if (missing.modes) {
          await loadModes();
          if (S.user !== user) return;
          // The news shown were asked for without a mode; now there is one.
          newsToo = newsToo || !missing.modes;
        }
        if (newsToo) loadNews();
        if (r.changed !== true) return;
      }
      live.etag = typeof r.etag === "string" ? r.etag : "";
      live.index = r.pack_index && typeof r.pack_index === "object" ? r.pack_index : {};
    } catch {
      // the network may be down; the next round tries again
    } finally {
      live.busy = false;
    }
  }

  function revision(index, id) {
    if (!index || typeof index !== "object" || !Object.prototype.hasOwnProperty.call(index, id)) return undefined;
    return JSON.stringify(index[id]);
  }

  async function applyLiveChanges(prevIndex, nextIndex, user) {
    let list;
    try {
      list = await invoke("catalog_modes", { token: userToken() });
    } catch {
      return false;
    }
    if (S.user !== user || !Array.isArray(list)) return false;
    list = list.filter(isObj);
    missing.modes = false;
    const before = JSON.stringify(S.modes);
    const prev = S.mode;
    S.modes = list;
    S.mode = (prev && list.find((m) => m && m.id === prev.id)) || list[0] || null;
    if (prev && !list.some((m) => m && m.id === prev.id)) {
      toast("Сборка «" + (prev.name ?? "") + "» больше недоступна", "error");
    } else if (JSON.stringify(list) !== before) {
      toast("Список сборок обновлён");
    }
    if (S.mode) lsSet(MODE_KEY, S.mode.id);
    renderModes();
    loadOptionalMods();
    loadNews();
    if (S.mode) {
      const was = revision(prevIndex, S.mode.id);
      const now = revision(nextIndex, S.mode.id);
      if (was !== undefined && now !== undefined && was !== now) {
        toast(ownRun()
          ? "Сборка обновлена — файлы обновятся при следующем запуске"
          : "Сборка обновлена — файлы обновятся при нажатии «Играть»");
      }
    }
    return true;
  }

  function optKey(modeId, user) {
    const nick = user && user.username ? user.username : "?";
    return OPTMODS_PREFIX + nick + ":" + modeId;
  }

  function getEnabledOptional(modeId, user = S.user) {
    try {
      const v = JSON.parse(lsGet(optKey(modeId, user)));
      return Array.isArray(v) ? v : [];
    } catch {
      return [];
    }
  }

  async function loadOptionalMods() {
    const btn = $("btn-optmods");
    const mode = S.mode;
    if (!mode) { show(btn, false); return; }
    let list = [];
    const user = S.user;
    try {
      list = await invoke("extras_list", { packId: mode.id, token: userToken() });
    } catch {
      list = [];
    }
    if (S.user !== user || !S.mode || S.mode.id !== mode.id) return;
    const box = $("optmods-list");
    if (!Array.isArray(list) || !list.length) {
      box.textContent = "";
      show(btn, false);
      show($("modal-optmods"), false);
      return;
    }
    const enabled = getEnabledOptional(mode.id);
    const count = () => {
      const now = getEnabledOptional(mode.id);
      const on = list.filter((x) => x && now.includes(x.path)).length;
      $("optmods-count").textContent = on + "/" + list.length;
    };
    box.textContent = "";
    for (const x of list) {
      const row = node("label", "opt-row");
      const cb = node("input", "opt-check");
      cb.type = "checkbox";
      cb.checked = enabled.includes(x.path);
      cb.addEventListener("change", () => {
        const cur = getEnabledOptional(mode.id).filter((p) => p !== x.path);
        if (cb.checked) cur.push(x.path);
        lsSet(optKey(mode.id, S.user), JSON.stringify(cur));
        count();
      });
      row.appendChild(cb);
      const text = node("span", "opt-text");
      text.appendChild(node("span", "opt-name", x.name ?? ""));
      if (x.description) text.appendChild(node("span", "opt-desc", x.description));
      row.appendChild(text);
      row.appendChild(node("span", "opt-size", fmtSize(x.size)));
      box.appendChild(row);
    }
    count();
    show(btn, true);
  }

  $("btn-optmods").addEventListener("click", () => {
    show($("modal-optmods"), true);
    loadOptionalMods();
  });
  $("optmods-close").addEventListener("click", () => show($("modal-optmods"), false));
  $("nd-close").addEventListener("click", () => show($("modal-news"), false));
  $("modal-news").addEventListener("click", (e) => {
    if (e.target === e.currentTarget) show($("modal-news"), false);
  });

  // A failing head image falls back to the logo once; a failing logo stays broken.
  $("avatar").addEventListener("error", (e) => {
    const img = e.currentTarget;
    if (!/(^|\/)logo\.png$/.test(img.getAttribute("src") || "")) img.src = "logo.png";
  });

  // The style sheet pauses every animation while the window is hidden.
  const syncHidden = () => document.documentElement.classList.toggle("page-hidden", document.hidden);
  document.addEventListener("visibilitychange", syncHidden);
  syncHidden();

  setInterval(() => {
    if (S.user && !document.hidden) loadStatus();
  }, 10000);
  setInterval(() => {
    if (!document.hidden) checkLiveState();
  }, 30000);
  window.addEventListener("focus", () => checkLiveState());
  // ==== end section: main screen ====

  // ==== section: play flow ====
  const CANCELLED = "Запуск отменён";

  function setPlayLabel(text) {
    const label = $("btn-play").querySelector(".btn-label");
    if (label) label.textContent = text;
  }

  function setProgress(label, pct) {
    const box = $("progress");
    show(box, true);
    $("progress-label").textContent = label;
    const fill = $("progress-bar");
    const track = fill.parentElement;
    if (pct === null || pct === undefined) {
      $("progress-pct").textContent = "";
      track.classList.add("indeterminate");
    } else {
      $("progress-pct").textContent = Math.round(pct) + "%";
      track.classList.remove("indeterminate");
      fill.style.width = pct + "%";
    }
  }

  function hideProgress() {
    show($("progress"), false);
  }

  function setBusy(on, label) {
    S.busy = on;
    const play = $("btn-play");
    loading(play, on);
    play.disabled = on || !S.mode;
    setPlayLabel(label || "ИГРАТЬ");
    const cancel = $("btn-cancel");
    show(cancel, on);
    if (!on) cancel.disabled = false;
    const sub = document.querySelector(".launch-sub");
    if (sub) show(sub, !on);
  }

  // Marks of the last Play's steps, by command name, for the window benchmark.
  const PLAY_MARKS = ["play", "game_arm", "build_fingerprint", "build_diff", "build_prune", "extras_apply",
    "build_fetch", "game_start", "running"];
  function playMark(step) {
    try { performance.mark("play:" + step); } catch (_) { /* no timeline */ }
  }

  // The launch keeps the mode, settings and session it started with: choosing
  // another mode or signing out meanwhile does not change what gets started.
  async function playSelectedMode() {
    const mode = S.mode;
    const user = S.user;
    if (!mode || !user || S.busy) return;
    // Another player's game still runs: one game at a time.
    if (S.running) {
      toast("Игра уже запущена", "error");
      return;
    }
    // What stopped the last Play may be fixed by now: its refusal toasts go, and this Play
    // says again what still stands.
    for (const box of $("toasts").querySelectorAll(".toast.sticky.of-play")) box.remove();
    for (const m of PLAY_MARKS) performance.clearMarks("play:" + m);
    playMark("play");
    const settings = S.settings || {};
    const run = { starting: false, stopped: false };
    S.launch = run;
    S.cancelling = false;
    setBusy(true, "ПОДГОТОВКА");
    const installRoot = String(settings.install_root ?? "");
    const packFolder = String(mode.pack_folder || mode.id);
    const checkedPaths = Array.isArray(mode.checked_paths) ? mode.checked_paths : [];
    const forceUpdate = Array.isArray(mode.forced_paths) ? mode.forced_paths : [];
    const step = () => { if (S.cancelling) throw CANCELLED; };
    const call = (name, args) => {
      playMark(name);
      return invoke(name, args);
    };
    try {
      // game_arm only clears the back end's cancel flag, and the back end takes calls in the
      // order they are sent: the hashing goes right behind it instead of a round trip later.
      const armed = call("game_arm");
      setProgress("Проверка файлов…", null);
      const hashing = call("build_fingerprint", { installRoot, packFolder, checkedPaths });
      hashing.catch(() => {}); // a failed game_arm is the one reported
      await armed;
      const knownHashes = await hashing;
      step();
      const plan = await call("build_diff", {
        packId: mode.id,
        knownHashes,
        checkedPaths,
        enabledOptional: getEnabledOptional(mode.id, user),
        token: user.token,
        forceUpdate,
      });
      step();
      if (!plan || typeof plan !== "object") throw "Сервер не вернул список файлов сборки";
      const part = (k) => (Array.isArray(plan[k]) ? plan[k] : []);
      const del = part("delete");
      const disable = part("disable");
      const restore = part("restore");
      const download = part("download");
      if (del.length) {
        await call("build_prune", { installRoot, packFolder, files: del });
        step();
      }
      if (disable.length || restore.length) {
        await call("extras_apply", { installRoot, packFolder, disable, restore });
        step();
      }
      if (download.length) {
        setProgress("Загрузка файлов: 0/" + download.length, 0);
        await call("build_fetch", { packId: mode.id, files: download, installRoot, packFolder, token: user.token });
        step();
      }
      setProgress("Запуск игры…", null);
      run.starting = true;
      setPlayLabel("ЗАПУСК");
      await call("game_start", {
        installRoot,
        packFolder,
        packId: mode.id,
        nickname: user.username,
        profileUuid: user.uuid,
        memoryMb: Number(settings.memory_mb) || 4096,
        customJvmArgs: mode.jvm_extra ? mode.jvm_extra : null,
        finalJoinHost: mode.join_host ? mode.join_host : null,
        playerToken: user.token,
        modeName: mode.name,
      });
      // The game may already have ended before this reply came in; then the
      // stop event has reset Play and it must not show the game as running.
      if (run.stopped) return;
      playMark("running");
      S.running = true;
      S.runOwner = user.username;
      // Signed out meanwhile: the game is the old player's, not whoever is here now.
      if (S.user === user) {
        rpc("game");
        setBusy(false, "ИГРА ЗАПУЩЕНА");
        $("btn-play").classList.add("running");
      } else {
        hideProgress();
        setBusy(false);
      }
    } catch (e) {
      hideProgress();
      setBusy(false);
      $("btn-play").classList.remove("running");
      // After a sign-out the login screen shows; the launch's outcome is not news there.
      if (S.user === user) {
        if (S.cancelling || errText(e).includes(CANCELLED)) toast(CANCELLED, "");
        else toastError(e).classList.add("of-play");
      }
    } finally {
      S.cancelling = false;
      run.starting = false;
      if (S.launch === run) S.launch = null;
    }
  }

  function cancelLaunch() {
    if (!S.busy || S.cancelling) return;
    S.cancelling = true;
    $("btn-cancel").disabled = true;
    setProgress("Отмена запуска…", null);
    Promise.resolve().then(() => invoke("game_abort")).catch(() => {});
  }

  function gameStopped() {
    const run = S.launch;
    // While files are still being prepared no game of ours runs: a stop event
    // then belongs to nothing on screen and leaves the flow alone.
    if (S.busy && !(run && run.starting)) return;
    if (run && run.starting) run.stopped = true;
    S.running = false;
    S.runOwner = null;
    rpc(S.user ? "menu" : "login");
    hideProgress();
    setBusy(false);
    $("btn-play").classList.remove("running");
  }

  function showCrash(p) {
    const info = p && typeof p === "object" ? p : {};
    let text = "Код завершения: " + (info.exit_code ?? "");
    if (info.crash_path) text += " · " + info.crash_path;
    $("crash-info").textContent = text;
    $("crash-log").textContent = info.crash_log ? String(info.crash_log) : "";
    $("crash-log").scrollTop = 0;
    copiedNote("");
    document.body.classList.add("crash-open");
    show($("modal-crash"), true);
  }

  // "Лог скопирован" in the crash dialog itself, for as long as a toast would stay.
  let copiedTimer = null;
  function copiedNote(text) {
    clearTimeout(copiedTimer);
    $("crash-copied").textContent = text;
    if (text) copiedTimer = setTimeout(() => { $("crash-copied").textContent = ""; }, 4500);
  }

  function renderLaunchRam() {
    const mb = Number(S.settings && S.settings.memory_mb) || 4096;
    const gb = mb / 1024;
    setText($("launch-ram-val"), Number.isInteger(gb) ? String(gb) : gb.toFixed(1));
  }

  listen("build:fetch", (p) => {
    if (!S.busy || S.cancelling) return;
    const done = Number(p && p.done) || 0;
    const total = Number(p && p.total) || 0;
    setProgress("Загрузка файлов: " + done + "/" + total, total > 0 ? (done / total) * 100 : 0);
  });
  listen("game:stage", (p) => {
    if (!S.busy || S.running || S.cancelling) return;
    setProgress(String(p ?? ""), null);
  });
  listen("game:exit", () => gameStopped());
  listen("game:crash", (p) => {
    gameStopped();
    showCrash(p);
  });

  $("btn-play").addEventListener("click", () => playSelectedMode());
  $("btn-cancel").addEventListener("click", () => cancelLaunch());
  $("launch-ram").addEventListener("click", () => $("btn-settings").click());
  $("crash-close").addEventListener("click", () => {
    show($("modal-crash"), false);
    document.body.classList.remove("crash-open");
  });
  $("crash-copy").addEventListener("click", async () => {
    if (!navigator.clipboard || !navigator.clipboard.writeText) return;
    try {
      await navigator.clipboard.writeText($("crash-log").textContent);
      copiedNote("Лог скопирован");
    } catch { /* no clipboard access */ }
  });
  // ==== end section: play flow ====

  // ==== section: tooltips ====
  // The page draws the tooltips itself. The system's appear under the pointer, over
  // whatever lies there (Cancel's over the progress text while Play prepares); ours
  // sit above the element, or below it where there is no room, never over the
  // progress line. The title moves to data-tip while the pointer is on the element.
  const tip = node("div", "tip hidden");
  tip.id = "tip";
  tip.setAttribute("role", "tooltip");
  document.body.appendChild(tip);
  let tipFor = null;
  let tipTimer = 0;

  function overlaps(a, b) {
    return a.left < b.right && a.right > b.left && a.top < b.bottom && a.bottom > b.top;
  }

  function placeTip(target) {
    const r = target.getBoundingClientRect();
    const w = tip.offsetWidth;
    const h = tip.offsetHeight;
    const gap = 8;
    const left = Math.max(gap, Math.min(r.left + r.width / 2 - w / 2, window.innerWidth - w - gap));
    const bar = $("progress");
    const avoid = bar && !bar.classList.contains("hidden") ? bar.getBoundingClientRect() : null;
    const at = (top) => ({ top, left, right: left + w, bottom: top + h });
    const clear = (top) => !avoid || avoid.width === 0 || !overlaps(at(top), avoid);
    const fits = (top) => top >= gap && top + h <= window.innerHeight - gap;
    const spots = [r.top - gap - h, r.bottom + gap];
    const top = spots.find((y) => fits(y) && clear(y)) ?? spots.find(clear) ?? spots[0];
    tip.style.left = left + "px";
    tip.style.top = top + "px";
  }

  function hideTip() {
    clearTimeout(tipTimer);
    show(tip, false);
    const t = tipFor;
    tipFor = null;
    // Back to its title, unless the page gave it a new one meanwhile.
    if (t && !t.hasAttribute("title") && t.dataset.tip !== undefined) t.setAttribute("title", t.dataset.tip);
    if (t) delete t.dataset.tip;
  }

  document.addEventListener("mouseover", (e) => {
    const target = e.target instanceof Element ? e.target.closest("[title], [data-tip]") : null;
    if (target === tipFor) return;
    hideTip();
    if (!target) return;
    const text = target.getAttribute("title");
    target.removeAttribute("title");
    target.dataset.tip = text;
    tipFor = target;
    tipTimer = setTimeout(() => {
      if (tipFor !== target || !target.isConnected || !target.getClientRects().length || !text) return;
      tip.textContent = text;
      show(tip, true);
      placeTip(target);
    }, 450);
  });
  document.addEventListener("mouseout", (e) => {
    if (tipFor && !(e.relatedTarget instanceof Node && tipFor.contains(e.relatedTarget))) hideTip();
  });
  for (const ev of ["mousedown", "keydown", "wheel"]) document.addEventListener(ev, () => { if (tipFor) show(tip, false); }, true);
  // ==== end section: tooltips ====

  // ==== section: settings and mirrors ====
  const RAM_PRESETS = [2, 4, 6, 8, 12, 16];
  const RAM_MIN = 1024;
  const RAM_MAX = 16384;
  let mirrorData = null;

  // Flags are drawn, not emoji: the system font shows no flag glyphs.
  const fRect = (x, y, w, h, c) => `<rect x="${x}" y="${y}" width="${w}" height="${h}" fill="${c}"/>`;
  const fDisc = (x, y, r, c) => `<circle cx="${x}" cy="${y}" r="${r}" fill="${c}"/>`;
  const fRows = (...cs) => cs.map((c, i) => fRect(0, +(i * 20 / cs.length).toFixed(4), 30, +(20 / cs.length + 0.1).toFixed(4), c)).join("");
  const fCols = (a, b, c) => fRect(0, 0, 10.1, 20, a) + fRect(10, 0, 10.1, 20, b) + fRect(20, 0, 10.1, 20, c);
  const fNordic = (field, cross, inner) =>
    fRect(0, 0, 30, 20, field) + fRect(8, 0, 6, 20, cross) + fRect(0, 7, 30, 6, cross) +
    (inner ? fRect(9.5, 0, 3, 20, inner) + fRect(0, 8.5, 30, 3, inner) : "");
  const FLAGS = {
    ru: fRows("#fff", "#0039a6", "#d52b1e"),
    de: fRows("#000", "#dd0000", "#ffce00"),
    nl: fRows("#ae1c28", "#fff", "#21468b"),
    ua: fRows("#0057b7", "#ffd700"),
    pl: fRows("#fff", "#dc143c"),
    ee: fRows("#0072ce", "#000", "#fff"),
    lt: fRows("#fdb913", "#006a44", "#c1272d"),
    at: fRows("#ed2939", "#fff", "#ed2939"),
    hu: fRows("#ce2939", "#fff", "#477050"),
    bg: fRows("#fff", "#00966e", "#d62612"),
    am: fRows("#d90012", "#0033a0", "#f2a800"),
    fr: fCols("#002395", "#fff", "#ed2939"),
    it: fCols("#009246", "#fff", "#ce2b37"),
    ie: fCols("#169b62", "#fff", "#ff883e"),
    be: fCols("#000", "#fae042", "#ed2939"),
    ro: fCols("#002b7f", "#fcd116", "#ce1126"),
    fi: fNordic("#fff", "#002f6c"),
    se: fNordic("#006aa7", "#fecc00"),
    dk: fNordic("#c8102e", "#fff"),
    no: fNordic("#ba0c2f", "#fff", "#00205b"),
    lv: fRect(0, 0, 30, 20, "#9e3039") + fRect(0, 8, 30, 4, "#fff"),
    by: fRect(0, 0, 30, 20, "#c8313e") + fRect(0, 13.3, 30, 6.7, "#4aa657") + fRect(0, 0, 4, 20, "#fff"),
    kz: fRect(0, 0, 30, 20, "#00afca") + fDisc(15, 9, 4, "#fec50c"),
    jp: fRect(0, 0, 30, 20, "#fff") + fDisc(15, 10, 6, "#bc002d"),
    tr: fRect(0, 0, 30, 20, "#e30a17") + fDisc(12, 10, 5, "#fff") + fDisc(13.3, 10, 4, "#e30a17") + fDisc(19, 10, 1.6, "#fff"),
    ch: fRect(0, 0, 30, 20, "#d52b1e") + fRect(13, 4, 4, 12, "#fff") + fRect(9, 8, 12, 4, "#fff"),
    ge: fRect(0, 0, 30, 20, "#fff") + fRect(13, 0, 4, 20, "#e8112d") + fRect(0, 8, 30, 4, "#e8112d"),
    us: fRect(0, 0, 30, 20, "#fff") +
      [0, 1, 2, 3, 4, 5, 6].map((i) => fRect(0, +(i * 20 / 6.5).toFixed(4), 30, 1.54, "#b22234")).join("") +
      fRect(0, 0, 13, 10.8, "#3c3b6e"),
    gb: fRect(0, 0, 30, 20, "#012169") +
      '<path d="M0 0L30 20M30 0L0 20" stroke="#fff" stroke-width="4"/>' +
      '<path d="M0 0L30 20M30 0L0 20" stroke="#c8102e" stroke-width="1.5"/>' +
      fRect(12, 0, 6, 20, "#fff") + fRect(0, 7, 30, 6, "#fff") +
      fRect(13.2, 0, 3.6, 20, "#c8102e") + fRect(0, 8.2, 30, 3.6, "#c8102e"),
    cn: fRect(0, 0, 30, 20, "#de2910") + fDisc(6, 6, 3, "#ffde00"),
    ca: fRect(0, 0, 30, 20, "#fff") + fRect(0, 0, 7.5, 20, "#d80621") + fRect(22.5, 0, 7.5, 20, "#d80621") +
      '<path d="M15 4l2 4 2-1-1 5h-6l-1-5 2 1z" fill="#d80621"/>',
  };

  const ICON_BOLT = '<svg viewBox="0 0 16 16" class="ico fill" aria-hidden="true"><path d="M9 1.5 3 9h4.2l-.7 5.5L12.5 7H8.3z"/></svg>';
  const ICON_CHECK = '<svg viewBox="0 0 16 16" class="ico" aria-hidden="true"><path d="m3.5 8.5 3 3 6-6.5"/></svg>';

  function flagHtml(code) {
    const c = String(code ?? "").trim().toLowerCase();
    if (Object.prototype.hasOwnProperty.call(FLAGS, c)) {
      return `<svg class="flag" viewBox="0 0 30 20" preserveAspectRatio="none" aria-hidden="true">${FLAGS[c]}</svg>`;
    }
    return `<span class="tile-code">${c ? esc(c.toUpperCase()) : "—"}</span>`;
  }

  function pingClass(ms) {
    if (ms < 80) return "ping-good";
    if (ms < 200) return "ping-ok";
    return "ping-bad";
  }

  function pingHtml(m) {
    if (!m || m.online !== true) return '<span class="ping ping-none">недоступно</span>';
    const ms = Math.round(Number(m.rtt_ms) || 0);
    return `<span class="ping ${pingClass(ms)}"><span class="bars"><i></i><i></i><i></i></span>${ms} мс</span>`;
  }

  function ramText(gb) {
    return Number.isInteger(gb) ? String(gb) : gb.toFixed(1);
  }

  function ramHint(gb) {
    if (gb < 3) return ["low", "Мало для сборки с модами — возможны вылеты"];
    if (gb <= 8) return ["ok", "Оптимально для большинства сборок"];
    if (gb <= 10) return ["ok", "С запасом"];
    return ["high", "Много: возможны подвисания"];
  }

  function updateRam() {
    const slider = $("set-ram");
    const mb = Number(slider.value);
    const gb = mb / 1024;
    $("ram-val").textContent = ramText(gb);
    slider.style.setProperty("--p", ((mb - RAM_MIN) / (RAM_MAX - RAM_MIN)) * 100 + "%");
    for (const chip of $("ram-presets").querySelectorAll(".ram-chip")) {
      chip.classList.toggle("active", Number(chip.dataset.gb) * 1024 === mb);
    }
    const [cls, text] = ramHint(gb);
    const hint = $("ram-hint");
    hint.classList.remove("low", "ok", "high");
    hint.classList.add(cls);
    let label = hint.querySelector(".ram-hint-text");
    if (!label) {
      hint.textContent = "";
      hint.appendChild(node("span", "dot"));
      label = hint.appendChild(node("span", "ram-hint-text"));
    }
    label.textContent = text;
  }

  function buildRamChips() {
    const row = $("ram-presets");
    row.textContent = "";
    RAM_PRESETS.forEach((g, i) => {
      const f = ((g * 1024 - RAM_MIN) / (RAM_MAX - RAM_MIN)).toFixed(4);
      const chip = node("button", "ram-chip", g + " ГБ");
      chip.type = "button";
      chip.dataset.gb = String(g);
      // Positioned in CSS units: the dialog is hidden when this runs, so nothing can be measured.
      chip.style.left = `calc(10px + (100% - 20px) * ${f})`;
      chip.style.transform = i === RAM_PRESETS.length - 1 ? "translateX(-80%)" : "translateX(-50%)";
      chip.addEventListener("click", () => {
        $("set-ram").value = String(g * 1024);
        updateRam();
      });
      row.appendChild(chip);
    });
  }

  function mirrorRow(url, selected) {
    const row = node("button", "mirror-row" + (selected ? " sel" : ""));
    row.type = "button";
    row.setAttribute("role", "radio");
    row.setAttribute("aria-checked", selected ? "true" : "false");
    row.dataset.url = url;
    row.addEventListener("click", () => renderMirrors(undefined, url));
    return row;
  }

  function mirrorText(row, name, sub) {
    const t = node("span", "mirror-text");
    t.appendChild(node("span", "mirror-name", name));
    if (sub) t.appendChild(node("span", "mirror-sub", sub));
    row.appendChild(t);
  }

  function renderMirrors(reply, selection) {
    if (reply !== undefined) mirrorData = reply;
    const input = $("set-mirror");
    if (selection !== undefined) input.value = selection;
    const cur = input.value;
    const box = $("mirror-list");
    const hint = $("mirror-hint");
    box.textContent = "";
    if (!mirrorData) {
      box.appendChild(node("div", "mirror-skel"));
      box.appendChild(node("div", "mirror-skel"));
      hint.textContent = "· проверка…";
      return;
    }
    const list = Array.isArray(mirrorData.mirrors) ? mirrorData.mirrors.filter((m) => m && typeof m === "object") : [];
    const auto = list.find((m) => m.url === mirrorData.auto);

    const autoRow = mirrorRow("", cur === "");
    const autoTile = node("span", "mirror-tile auto");
    autoTile.innerHTML = ICON_BOLT;
    autoRow.appendChild(autoTile);
    mirrorText(autoRow, "Авто", auto ? "сейчас: " + (auto.name ?? "") : "самое быстрое доступное");
    autoRow.appendChild(node("span", "mirror-ping"));
    box.appendChild(autoRow);

    const rows = list.slice();
    if (cur !== "" && !list.some((m) => m.url === cur)) {
      rows.push({ url: cur, name: cur, region: "нет в списке сервера", online: false, country: "" });
    }
    for (const m of rows) {
      const url = String(m.url ?? "");
      const row = mirrorRow(url, url === cur);
      if (m.online !== true) row.classList.add("off");
      row.title = url;
      const tile = node("span", "mirror-tile");
      tile.innerHTML = flagHtml(m.country);
      row.appendChild(tile);
      const sub = [m.region ? String(m.region) : "", m.primary === true ? "основной" : ""].filter(Boolean).join(" · ");
      mirrorText(row, String(m.name ?? ""), sub);
      const ping = node("span", "mirror-ping");
      ping.innerHTML = pingHtml(m);
      row.appendChild(ping);
      box.appendChild(row);
    }
    for (const row of box.querySelectorAll(".mirror-row")) {
      const mark = node("span", "mirror-check");
      mark.innerHTML = ICON_CHECK;
      row.appendChild(mark);
    }
    hint.textContent = "";
  }

  async function loadMirrors() {
    const btn = $("mirror-refresh");
    btn.disabled = true;
    btn.classList.add("spin");
    try {
      const r = await invoke("net_mirror_list");
      if (r !== null && r !== undefined) renderMirrors(r);
    } catch {
      $("mirror-hint").textContent = "· не удалось проверить";
    } finally {
      btn.disabled = false;
      btn.classList.remove("spin");
    }
  }

  function openSettings() {
    const s = S.settings || {};
    $("set-ram").value = String(s.memory_mb ?? 4096);
    updateRam();
    $("set-dir").value = String(s.install_root ?? "");
    renderMirrors(undefined, String(s.download_mirror ?? ""));
    const field = $("rpc-field");
    show(field, false);
    Promise.resolve()
      .then(() => invoke("account_rights"))
      .then(
        (r) => {
          const allowed = !!r && r.rpc_toggle === true;
          S.rpcAllowed = allowed;
          $("set-rpc").checked = s.discord_rpc !== false;
          show(field, allowed);
        },
        () => {
          S.rpcAllowed = false;
          show(field, false);
        },
      );
    show($("modal-settings"), true);
    loadMirrors();
  }

  async function saveSettings() {
    const btn = $("set-save");
    if (btn.classList.contains("loading")) return;
    const args = {
      memoryMb: Number($("set-ram").value),
      installRoot: $("set-dir").value.trim(),
      downloadMirror: $("set-mirror").value,
    };
    if (S.rpcAllowed === true) args.discordRpc = $("set-rpc").checked;
    loading(btn, true);
    btn.disabled = true;
    try {
      await invoke("prefs_store", args);
      const s = await invoke("prefs_load");
      if (s && typeof s === "object") S.settings = s;
    } catch (e) {
      // What fails here is the settings file in the launcher's data folder.
      toastError(e, "", true);
      return;
    } finally {
      loading(btn, false);
      btn.disabled = false;
    }
    renderLaunchRam();
    if (S.rpcAllowed === true) rpc(ownRun() ? "game" : S.user ? "menu" : "login");
    show($("modal-settings"), false);
    toast("Настройки сохранены");
  }

  async function pickFolder() {
    const field = $("set-dir");
    try {
      const r = await invoke("shell_choose_folder", { current: field.value });
      if (typeof r === "string" && r) field.value = r;
    } catch { /* the field stays as it was */ }
  }

  buildRamChips();
  $("set-ram").addEventListener("input", updateRam);
  $("btn-settings").addEventListener("click", () => openSettings());
  $("set-save").addEventListener("click", () => saveSettings());
  $("set-cancel").addEventListener("click", () => show($("modal-settings"), false));
  $("pick-dir").addEventListener("click", () => pickFolder());
  $("mirror-refresh").addEventListener("click", () => loadMirrors());
  // ==== end section: settings and mirrors ====

  // ==== section: skins ====
  // The skins API is called from the page itself, with the player's token.
  async function skinsApi(method, path, body) {
    const headers = { Authorization: "Bearer " + userToken() };
    const init = { method, headers };
    if (body instanceof FormData) {
      init.body = body;
    } else if (body !== undefined) {
      headers["Content-Type"] = "application/json";
      init.body = JSON.stringify(body);
    }
    const res = await fetch(S.baseUrl + path, init);
    let data = {};
    try {
      data = JSON.parse(await res.text());
    } catch { /* not JSON: an empty object */ }
    if (!data || typeof data !== "object") data = {};
    if (!res.ok || data.success === false) {
      throw new Error(data.error ? String(data.error) : "HTTP " + res.status);
    }
    return { status: res.status, data };
  }

  function refreshAvatar() {
    const name = S.user && S.user.username ? S.user.username : "";
    $("avatar").src = S.baseUrl + "/api/skins/" + encodeURIComponent(name) + "/head?t=" + Date.now();
  }

  function openSkins() {
    show($("modal-skins"), true);
    loadSkins();
  }

  async function skinAction(method, path, body) {
    try {
      await skinsApi(method, path, body);
    } catch (e) {
      toastError(e);
      return;
    }
    await loadSkins();
    refreshAvatar();
  }

  function skinRow(s, t) {
    const id = Number(s.id);
    const active = s.active === true;
    const row = node("div", "skin-row" + (active ? " active" : ""));
    const head = node("img", "skin-head");
    const headUrl = String(s.head_url ?? "");
    head.alt = "";
    head.src = S.baseUrl + headUrl + (headUrl.includes("?") ? "&" : "?") + "t=" + t;
    row.appendChild(head);

    const info = node("div", "skin-info");
    info.appendChild(node("div", "skin-name", s.name ?? ""));
    info.appendChild(node("div", "skin-sub", (s.model === "slim" ? "Тонкие руки" : "Классическая модель") + (active ? " · активный" : "")));
    row.appendChild(info);
    if (s.is_default === true) return row;

    const actions = node("div", "skin-actions");
    const edit = node("div", "skin-edit hidden");
    if (!active) {
      const choose = node("button", "btn sm", "Выбрать");
      choose.type = "button";
      choose.addEventListener("click", () => skinAction("POST", "/api/client/skins", { id }));
      actions.appendChild(choose);
    }
    const change = node("button", "btn sm", "Изменить");
    change.type = "button";
    change.addEventListener("click", () => { show(edit, true); show(actions, false); });
    actions.appendChild(change);
    const del = node("button", "btn sm danger", "Удалить");
    del.type = "button";
    del.addEventListener("click", () => {
      if (!confirm("Убрать скин из списка?")) return;
      skinAction("DELETE", "/api/client/skins?id=" + encodeURIComponent(String(id)));
    });
    actions.appendChild(del);
    row.appendChild(actions);

    const name = node("input", "skin-name-in");
    name.type = "text";
    name.maxLength = 40;
    name.value = String(s.name ?? "");
    name.setAttribute("aria-label", "Название скина");
    const model = node("select", "skin-model");
    model.setAttribute("aria-label", "Модель");
    for (const [value, label] of [["default", "Классическая"], ["slim", "Тонкие руки"]]) {
      const o = node("option", "", label);
      o.value = value;
      model.appendChild(o);
    }
    model.value = s.model === "slim" ? "slim" : "default";
    const save = node("button", "btn sm primary", "Сохранить");
    save.type = "button";
    save.addEventListener("click", () => skinAction("PUT", "/api/client/skins", { id, name: name.value, model: model.value }));
    const cancel = node("button", "btn sm", "Отмена");
    cancel.type = "button";
    cancel.addEventListener("click", () => { show(edit, false); show(actions, true); });
    edit.append(name, model, save, cancel);
    row.appendChild(edit);
    return row;
  }

  async function loadSkins() {
    let skins = [];
    try {
      const { status, data } = await skinsApi("GET", "/api/client/skins");
      if (!data.data || typeof data.data !== "object") throw new Error("HTTP " + status);
      skins = Array.isArray(data.data.skins) ? data.data.skins : [];
    } catch (e) {
      toastError(e);
      skins = [];
    }
    const box = $("skins");
    const t = Date.now();
    box.textContent = "";
    for (const s of skins) {
      if (s && typeof s === "object") box.appendChild(skinRow(s, t));
    }
    show(box, box.childElementCount > 0);
  }

  async function uploadSkins(fileList) {
    const files = Array.from(fileList || []).filter((f) => f.type === "image/png" || /\.png$/i.test(f.name));
    if (!files.length) {
      toast("Нужны PNG-файлы", "error");
      return;
    }
    const btn = $("skin-add");
    loading(btn, true);
    let ok = 0;
    for (const f of files) {
      const form = new FormData();
      form.append("file", f, f.name);
      try {
        await skinsApi("POST", "/api/client/skins/upload", form);
        ok += 1;
      } catch (e) {
        toastError(e, f.name + ": ");
      }
    }
    loading(btn, false);
    if (ok === 1) toast("Скин добавлен");
    else if (ok > 1) toast("Скинов добавлено: " + ok);
    await loadSkins();
    refreshAvatar();
  }

  $("user-chip").addEventListener("click", () => openSkins());
  $("btn-skins").addEventListener("click", () => openSkins());
  $("skins-close").addEventListener("click", () => show($("modal-skins"), false));
  $("skin-add").addEventListener("click", () => {
    if (!$("skin-add").classList.contains("loading")) $("skin-file").click();
  });
  $("skin-file").addEventListener("change", (e) => {
    const input = e.currentTarget;
    const files = Array.from(input.files || []);
    input.value = "";
    uploadSkins(files);
  });
  {
    const box = $("modal-skins").querySelector(".dialog") || $("modal-skins");
    const over = (e) => { e.preventDefault(); box.classList.add("drop"); };
    box.addEventListener("dragenter", over);
    box.addEventListener("dragover", over);
    box.addEventListener("dragleave", () => box.classList.remove("drop"));
    box.addEventListener("drop", (e) => {
      e.preventDefault();
      box.classList.remove("drop");
      uploadSkins(e.dataTransfer ? e.dataTransfer.files : []);
    });
  }
  // ==== end section: skins ====

  // ==== section: administration ====
  const A = { page: "overview", packs: [], users: [], q: "", seq: 0 };
  const ADMIN = "/api/client/admin/";
  const USERS_SHOWN = 200;
  let editing = null;
  let reindexBusy = false;

  const ICON_SEARCH = '<svg viewBox="0 0 16 16" class="ico" aria-hidden="true"><circle cx="7" cy="7" r="4.3"/><path d="m10.2 10.2 3.3 3.3"/></svg>';

  function adminApi(method, path, body) {
    return invoke("admin_call", { method, path, token: userToken(), body: body === undefined ? null : body });
  }

  function plural(n, one, few, many) {
    const a = Math.abs(Math.trunc(Number(n) || 0));
    const d = a % 10;
    const h = a % 100;
    if (d === 1 && h !== 11) return one;
    if (d >= 2 && d <= 4 && (h < 12 || h > 14)) return few;
    return many;
  }

  function fmtDT(value) {
    const d = parseUtc(value);
    if (!d) return "";
    const p = (x) => String(x).padStart(2, "0");
    return p(d.getDate()) + "." + p(d.getMonth() + 1) + " " + p(d.getHours()) + ":" + p(d.getMinutes());
  }

  function setCnt(id, n) {
    const el = $(id);
    const v = Number(n) || 0;
    el.textContent = fmt(v);
    show(el, v > 0);
  }

  function packPath(id) {
    return ADMIN + "packs/" + encodeURIComponent(String(id ?? ""));
  }

  function button(cls, label, onClick) {
    const b = node("button", "btn " + cls);
    b.type = "button";
    b.appendChild(node("span", "btn-label", label));
    b.appendChild(node("span", "spinner"));
    if (onClick) b.addEventListener("click", () => { if (!b.classList.contains("loading")) onClick(b); });
    return b;
  }

  async function renamePack(id, name) {
    await adminApi("PUT", packPath(id), { name });
    for (const m of S.modes) if (m && m.id === id) m.name = name;
    renderModes();
    if (!ownRun()) rpc("menu");
  }

  async function reindexPack(id) {
    const r = await adminApi("POST", packPath(id) + "/sync");
    return r && r.message ? String(r.message) : "Сборка переиндексирована";
  }

  async function syncAllPacks(btn) {
    loading(btn, true);
    try {
      const r = await adminApi("POST", ADMIN + "packs/sync-all");
      toast(r && r.message ? String(r.message) : "Все сборки переиндексированы");
      if (A.page === "packs" && $("admin-body").dataset.page === "packs") setAdminPage("packs");
    } catch (e) {
      toastError(e);
    } finally {
      loading(btn, false);
    }
  }

  // ---- main-screen controls ----

  function hideRename() {
    show($("rename-form"), false);
    const row = document.querySelector(".title-row");
    if (row) show(row, true);
  }

  function startRename() {
    if (!S.mode) return;
    const input = $("rename-in");
    input.value = String(S.mode.name ?? "");
    const row = document.querySelector(".title-row");
    if (row) show(row, false);
    show($("rename-form"), true);
    input.focus();
    input.select();
  }

  async function submitRename() {
    const mode = S.mode;
    const name = $("rename-in").value.trim();
    if (!mode || !name) return;
    if (name === mode.name) { hideRename(); return; }
    const btn = $("rename-save");
    loading(btn, true);
    try {
      await renamePack(mode.id, name);
      hideRename();
      toast("Режим переименован в «" + name + "»");
    } catch (e) {
      toastError(e);
    } finally {
      loading(btn, false);
    }
  }

  async function reindexSelected() {
    const mode = S.mode;
    const btn = $("btn-reindex");
    if (!mode || reindexBusy) return;
    reindexBusy = true;
    loading(btn, true);
    setLabel(btn, "Индексация…");
    try {
      const msg = await reindexPack(mode.id);
      toast("«" + (mode.name ?? "") + "»: " + msg);
      btn.classList.add("done");
      setLabel(btn, "Готово");
      setTimeout(() => {
        btn.classList.remove("done");
        setLabel(btn, "Переиндексировать");
      }, 2500);
    } catch (e) {
      toastError(e);
      setLabel(btn, "Переиндексировать");
    } finally {
      loading(btn, false);
      reindexBusy = false;
    }
  }

  // ---- news editor ----

  function openNewsEditor(item) {
    const it = item && typeof item === "object" ? item : {};
    editing = it;
    const isEdit = it.id !== undefined && it.id !== null;
    $("ne-heading").textContent = isEdit ? "Изменить новость" : "Новая новость";
    setLabel($("ne-save"), isEdit ? "Сохранить" : "Опубликовать");
    $("ne-title").value = String(it.title ?? "");
    $("ne-content").value = String(it.content ?? "");
    const source = A.packs.length ? A.packs : S.modes;
    const choices = source.filter((p) => p && typeof p === "object").map((p) => ({ id: String(p.id ?? ""), name: String(p.name ?? "") }));
    const cur = it.mode_id === undefined || it.mode_id === null ? "" : String(it.mode_id);
    if (cur && !choices.some((c) => c.id === cur)) choices.push({ id: cur, name: cur });
    const sel = $("ne-scope");
    sel.textContent = "";
    const all = node("option", "", "Все режимы");
    all.value = "";
    sel.appendChild(all);
    for (const c of choices) {
      const o = node("option", "", "Только «" + c.name + "»");
      o.value = c.id;
      sel.appendChild(o);
    }
    sel.value = cur;
    show($("modal-news-edit"), true);
    $("ne-title").focus();
  }

  async function submitNews() {
    const body = {
      title: $("ne-title").value.trim(),
      content: $("ne-content").value.trim(),
      mode_id: $("ne-scope").value,
    };
    if (!body.title || !body.content) return;
    const it = editing || {};
    const isEdit = it.id !== undefined && it.id !== null;
    const btn = $("ne-save");
    loading(btn, true);
    try {
      if (isEdit) await adminApi("PUT", ADMIN + "news/" + encodeURIComponent(String(it.id)), body);
      else await adminApi("POST", ADMIN + "news", body);
      show($("modal-news-edit"), false);
      toast(isEdit ? "Новость сохранена" : "Новость опубликована");
      loadNews();
      if ($("app").dataset.screen === "admin" && A.page === "news") setAdminPage("news");
    } catch (e) {
      toastError(e);
    } finally {
      loading(btn, false);
    }
  }

  // ---- administration screen ----

  function openAdmin(page) {
    if (!S.user || S.user.is_admin !== true) return;
    showScreen("admin");
    setAdminPage(page || A.page);
  }

  async function setAdminPage(page) {
    A.page = page;
    const seq = ++A.seq;
    for (const link of document.querySelectorAll(".adm-link")) {
      link.classList.toggle("active", link.dataset.page === page);
    }
    const body = $("admin-body");
    if (body.dataset.page !== page) {
      body.textContent = "";
      body.appendChild(node("div", "adm-skel"));
    }
    body.dataset.page = page;
    // A reply is drawn only while its page is still the one asked for last.
    const fresh = () => A.page === page && A.seq === seq;
    const draw = { overview: pageOverview, users: pageUsers, packs: pagePacks, news: pageNews }[page];
    if (!draw) return;
    try {
      await draw(fresh, body);
    } catch (e) {
      if (!fresh()) return;
      body.textContent = "";
      body.appendChild(node("div", "adm-error", humanize(e)));
    }
  }

  function pageHead(title, sub, actions) {
    const head = node("div", "adm-head");
    const text = node("div", "adm-head-text");
    text.appendChild(node("h2", "adm-title", title));
    text.appendChild(node("div", "adm-sub", sub));
    head.appendChild(text);
    if (actions && actions.length) {
      const box = node("div", "adm-actions");
      box.append(...actions);
      head.appendChild(box);
    }
    return head;
  }

  function table(heads) {
    const t = node("table", "tbl");
    const tr = node("tr");
    for (const h of heads) tr.appendChild(node("th", "", h));
    const thead = node("thead");
    thead.appendChild(tr);
    t.appendChild(thead);
    const tbody = node("tbody");
    t.appendChild(tbody);
    return [t, tbody];
  }

  function cell(cls, text) {
    return node("td", cls, text);
  }

  function emptyRow(cols, text) {
    const tr = node("tr", "empty");
    const td = node("td", "", text);
    td.colSpan = cols;
    tr.appendChild(td);
    return tr;
  }

  function syncAllButton(label) {
    const b = button("primary", label, (btn) => syncAllPacks(btn));
    b.id = "adm-sync-all";
    return b;
  }

  function newNewsButton(cls) {
    const b = button(cls, "Написать новость", () => openNewsEditor({ mode_id: "" }));
    b.id = "adm-new-news";
    return b;
  }

  async function pageOverview(fresh, body) {
    const r = (await adminApi("GET", ADMIN + "overview")) || {};
    if (!fresh()) return;
    const users = Number(r.users) || 0;
    const modes = Number(r.modes) || 0;
    const active = Number(r.modes_active) || 0;
    setCnt("adm-cnt-users", users);
    setCnt("adm-cnt-packs", modes);
    const stat = (label, n, line, page) => {
      const b = node("button", "adm-stat");
      b.type = "button";
      b.appendChild(node("span", "adm-stat-label", label));
      b.appendChild(node("span", "adm-stat-num", fmt(n)));
      b.appendChild(node("span", "adm-stat-line", line));
      b.addEventListener("click", () => setAdminPage(page));
      return b;
    };
    const stats = node("div", "adm-stats");
    stats.appendChild(stat("Игроки", users, "всего аккаунтов", "users"));
    stats.appendChild(stat("Сборки", modes, fmt(active) + " " + plural(active, "видна", "видны", "видны") + " в лаунчере", "packs"));
    const quick = node("div", "adm-card adm-quick");
    quick.appendChild(node("div", "adm-card-title", "Быстрые действия"));
    const btns = node("div", "adm-quick-btns");
    btns.appendChild(syncAllButton("Переиндексировать все сборки"));
    btns.appendChild(newNewsButton(""));
    btns.appendChild(button("", "Управление сборками", () => setAdminPage("packs")));
    quick.appendChild(btns);
    quick.appendChild(node("div", "adm-hint", "Переиндексация пересчитывает SHA-256 файлов сборок на сервере. Игроки получат изменения при следующем нажатии «Играть»."));
    body.textContent = "";
    body.append(pageHead("Обзор", "Сводка по серверу за последние 24 часа"), stats, quick);
  }

  async function loadAdminPacks() {
    const r = await adminApi("GET", ADMIN + "packs");
    A.packs = r && Array.isArray(r.modes) ? r.modes.filter((p) => p && typeof p === "object") : [];
    setCnt("adm-cnt-packs", A.packs.length);
    return A.packs;
  }

  function filesText(n) {
    const v = Number(n) || 0;
    return fmt(v) + " " + plural(v, "файл", "файла", "файлов");
  }

  function packRow(p) {
    const tr = node("tr");
    const nameCell = node("td", "pk-cell");
    let nameEl = node("div", "strong pk-name", p.name ?? "");
    nameCell.appendChild(nameEl);
    nameCell.appendChild(node("div", "mono dim", p.id ?? ""));
    tr.appendChild(nameCell);
    const ver = node("td");
    ver.appendChild(node("span", "chip", String(p.modloader ?? "") + " " + String(p.game_version ?? "")));
    tr.appendChild(ver);
    const files = cell("dim", filesText(p.files_count));
    tr.appendChild(files);

    const sw = node("td");
    const cb = node("input", "switch");
    cb.type = "checkbox";
    cb.checked = p.is_active === true;
    cb.setAttribute("aria-label", "Показывать в лаунчере");
    sw.appendChild(cb);
    tr.appendChild(sw);
    cb.addEventListener("change", async () => {
      const on = cb.checked;
      try {
        await adminApi("PUT", packPath(p.id), { is_active: on });
        p.is_active = on;
        toast(on ? "«" + (p.name ?? "") + "» снова видна в лаунчере" : "«" + (p.name ?? "") + "» скрыта из лаунчера");
        loadModes();
      } catch (e) {
        cb.checked = !on;
        toastError(e);
      }
    });

    const acts = node("td", "right");
    acts.appendChild(button("xs", "Переименовать", () => {
      if (nameCell.querySelector("input")) return;
      const input = node("input", "adm-inline");
      input.type = "text";
      input.maxLength = 64;
      input.setAttribute("aria-label", "Название сборки");
      input.value = String(p.name ?? "");
      nameEl.replaceWith(input);
      input.focus();
      input.select();
      // Enter, leaving the field and Escape each end the edit; only the first counts.
      let settled = false;
      const put = (text) => {
        nameEl = node("div", "strong pk-name", text ?? "");
        input.replaceWith(nameEl);
      };
      const save = async () => {
        if (settled) return;
        settled = true;
        const name = input.value.trim();
        if (!name || name === p.name) { put(p.name); return; }
        try {
          await renamePack(p.id, name);
          p.name = name;
          put(name);
          toast("Сборка переименована в «" + name + "»");
        } catch (e) {
          put(p.name);
          toastError(e);
        }
      };
      input.addEventListener("keydown", (e) => {
        if (e.key === "Enter") { e.preventDefault(); save(); }
        else if (e.key === "Escape") { e.preventDefault(); settled = true; put(p.name); }
      });
      input.addEventListener("blur", () => save());
    }));
    acts.appendChild(button("xs", "Переиндексировать", async (btn) => {
      loading(btn, true);
      try {
        const msg = await reindexPack(p.id);
        toast("«" + (p.name ?? "") + "»: " + msg);
        await loadAdminPacks();
        const now = A.packs.find((x) => x.id === p.id);
        if (now) files.textContent = filesText(now.files_count);
      } catch (e) {
        toastError(e);
      } finally {
        loading(btn, false);
      }
    }));
    tr.appendChild(acts);
    return tr;
  }

  async function pagePacks(fresh, body) {
    await loadAdminPacks();
    if (!fresh()) return;
    const [t, tbody] = table(["Сборка", "Версия", "Файлы", "В лаунчере", ""]);
    if (!A.packs.length) tbody.appendChild(emptyRow(5, "Сборок нет"));
    for (const p of A.packs) tbody.appendChild(packRow(p));
    body.textContent = "";
    body.append(
      pageHead("Сборки", "Название, видимость в лаунчере и индексация файлов", [syncAllButton("Переиндексировать все")]),
      t,
      node("div", "adm-hint", "Скрытая сборка пропадает из списка режимов у игроков. Остальные параметры сборки (версия, JVM, доступ) — в веб-админке."),
    );
  }

  function packName(id) {
    const a = A.packs.find((p) => p.id === id);
    if (a) return String(a.name ?? id);
    const m = S.modes.find((p) => p && p.id === id);
    if (m) return String(m.name ?? id);
    return String(id);
  }

  async function pageNews(fresh, body) {
    const [r] = await Promise.all([
      adminApi("GET", ADMIN + "news"),
      A.packs.length ? null : loadAdminPacks().catch(() => { A.packs = []; }),
    ]);
    if (!fresh()) return;
    const list = r && Array.isArray(r.news) ? r.news.filter((n) => n && typeof n === "object") : [];
    setCnt("adm-cnt-news", list.length);
    const [t, tbody] = table(["Новость", "Где показывается", "Дата", ""]);
    if (!list.length) tbody.appendChild(emptyRow(4, "Новостей пока нет"));
    for (const item of list) {
      const tr = node("tr");
      tr.appendChild(cell("strong", item.title ?? ""));
      const where = node("td");
      const scoped = item.mode_id !== undefined && item.mode_id !== null && item.mode_id !== "";
      where.appendChild(node("span", scoped ? "chip em" : "chip", scoped ? packName(item.mode_id) : "Все режимы"));
      tr.appendChild(where);
      tr.appendChild(cell("dim", fmtDT(item.created_at) + " · " + String(item.author ?? "")));
      const acts = node("td", "right");
      acts.appendChild(button("xs", "Изменить", () => openNewsEditor(item)));
      acts.appendChild(button("xs danger", "Удалить", async () => {
        if (!confirm("Удалить новость «" + String(item.title ?? "") + "»?")) return;
        try {
          await adminApi("DELETE", ADMIN + "news/" + encodeURIComponent(String(item.id ?? "")));
          toast("Новость удалена");
          loadNews();
          if (A.page === "news") setAdminPage("news");
        } catch (e) {
          toastError(e);
        }
      }));
      tr.appendChild(acts);
      tbody.appendChild(tr);
    }
    body.textContent = "";
    body.append(pageHead("Новости", "Общие видны во всех режимах, остальные — только в своём", [newNewsButton("primary")]), t);
  }

  function drawUsers() {
    const tbody = $("adm-users");
    if (!tbody) return;
    const q = A.q.trim().toLowerCase();
    const rows = A.users.filter((u) => String(u.username ?? "").toLowerCase().includes(q));
    tbody.textContent = "";
    if (!rows.length) tbody.appendChild(emptyRow(4, "Никого не нашлось"));
    for (const u of rows.slice(0, USERS_SHOWN)) {
      const tr = node("tr");
      tr.appendChild(cell("strong", u.username ?? ""));
      tr.appendChild(cell("mono dim", u.uuid ?? ""));
      const st = node("td");
      const banned = u.is_banned === true;
      const badge = node("span", "status" + (banned ? " banned" : " ok"));
      badge.appendChild(node("i", "status-dot"));
      badge.appendChild(document.createTextNode(banned ? "Забанен" : "Активен"));
      if (banned && u.ban_reason) badge.title = String(u.ban_reason);
      st.appendChild(badge);
      tr.appendChild(st);
      const acts = node("td", "right");
      acts.appendChild(banned
        ? button("xs", "Разбанить", () => unbanUser(u))
        : button("xs danger", "Забанить", () => banUser(u)));
      tr.appendChild(acts);
      tbody.appendChild(tr);
    }
    if (rows.length > USERS_SHOWN) {
      tbody.appendChild(emptyRow(4, "Показаны первые " + USERS_SHOWN + " из " + fmt(rows.length) + " — уточните поиск"));
    }
  }

  async function banUser(u) {
    const answer = prompt("Причина бана " + String(u.username ?? "") + ":", "");
    if (answer === null) return;
    const reason = answer.trim() || "Бан из лаунчера";
    try {
      await adminApi("POST", ADMIN + "ban", { username: u.username, reason });
      u.is_banned = true;
      u.ban_reason = reason;
      toast(String(u.username ?? "") + " забанен");
      drawUsers();
    } catch (e) {
      toastError(e);
    }
  }

  async function unbanUser(u) {
    try {
      await adminApi("POST", ADMIN + "unban", { username: u.username });
      u.is_banned = false;
      toast(String(u.username ?? "") + " разбанен");
      drawUsers();
    } catch (e) {
      toastError(e);
    }
  }

  async function pageUsers(fresh, body) {
    const r = await adminApi("GET", ADMIN + "users");
    if (!fresh()) return;
    A.users = r && Array.isArray(r.users) ? r.users.filter((u) => u && typeof u === "object") : [];
    const n = A.users.length;
    setCnt("adm-cnt-users", n);
    const search = node("label", "adm-search");
    search.innerHTML = ICON_SEARCH;
    const q = node("input");
    q.id = "adm-q";
    q.type = "search";
    q.placeholder = "Ник игрока…";
    q.value = A.q;
    q.spellcheck = false;
    q.addEventListener("input", () => { A.q = q.value; drawUsers(); });
    search.appendChild(q);
    const [t, tbody] = table(["Игрок", "UUID", "Статус", ""]);
    tbody.id = "adm-users";
    body.textContent = "";
    body.append(pageHead("Игроки", fmt(n) + " " + plural(n, "аккаунт", "аккаунта", "аккаунтов") + " · блокировка по нику", [search]), t);
    drawUsers();
  }

  $("btn-rename").addEventListener("click", () => startRename());
  $("rename-cancel").addEventListener("click", () => hideRename());
  $("rename-in").addEventListener("keydown", (e) => {
    if (e.key === "Escape") { e.preventDefault(); hideRename(); }
    else if (e.key === "Enter" && $("rename-form").tagName !== "FORM") { e.preventDefault(); submitRename(); }
  });
  if ($("rename-form").tagName === "FORM") {
    $("rename-form").addEventListener("submit", (e) => { e.preventDefault(); submitRename(); });
  } else {
    $("rename-save").addEventListener("click", () => submitRename());
  }
  $("btn-reindex").addEventListener("click", () => reindexSelected());
  $("btn-news-add").addEventListener("click", () => openNewsEditor({ mode_id: S.mode ? S.mode.id : "" }));
  $("ne-form").addEventListener("submit", (e) => { e.preventDefault(); submitNews(); });
  $("ne-cancel").addEventListener("click", () => show($("modal-news-edit"), false));
  for (const link of document.querySelectorAll(".adm-link")) {
    link.addEventListener("click", () => setAdminPage(link.dataset.page));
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
    try {
      await invoke("vault_store", { session: session });
    } catch (err) {
      // Signed in all the same; told when the back end says the session is not kept.
      if (errText(err).startsWith("session not saved: ")) toastError(err, "", true);
    }
    S.user = session;
    stopTelegram();
    await enterMain();
  }

  // Nothing of the last player stays on the page for the next one at the machine.
  const SESSION_DIALOGS = ["modal-logout", "modal-settings", "modal-skins", "modal-news", "modal-news-edit",
    "modal-optmods", "modal-crash"];

  function clearSessionUi() {
    $("in-pass").value = "";
    $("in-code").value = "";
    for (const id of SESSION_DIALOGS) show(id, false);
    document.body.classList.remove("crash-open");
    hideRename();
    $("rename-in").value = "";
    const skins = $("skins");
    skins.textContent = "";
    show(skins, false);
    editing = null;
    $("ne-title").value = "";
    $("ne-content").value = "";
    $("ne-scope").textContent = "";
    $("nick").textContent = "";
    $("coins").textContent = "";
    if (!ownRun()) $("btn-play").classList.remove("running");
  }

  function logout() {
    lsRemove(SESSION_KEY);
    invoke("vault_clear").catch(() => {});
    S.user = null;
    stopTelegram();
    clearSessionUi();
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
      toastError(err);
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
    // A sign-in, a sign-out or a cancel before the reply comes drops this start.
    const start = {};
    S.tgStart = start;
    try {
      const handoff = await invoke("account_tg_begin");
      if (S.tgStart !== start) return;
      if (!isObj(handoff)) throw new Error(BAD_REPLY);
      await invoke("shell_open_link", { url: handoff.deep_link });
      if (S.tgStart !== start) return;
      S.tgStart = null;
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
      if (S.tgStart === start) toastError(err);
    } finally {
      if (S.tgStart === start) S.tgStart = null;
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
          toastError(err);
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
          toastError(err);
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
    S.tgStart = null;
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
    if (typeof offer.owner_only === "string") {
      // Nothing to download: the player is told once per build and goes on.
      toast(["Вышла новая версия лаунчера, но ", ...ownerOnlyRu(offer.owner_only)], "", true);
      return;
    }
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
      toastError(err, "Не удалось обновить лаунчер: ", true);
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

  // An import that ended with errors says so above its first error, which reads as it
  // would alone (a refusal as the sticky Russian toast); a folder of the old installation
  // that cannot be listed is named as that.
  const LEGACY_SUMMARY = /^(Перенос завершился с ошибками \(\d+\), старые папки не удалены\. Первая:) ([\s\S]+)$/u;
  const LEGACY_UNLISTED = /^the old installation's (folder|file) (\/[\s\S]{0,4095}) cannot be (?:listed|moved) \(([^\n()]{1,256}(?:\([^\n()]{0,64}\))?)\)\s*$/u;
  function toastLegacyError(err) {
    const text = errText(err);
    // Anchored at its first words, the summary is found at any length.
    const summary = LEGACY_SUMMARY.exec(text);
    const line = summary ? summary[2] : text;
    const unlisted = line.length > REFUSAL_MAX ? null : LEGACY_UNLISTED.exec(line);
    const { pieces, sticky } = unlisted
      ? { pieces: unlisted[1] === "folder"
          ? ["Не удаётся прочитать папку старой установки «", code(unlisted[2]), "»: " + errRu(unlisted[3]) +
            ".\nВерните себе доступ к ней и перезапустите лаунчер, чтобы перенести остальное."]
          : ["Не удаётся перенести файл старой установки «", code(unlisted[2]), "»: " + errRu(unlisted[3]) +
            ".\nВерните себе доступ к нему и к его папке и перезапустите лаунчер, чтобы перенести остальное."], sticky: true }
      : explain(line);
    // The summary stays until closed, whatever its first error is.
    return toast(summary ? [summary[1] + "\n", ...pieces] : pieces, "error", sticky || !!summary);
  }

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
      const done = await invoke("legacy_transfer", { dest: $("lg-dest").value });
      // Old folders that could not be removed stay on disk: say so, and where.
      const kept = isObj(done) && Array.isArray(done.failed) ? done.failed.map(String) : [];
      if (kept.length) toast("Файлы перенесены, старые папки остались: " + kept.join(", "));
      else toast("Файлы перенесены, старые папки удалены");
    } catch (err) {
      toastLegacyError(err);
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

  // The web-font sheet: asked for only after the first paint and only while online, so
  // start-up neither waits on nor sends a font request; attached as "print" until loaded
  // so it never holds a paint.
  const fontCss = $("font-css");
  if (fontCss && fontCss.dataset.href) {
    const askFont = () => {
      if (fontCss.getAttribute("href")) return;
      fontCss.addEventListener("load", () => { fontCss.media = "all"; }, { once: true });
      fontCss.href = fontCss.dataset.href;
    };
    requestAnimationFrame(() => setTimeout(() => {
      if (navigator.onLine === false) window.addEventListener("online", askFont, { once: true });
      else askFont();
    }, 0));
  }

  // Asked once now so the first switch to the event backdrop doesn't wait for it.
  new Image().src = "img/bg-event.jpg";

  async function init() {
    syncMax();
    await checkUpdate();

    let prefs = null;
    try { prefs = await invoke("prefs_load"); } catch (_) { prefs = null; }
    S.settings = isObj(prefs) ? prefs : { memory_mb: 4096, install_root: "", download_mirror: "" };

    // A data folder that cannot keep anything is said now, before the player signs in.
    try {
      const problem = await invoke("data_folder_check");
      if (typeof problem === "string" && problem) toastError(problem, "", true);
    } catch (_) { /* nothing known to say */ }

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
      // A sign-in page or a proxy in the way is said as such: waiting will not help there.
      const text = errText(err);
      if (interceptedReply(text) || text.includes("proxy authentication required")) {
        const { pieces, sticky } = explain(err);
        toast([...pieces, "\nРаботаем с сохранённой сессией."], "error", sticky);
      } else {
        toast("Сервер не отвечает — работаем с сохранённой сессией", "error");
      }
    }
    await enterMain();
  }

  init().catch((err) => {
    // A fault in start-up must not leave the player on an empty shell.
    if (app.dataset.screen === "boot") showScreen(S.user ? "main" : "login");
    toastError(err);
  });
})();
