// The folder rule's refusals: read in Russian with the fixing command as sent, in a toast that
// stays until the player closes it.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startHarness, toasts, waitForToast } from "./harness.mjs";

let h;
before(async () => { h = await startHarness(); });
after(() => h.close());

const USER = { username: "Alex", uuid: "uuid-alex", token: "tok-alex", coins: 0, is_admin: false };
const MODE = { id: "survival", name: "Выживание", pack_folder: "surv" };
const SIGNED_IN = { "vella.session": JSON.stringify(USER) };
const PLAY = {
  account_check: () => USER,
  catalog_modes: () => [MODE],
  build_fingerprint: () => ({}),
  build_diff: () => ({ download: [], delete: [], disable: [], restore: [] }),
};

// Paths as a player may have them: spaces (two in a row), parentheses, quotes, Cyrillic, markup characters;
// and one another user chose to run their code in a pasted command. In the commands each is one shell word:
// W, W2, W3 as the back end writes them, bare where no shell acts on any character (F0).
const F = '/home/игрок/Мои  игры (2)/"vq" pack';
const W = `'${F}'`;
const F2 = "/media/alex/Games (D:)/<b>vq</b> & 'co'";
const W2 = "'/media/alex/Games (D:)/<b>vq</b> & '\\''co'\\'''";
const F3 = "/tmp/it's $(touch pwned) `id` \"a\\b\" !x";
const W3 = "'/tmp/it'\\''s $(touch pwned) `id` \"a\\b\" !x'";
const F0 = "/home/alex/.local/share/vq_games-2";
const USED = ", so nothing in it is used; ";
const STICKY = (w) => ` or, for a folder shared on purpose, set its sticky bit (chmod +t ${w})`;
const STICKY_RU = (w) => `\nИли, если папка общая намеренно, установите на неё sticky-бит:\nchmod +t ${w}`;
const GAME = " and the game reads it by path";
const GAME_RU = ", а игра читает её по пути";

