// The folder rule's refusals and the failures about a folder the player can act on: read in
// Russian with the fixing commands as sent, in a toast that stays until the player closes it.
// The texts come from the back end itself (tests/programs/refusal_fixture_main.cpp, run here)
// and, for what no scene on this machine can make and the lines that must stay as they are,
// from the tables below.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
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
const closeButton = (page) => page.getByRole("button", { name: "Закрыть уведомление" });
const clearToasts = (page) => page.evaluate(() => { document.getElementById("toasts").textContent = ""; });
// Only text: the paths and commands in spans of their own with <wbr> between their parts.
const markupIn = (page) => page.$$eval("#toasts .toast-text *", (els) => els.filter((e) => !e.matches("span.code, wbr")).length);

// ---------------------------------------------------------------- the back end's own texts

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
const FIXTURE_PROGRAM = process.env.VELLA_REFUSAL_FIXTURE || path.join(ROOT, "build/tests/vella-refusal-fixture");

function backEndTexts() {
  assert.ok(fs.existsSync(FIXTURE_PROGRAM),
    `${FIXTURE_PROGRAM} is missing: build it (scripts/build.sh default) or name it in VELLA_REFUSAL_FIXTURE`);
  const run = spawnSync(FIXTURE_PROGRAM, { encoding: "utf8", maxBuffer: 64 << 20 });
  assert.equal(run.status, 0, `${FIXTURE_PROGRAM} failed:\n${run.stderr}`);
  return JSON.parse(run.stdout);
}

const COMMAND = /^(?:sudo |chmod |chown |setfacl |getfacl |rm |find )/;
// What a system error about a path (a case of kind "error") means, by its number; any other
// keeps only the system's words.
const OS_MEANS = {
  28: "на диске не хватает места", 122: "исчерпана ваша дисковая квота", 5: "ошибка чтения или записи диска",
  20: "на этом пути стоит файл там, где должна быть папка",
};
// Latin words a Russian toast may hold besides paths, commands and names.
const LATIN_KEPT = new Set(["Java", "ACL", "acl", "setfacl", "getfacl", "sudo", "apt", "install", "sticky", "FIFO", "root", "user", "group", "rwx", "rw"]);

test("every refusal the back end gives reads in Russian with its commands as sent, and stays", async (st) => {
  const cases = backEndTexts();
  const names = new Set(cases.flatMap((c) => c.names));
  if (process.getuid && process.getuid() === 0) {
    // As root the program gives the names of a directory service (#x where nss-systemd reads
    // user records), each of them in a refusal.
    for (const n of ["DOMAIN\\user", "user@domain", "a+b", "1001", "first.last", "domain users", "WS01$"]) {
      assert.ok(names.has(n), `no refusal names ${n}`);
    }
    assert.ok(cases.some((c) => c.kind === "file"), "no refusal of a file");
  }
  let error = "";
  const t = await h.open({ waitFor: "main", clock: true, storage: SIGNED_IN, handlers: { ...PLAY, game_start: () => { throw error; } } });
  try {
    for (const c of cases) {
      await st.test(c.name, async () => {
        await clearToasts(t.page);
        error = c.text;
        await t.page.click("#btn-play");
        await t.page.waitForFunction(() => document.querySelectorAll("#toasts .toast").length > 0);
        const [shown] = await toasts(t.page);
        const text = shown.text;
        assert.equal(shown.error, true);
        assert.equal(await closeButton(t.page).count(), 1, text);
        assert.equal(await markupIn(t.page), 0);
        assert.doesNotMatch(text, /refused|Write error/, text);
        assert.ok(text.includes(`«${c.path}»`), text);
        // The link it was reached through, and the folder an ACL entry comes from.
        for (const other of [c.link, c.from]) if (other) assert.ok(text.includes(`«${other}»`), `${other} in ${text}`);
        if (c.kind === "folder") assert.ok(text.startsWith(`Папка «${c.path}» не используется: `), text);
        if (c.kind === "file") assert.ok(text.startsWith(`Файл «${c.path}» не используется: `), text);
        // The system's words, kept beside the path.
        const words = c.kind === "error" ? c.text.slice(c.text.lastIndexOf(`${c.path}: `) + c.path.length + 2) : null;
        if (words) {
          const means = OS_MEANS[/\(os error ([0-9]+)\)$/.exec(words)?.[1]];
          assert.ok(text.startsWith(`Ошибка при работе с «${c.path}»: ${means ? `${means} (${words})` : words}.`), text);
        }
        const lines = text.split("\n");
        assert.deepEqual(lines.filter((l) => COMMAND.test(l)), c.commands, text);
        for (const n of c.names) assert.ok(text.includes(n), `${n} in ${text}`);
        // What is left once the paths, commands and names are taken out is Russian.
        let rest = lines.filter((l) => !COMMAND.test(l)).join("\n").replace(/«[^»]*»/g, "");
        for (const n of [...c.names, ...(words ? [words] : [])]) rest = rest.split(n).join("");
        const latin = (rest.match(/[A-Za-z]{2,}/g) || []).filter((w) => !LATIN_KEPT.has(w));
        assert.deepEqual(latin, [], text);
      });
    }
  } finally {
    await t.close();
  }
});

// ---------------------------------------------------------------- what no scene here makes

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
const ACL_RU = (c) => `\nКоманда ${c} — из пакета acl (sudo apt install acl).`;
const OWN = "use a folder of your own instead, and point the link or the install folder there";
const OWN_RU = "Возьмите вместо неё свою папку и направьте туда ссылку или папку установки.";
const GAME_FILE_RU = ", а игра читает его по пути";
const LINK = (l, v) => `it is reached through the link ${l}; remove the link (rm ${v}) or point it at a folder of your own; what it leads to stays as it is`;
const LINK_RU = (pronoun, l, v) => `\nК ${pronoun} ведёт ссылка «${l}».\nУдалите ссылку или направьте её на свою папку; то, куда она ведёт, останется как есть:\nrm ${v}`;
const RUNTIME = (cmd) => `remove the Java runtime (${cmd}); the next Play fetches it again`;
const RUNTIME_RU = (cmd) => `\nУдалите среду Java целиком, при следующем запуске игры она скачается заново:\n${cmd}`;
const ABOVE = (a, u, x) => `the entry comes from the default ACL of ${a}; take it away there and below (setfacl -n -R -x ${u} ${x}); setfacl is in the package acl`;
const ABOVE_RU = (a, u, x) => `\nЭта запись пришла из ACL по умолчанию папки «${a}». Удалите её там и во всём, что внутри:\nsetfacl -n -R -x ${u} ${x}${ACL_RU("setfacl")}`;
const NOT_USED = ", so it is not used; ";
const CHOWN_RU = (o) => `Верните себе её и всё, что в ней принадлежит пользователю ${o}, и закройте это для записи другим:\n`;
// What follows a give-back: the write bits of everything given back taken away.
const FIND_GO = (w, u) => `; find ${w} -user ${u} -type f,d -perm /022 -exec chmod go-w {} +`;
// Every entry of the player's under a folder open to others: how many, and the one command.
const ALIKE = (a, n) => `entries of yours open to others under ${a}: ${n}`;
const ALIKE_RU = (a, n) => `Таких ваших файлов и папок в «${a}», куда могут писать другие: ${n}.\n`;
const FIND = (x, u, perm, bits) => `find ${x} -user ${u} -type f,d -perm /${perm} -exec chmod ${bits}-w {} +`;
// The Java runtime removed whole, by the player and by root for them.
const RM_RUNTIME = (x) => `chmod -R u+rwX ${x} 2>/dev/null; rm -rf ${x}`;
// A file of another user's: the removal and what comes back, as the back end and in Russian.
const OWNED = (f) => `refused: the file ${f} belongs to the user nobody (mode 0644), who may change it at any time`;
const OWNED_RU = (f) => `Файл «${f}» не используется: он принадлежит пользователю nobody (права 0644), а тот может изменить его когда угодно`;
// Names that are not UTF-8: Latin-1 "café d'été", a cut-off "€" and a backslash, as bash's
// $'...' word and as the plain text (an invalid run read as one U+FFFD).
const FB = "/home/alex/Jeux/caf\uFFFD d'\uFFFDt\uFFFD \uFFFD\\1";
const WB = "$'/home/alex/Jeux/caf\\xe9 d\\'\\xe9t\\xe9 \\xe2\\x82\\\\1'";
// A name holding control characters, one a terminal would act on: the command names it in
// bash's $'...' with each as \xNN, nothing raw.
const FC = "/home/p/Games/surv/a\x15touch PWNED\rb";
const WC = "$'/home/p/Games/surv/a\\x15touch PWNED\\x0db'";
// A system error about a path, as the back end and in Russian.
const NO_SPACE = "No space left on device (os error 28)";
const OS_RU = (path, ru, words, advice) => `Ошибка при работе с «${path}»: ${ru} (${words}).\n${advice}`;
const NO_SPACE_RU = (path) => OS_RU(path, "на диске не хватает места", NO_SPACE, "Освободите место на этом диске и попробуйте ещё раз.");

