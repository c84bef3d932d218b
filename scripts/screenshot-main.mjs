#!/usr/bin/env node
// Screenshots of a signed-in administrator's page for review, at the three layout sizes:
// the main screen (ordinary and event backdrop, several news), Play in progress, the news
// in full, optional mods, settings and its mirror list, the crash dialog, skins and each
// administration page. Writes PNG files into out/screenshots/ (git-ignored).
// Run: node scripts/screenshot-main.mjs
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { startHarness, sleep } from "../tests/ui/harness.mjs";

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const OUT = path.join(ROOT, "out", "screenshots");
fs.mkdirSync(OUT, { recursive: true });

const SIZES = [[1280, 720], [1100, 700], [880, 660]];
const USER = { username: "Steve", uuid: "5f0c1c4e-0000-4000-8000-000000000001", token: "tok", coins: 12500, is_admin: true };
const hoursAgo = (h) => new Date(Date.now() - h * 3600000).toISOString();

const MODES = [
  { id: "survival", name: "Выживание", description: "Классическое выживание с модами на технологии и магию.\nПриват территорий, экономика и еженедельные ивенты.", pack_folder: "survival", checked_paths: ["mods"], forced_paths: [], jvm_extra: "", join_host: "127.0.0.1:25565" },
  { id: "summer-event", name: "Летний ивент", description: "Сезонное событие: арена, квесты и награды до конца августа.", pack_folder: "summer-event" },
  { id: "skyblock", name: "SkyBlock", description: "Остров в небе и ничего лишнего.", pack_folder: "skyblock" },
  { id: "creative", name: "Креатив", description: "Стройте без ограничений.", pack_folder: "creative" },
];
const ONLINE = [
  { pack_id: "survival", players: 128, max: 300, online: true },
  { pack_id: "summer-event", players: 41, max: 100, online: true },
  { pack_id: "skyblock", players: 0, max: 50, online: false },
];
const NEWS = [
  { title: "Обновление сборки 2.4", content: "В этом обновлении:\n- новые биомы и пещеры\n- исправлены вылеты при входе\n- ускорена загрузка мира\n\nПриятной игры!", author: "Steve", created_at: hoursAgo(5), pack_id: "survival" },
  { title: "Технические работы в пятницу", content: "Сервер будет перезапущен ночью на 15 минут, прогресс сохранится.", author: "admin", created_at: hoursAgo(50) },
  { title: "Открытие летнего ивента", content: "Событие начинается в субботу:\n- арена открыта весь день\n- награды за первые места", author: "admin", created_at: "2026-09-20 18:30:00" },
  { title: "Четвёртая новость", content: "Не показывается на главном экране.", author: "admin", created_at: "2026-09-01 10:00:00" },
];
const MODS = [
  { path: "mods/optifine.jar", name: "OptiFine", description: "Шейдеры и тонкая настройка графики", size: 6815744 },
  { path: "mods/journeymap.jar", name: "JourneyMap", description: "Мини-карта и карта мира", size: 3355443 },
  { path: "mods/sounds.jar", name: "Ambient Sounds", description: "", size: 512000 },
];
const MIRRORS = {
  auto: "https://msk.mirror.example",
  mirrors: [
    { url: "https://msk.mirror.example", name: "Основной сервер", country: "ru", region: "Москва", primary: true, online: true, rtt_ms: 12 },
    { url: "https://fra.mirror.example", name: "Frankfurt", country: "de", region: "Европейский узел", primary: false, online: true, rtt_ms: 96 },
    { url: "https://hel.mirror.example", name: "Helsinki", country: "fi", region: "Север", primary: false, online: true, rtt_ms: 240 },
    { url: "https://ams.mirror.example", name: "Mirror NL", country: "nl", region: "", primary: false, online: false, rtt_ms: null },
  ],
};
const CRASH_LOG = [
  "---- Minecraft Crash Report ----",
  "// Don't be sad, have a hug! <3",
  "",
  "Time: 2026-11-28 21:14:03",
  "Description: Unexpected error",
  "",
  "java.lang.NullPointerException: Cannot invoke \"net.minecraft.world.entity.Entity.getId()\" because \"entity\" is null",
  "\tat net.minecraft.client.multiplayer.ClientLevel.addEntity(ClientLevel.java:263)",
  "\tat net.minecraft.client.multiplayer.ClientPacketListener.handleAddEntity(ClientPacketListener.java:412)",
  "\tat net.minecraft.network.protocol.PacketUtils.lambda$ensureRunningOnSameThread$0(PacketUtils.java:22)",
  "\tat net.minecraft.util.thread.BlockableEventLoop.doRunTask(BlockableEventLoop.java:156)",
].join("\n");
const PACKS = [
  { id: "survival", name: "Выживание", modloader: "forge", game_version: "1.20.1", files_count: 642, is_active: true },
  { id: "summer-event", name: "Летний ивент", modloader: "neoforge", game_version: "1.21.1", files_count: 1284, is_active: true },
  { id: "skyblock", name: "SkyBlock", modloader: "fabric", game_version: "1.20.4", files_count: 21, is_active: true },
  { id: "old", name: "Старый режим", modloader: "fabric", game_version: "1.19.2", files_count: 318, is_active: false },
];
const ADMIN_NEWS = [
  { id: 7, title: "Обновление сборки 2.4", content: "…", author: "Steve", created_at: "2026-11-26 12:00:00", mode_id: "survival" },
  { id: 6, title: "Технические работы в пятницу", content: "…", author: "admin", created_at: "2026-11-25 18:00:00", mode_id: "" },
  { id: 5, title: "Открытие летнего ивента", content: "…", author: "admin", created_at: "2026-09-20 18:30:00", mode_id: "summer-event" },
];
const NAMES = ["Steve", "Alex", "Notch_fan", "Griefer42", "Builder", "Miner_2007", "Creeper", "Sky", "Redstone", "Lena"];
const USERS = NAMES.map((username, i) => ({
  username,
  uuid: `5f0c1c4e-${String(1000 + i)}-4000-8000-0000000000${String(i).padStart(2, "0")}`,
  is_banned: i === 3,
  ban_reason: i === 3 ? "Гриферство" : "",
}));
const SKINS = [
  { id: 1, name: "Стандартный", model: "default", active: false, is_default: true, head_url: "/heads/1.png" },
  { id: 2, name: "Рыцарь в латах", model: "default", active: true, is_default: false, head_url: "/heads/2.png?v=3" },
  { id: 3, name: "Лиса", model: "slim", active: false, is_default: false, head_url: "/heads/3.png" },
];