// [case, the back end's text, what the toast says, whether it stays]
const FORMS = [
  ["R1 world, sticky alternative",
    `refused: other users may write to ${F} (owner nobody, mode 0777)${USED}take their write access away (chmod o-w ${W})${STICKY(W)}`,
    `Папка «${F}» не используется: в неё могут писать другие пользователи (владелец nobody, права 0777).\nУберите у них право записи:\nchmod o-w ${W}${STICKY_RU(W)}`, true],
  ["R1 world, the game's folder, behind a prefix",
    `Launch error: refused: other users may write to ${F2} (owner 65534, mode 1777)${GAME}${USED}take their write access away (chmod o-w ${W2})`,
    `Папка «${F2}» не используется: в неё могут писать другие пользователи (владелец 65534, права 1777)${GAME_RU}.\nУберите у них право записи:\nchmod o-w ${W2}`, true],
  ["R1 world, a path that would run code unquoted",
    `refused: other users may write to ${F3} (owner nobody, mode 0777)${USED}take their write access away (chmod o-w ${W3})${STICKY(W3)}`,
    `Папка «${F3}» не используется: в неё могут писать другие пользователи (владелец nobody, права 0777).\nУберите у них право записи:\nchmod o-w ${W3}${STICKY_RU(W3)}`, true],
  ["R1 world, a path no shell acts on, bare",
    `refused: other users may write to ${F0} (owner nobody, mode 0777)${USED}take their write access away (chmod o-w ${F0})${STICKY(F0)}`,
    `Папка «${F0}» не используется: в неё могут писать другие пользователи (владелец nobody, права 0777).\nУберите у них право записи:\nchmod o-w ${F0}${STICKY_RU(F0)}`, true],
  ["R2 group, sticky alternative, behind a path prefix",
    `/home/игрок/Мои игры (2): refused: other members of the group domain users may write to ${F} (owner alex, mode 0775)${USED}take the group's write access away (chmod g-w ${W})${STICKY(W)}`,
    `Папка «${F}» не используется: в неё могут писать другие участники группы domain users (владелец alex, права 0775).\nУберите право записи у группы:\nchmod g-w ${W}${STICKY_RU(W)}`, true],
  ["R2 group, the game's folder",
    `refused: other members of the group games may write to ${F3} (owner root, mode 2775)${GAME}${USED}take the group's write access away (chmod g-w ${W3})`,
    `Папка «${F3}» не используется: в неё могут писать другие участники группы games (владелец root, права 2775)${GAME_RU}.\nУберите право записи у группы:\nchmod g-w ${W3}`, true],
  ["R3 ACL user, sticky alternative",
    `refused: the user nobody may write to ${F} through its ACL (owner alex, mode 0775, ACL entry user:nobody:rwx)${USED}take that entry away (setfacl -x u:nobody ${W})${STICKY(W)}`,
    `Папка «${F}» не используется: в неё может писать пользователь nobody по записи ACL (владелец alex, права 0775, запись user:nobody:rwx).\nУдалите эту запись:\nsetfacl -x u:nobody ${W}${STICKY_RU(W)}`, true],
  ["R3 ACL user, the game's folder, behind a Russian prefix",
    `Не удалось скачать mods/a.jar: refused: the user 1001 may write to ${F2} through its ACL (owner alex, mode 0755, ACL entry user:1001:-w-)${GAME}${USED}take that entry away (setfacl -x u:1001 ${W2})`,
    `Папка «${F2}» не используется: в неё может писать пользователь 1001 по записи ACL (владелец alex, права 0755, запись user:1001:-w-)${GAME_RU}.\nУдалите эту запись:\nsetfacl -x u:1001 ${W2}`, true],
  ["R3 ACL user whose name needs quoting (a machine account)",
    `refused: the user WS01$ may write to ${F3} through its ACL (owner alex, mode 0775, ACL entry user:WS01$:rwx)${GAME}${USED}take that entry away (setfacl -x 'u:WS01$' ${W3})`,
    `Папка «${F3}» не используется: в неё может писать пользователь WS01$ по записи ACL (владелец alex, права 0775, запись user:WS01$:rwx)${GAME_RU}.\nУдалите эту запись:\nsetfacl -x 'u:WS01$' ${W3}`, true],
  ["R4 ACL group, sticky alternative",
    `refused: members of the group games may write to ${F} through its ACL (owner alex, mode 0755, ACL entry group:games:rw-)${USED}take that entry away (setfacl -x g:games ${W})${STICKY(W)}`,
    `Папка «${F}» не используется: в неё могут писать участники группы games по записи ACL (владелец alex, права 0755, запись group:games:rw-).\nУдалите эту запись:\nsetfacl -x g:games ${W}${STICKY_RU(W)}`, true],
  ["R4 ACL group whose name holds a space, the game's folder",
    `refused: members of the group domain users may write to ${F} through its ACL (owner alex, mode 0775, ACL entry group:domain users:rwx)${GAME}${USED}take that entry away (setfacl -x 'g:domain users' ${W})`,
    `Папка «${F}» не используется: в неё могут писать участники группы domain users по записи ACL (владелец alex, права 0775, запись group:domain users:rwx)${GAME_RU}.\nУдалите эту запись:\nsetfacl -x 'g:domain users' ${W}`, true],
  ["R5 another user's folder, behind a prefix",
    `Write error for ${F}: refused: ${F} belongs to the user nobody (mode 3775), who may rename anything in it${USED}use a folder of your own, or have root give it to you (sudo chown alex ${W})`,
    `Папка «${F}» не используется: она принадлежит пользователю nobody (права 3775), а он может переименовать в ней что угодно.\nВозьмите свою папку или попросите root отдать эту вам:\nsudo chown alex ${W}`, true],
  ["R5 a player's name that needs quoting",
    `refused: ${F3} belongs to the user nobody (mode 0755), who may rename anything in it${USED}use a folder of your own, or have root give it to you (sudo chown 'Alex Smith' ${W3})`,
    `Папка «${F3}» не используется: она принадлежит пользователю nobody (права 0755), а он может переименовать в ней что угодно.\nВозьмите свою папку или попросите root отдать эту вам:\nsudo chown 'Alex Smith' ${W3}`, true],
  ["R7 unreadable ACL",
    `refused: the access ACL of ${F2} cannot be read (Operation not supported)${USED}check it with getfacl ${W2}`,
    `Папка «${F2}» не используется: её ACL не удаётся прочитать (Operation not supported).\nПроверьте её ACL:\ngetfacl ${W2}`, true],
  ["R6 another user's entry: no command",
    `refused: ${F}/mods/evil (1).jar was made by another user in a folder others may write`,
    `Лаунчер не использует «${F}/mods/evil (1).jar»: это создал другой пользователь в папке, куда могут писать и другие.`, true],
];

// Lines of no form stay exactly as they are, in a toast that leaves.
const NO_FORMS = [
  ["a command naming another folder",
    `refused: other users may write to ${F} (owner nobody, mode 0777)${USED}take their write access away (chmod o-w /tmp)`],
  ["a quoted command word naming another folder",
    `refused: other users may write to ${F3} (owner nobody, mode 0777)${USED}take their write access away (chmod o-w '/tmp/it'\\''s')`],
  ["the path in double quotes, where a shell would run what it holds",
    `refused: other users may write to ${F3} (owner nobody, mode 0777)${GAME}${USED}take their write access away (chmod o-w "${F3}")`],
  ["the path bare where a shell would act on it",
    `refused: other users may write to ${F} (owner nobody, mode 0777)${GAME}${USED}take their write access away (chmod o-w ${F})`],
  ["the sticky command naming another folder",
    `refused: other users may write to ${F} (owner nobody, mode 0777)${USED}take their write access away (chmod o-w ${W})${STICKY(W3)}`],
  ["a name a shell would act on",
    `refused: ${F} belongs to the user nobody (mode 0775), who may rename anything in it${USED}use a folder of your own, or have root give it to you (sudo chown alex;id ${W})`],
  ["a quoted name outside the names the page shows",
    `refused: ${F} belongs to the user nobody (mode 0775), who may rename anything in it${USED}use a folder of your own, or have root give it to you (sudo chown 'a'\\''b' ${W})`],
  ["the command's entry naming another user",
    `refused: the user nobody may write to ${F} through its ACL (owner alex, mode 0775, ACL entry user:nobody:rwx)${USED}take that entry away (setfacl -x u:root ${W})`],
  ["a line of no form",
    `refused: other users may write to /a (mode 0777)${USED}take their write access away (chmod o-w /a)`],
];
for (const [name, line] of NO_FORMS) FORMS.push([name + " is no form", line, line, false]);