// A disk that keeps no modes: how to mount it, as the back end and in Russian.
const DISK = (d, ids) => `the disk mounted at ${d} keeps no Unix modes and lets every user write there, which chmod and setfacl cannot change; mount it for you alone (with options such as ${ids},umask=022, in /etc/fstab or in the mount your desktop makes) or keep the game on a Linux disk`;
const DISK_RU = (d, ids) => `Диск, подключённый в «${d}», не хранит права доступа и разрешает запись всем пользователям; никакая команда этого не изменит.\nПодключите его только для себя (например, с параметрами «${ids},umask=022» в «/etc/fstab» или в подключении, которое делает рабочий стол) или держите игру на диске с файловой системой для этой системы (например, «ext4»).`;

// [case, the back end's text, what the toast says, whether it stays]
const FORMS = [
  ["a folder on a disk that keeps no modes, behind a prefix",
    `Launch error: refused: other users may write to ${F2} (owner alex, mode 0777)${GAME}${USED}${DISK("/media/alex/Games (D:)", "uid=1000,gid=1000")}`,
    `Папка «${F2}» не используется: в неё могут писать другие пользователи (владелец alex, права 0777)${GAME_RU}.\n${DISK_RU("/media/alex/Games (D:)", "uid=1000,gid=1000")}`, true],
  ["another user's file on a disk that keeps no modes",
    `${OWNED(`${F}/classic/options.txt`)}${GAME}${NOT_USED}${DISK("/", "uid=0,gid=0")}`,
    `${OWNED_RU(`${F}/classic/options.txt`)}${GAME_FILE_RU}.\n${DISK_RU("/", "uid=0,gid=0")}`, true],
  ["world, sticky alternative, behind a prefix",
    `Launch error: refused: other users may write to ${F} (owner nobody, mode 0777)${USED}take their write access away (chmod o-w ${W})${STICKY(W)}`,
    `Папка «${F}» не используется: в неё могут писать другие пользователи (владелец nobody, права 0777).\nУберите у них право записи:\nchmod o-w ${W}${STICKY_RU(W)}`, true],
  ["world, a path with markup characters, behind a path prefix",
    `/media/alex/Games (D:): refused: other users may write to ${F2} (owner 65534, mode 1777)${GAME}${USED}take their write access away (chmod o-w ${W2})`,
    `Папка «${F2}» не используется: в неё могут писать другие пользователи (владелец 65534, права 1777)${GAME_RU}.\nУберите у них право записи:\nchmod o-w ${W2}`, true],
  ["world, a path no shell acts on, bare",
    `refused: other users may write to ${F0} (owner nobody, mode 0777)${USED}take their write access away (chmod o-w ${F0})${STICKY(F0)}`,
    `Папка «${F0}» не используется: в неё могут писать другие пользователи (владелец nobody, права 0777).\nУберите у них право записи:\nchmod o-w ${F0}${STICKY_RU(F0)}`, true],
  ["ACL user, sticky alternative, behind a Russian prefix",
    `Не удалось скачать mods/a.jar: refused: the user nobody may write to ${F} through its ACL (owner alex, mode 0775, ACL entry user:nobody:rwx)${USED}take that entry away (setfacl -n -x u:nobody ${W}) or, for a folder shared on purpose, set its sticky bit (chmod +t ${W}); setfacl is in the package acl`,
    `Папка «${F}» не используется: в неё может писать пользователь nobody по записи ACL (владелец alex, права 0775, запись user:nobody:rwx).\nУдалите эту запись:\nsetfacl -n -x u:nobody ${W}${STICKY_RU(W)}${ACL_RU("setfacl")}`, true],
  ["ACL group in the default ACL too, a name a shell would act on",
    `refused: members of the group domain users may write to ${F3} through its ACL (owner alex, mode 0775, ACL entry group:domain users:rwx, also in its default ACL)${GAME}${USED}take that entry away here and below (setfacl -n -R -x 'g:domain users,d:g:domain users' ${W3}); setfacl is in the package acl`,
    `Папка «${F3}» не используется: в неё могут писать участники группы domain users по записи ACL (владелец alex, права 0775, запись group:domain users:rwx, она же в ACL по умолчанию)${GAME_RU}.\nУдалите эту запись здесь и во всём, что внутри, и из ACL по умолчанию:\nsetfacl -n -R -x 'g:domain users,d:g:domain users' ${W3}${ACL_RU("setfacl")}`, true],
  ["another user's folder in the player's own, a player's name with a quote",
    `refused: ${F3} belongs to the user nobody (mode 0755), who may rename anything in it${USED}give it back to you (sudo chown -R --from=nobody 'O'\\''Brien' ${W3}${FIND_GO(W3, "'O'\\''Brien'")})`,
    `Папка «${F3}» не используется: она принадлежит пользователю nobody (права 0755), а он может переименовать в ней что угодно.\n${CHOWN_RU("nobody")}sudo chown -R --from=nobody 'O'\\''Brien' ${W3}${FIND_GO(W3, "'O'\\''Brien'")}`, true],
  ["another user's folder in root's own, root playing",
    `refused: ${F}/classic/saves belongs to the user nobody (mode 0755), who may rename anything in it${GAME}${USED}give it back to you (chown -R --from=nobody root '${F}/classic/saves'${FIND_GO(`'${F}/classic/saves'`, "root")})`,
    `Папка «${F}/classic/saves» не используется: она принадлежит пользователю nobody (права 0755), а он может переименовать в ней что угодно${GAME_RU}.\n${CHOWN_RU("nobody")}chown -R --from=nobody root '${F}/classic/saves'${FIND_GO(`'${F}/classic/saves'`, "root")}`, true],
  ["another user's folder given back, the owner's name one a shell would act on",
    `refused: ${F0}/classic/mods belongs to the user DOMAIN\\user (mode 0755), who may rename anything in it${GAME}${USED}give it back to you (sudo chown -R '--from=DOMAIN\\user' alex ${F0}/classic/mods${FIND_GO(`${F0}/classic/mods`, "alex")})`,
    `Папка «${F0}/classic/mods» не используется: она принадлежит пользователю DOMAIN\\user (права 0755), а он может переименовать в ней что угодно${GAME_RU}.\n${CHOWN_RU("DOMAIN\\user")}sudo chown -R '--from=DOMAIN\\user' alex ${F0}/classic/mods${FIND_GO(`${F0}/classic/mods`, "alex")}`, true],
  ["another user's folder given back, an owner with no name",
    `refused: ${F0}/classic/mods belongs to the user 4000123 (mode 0755), who may rename anything in it${USED}give it back to you (chown -R --from=4000123 root ${F0}/classic/mods${FIND_GO(`${F0}/classic/mods`, "root")})`,
    `Папка «${F0}/classic/mods» не используется: она принадлежит пользователю 4000123 (права 0755), а он может переименовать в ней что угодно.\n${CHOWN_RU("4000123")}chown -R --from=4000123 root ${F0}/classic/mods${FIND_GO(`${F0}/classic/mods`, "root")}`, true],
  ["both write bits, one command",
    `refused: other users may write to ${F} (owner alex, mode 0777)${GAME}${USED}take their write access away (chmod go-w ${W})`,
    `Папка «${F}» не используется: в неё могут писать другие пользователи (владелец alex, права 0777)${GAME_RU}.\nУберите право записи у группы и у других пользователей:\nchmod go-w ${W}`, true],
  ["every entry of the player's under the pack, one command",
    `refused: other users may write to the file ${F}/classic/mods/a.jar (owner alex, mode 0666)${GAME}${NOT_USED}${ALIKE(`${F}/classic`, 544)}; take write access away from all of them (${FIND(`'${F}/classic'`, "alex", "022", "go")})`,
    `Файл «${F}/classic/mods/a.jar» не используется: в него могут писать другие пользователи (владелец alex, права 0666)${GAME_FILE_RU}.\n${ALIKE_RU(`${F}/classic`, 544)}Уберите право записи у всех сразу:\n${FIND(`'${F}/classic'`, "alex", "022", "go")}`, true],
  ["the group's write everywhere under the install root, handed down by its default ACL",
    `refused: other members of the group lab may write to ${F0} (owner alex, mode 2775)${USED}${ALIKE(F0, 7)}, and the default ACL of ${F0} gives write to what is made there; take write access away from all of them and from that default ACL (setfacl -n -R -d -m g::r-x ${F0}; ${FIND(F0, "alex", "020", "g")}); setfacl is in the package acl`,
    `Папка «${F0}» не используется: в неё могут писать другие участники группы lab (владелец alex, права 2775).\n${ALIKE_RU(F0, 7)}ACL по умолчанию папки «${F0}» даёт право записи всему, что в ней создаётся.\nУберите право записи у всех сразу и из этого ACL по умолчанию:\nsetfacl -n -R -d -m g::r-x ${F0}; ${FIND(F0, "alex", "020", "g")}${ACL_RU("setfacl")}`, true],
  ["another user's folder on the way: no command, whoever plays",
    `refused: /home/bob belongs to the user bob (mode 0755), who may rename anything in it${USED}${OWN}`,
    `Папка «/home/bob» не используется: она принадлежит пользователю bob (права 0755), а он может переименовать в ней что угодно.\n${OWN_RU}`, true],
  ["unreadable ACL of the player's folder",
    `refused: the access ACL of ${F2} cannot be read (Operation not supported (os error 95))${USED}check it with getfacl ${W2}; getfacl is in the package acl`,
    `Папка «${F2}» не используется: её ACL не удаётся прочитать (Operation not supported (os error 95)).\nПроверьте её ACL:\ngetfacl ${W2}${ACL_RU("getfacl")}`, true],
  ["unreadable ACL of another's folder",
    `refused: the access ACL of ${F} cannot be read (malformed)${GAME}${USED}use a folder of your own instead, and point the link or the install folder there`,
    `Папка «${F}» не используется: её ACL не удаётся прочитать (malformed)${GAME_RU}.\nВозьмите вместо неё свою папку и направьте туда ссылку или папку установки.`, true],
  ["unreadable ACL of the player's file",
    `refused: the access ACL of the file ${F}/options.txt cannot be read (too large)${GAME}, so it is not used; check it with getfacl '${F}/options.txt'; getfacl is in the package acl`,
    `Файл «${F}/options.txt» не используется: его ACL не удаётся прочитать (too large), а игра читает его по пути.\nПроверьте его ACL:\ngetfacl '${F}/options.txt'${ACL_RU("getfacl")}`, true],
  ["a lock's socket of another user's",
    `Write error for ${F0}: refused: the lock file ${F0}/sync.lock cannot be used (Operation not permitted (os error 1)): it is a socket of the user nobody (mode 0755); use a folder of your own instead`,
    `Файл блокировки «${F0}/sync.lock» не удаётся использовать (операция не разрешена): это сокет пользователя nobody (права 0755).\nВозьмите свою папку вместо этой.`, true],
  ["a lock's link the player may remove",
    `refused: the lock file ${F}/.lock cannot be used (Too many levels of symbolic links (os error 40)): it is a link of the user alex (mode 0777); remove it (rm -f '${F}/.lock')`,
    `Файл блокировки «${F}/.lock» не удаётся использовать (Too many levels of symbolic links (os error 40)): это ссылка пользователя alex (права 0777).\nУдалите её:\nrm -f '${F}/.lock'`, true],
  ["permission denied behind a Russian prefix naming a folder",
    `Не удалось установить Java: ${F0}/assets: ${F0}/assets/jre-17: Permission denied (os error 13)`,
    `Нет доступа к «${F0}/assets/jre-17»: нет прав доступа.\nВыберите в настройках папку установки, в которую вы можете писать, или верните себе права на эту.`, true],
  ["a link in the game's folders to a shared folder: the link is named and removed",
    `refused: /tmp is shared by all users (owner root, mode 1777)${GAME}${USED}${LINK(`${F}/classic/resourcepacks`, `'${F}/classic/resourcepacks'`)}`,
    `Папка «/tmp» не используется: она общая для всех пользователей (владелец root, права 1777)${GAME_RU}.${LINK_RU("ней", `${F}/classic/resourcepacks`, `'${F}/classic/resourcepacks'`)}`, true],
  ["a link to another user's file, behind a prefix",
    `Write error for ${F0}/classic: ${OWNED("/home/bob/jars/ext.jar")}${GAME}${NOT_USED}${LINK(`${F0}/classic/libraries/ext.jar`, `${F0}/classic/libraries/ext.jar`)}`,
    `${OWNED_RU("/home/bob/jars/ext.jar")}${GAME_FILE_RU}.${LINK_RU("нему", `${F0}/classic/libraries/ext.jar`, `${F0}/classic/libraries/ext.jar`)}`, true],
  ["a file others may write in a linked folder, the link's name one a shell would act on",
    `refused: other users may write to the file /srv/shared/natives/liblwjgl.so (owner bob, mode 0666)${GAME}${NOT_USED}${LINK(`${F3}/natives`, `${W3.slice(0, -1)}/natives'`)}`,
    `Файл «/srv/shared/natives/liblwjgl.so» не используется: в него могут писать другие пользователи (владелец bob, права 0666)${GAME_FILE_RU}.${LINK_RU("нему", `${F3}/natives`, `${W3.slice(0, -1)}/natives'`)}`, true],
  ["an ACL entry inherited from the install root is cleared there",
    `refused: the user domain users may write to ${F}/classic/saves through its ACL (owner alex, mode 0775, ACL entry user:domain users:rwx, also in its default ACL)${GAME}${USED}${ABOVE(F, "'u:domain users,d:u:domain users'", W)}`,
    `Папка «${F}/classic/saves» не используется: в неё может писать пользователь domain users по записи ACL (владелец alex, права 0775, запись user:domain users:rwx, она же в ACL по умолчанию)${GAME_RU}.${ABOVE_RU(F, "'u:domain users,d:u:domain users'", W)}`, true],
  ["a group's ACL entry of a file inherited from the pack is cleared there",
    `refused: members of the group staff may write to the file ${F0}/classic/options.txt through its ACL (owner alex, mode 0664, ACL entry group:staff:rw-)${GAME}${NOT_USED}${ABOVE(`${F0}/classic`, "g:staff,d:g:staff", `${F0}/classic`)}`,
    `Файл «${F0}/classic/options.txt» не используется: в него могут писать участники группы staff по записи ACL (владелец alex, права 0664, запись group:staff:rw-)${GAME_FILE_RU}.${ABOVE_RU(`${F0}/classic`, "g:staff,d:g:staff", `${F0}/classic`)}`, true],
  ["another user's file in the Java runtime: the runtime goes whole",
    `${OWNED(`${F}/assets/jre-17/lib/libjli.so`)}${NOT_USED}${RUNTIME(RM_RUNTIME(`'${F}/assets/jre-17'`))}`,
    `${OWNED_RU(`${F}/assets/jre-17/lib/libjli.so`)}.${RUNTIME_RU(RM_RUNTIME(`'${F}/assets/jre-17'`))}`, true],
  ["another user's folder in the Java runtime, the player not root",
    `refused: ${F0}/assets/jre-21/lib belongs to the user nobody (mode 0755), who may rename anything in it${USED}${RUNTIME(`sudo rm -rf ${F0}/assets/jre-21`)}`,
    `Папка «${F0}/assets/jre-21/lib» не используется: она принадлежит пользователю nobody (права 0755), а он может переименовать в ней что угодно.${RUNTIME_RU(`sudo rm -rf ${F0}/assets/jre-21`)}`, true],
  ["a Java runtime named by its real path where the assets folder is a link",
    `refused: the file /mnt/disk 2/vq-assets/jre-8/lib/libjli.so belongs to the user nobody (mode 0644), who may change it at any time${NOT_USED}${RUNTIME(RM_RUNTIME("'/mnt/disk 2/vq-assets/jre-8'"))}`,
    `${OWNED_RU("/mnt/disk 2/vq-assets/jre-8/lib/libjli.so")}.${RUNTIME_RU(RM_RUNTIME("'/mnt/disk 2/vq-assets/jre-8'"))}`, true],
  ["a switched-off mod",
    `${OWNED(`${F0}/classic/.optional_off/mods/a.jar`)}${NOT_USED}remove it (rm -f ${F0}/classic/.optional_off/mods/a.jar); a switched-off mod comes back when it is switched on again`,
    `${OWNED_RU(`${F0}/classic/.optional_off/mods/a.jar`)}.\nУдалите его (отключённый мод вернётся, когда его снова включат):\nrm -f ${F0}/classic/.optional_off/mods/a.jar`, true],
  ["a file of the pack",
    `${OWNED(`${F0}/classic/mods/a.jar`)}${NOT_USED}remove it (rm -f ${F0}/classic/mods/a.jar); a file of the pack comes back with the next file check`,
    `${OWNED_RU(`${F0}/classic/mods/a.jar`)}.\nУдалите его (файл сборки вернётся при следующей проверке файлов):\nrm -f ${F0}/classic/mods/a.jar`, true],
  ["a file the pack may list",
    `refused: other users may write to the file ${F}/classic/config/fast.toml (owner root, mode 0666)${GAME}${NOT_USED}remove it (rm -f '${F}/classic/config/fast.toml'); a file the pack lists comes back with the next file check, any other is lost`,
    `Файл «${F}/classic/config/fast.toml» не используется: в него могут писать другие пользователи (владелец root, права 0666)${GAME_FILE_RU}.\nУдалите его (файл из списка сборки вернётся при следующей проверке файлов, любой другой пропадёт):\nrm -f '${F}/classic/config/fast.toml'`, true],
  ["the launcher's marker",
    `${OWNED(`${F0}/assets/.vq:jre-17.ready`)}${NOT_USED}remove it (rm -f ${F0}/assets/.vq:jre-17.ready); the launcher makes it again`,
    `${OWNED_RU(`${F0}/assets/.vq:jre-17.ready`)}.\nУдалите его (лаунчер создаст его заново):\nrm -f ${F0}/assets/.vq:jre-17.ready`, true],
  ["a world's file nothing makes again",
    `${OWNED(`${F3}/saves/level.dat`)}${GAME}${NOT_USED}remove it (rm -f ${W3.slice(0, -1)}/saves/level.dat'); nothing makes it again, so what it holds is lost`,
    `${OWNED_RU(`${F3}/saves/level.dat`)}${GAME_FILE_RU}.\nУдалите его (заново его ничто не создаст, и то, что в нём, пропадёт):\nrm -f ${W3.slice(0, -1)}/saves/level.dat'`, true],
  ["another user's file at the lock's name",
    `refused: the lock file ${F0}/classic/.vq:sync.lock cannot be used (other users may change it): it is a file of the user nobody (mode 0644); remove it (rm -f ${F0}/classic/.vq:sync.lock); the launcher makes it again`,
    `Файл блокировки «${F0}/classic/.vq:sync.lock» не удаётся использовать (другие пользователи могут его изменить): это файл пользователя nobody (права 0644).\nУдалите его (лаунчер создаст файл блокировки заново):\nrm -f ${F0}/classic/.vq:sync.lock`, true],
  ["a pack's tree too deep to check",
    `${F}/classic/saves/a/b: too deep to check (more than 64 folders)`,
    `Не удаётся проверить «${F}/classic/saves/a/b»: папки в ней вложены глубже 64 уровней.`, true],
  ["a tree with too many entries, behind a prefix",
    `Write error for ${F0}/classic: ${F0}/classic/mods: too many entries to check (more than 1048576)`,
    `Не удаётся проверить «${F0}/classic/mods»: в ней больше 1048576 файлов и папок.`, true],
  ["a Java runtime with a folder that cannot be listed",
    `the Java runtime ${F}/assets/jre-17 cannot be checked (${F}/assets/jre-17/legal: Permission denied (os error 13)); remove it (${RM_RUNTIME(`'${F}/assets/jre-17'`)}) and the next Play fetches it again`,
    `Среду Java «${F}/assets/jre-17» не удаётся проверить («${F}/assets/jre-17/legal»: нет прав доступа).\nУдалите её, при следующем запуске игры она скачается заново:\n${RM_RUNTIME(`'${F}/assets/jre-17'`)}`, true],
  ["a Java runtime too deep to check",
    `the Java runtime ${F0}/assets/jre-8 cannot be checked (${F0}/assets/jre-8/a/b: too deep to check (more than 64 folders)); remove it (${RM_RUNTIME(`${F0}/assets/jre-8`)}) and the next Play fetches it again`,
    `Среду Java «${F0}/assets/jre-8» не удаётся проверить («${F0}/assets/jre-8/a/b»: папки в ней вложены глубже 64 уровней).\nУдалите её, при следующем запуске игры она скачается заново:\n${RM_RUNTIME(`${F0}/assets/jre-8`)}`, true],
  ["a Java runtime named by its real path that cannot be checked",
    `the Java runtime /mnt/disk/vq-assets/jre-21 cannot be checked (/mnt/disk/vq-assets/jre-21: Permission denied (os error 13)); remove it (${RM_RUNTIME("/mnt/disk/vq-assets/jre-21")}) and the next Play fetches it again`,
    `Среду Java «/mnt/disk/vq-assets/jre-21» не удаётся проверить («/mnt/disk/vq-assets/jre-21»: нет прав доступа).\nУдалите её, при следующем запуске игры она скачается заново:\n${RM_RUNTIME("/mnt/disk/vq-assets/jre-21")}`, true],
  ["the Java step's assets folder the player may not write, alone",
    `${F0}/assets: Permission denied (os error 13)`,
    `Нет доступа к «${F0}/assets»: нет прав доступа.\nВыберите в настройках папку установки, в которую вы можете писать, или верните себе права на эту.`, true],
  ["an immutable assets folder, alone",
    `${F}/assets: Operation not permitted (os error 1)`,
    `Нет доступа к «${F}/assets»: операция не разрешена.\nВыберите в настройках папку установки, в которую вы можете писать, или верните себе права на эту.`, true],
  ["a read-only assets folder, alone",
    `${F}/assets: Read-only file system (os error 30)`,
    `Нет доступа к «${F}/assets»: файловая система только для чтения.\nВыберите в настройках папку установки, в которую можно писать.`, true],
  ["a read-only pack behind the fetch's prefix",
    `Write error for ${F0}/classic/mods/a.jar: ${F0}/classic/mods: Read-only file system (os error 30)`,
    `Нет доступа к «${F0}/classic/mods»: файловая система только для чтения.\nВыберите в настройках папку установки, в которую можно писать.`, true],
  ["a folder at the Java lock's name, alone",
    `${F0}/assets/.vq-jre-17.lock: a folder with files in it stands where the lock file goes; move it away`,
    `На месте файла блокировки «${F0}/assets/.vq-jre-17.lock» стоит папка с файлами.\nПеренесите её в другое место.`, true],
  ["a name that is not UTF-8",
    `refused: other users may write to ${FB} (owner alex, mode 0777)${USED}take their write access away (chmod o-w ${WB})`,
    `Папка «${FB}» не используется: в неё могут писать другие пользователи (владелец alex, права 0777).\nУберите у них право записи:\nchmod o-w ${WB}`, true],
  ["a link whose name is not UTF-8",
    `refused: /tmp is shared by all users (owner root, mode 1777)${USED}${LINK(FB, WB)}`,
    `Папка «/tmp» не используется: она общая для всех пользователей (владелец root, права 1777).${LINK_RU("ней", FB, WB)}`, true],
  ["a name with control characters",
    `refused: other users may write to ${FC} (owner alex, mode 0777)${USED}take their write access away (chmod o-w ${WC})`,
    `Папка «${FC}» не используется: в неё могут писать другие пользователи (владелец alex, права 0777).\nУберите у них право записи:\nchmod o-w ${WC}`, true],
  ["a file's removal, its name with control characters",
    `${OWNED(`${FC}/mods/x.jar`)}${NOT_USED}remove it (rm -f ${WC.slice(0, -1)}/mods/x.jar'); a file of the pack comes back with the next file check`,
    `${OWNED_RU(`${FC}/mods/x.jar`)}.\nУдалите его (файл сборки вернётся при следующей проверке файлов):\nrm -f ${WC.slice(0, -1)}/mods/x.jar'`, true],
  ["no space for the Java runtime, alone",
    `${F0}/assets/jre-17.part: ${NO_SPACE}`, NO_SPACE_RU(`${F0}/assets/jre-17.part`), true],
  ["no space for a pack's file behind the fetch's prefix",
    `Не удалось скачать mods/a.jar: Write error for ${F}/classic/mods/a.jar: ${NO_SPACE}`, NO_SPACE_RU(`${F}/classic/mods/a.jar`), true],
  ["a quota behind the game's prefix",
    `Launch error: ${F0}/classic/logs: Disk quota exceeded (os error 122)`,
    OS_RU(`${F0}/classic/logs`, "исчерпана ваша дисковая квота", "Disk quota exceeded (os error 122)",
      "Освободите место в пределах квоты или попросите администратора её увеличить."), true],
  ["a disk's read error, the path holding \": \"",
    "/media/alex/Games: 2/assets/objects/ab/abcd.tmp: Input/output error (os error 5)",
    OS_RU("/media/alex/Games: 2/assets/objects/ab/abcd.tmp", "ошибка чтения или записи диска", "Input/output error (os error 5)",
      "Проверьте этот диск: он может быть неисправен или отключён."), true],
  ["a file where a folder goes, behind the Java step's prefix naming a folder",
    `Не удалось установить Java: ${F0}/assets: ${F0}/assets/indexes/17.json: Not a directory (os error 20)`,
    OS_RU(`${F0}/assets/indexes/17.json`, "на этом пути стоит файл там, где должна быть папка", "Not a directory (os error 20)",
      "Уберите или переименуйте этот файл, чтобы на его месте могла быть папка."), true],
  ["an install folder on a disk mounted noexec, behind a prefix",
    `Launch error: the install folder ${F}/games is on a disk mounted noexec at ${F}, so Java cannot run from it; mount that disk with exec (the option user in /etc/fstab implies noexec) or choose an install folder on another disk`,
    `Java не может запускаться из папки установки «${F}/games»: её диск подключён в «${F}» с параметром «noexec» (его включает и параметр «user» в «/etc/fstab»).\nПодключите этот диск с параметром «exec» или выберите в настройках папку установки на другом диске.`, true],
  ["an install folder whose path holds \":\"",
    `the install folder ${F2}/Games: 2025 has ":" in its path, and Java cannot run from a folder whose path holds ":"; choose another install folder`,
    `Java не может запускаться из папки установки «${F2}/Games: 2025»: в её пути есть двоеточие «:».\nВыберите в настройках другую папку установки, без «:» в пути.`, true],
  ["any other system error about a path",
    `${F3}/assets/.vq:assets.lock: File exists (os error 17)`,
    `Ошибка при работе с «${F3}/assets/.vq:assets.lock»: File exists (os error 17).`, true],
  ["a network failure naming a system error",
    "Не удалось скачать mods/a.jar: error sending request for url (http://127.0.0.1:9/files/a.jar): error trying to connect: tcp connect error: Connection refused (os error 111)",
    "Сервер не отвечает", false],
];

// Lines of no form stay exactly as they are, in a toast that leaves.
const NO_FORMS = [
  ["a disk that does not hold the refused folder",
    `refused: other users may write to ${F} (owner nobody, mode 0777)${USED}${DISK("/media/alex/Games", "uid=1000,gid=1000")}`],
  ["a disk's mount options that are not the player's alone",
    `refused: other users may write to ${F} (owner nobody, mode 0777)${USED}${DISK("/home", "uid=1000,gid=1000").replace("umask=022", "umask=000")}`],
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
    `refused: ${F} belongs to the user nobody (mode 0775), who may rename anything in it${USED}give it back to you (sudo chown -R --from=nobody alex;id ${W}${FIND_GO(W, "alex;id")})`],
  ["a player's name that would be an option",
    `refused: ${F} belongs to the user nobody (mode 0775), who may rename anything in it${USED}give it back to you (sudo chown -R --from=nobody --from=root ${W}${FIND_GO(W, "--from=root")})`],
  ["a chown taking what another user owns",
    `refused: ${F} belongs to the user nobody (mode 0775), who may rename anything in it${USED}give it back to you (sudo chown -R --from=bob alex ${W}${FIND_GO(W, "alex")})`],
  ["a chown taking everything in the folder",
    `refused: ${F} belongs to the user nobody (mode 0775), who may rename anything in it${USED}give it back to you (sudo chown -R alex ${W}${FIND_GO(W, "alex")})`],
  ["a chown's owner word that is no --from=",
    `refused: ${F} belongs to the user nobody (mode 0775), who may rename anything in it${USED}give it back to you (sudo chown -R --from=nobody: alex ${W}${FIND_GO(W, "alex")})`],
  ["a find naming another folder than the one counted",
    `refused: other users may write to ${F} (owner alex, mode 0777)${USED}${ALIKE(F0, 3)}; take write access away from all of them (${FIND("/home", "alex", "002", "o")})`],
  ["a find whose bits are not those it looks for",
    `refused: other users may write to ${F0} (owner alex, mode 0777)${USED}${ALIKE(F0, 3)}; take write access away from all of them (${FIND(F0, "alex", "020", "o")})`],
  ["a count under a folder that does not hold the refused one",
    `refused: other users may write to /home/bob (owner alex, mode 0777)${USED}${ALIKE(F0, 3)}; take write access away from all of them (${FIND(F0, "alex", "002", "o")})`],
  ["a default ACL command naming another folder",
    `refused: other members of the group lab may write to ${F0} (owner alex, mode 2775)${USED}${ALIKE(F0, 7)}, and the default ACL of ${F0} gives write to what is made there; take write access away from all of them and from that default ACL (setfacl -n -R -d -m g::r-x /home; ${FIND(F0, "alex", "020", "g")}); setfacl is in the package acl`],
  ["a default ACL command that widens",
    `refused: other members of the group lab may write to ${F0} (owner alex, mode 2775)${USED}${ALIKE(F0, 7)}, and the default ACL of ${F0} gives write to what is made there; take write access away from all of them and from that default ACL (setfacl -n -R -d -m g::rwx ${F0}; ${FIND(F0, "alex", "020", "g")}); setfacl is in the package acl`],
  ["a path that is not a path from \"/\"",
    `refused: other users may write to -R (owner nobody, mode 0777)${USED}take their write access away (chmod o-w -R)`],
  ["a quoted name that spans lines",
    `refused: ${F} belongs to the user nobody (mode 0775), who may rename anything in it${USED}give it back to you (sudo chown -R --from=nobody 'a\nb' ${W}${FIND_GO(W, "'a\nb'")})`],
  ["the command's entry naming another user",
    `refused: the user nobody may write to ${F} through its ACL (owner alex, mode 0775, ACL entry user:nobody:rwx)${USED}take that entry away (setfacl -n -x u:root ${W}); setfacl is in the package acl`],
  ["the command clearing the default ACL of another user",
    `refused: the user nobody may write to ${F} through its ACL (owner alex, mode 0775, ACL entry user:nobody:rwx, also in its default ACL)${USED}take that entry away here and below (setfacl -n -R -x u:nobody,d:u:root ${W}); setfacl is in the package acl`],
  ["a file's command naming another file",
    `refused: other users may write to the file ${F}/a.jar (owner alex, mode 0666)${GAME}, so it is not used; take their write access away (chmod o-w '${F}/b.jar')`],
  ["a removal naming another file",
    `refused: the file ${F0}/a.jar belongs to the user nobody (mode 0644), who may change it at any time${GAME}, so it is not used; remove it (rm -f ${F0}/*); a file of the pack comes back with the next file check`],
  ["a line of no form",
    `refused: other users may write to /a (mode 0777)${USED}take their write access away (chmod o-w /a)`],
  ["a refusal past the size ceiling",
    "x".repeat(49152) + `refused: other users may write to ${F0} (owner nobody, mode 0777)${USED}take their write access away (chmod o-w ${F0})`],
  ["the owner command that took another user's folder",
    `refused: /home/bob belongs to the user bob (mode 0755), who may rename anything in it${USED}use a folder of your own, or have root give it to you (sudo chown alex /home/bob)`],
  ["a link's removal naming what it leads to",
    `refused: /tmp is shared by all users (owner root, mode 1777)${USED}${LINK(`${F}/classic/resourcepacks`, "/tmp")}`],
  ["a link's removal naming another link",
    `refused: /tmp is shared by all users (owner root, mode 1777)${USED}${LINK(`${F0}/classic/resourcepacks`, `${F0}/classic/shaderpacks`)}`],
  ["a link named as the refused path itself",
    `refused: ${F0}/tmp is shared by all users (owner root, mode 1777)${USED}${LINK(`${F0}/tmp`, `${F0}/tmp`)}`],
  ["an ACL's clearing naming a folder the text does not name",
    `refused: the user nobody may write to ${F}/classic/saves through its ACL (owner alex, mode 0775, ACL entry user:nobody:rwx)${USED}${ABOVE(F, "u:nobody,d:u:nobody", "'/home/игрок'")}`],
  ["an ACL's clearing at a folder not above the refused one",
    `refused: the user nobody may write to ${F0}/classic/saves through its ACL (owner alex, mode 0775, ACL entry user:nobody:rwx)${USED}${ABOVE(`${F0}/class`, "u:nobody,d:u:nobody", `${F0}/class`)}`],
  ["an ACL's clearing for another user",
    `refused: the user nobody may write to ${F0}/classic/saves through its ACL (owner alex, mode 0775, ACL entry user:nobody:rwx)${USED}${ABOVE(F0, "u:root,d:u:root", F0)}`],
  ["a runtime's removal naming a folder that is no runtime",
    `${OWNED(`${F0}/assets/jre-17/lib/libjli.so`)}${NOT_USED}${RUNTIME(RM_RUNTIME(`${F0}/assets`))}`],
  ["a runtime's removal naming a folder inside the runtime",
    `${OWNED(`${F0}/assets/jre-17/lib/libjli.so`)}${NOT_USED}${RUNTIME(`sudo rm -rf ${F0}/assets/jre-17/lib`)}`],
  ["a runtime's removal naming another runtime",
    `${OWNED(`${F0}/assets/jre-17/lib/libjli.so`)}${NOT_USED}${RUNTIME(`sudo rm -rf ${F0}/assets/jre-21`)}`],
  ["a runtime's removal opening another folder than it removes",
    `${OWNED(`${F0}/assets/jre-17/lib/libjli.so`)}${NOT_USED}${RUNTIME(`chmod -R u+rwX ${F0} 2>/dev/null; rm -rf ${F0}/assets/jre-17`)}`],
  ["a runtime that cannot be checked, its removal naming another folder",
    `the Java runtime ${F0}/assets/jre-17 cannot be checked (${F0}/assets/jre-17/legal: Permission denied (os error 13)); remove it (${RM_RUNTIME(F0)}) and the next Play fetches it again`],
  ["a folder that cannot be checked named as a runtime",
    `the Java runtime ${F0}/classic cannot be checked (${F0}/classic/a: Permission denied (os error 13)); remove it (${RM_RUNTIME(`${F0}/classic`)}) and the next Play fetches it again`],
  ["a removal saying what comes back in no known words",
    `${OWNED(`${F0}/classic/options.txt`)}${NOT_USED}remove it (rm -f ${F0}/classic/options.txt); it comes back later`],
  ["a word with control characters naming other bytes",
    `refused: other users may write to ${FC} (owner alex, mode 0777)${USED}take their write access away (chmod o-w ${WC.replace("\\x15", "\\x16")})`],
  ["a word that is not UTF-8 naming other bytes",
    `refused: other users may write to ${FB} (owner alex, mode 0777)${USED}take their write access away (chmod o-w ${WB.replace("\\xe9 d", "\\xc3\\xa9 d")})`],
  ["a word that is not UTF-8 with an escape of another kind",
    `refused: other users may write to ${FB} (owner alex, mode 0777)${USED}take their write access away (chmod o-w ${WB.replace("\\xe9 d", "\\xE9 d")})`],
  ["a $'' word holding a newline escape",
    `refused: other users may write to /home/alex/a\nb (owner alex, mode 0777)${USED}take their write access away (chmod o-w $'/home/alex/a\\nb')`],
  ["a permission error naming no path",
    "Launch error: Permission denied (os error 13)"],
  ["a permission error inside a longer text",
    `${F0}: Permission denied (os error 13). Проверьте интернет и попробуйте ещё раз`],
  ["a system error naming no path",
    `Launch error: ${NO_SPACE}`],
  ["a system error naming a path not from \"/\"",
    `Не удалось скачать mods/a.jar: mods/a.jar: ${NO_SPACE}`],
  ["a network failure naming a system error and no path",
    "Не удалось скачать mods/a.jar: connection closed: Connection reset by peer (os error 104)"],
  ["a system error past the size ceiling",
    "x".repeat(49152) + `: ${F0}/assets: ${NO_SPACE}`],
  // Just under the ceiling: a path after each prefix, each followed by words that might be
  // the system's, and no "(os error N)" at the end.
  ["a crafted system error just under the size ceiling",
    "Write error for /a: No space left on device".repeat(1140) + " (os error 28"],
];
for (const [name, line] of NO_FORMS) FORMS.push([name + " is no form", line, line, false]);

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
        assert.equal(await markupIn(t.page), 0);
        await clearToasts(t.page);
      });
    }
  } finally {
    await t.close();
  }
});

