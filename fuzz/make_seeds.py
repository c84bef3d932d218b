#!/usr/bin/env python3
"""Writes the seed corpora in fuzz/corpus/<target>/ from the shapes the tests and the
demo network use. Run again after changing a reader's format; libFuzzer adds its own
finds to a separate folder (scripts/fuzz.sh), so these stay small and readable."""
import io, json, os, struct, tarfile, zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
H40 = "a94a8fe5ccb19ba61c4c0873d391e987982fbbd3"
H64 = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08"


def put(target, name, data):
    d = os.path.join(HERE, "corpus", target)
    os.makedirs(d, exist_ok=True)
    if isinstance(data, (dict, list)):
        data = json.dumps(data, ensure_ascii=False)
    if isinstance(data, str):
        data = data.encode()
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


def reply(which, status, body):
    return bytes([which, status]) + (json.dumps(body, ensure_ascii=False) if not isinstance(body, str) else body).encode()


pack = {"id": "techno", "name": "Техно", "description": "Индустриальная сборка", "mc_version": "1.20.1",
        "entry_class": "net.vellaquint.demo.DemoGame", "memory_hint_mb": 6144, "join_host": "techno.demo.invalid:25565",
        "jvm_extra": "-XX:+UseG1GC", "guarded": False, "loader_kind": "forge", "access_kind": "public",
        "pack_folder": "techno", "checked_paths": ["mods", "config"], "forced_paths": ["mods"]}

# replies: first byte the reader, second the status index (0 is 200)
put("replies", "sign_in_ok", reply(0, 0, {"status": "ok", "token": "t0k", "username": "steve", "uuid": "u-1",
                                        "coins": 5, "blocked": False, "rights": ["admin"]}))
put("replies", "sign_in_blocked", reply(0, 6, {"error": "Account is banned", "blocked": True, "block_reason": "cheats"}))
put("replies", "sign_in_array", reply(0, 0, ["ok", None, "t", "steve", "u", False, None, 1, None, []]))
put("replies", "tg_handoff", reply(1, 0, {"session_token": "s1", "deep_link": "https://t.me/bot?start=s1", "expires_in": 180}))
put("replies", "packs", reply(2, 0, {"status": "ok", "packs": [pack]}))
put("replies", "live_state", reply(3, 0, {"modes": [{"id": "techno", "online": 3}], "etag": "\"e1\""}))
put("replies", "live_state_304", reply(3, 3, ""))
put("replies", "news", reply(4, 0, {"status": "ok", "news": [{"id": 1, "title": "Зима", "content": "…", "mode_id": "techno",
                                                               "created_at": "2026-12-01T10:00:00Z", "author": "admin"}]}))
put("replies", "profile", reply(4, 0, {"username": "steve", "uuid": "u-1", "coins": 5, "is_admin": False,
                                       "games_played": 17, "hours_played": 46, "rank": "Искатель"}))
put("replies", "ban_list", reply(4, 0, {"status": "ok", "users": [{"username": "x", "is_banned": True, "ban_reason": None}]}))
put("replies", "release", reply(5, 0, {"file": "/download/VellaquintLauncher", "sha256": H64, "sig": "AAAA"}))
put("replies", "presence", reply(6, 0, {"enabled": True, "app_id": "1318204779021467648", "large_image": "logo",
                                        "large_text": "Vellaquint", "small_image": "s", "small_text": "t",
                                        "scopes": {"login": {"details": "Входит", "state": ""},
                                                   "menu": {"details": "В меню", "state": "{username}"},
                                                   "game": {"details": "{mode}", "state": "Играет"}},
                                        "buttons": [{"label": "Сайт", "url": "https://vellaquint.invalid"}]}))
put("replies", "mirrors", reply(7, 0, {"hosts": [{"url": "https://m1.invalid/download", "name": "M1", "country": "DE", "zone": "eu"}]}))
put("replies", "java", reply(8, 0, [{"downloadUrl": "https://builds.invalid/jdk.tar.gz", "featureVersion": 21,
                                     "packageType": "jre", "version": "21.0.6+10", "filename": "jdk.tar.gz",
                                     "size": 1234, "sha1": H40}]))
put("replies", "duplicate", reply(9, 0, '{"a":1,"a":2}'))

# stored files: first byte the file
put("stored_files", "prefs", b"\x00" + json.dumps({"memory_mb": 4096, "install_root": "/home/p/.vellaquint",
                                                    "mirror_zone": "eu", "mirror_pin": "", "download_mirror": "",
                                                    "legacy_import_done": False, "discord_rpc": True}, indent=2).encode())
put("stored_files", "mirrors", b"\x01" + json.dumps({"hosts": [{"url": "https://m1.invalid", "name": "M1", "country": "DE", "zone": "eu"}]}).encode())
put("stored_files", "session", b"\x02" + json.dumps({"username": "steve", "uuid": "u-1", "token": "t", "coins": 5, "is_admin": False}).encode())
put("stored_files", "session_bom", b"\x02\xef\xbb\xbf{}")

# build manifest, NUL, build_diff arguments
manifest = {"entries": [
    {"path": "mods/a.jar", "sha256": H64, "bytes": 10, "url": "https://m.invalid/a.jar"},
    {"path": "config\\b.cfg", "sha256": H64.upper(), "bytes": 3},
    {"path": "mods/opt.jar", "sha256": H64, "extra": True, "label": "Мини-карта", "about": "…"},
    {"path": "../escape", "sha256": H64}, {"path": "C:/x"}, 7],
    "checked_paths": ["mods", "/config/"], "forced_paths": ["mods"]}