const closeButton = (page) => page.getByRole("button", { name: "Закрыть уведомление" });

test("each refusal form reads as a Russian sentence with its command as sent; other lines stay", async (st) => {
  let error = "";
  // The page clock stands still: a toast that would leave on its timer is still there to read.
  const t = await h.open({ waitFor: "main", clock: true, storage: SIGNED_IN, handlers: { ...PLAY, game_start: () => { throw error; } } });
  try {
    for (const [name, line, text, sticky] of FORMS) {
      await st.test(name, async () => {
        error = line;
        await t.page.click("#btn-play");
        const shown = await waitForToast(t.page, text);
        assert.equal(shown.error, true);
        assert.equal(await closeButton(t.page).count(), sticky ? 1 : 0);
        // Text, never markup.
        assert.equal(await t.page.$$eval("#toasts .toast-text *", (els) => els.length), 0);
        await t.page.evaluate(() => { document.getElementById("toasts").textContent = ""; });
      });
    }
  } finally {
    await t.close();
  }
});

const LINE = FORMS[0][1];
const TEXT = FORMS[0][2];

test("a refusal's toast stays until closed and can be selected; an ordinary error still leaves on its timer", async () => {
  let error = "Launch error: " + LINE;
  const t = await h.open({ waitFor: "main", clock: true, storage: SIGNED_IN, handlers: { ...PLAY, game_start: () => { throw error; } } });
  try {
    await t.page.click("#btn-play");
    await waitForToast(t.page, TEXT);
    // The same refusal again replaces the one shown.
    await t.page.click("#btn-play");
    await t.bridge.waitForCall("game_start", 2);
    await t.bridge.flush();
    assert.equal((await toasts(t.page)).filter((x) => x.text === TEXT).length, 1);

    error = "network: error sending request: timeout";
    await t.page.click("#btn-play");
    await waitForToast(t.page, "Сервер не отвечает");
    await t.page.clock.runFor(60000);
    assert.deepEqual(await toasts(t.page), [{ text: TEXT, error: true }]);

    // The player can select the text: a triple click on the command takes its line.
    const command = `chmod o-w ${W}`;
    const at = await t.page.$eval("#toasts .toast-text", (e, c) => {
      const range = document.createRange();
      const from = e.firstChild.textContent.indexOf(c);
      range.setStart(e.firstChild, from);
      range.setEnd(e.firstChild, from + 5);
      const r = range.getBoundingClientRect();
      return { x: r.x + r.width / 2, y: r.y + r.height / 2 };
    }, command);
    await t.page.mouse.click(at.x, at.y, { clickCount: 3 });
    assert.equal((await t.page.evaluate(() => window.getSelection().toString())).trim(), command);

    await closeButton(t.page).click();
    assert.deepEqual(await toasts(t.page), []);
  } finally {
    await t.close();
  }
});

const OFFER = { source_url: "/files/launcher-0.0.63", sha256: "ab".repeat(32), signature: "c2lnbmF0dXJl" };
const IMPORT = { found: true, source: "C:/old", dest: "/home/player/Games/Vellaquint", files: 1, bytes: 1 };
const fail = () => { throw LINE; };

// Besides Play, every place a command's failure is shown: the refusal reads the same there and stays.
const PLACES = [
  ["the install folder in Settings", { waitFor: "main", storage: SIGNED_IN, handlers: { ...PLAY, prefs_store: fail } },
    async (p) => { await p.click("#btn-settings"); await p.click("#set-save"); }, TEXT],
  ["the old installation's import", { waitFor: null, handlers: { legacy_probe: () => IMPORT, legacy_transfer: fail } },
    (p) => p.click("#lg-yes"), TEXT],
  ["the launcher's update", { waitFor: null, handlers: { app_build_info: () => OFFER, app_update: fail } },
    () => {}, "Не удалось обновить лаунчер: " + TEXT],
];

test("a refusal reads the same wherever a command's failure is shown", async (st) => {
  const t = await h.open();
  try {
    for (const [name, start, act, text] of PLACES) {
      await st.test(name, async () => {
        await t.restart(start);
        await act(t.page);
        await waitForToast(t.page, text);
        assert.equal(await closeButton(t.page).count(), 1);
      });
    }
  } finally {
    await t.close();
  }
});