const LINE = FORMS[0][1];
const TEXT = FORMS[0][2];

test("a refusal's toast stays until closed and can be selected; an ordinary error still leaves on its timer", async () => {
  let error = "network: error sending request: timeout";
  const t = await h.open({ waitFor: "main", clock: true, storage: SIGNED_IN, handlers: { ...PLAY, game_start: () => { throw error; } } });
  try {
    await t.page.click("#btn-play");
    await waitForToast(t.page, "Сервер не отвечает");
    error = LINE;
    await t.page.click("#btn-play");
    await waitForToast(t.page, TEXT);
    // The same refusal again replaces the one shown.
    await t.page.click("#btn-play");
    await t.bridge.waitForCall("game_start", 3);
    await t.bridge.flush();
    assert.equal((await toasts(t.page)).filter((x) => x.text === TEXT).length, 1);

    await t.page.clock.runFor(60000);
    assert.deepEqual(await toasts(t.page), [{ text: TEXT, error: true }]);

    await closeButton(t.page).click();
    assert.deepEqual(await toasts(t.page), []);
  } finally {
    await t.close();
  }
});

// The toast's text as rendered: for each of its lines (ended by "\n"), the texts of the line
// boxes it takes, read from where each character is drawn (Range.getClientRects), not from
// the DOM.
function lineBoxes(page) {
  return page.$eval("#toasts .toast-text", (box) => {
    const lines = [[]];
    let top = null;
    const walker = document.createTreeWalker(box, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      for (let i = 0; i < node.data.length; i++) {
        const boxes = lines[lines.length - 1];
        if (node.data[i] === "\n") {
          lines.push([]);
          top = null;
          continue;
        }
        const range = document.createRange();
        range.setStart(node, i);
        range.setEnd(node, i + 1);
        const rect = range.getClientRects()[0];
        // A new line box starts well below the last one (glyphs of other fonts sit a pixel off).
        if (rect && (top === null || rect.top > top + 8)) {
          boxes.push("");
          top = rect.top;
        }
        if (!boxes.length) boxes.push("");
        boxes[boxes.length - 1] += node.data[i];
      }
    }
    return lines;
  });
}