page = {"knownHashes": {"mods/a.jar": H64, "old.jar": H64, "./x/../y": "0"}, "checkedPaths": ["mods"],
        "enabledOptional": ["mods/opt.jar"], "forceUpdate": ["config"]}
put("build_plan", "manifest", json.dumps(manifest) + "\0" + json.dumps(page))
put("build_plan", "manifest_only", json.dumps(manifest))

# asset index and version texts
put("game_meta", "index", {"objects": {"icons/icon_16x16.png": {"hash": H40, "size": 3665},
                                       "dup": {"hash": H40, "size": 5}, "bad": {"hash": "../../x", "size": 1},
                                       "disk": {"hash": "aa" + "0" * 38, "size": 1}}})
put("game_meta", "version", "1.20.5")

# text rules: one text through every rule
for i, t in enumerate(["mods/./a/b.jar", "a\\..\\b", "/api/client/admin/users?x=1",
                       "/api/client/admin/%2e%2e/secret", "/api/client/admin/a/%2E/b", "https://m.invalid/download/",
                       "modes", "CON", "..\u0000", "C:\\Windows\\x", "a b&c=d#e%zz"]):
    put("text_rules", f"t{i}", t)

# signature: 32 key bytes, base64 (length byte + text), message
put("signature", "sig", bytes(range(32)) + bytes([88]) + b"A" * 86 + b"==" + b"launcher build")
put("signature", "short", bytes(32) + bytes([4]) + b"QQ==" + b"m")

# bridge messages: [name, args]
for i, m in enumerate([["shell_open_link", {"url": "https://vellaquint.invalid/rules"}],
                       ["shell_open_link", {"url": "file:///etc/passwd"}],
                       ["shell_choose_folder", {"current": "/home/p"}], ["win_toggle_maximize", None],
                       ["game_arm", {}], ["build_diff", page | {"packId": "techno", "token": "t"}],
                       ["build_fetch", {"installRoot": "/r", "packFolder": "techno", "token": "t",
                                        "items": [{"path": "mods/a.jar", "sha256": H64, "size": 10, "url": ""}]}],
                       ["game_start", {"installRoot": "/r", "packFolder": "techno", "packId": "techno", "nickname": "steve",
                                       "profileUuid": "u", "memoryMb": 4096}],
                       ["prefs_store", {"prefs": {"memory_mb": 2048}}], ["admin_call", {"method": "get", "path": "/api/client/admin/x", "body": None}],
                       ["no_such_command", {}]]):
    put("bridge", f"m{i}", m)


# chat client frames: what the client answers (ready, ping, replies)
def frame(op, body):
    data = json.dumps(body).encode() if not isinstance(body, bytes) else body
    return struct.pack("<II", op, len(data)) + data


ready = frame(1, {"cmd": "DISPATCH", "evt": "READY", "data": {"v": 1, "user": {"id": "1"}}})
put("chat_frames", "ready_replies", ready + frame(3, b"{}") + frame(1, {"cmd": "SET_ACTIVITY", "nonce": "n"}) +
    frame(1, {"cmd": "SET_ACTIVITY", "evt": "ERROR", "data": {"code": 4000}}))
put("chat_frames", "refused", frame(2, {"code": 4000, "message": "Invalid client ID"}))
put("chat_frames", "huge_claim", struct.pack("<II", 1, 1 << 20) + b"{")


# archives: odd first byte = the archive as is; even = entries the target writes
def entry(kind, mode, name, body=b""):
    name = name.encode(); body = body.encode() if isinstance(body, str) else body
    return bytes([kind]) + struct.pack("<H", mode) + bytes([len(name)]) + name + bytes([len(body)]) + body


runtime = (entry(1, 0o755, "jdk-21/") + entry(1, 0o755, "jdk-21/bin/") + entry(0, 0o755, "jdk-21/bin/java", "#!/bin/sh\n") +
           entry(0, 0o644, "jdk-21/lib/modules", "m") + entry(2, 0o777, "jdk-21/lib/link", "modules"))
hostile = (entry(0, 0o644, "../../evil", "x") + entry(2, 0o777, "up", "../..") + entry(0, 0o644, "up/evil2", "x") +
           entry(2, 0o777, "abs", "/") + entry(0, 0o644, "abs/evil3", "x") + entry(3, 0o644, "hard", "../keep.txt") +
           entry(4, 0o644, "fifo") + entry(5, 0o644, "dev") + entry(0, 0o6755, "setid", "x") +
           entry(0, 0o644, "C:\\x\\..\\y", "x") + entry(1, 0o755, "dir/") + entry(0, 0o644, "dir/f", "x"))
for target in ("extract_zip", "extract_targz"):
    put(target, "runtime", b"\x00" + runtime)
    put(target, "hostile", b"\x00" + hostile)

z = io.BytesIO()
with zipfile.ZipFile(z, "w") as zf:
    zf.writestr("jdk-21/bin/java", "#!/bin/sh\n")
    zf.writestr("jdk-21/release", "JAVA_VERSION=21")
    zf.writestr("../../outside", "x")
put("extract_zip", "raw", b"\x01" + z.getvalue())
t = io.BytesIO()
with tarfile.open(fileobj=t, mode="w:gz") as tf:
    for name, data in (("jdk-21/bin/java", b"#!/bin/sh\n"), ("../outside", b"x")):
        info = tarfile.TarInfo(name); info.size = len(data); info.mode = 0o4755
        tf.addfile(info, io.BytesIO(data))
    link = tarfile.TarInfo("jdk-21/up"); link.type = tarfile.SYMTYPE; link.linkname = "../../.."
    tf.addfile(link)
put("extract_targz", "raw", b"\x01" + t.getvalue())