function adminCall(a) {
  const p = a.path;
  if (p.endsWith("/overview")) return { users: 1284, modes: 4, modes_active: 3 };
  if (p.endsWith("/packs")) return { modes: PACKS };
  if (p.endsWith("/news")) return { news: ADMIN_NEWS };
  if (p.endsWith("/users")) return { users: USERS };
  return { message: "Синхронизировано 1284 файла" };
}

async function settle(page) {
  await page.evaluate(() => document.fonts.ready);
  await sleep(700);
}

async function shot(page, name) {
  await settle(page);
  const file = path.join(OUT, name + ".png");
  await page.screenshot({ path: file });
  console.log(file);
}

const logo = fs.readFileSync(path.join(ROOT, "ui", "logo.png"));
const h = await startHarness();
try {
  for (const [width, height] of SIZES) {
    const size = `${width}x${height}`;
    const t = await h.open({
      viewport: { width, height },
      waitFor: "main",
      storage: { "vella.session": JSON.stringify(USER), "vella.mode": "survival", "vella.optmods:Steve:survival": JSON.stringify(["mods/optifine.jar"]) },
      handlers: {
        account_check: () => USER,
        prefs_load: () => ({ memory_mb: 6144, install_root: "/home/steve/.local/share/.vellaquint", download_mirror: "", discord_rpc: true }),
        catalog_modes: () => MODES,
        catalog_online: () => ONLINE,
        catalog_news: (a) => NEWS.filter((n) => !n.pack_id || n.pack_id === a.packId),
        extras_list: (a) => (a.packId === "survival" ? MODS : []),
        account_rights: () => ({ rpc_toggle: true }),
        net_mirror_list: () => MIRRORS,
        build_fingerprint: () => ({}),
        build_diff: () => ({ download: Array.from({ length: 412 }, (_, i) => ({ path: "f" + i })), delete: [] }),
        build_fetch: () => new Promise(() => {}),
        admin_call: adminCall,
      },
    });
    const page = t.page;
    await page.route("**/fake-api/**", (route) => {
      const url = route.request().url();
      if (url.includes("/api/client/skins")) {
        return route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify({ data: { skins: SKINS } }) });
      }
      return route.fulfill({ status: 200, contentType: "image/png", body: logo });
    });
    await page.evaluate(() => document.getElementById("user-chip").click());
    await page.waitForSelector("#skins .skin-row");
    await page.click("#skins-close");
    await page.waitForSelector("#news .news-feature");
    await shot(page, `main-${size}`);

    await page.click('#modes .mode[data-id="summer-event"]');
    await page.waitForFunction(() => document.getElementById("visual-img").dataset.bg === "event");
    await shot(page, `main-event-${size}`);
    await page.click('#modes .mode[data-id="survival"]');

    await page.click("#news .news-feature");
    await shot(page, `news-full-${size}`);
    await page.click("#nd-close");

    await page.click("#btn-optmods");
    await page.waitForSelector("#optmods-list .opt-row");
    await shot(page, `optmods-${size}`);
    await page.click("#optmods-close");

    await page.click("#btn-settings");
    await page.waitForSelector("#mirror-list .mirror-row");
    await page.waitForSelector("#rpc-field:not(.hidden)");
    await shot(page, `settings-${size}`);
    await page.$eval("#mirror-list", (e) => e.scrollIntoView({ block: "end" }));
    await shot(page, `settings-mirrors-${size}`);
    await page.click("#set-cancel");

    await page.click("#btn-skins");
    await page.waitForSelector("#skins .skin-row");
    await page.click('#skins .skin-row >> nth=2 >> button:text-is("Изменить")');
    await shot(page, `skins-${size}`);
    await page.click("#skins-close");

    await page.click("#btn-play");
    await t.bridge.waitForCall("build_fetch");
    await t.bridge.emit("build:fetch", { done: 157, total: 412 });
    await shot(page, `play-progress-${size}`);
    await page.click("#btn-cancel");
    await t.bridge.emit("game:crash", { exit_code: -1, crash_log: CRASH_LOG, crash_path: "/home/steve/.local/share/.vellaquint/survival/crash-reports/crash-2026-11-28_21.14.03-client.txt" });
    await shot(page, `crash-${size}`);
    await page.click("#crash-close");

    await page.click("#btn-admin");
    for (const p of ["overview", "packs", "news", "users"]) {
      await page.click(`.adm-link[data-page="${p}"]`);
      await page.waitForFunction((n) => document.getElementById("admin-body").dataset.page === n && !document.querySelector("#admin-body .adm-skel"), p);
      await shot(page, `admin-${p}-${size}`);
    }
    await page.click('.adm-link[data-page="news"]');
    await page.click('#admin-body button:has(> .btn-label:text-is("Изменить"))');
    await shot(page, `admin-news-editor-${size}`);
    await t.close();
  }
} finally {
  await h.close();
}