// Long paths with hyphens and spaces, at the window's own width and at its narrowest: the
// longest commands of each kind, and the paths in the sentences above them.
const LONG = "/home/alex-smith/.local/share/my-games collection/vellaquint-data dir/assets/jre-17 runtime/lib/server-x64 copy";
const LONG_W = `'${LONG}'`;
const LONG_HEAD = "setfacl -n -R -x 'u:domain users,d:u:domain users' ";
const LONG_COMMAND = LONG_HEAD + LONG_W;
const LONG_LINE = `refused: the user domain users may write to ${LONG} through its ACL (owner alex-smith, mode 0775, ACL entry user:domain users:rwx, also in its default ACL)${GAME}${USED}take that entry away here and below (${LONG_COMMAND}); setfacl is in the package acl`;
const LONG_ROOT = "/home/alex-smith/.local/share/my-games collection/vellaquint-data dir/install root-2";
const LONG_SAVES = `${LONG_ROOT}/classic modpack-1.20/saves/New World-2 (copy)`;
const LONG_RUNTIME = `${LONG_ROOT}/assets/jre-17`;
const LONG_LINK = `${LONG_ROOT}/classic modpack-1.20/libraries`;
const LONG_TARGET = "/srv/shared-games/other-user collection/libraries/net/fabric-loader/fabric-loader 0.15.11.jar";
const LONG_CHOWN = "sudo chown -R '--from=domain users' 'first last-admin' ";
// [case, the back end's text, the command's words: those that wrap only after a "," and its
// path words, that wrap after a "/"; the paths in the sentences]
const LAYOUTS = [
  ["the entry cleared here and below", LONG_LINE, [[LONG_HEAD, ","], [LONG_W, "/"]], [LONG]],
  ["the entry cleared at the install root",
    `refused: the user domain users may write to ${LONG_SAVES} through its ACL (owner alex-smith, mode 0775, ACL entry user:domain users:rwx, also in its default ACL)${GAME}${USED}${ABOVE(LONG_ROOT, "'u:domain users,d:u:domain users'", `'${LONG_ROOT}'`)}`,
    [[LONG_HEAD, ","], [`'${LONG_ROOT}'`, "/"]], [LONG_SAVES, LONG_ROOT]],
  ["the Java runtime removed whole by root",
    `${OWNED(`${LONG_RUNTIME}/lib/server/libjvm-x64 copy.so`)}${NOT_USED}${RUNTIME(`sudo rm -rf '${LONG_RUNTIME}'`)}`,
    [["sudo rm -rf ", ","], [`'${LONG_RUNTIME}'`, "/"]], [`${LONG_RUNTIME}/lib/server/libjvm-x64 copy.so`]],
  ["the Java runtime removed whole",
    `${OWNED(`${LONG_RUNTIME}/lib/server/libjvm-x64 copy.so`)}${NOT_USED}${RUNTIME(RM_RUNTIME(`'${LONG_RUNTIME}'`))}`,
    [["chmod -R u+rwX ", ","], [`'${LONG_RUNTIME}'`, "/"], [" 2>/dev/null; rm -rf ", ","], [`'${LONG_RUNTIME}'`, "/"]],
    [`${LONG_RUNTIME}/lib/server/libjvm-x64 copy.so`]],
  ["the Java runtime that cannot be checked",
    `the Java runtime ${LONG_RUNTIME} cannot be checked (${LONG_RUNTIME}/legal: Permission denied (os error 13)); remove it (${RM_RUNTIME(`'${LONG_RUNTIME}'`)}) and the next Play fetches it again`,
    [["chmod -R u+rwX ", ","], [`'${LONG_RUNTIME}'`, "/"], [" 2>/dev/null; rm -rf ", ","], [`'${LONG_RUNTIME}'`, "/"]],
    [LONG_RUNTIME, `${LONG_RUNTIME}/legal`]],
  ["the link removed",
    `${OWNED(LONG_TARGET)}${GAME}${NOT_USED}${LINK(LONG_LINK, `'${LONG_LINK}'`)}`,
    [["rm ", ","], [`'${LONG_LINK}'`, "/"]], [LONG_TARGET, LONG_LINK]],
  ["another user's folder given back",
    `refused: ${LONG_SAVES} belongs to the user domain users (mode 0755), who may rename anything in it${GAME}${USED}give it back to you (${LONG_CHOWN}'${LONG_SAVES}'${FIND_GO(`'${LONG_SAVES}'`, "'first last-admin'")})`,
    [[LONG_CHOWN, ","], [`'${LONG_SAVES}'`, "/"], ["; find ", ","], [`'${LONG_SAVES}'`, "/"],
      [" -user 'first last-admin' -type f,d -perm /022 -exec chmod go-w {} +", ","]], [LONG_SAVES]],
  ["every entry of the player's under the install root, and its default ACL",
    `refused: other members of the group lab may write to ${LONG_SAVES} (owner alex-smith, mode 2775)${GAME}${USED}${ALIKE(LONG_ROOT, 12)}, and the default ACL of ${LONG_ROOT} gives write to what is made there; take write access away from all of them and from that default ACL (setfacl -n -R -d -m g::r-x '${LONG_ROOT}'; ${FIND(`'${LONG_ROOT}'`, "alex-smith", "020", "g")}); setfacl is in the package acl`,
    [["setfacl -n -R -d -m g::r-x ", ","], [`'${LONG_ROOT}'`, "/"], ["; find ", ","], [`'${LONG_ROOT}'`, "/"],
      [" -user alex-smith -type f,d -perm /020 -exec chmod g-w {} +", ","]], [LONG_SAVES, LONG_ROOT]],
];

for (const viewport of [{ width: 1280, height: 720 }, { width: 1020, height: 574 }]) {
  test(`at ${viewport.width} px a path and a command wrap only after a "/" and copy whole`, async (st) => {
    let error = "";
    const t = await h.open({ waitFor: "main", viewport, storage: SIGNED_IN, handlers: { ...PLAY, game_start: () => { throw error; } } });
    try {
      for (const [name, line, words, paths] of LAYOUTS) {
        const command = words.map(([w]) => w).join("");
        await st.test(name, async () => {
          await clearToasts(t.page);
          error = line;
          await t.page.click("#btn-play");
          await t.page.waitForFunction(() => document.querySelector("#toasts .toast.sticky"));
          const text = (await toasts(t.page))[0].text;
          const lines = text.split("\n");
          const rendered = await lineBoxes(t.page);
          assert.deepEqual(rendered.map((boxes) => boxes.join("")), lines);
          // Where a line box may end inside a path in the sentences and inside the command:
          // a path only after a "/", the command's other words only after a "," (between
          // the two entries a setfacl clears).
          const n = lines.indexOf(command);
          assert.ok(n > 0, text);
          let from = 0;
          const ranges = [
            ...paths.map((p) => {
              const at = lines.findIndex((l, i) => i < n && l.includes(`«${p}»`));
              return [at, at >= 0 ? lines[at].indexOf(`«${p}»`) + 1 : -1, p.length, "/"];
            }),
            ...words.map(([w, after]) => [n, (from += w.length) - w.length, w.length, after]),
          ];
          for (const [at, from, length, after] of ranges) {
            assert.ok(at >= 0 && from >= 0, text);
            const boxes = rendered[at];
            const inside = [];
            let end = 0;
            for (const b of boxes.slice(0, -1)) {
              end += b.length;
              if (end > from && end <= from + length) inside.push(b);
            }
            for (const b of inside) assert.ok(b.endsWith(after), `a break inside the path or command:\n${boxes.join("\n")}`);
            if (after === "/") assert.ok(inside.length > 0, `the path fits one line: nothing shown\n${boxes.join("\n")}`);
          }
          // Nothing runs past the toast.
          assert.ok(await t.page.$eval("#toasts .toast-text", (e) => e.scrollWidth <= e.clientWidth));

          // A triple click on the command takes exactly its text.
          const at = await t.page.$eval("#toasts .toast-text", (e, first) => {
            for (const span of e.querySelectorAll("span.code")) {
              if (!span.textContent.startsWith(first)) continue;
              const range = document.createRange();
              range.setStart(span.firstChild, 0);
              range.setEnd(span.firstChild, 2);
              const r = range.getBoundingClientRect();
              return { x: r.x + r.width / 2, y: r.y + r.height / 2 };
            }
            return null;
          }, words[0][0].slice(0, 6));
          assert.ok(at);
          await t.page.mouse.click(at.x, at.y, { clickCount: 3 });
          assert.equal((await t.page.evaluate(() => window.getSelection().toString())).trim(), command);
        });
      }
    } finally {
      await t.close();
    }
  });
}

test("a new Play clears the refusals of the Play before; a refusal shown elsewhere stays", async () => {
  let error = LINE;
  const t = await h.open({
    waitFor: "main", clock: true, storage: SIGNED_IN,
    handlers: { ...PLAY, prefs_store: () => { throw FORMS[1][1]; }, game_start: () => { if (error) throw error; return { status: "ok", pid: 42 }; } },
  });
  try {
    await t.page.click("#btn-settings");
    await t.page.click("#set-save");
    await waitForToast(t.page, FORMS[1][2]);
    await t.page.click("#set-cancel");
    await t.page.click("#btn-play");
    await waitForToast(t.page, TEXT);

    error = FORMS[2][1];
    await t.page.click("#btn-play");
    await waitForToast(t.page, FORMS[2][2]);
    assert.deepEqual((await toasts(t.page)).map((x) => x.text), [FORMS[1][2], FORMS[2][2]]);

    error = null;
    await t.page.click("#btn-play");
    await t.page.waitForSelector("#btn-play.running");
    assert.deepEqual((await toasts(t.page)).map((x) => x.text), [FORMS[1][2]]);
  } finally {
    await t.close();
  }
});

// Every point of the crash dialog shows the dialog, not a toast: the toasts wait unseen while it
// shows (no room beside it at the narrowest window), the one that stays is back once it closes,
// and the dialog itself says the log was copied.
for (const viewport of [{ width: 1280, height: 720 }, { width: 1020, height: 574 }]) {
  test(`at ${viewport.width} px no toast covers the crash dialog`, async () => {
    const t = await h.open({ waitFor: "main", viewport, storage: SIGNED_IN, handlers: { ...PLAY, game_start: () => { throw LONG_LINE; } } });
    try {
      await t.page.context().grantPermissions(["clipboard-read", "clipboard-write"]);
      await t.page.click("#btn-play");
      await t.page.waitForSelector("#toasts .toast.sticky");
      const log = Array.from({ length: 120 }, (_, i) => `\tat net.minecraft.client.Main.run(Main.java:${i}) ~[client.jar:?]`).join("\n");
      await t.bridge.emit("game:crash", { exit_code: 1, crash_log: log, crash_path: `${LONG}/crash-reports/crash-1.txt` });
      await t.page.waitForSelector("#modal-crash:not(.hidden)");
      await t.page.click("#crash-copy");
      await t.page.waitForFunction(() => document.getElementById("crash-copied").textContent === "Лог скопирован");
      const seen = await t.page.evaluate(async () => {
        const dialog = document.querySelector("#modal-crash .dialog");
        await Promise.all(dialog.getAnimations().map((a) => a.finished));
        const r = dialog.getBoundingClientRect();
        const toastsHere = document.getElementById("toasts");
        const covered = [];
        for (let x = 0; x < innerWidth; x += 8) {
          for (let y = 0; y < innerHeight; y += 8) {
            if (toastsHere.contains(document.elementFromPoint(x, y))) covered.push([x, y]);
          }
        }
        const copied = document.getElementById("crash-copied").getBoundingClientRect();
        const inside = copied.left >= r.left && copied.right <= r.right && copied.top >= r.top && copied.bottom <= r.bottom;
        return { covered: covered.length, first: covered[0], inside, toasts: toastsHere.querySelectorAll(".toast").length };
      });
      assert.equal(seen.covered, 0, `a toast shows at ${seen.first}`);
      assert.ok(seen.inside, "the copy note is inside the dialog");
      assert.ok(seen.toasts >= 1);
      await t.page.click("#crash-close");
      const back = await t.page.evaluate(() => {
        const box = document.querySelector("#toasts .toast.sticky").getBoundingClientRect();
        return document.querySelector("#toasts .toast.sticky").contains(document.elementFromPoint(box.left + box.width / 2, box.top + 12));
      });
      assert.ok(back, "the refusal that stays shows again once the dialog closes");
    } finally {
      await t.close();
    }
  });
}

const OFFER = { source_url: "/files/launcher-0.0.63", sha256: "ab".repeat(32), signature: "c2lnbmF0dXJl" };
const IMPORT = { found: true, source: "C:/old", dest: "/home/player/Games/Vellaquint", files: 1, bytes: 1 };
const failWith = (line) => () => { throw line; };
// Where a command's failure is shown besides Play: how the page starts there, and what shows it.
const SETTINGS = (line) => [{ waitFor: "main", storage: SIGNED_IN, handlers: { ...PLAY, prefs_store: failWith(line) } },
  async (p) => { await p.click("#btn-settings"); await p.click("#set-save"); }];
const LEGACY = (line) => [{ waitFor: null, handlers: { legacy_probe: () => IMPORT, legacy_transfer: failWith(line) } },
  (p) => p.click("#lg-yes")];
const UPDATE = (line) => [{ waitFor: null, handlers: { app_build_info: () => OFFER, app_update: failWith(line) } }, () => {}];

// Besides Play, every place a command's failure is shown: the refusal reads the same there and stays.
// The launcher's own files (its settings, the update beside its program): choosing another install
// folder does not help there; any other system error reads as anywhere.
const DATA = "/home/alex/.local/share/vellaquint";
const OWN_FILES = "Это место, где лаунчер хранит собственные файлы, а не папка установки: ";
const PLACES = [
  ["the install folder in Settings", SETTINGS(LINE), TEXT],
  ["the old installation's import", LEGACY(LINE), TEXT],
  ["the launcher's update", UPDATE(LINE), "Не удалось обновить лаунчер: " + TEXT],
  ["the settings file the player may not write", SETTINGS(`${DATA}/prefs.json: Permission denied (os error 13)`),
    `Нет доступа к «${DATA}/prefs.json»: нет прав доступа.\n${OWN_FILES}верните себе право записи туда.`],
  ["the settings file on a read-only disk", SETTINGS(`${DATA}/prefs.json: Read-only file system (os error 30)`),
    `Нет доступа к «${DATA}/prefs.json»: файловая система только для чтения.\n${OWN_FILES}подключите этот диск для записи.`],
  ["the settings file on a full disk", SETTINGS(`${DATA}/prefs.json: ${NO_SPACE}`), NO_SPACE_RU(`${DATA}/prefs.json`)],
  ["the settings when the data folder cannot be made",
    SETTINGS(`settings not saved: the data folder ${DATA} cannot be made: Permission denied (os error 13)`),
    `Настройки не сохранены: папку данных лаунчера «${DATA}» не удаётся создать: нет прав доступа.\nОни действуют, пока лаунчер открыт.`],
  ["the launcher only its folder's owner may replace",
    UPDATE("the launcher in /opt/vellaquint can be updated only by the owner of that folder"),
    "Не удалось обновить лаунчер: он установлен в «/opt/vellaquint», и обновить его может только владелец этой папки (администратор или менеджер пакетов)."],
  ["the update's temporary file",
    UPDATE("Не удалось создать временный файл: /opt/vellaquint/VellaquintLauncher_update_4242.tmp: Operation not permitted (os error 1)"),
    `Не удалось обновить лаунчер: Нет доступа к «/opt/vellaquint/VellaquintLauncher_update_4242.tmp»: операция не разрешена.\n${OWN_FILES}верните себе право записи туда.`],
];

test("a refusal reads the same wherever a command's failure is shown; one about the launcher's own files says so", async (st) => {
  const t = await h.open();
  try {
    for (const [name, [start, act], text] of PLACES) {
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
