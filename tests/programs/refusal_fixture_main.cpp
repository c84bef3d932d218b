// Prints, as JSON, the refusal texts the launcher's own code gives on real scenes (folders,
// files, links, ACLs, locks), for the page's test: one object per case with the text, the
// path it names, whether that is a folder, a file or something else, the commands the page
// must show and the user and group names the text holds.
//
// Run as root, it first takes a mount namespace of its own and puts its own copies of
// /etc/passwd and /etc/group there, with users and groups named as directory services name
// them (DOMAIN\user, user@domain, a+b, ...), so the real lookups give those names; some
// scenes then run as one of those users. Without root only what a player can make alone is
// printed. Exits non-zero when a scene gives no text.
//
//   vella-refusal-fixture > fixture.json

#include "core/data_folder.hpp"
#include "core/text.hpp"
#include "game/assets/game_assets.hpp"
#include "game/java/java_runtime.hpp"
#include "game/java/runtime_folder.hpp"
#include "game/java_folder.hpp"
#include "game/launch.hpp"
#include "platform/crypto.hpp"
#include "platform/owned_folder.hpp"
#include "platform/self_update.hpp"
#include "support/archive_fixture.hpp"
#include "support/child_text.hpp"
#include "support/fake_api.hpp"
#include "support/hostile_folder.hpp"
#include "support/small_disk.hpp"
#include "support/windows_disk.hpp"
#include "sync/build_fetch.hpp"
#include "sync/optional_files.hpp"
#include "sync/pack_roles.hpp"
#include "upkeep/update_notice.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using vella::platform::FolderLinks;
using vella::platform::FolderLock;
using vella::platform::FolderReader;
using vella::platform::OwnedFolder;
using vella::platform::RefusalPlace;

// The names a directory service gives, each a user and a group of its own (the group's
// other member is nobody), from this id on.
constexpr unsigned kFirstId = 4'000'001;
const std::vector<std::string> kNames = {"DOMAIN\\user", "user@domain", "a+b",         "#x",
                                         "1001",        "first.last",  "domain users", "WS01$"};
unsigned id_of(const std::string& name) {
  for (std::size_t i = 0; i < kNames.size(); ++i)
    if (kNames[i] == name) return kFirstId + static_cast<unsigned>(i);
  std::fprintf(stderr, "no such name: %s\n", name.c_str());
  std::exit(2);
}

// A path as one POSIX shell word: bare when no shell acts on any of its characters, else
// in single quotes with each ' written '\''; a name that is not text or holds a control
// byte, in bash's $'...' with every byte but printable ASCII as \xNN.
std::string sh(std::string_view word) {
  const auto plain = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("_./@%+=:,-").find(c) != std::string_view::npos;
  };
  const auto control = [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; };
  bool bare = !word.empty();
  for (const char c : word) bare = bare && plain(c);
  if (bare) return std::string(word);
  if (!vella::core::is_valid_utf8(word) || std::ranges::any_of(word, control)) {
    std::string out = "$'";
    for (const char c : word) {
      const auto b = static_cast<unsigned char>(c);
      if (c == '\\' || c == '\'') out += '\\';
      out += b >= 0x20 && b < 0x7f ? std::string(1, c) : fmt::format("\\x{:02x}", b);
    }
    return out + "'";
  }
  std::string out = "'";
  for (const char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The command that takes the write bits `who` away from every file and folder of `user`'s
// under `dir`.
std::string narrow_tree(const fs::path& dir, const std::string& user, std::string_view who) {
  return fmt::format("find {} -user {} -type f,d -perm /{} -exec chmod {}-w {{}} +", sh(dir.string()), sh(user),
                     who == "go" ? "022" : who == "g" ? "020" : "002", who);
}

// The command that removes a Java runtime whole, never asking.
std::string remove_runtime(const fs::path& runtime) {
  const std::string x = sh(runtime.string());
  return "chmod -R u+rwX " + x + " 2>/dev/null; rm -rf " + x;
}

std::string name_of_user(uid_t uid) {
  const passwd* pw = ::getpwuid(uid);
  return pw != nullptr ? pw->pw_name : std::to_string(uid);
}

fs::path g_base;  // removed on the way out

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "refusal fixture: %s: %s\n", what.c_str(), std::strerror(errno));
  std::error_code ec;
  if (!g_base.empty()) fs::remove_all(g_base, ec);
  std::exit(2);
}

// Our own /etc/passwd and /etc/group, seen by this process alone. A name that begins with
// "#" would be a comment there: such a one comes as a systemd user record from a /run of
// our own, where nss-systemd reads it.
bool enter_own_names(const fs::path& dir) {
  if (::unshare(CLONE_NEWNS) != 0) return false;
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  std::string users = vella::test::read_text("/etc/passwd");
  std::string groups = vella::test::read_text("/etc/group");
  if (!users.empty() && users.back() != '\n') users += '\n';
  if (!groups.empty() && groups.back() != '\n') groups += '\n';
  const bool records = ::mount("tmpfs", "/run", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") == 0;
  const fs::path userdb = "/run/userdb";
  if (records) fs::create_directories(userdb);
  for (const auto& n : kNames) {
    const unsigned id = id_of(n);
    if (n.starts_with('#')) {
      if (!records) continue;
      const nlohmann::json user{{"userName", n}, {"uid", id}, {"gid", id}, {"disposition", "regular"}};
      const nlohmann::json grp{{"groupName", n}, {"gid", id}, {"members", {"nobody"}}};
      vella::test::write_text(userdb / (n + ".user"), user.dump());
      vella::test::write_text(userdb / (n + ".group"), grp.dump());
      fs::create_symlink(n + ".user", userdb / fmt::format("{}.user", id));
      fs::create_symlink(n + ".group", userdb / fmt::format("{}.group", id));
      continue;
    }
    users += fmt::format("{}:x:{}:{}::/nonexistent:/usr/sbin/nologin\n", n, id, id);
    groups += fmt::format("{}:x:{}:nobody\n", n, id);
  }
  vella::test::write_text(dir / "passwd", users);
  vella::test::write_text(dir / "group", groups);
  return ::mount((dir / "passwd").c_str(), "/etc/passwd", nullptr, MS_BIND, nullptr) == 0 &&
         ::mount((dir / "group").c_str(), "/etc/group", nullptr, MS_BIND, nullptr) == 0;
}

// Whether the system gives `name` for its user and its group, both ways.
bool known(const std::string& name) {
  const unsigned id = id_of(name);
  const passwd* pw = ::getpwuid(id);
  if (pw == nullptr || name != pw->pw_name) return false;
  const group* gr = ::getgrgid(id);
  return gr != nullptr && name == gr->gr_name && ::getpwnam(name.c_str()) != nullptr &&
         ::getgrnam(name.c_str()) != nullptr;
}

void chmod_to(const fs::path& p, mode_t mode) {
  if (::chmod(p.c_str(), mode) != 0) die("chmod " + p.string());
}
void give(const fs::path& p, uid_t uid, gid_t gid = static_cast<gid_t>(-1)) {
  if (!vella::test::give_to(p, uid, gid)) die("chown " + p.string());
}
void acl(const fs::path& p, std::vector<vella::test::AclGrant> grants) {
  if (!vella::test::set_access_acl(p, std::move(grants))) die("access ACL of " + p.string());
}
// A default ACL with the one user `uid`: what folders made below inherit.
void set_default(const fs::path& p, uid_t uid) {
  if (!vella::test::set_default_acl(p, {{false, uid, 7}})) die("default ACL of " + p.string());
}
fs::path folder(const fs::path& p) {
  fs::create_directories(p);
  return p;
}

// The first error of opening `dir` as the game's folder (or the launcher's), listing it
// and judging all of it.
// Opened as production opens a pack (its files' roles, the install root above it), unless
// told otherwise.
std::string folder_error(const fs::path& dir, FolderReader reader = FolderReader::game,
                         FolderLinks links = FolderLinks::followed, const fs::path& rel = {},
                         std::optional<RefusalPlace> place = std::nullopt) {
  auto f = OwnedFolder::open(dir, false, links, reader,
                             place ? *place : vella::sync::pack_refusal_place(dir.parent_path()));
  if (!f) return f.error();
  if (auto l = f->list(rel); !l) return l.error();
  if (auto j = f->judge_tree(rel); !j) return j.error();
  return {};
}
std::string file_error(const fs::path& dir, const fs::path& rel, FolderReader reader = FolderReader::game) {
  auto f = OwnedFolder::open(dir, false, FolderLinks::followed, reader, vella::sync::pack_refusal_place(dir.parent_path()));
  if (!f) return f.error();
  if (auto r = f->read_file(rel, 1 << 20); !r) return r.error();
  return {};
}
std::string lock_error(const fs::path& dir, const fs::path& rel, FolderReader reader) {
  auto f = OwnedFolder::open(dir, false, FolderLinks::followed, reader, vella::sync::pack_refusal_place(dir.parent_path()));
  if (!f) return f.error();
  auto lock = FolderLock::acquire(*f, rel, [] { return true; }, "busy");
  return lock ? std::string() : lock.error();
}

// What the launch's Java step tells the page for the assets folder `assets` (Java 17):
// only a scene that fails before any request gives a text here.
struct NoStages : vella::platform::EventSink {
  void emit(std::string_view, const nlohmann::json&) override {}
};
std::string java_step_error(const fs::path& assets) {
  vella::game::JavaConfig cfg;
  cfg.endpoints = {"http://127.0.0.1:9", "http://127.0.0.1:9", {}};
  cfg.old_root = assets.parent_path() / "no-old-runtime";
  cfg.query_timeout = std::chrono::seconds(2);
  NoStages stages;
  auto r = vella::game::ensure_java_runtime_with(cfg, stages, "1.20.1", assets, {});
  return r ? std::string() : vella::game::java_step_text(r.error());
}

// What the start says of an install folder Java cannot run from.
std::string start_refusal(const fs::path& install) { return vella::game::java_folder_refusal(install).value_or(""); }

// A ready Java 17 in `assets` (a marker and a bin/java).
fs::path ready_runtime_in(const fs::path& assets) {
  const fs::path jre = vella::game::runtime_folder(assets, 17);
  vella::test::write_text(jre / "bin" / "java", "#!/bin/sh\n");
  chmod_to(jre / "bin" / "java", 0755);
  vella::test::write_text(jre / vella::game::kRuntimeMarker, "installed_at: x");
  return jre;
}

// Runs `work` as the user `name` (their own group, no others), in a child of its own.
std::string as_user(const std::string& name, const std::function<std::string()>& work) {
  return vella::test::text_as_user(id_of(name), work);
}

struct Case {
  std::string name;
  std::string text;
  std::string path;
  std::string kind;  // "folder", "file", "error" (a system error about the path) or "other"
  std::vector<std::string> commands;
  std::vector<std::string> names;
  // Paths a command or the text names besides `path`: the link it was reached through, the
  // folder whose default ACL hands the entry down (or the disk's mount point), the Java
  // runtime removed whole ("" when none).
  std::string link = {};
  std::string from = {};
  std::string runtime = {};
};

// Every part of a Java runtime opened with its own root is the runtime's.
RefusalPlace runtime_place(const fs::path& install_root) {
  return {install_root, [](std::string_view) { return vella::platform::FileRole{vella::platform::FileFate::runtime, true, {}}; }};
}

}  // namespace

int main() {
  // Before anything else: a mount namespace is only for a process with one thread.
  char base_template[] = "/tmp/vella-refusals-XXXXXX";
  if (::mkdtemp(base_template) == nullptr) die("mkdtemp");
  const fs::path base = base_template;
  g_base = base;
  chmod_to(base, 0755);
  const bool root = ::geteuid() == 0;
  const bool names = root && enter_own_names(base);
  if (root && !names) std::fprintf(stderr, "refusal fixture: no mount namespace here; only the system's own names\n");
  fs::create_directories(base / "s");
  chmod_to(base / "s", 0755);

  const std::string me = name_of_user(::geteuid());
  std::vector<Case> cases;
  int scene = 0;
  // A fresh folder for each scene; their names hold hyphens and spaces, as players' do.
  const auto place = [&](std::string_view label) {
    return folder(base / "s" / fmt::format("{:02}-{} my games", ++scene, label));
  };
  const auto add = [&](Case c) { cases.push_back(std::move(c)); };

  // Folders the player owns: the fix for each kind of writer.
  {
    const fs::path pack = folder(place("world") / "vq-pack");
    chmod_to(pack, 0777);
    add({"a 0777 pack", folder_error(pack), pack, "folder", {"chmod o-w " + sh(pack.string())}, {me}});
  }
  {
    const fs::path dir = folder(place("launcher") / "runtime-cache");
    chmod_to(dir, 0777);
    add({"a 0777 folder the launcher alone reads", folder_error(dir, FolderReader::launcher), dir, "folder",
         {"chmod o-w " + sh(dir.string()), "chmod +t " + sh(dir.string())}, {me}});
  }
  {
    const fs::path pack = folder(place("hostile") / "it's $(touch pwned) `id` \"a\\b\" !x");
    chmod_to(pack, 0777);
    add({"a 0777 pack whose name a shell would act on", folder_error(pack), pack, "folder",
         {"chmod o-w " + sh(pack.string())}, {me}});
  }
  {
    const fs::path pack = place("file") / "vq-pack";
    vella::test::write_text(pack / "options.txt", "fov:70");
    chmod_to(pack / "options.txt", 0666);
    add({"a 0666 file in the pack", file_error(pack, "options.txt"), pack / "options.txt", "file",
         {"chmod o-w " + sh((pack / "options.txt").string())}, {me}});
  }
  {
    const fs::path pack = place("outside") / "jre-17";
    folder(pack / "lib");
    folder(pack.parent_path() / "elsewhere");
    fs::create_directory_symlink("../../elsewhere", pack / "lib" / "escape");
    add({"a link out of a folder archives fill",
         folder_error(pack, FolderReader::launcher, FolderLinks::stay_inside, "lib/escape"), pack / "lib" / "escape",
         "other", {}, {}});
  }
  {
    const fs::path pack = place("lock-folder") / "vq-pack";
    vella::test::write_text(pack / "sync.lock" / "kept.txt", "kept");
    add({"a folder with files at the lock's name", lock_error(pack, "sync.lock", FolderReader::game),
         pack / "sync.lock", "other", {}, {}});
  }

  // A pack on an NTFS disk mounted for every user (umask=000): every folder there is 0777
  // and no command changes that, so the refusal says how to mount the disk.
  if (vella::test::windows_disk_missing(vella::test::WindowsFs::ntfs).empty()) {
    vella::test::WindowsDisk disk(vella::test::WindowsFs::ntfs, place("ntfs-for-everyone") / "disk",
                                  "uid=0,gid=0,umask=000,windows_names", std::size_t{64} << 20);
    if (!disk.ok()) die("NTFS disk: " + disk.error());
    const fs::path pack = folder(disk.point() / "vq-pack");
    add({"a pack on an NTFS disk mounted for every user", folder_error(pack), disk.point(), "folder", {}, {me}});
  }

  if (root) {
    // Another user: nobody, or the names of a directory service.
    std::vector<std::string> others;
    for (const auto& n : names ? kNames : std::vector<std::string>{})
      if (known(n)) {
        others.push_back(n);
      } else {
        std::fprintf(stderr, "refusal fixture: the system does not give the name %s here\n", n.c_str());
      }
    if (others.empty()) others.push_back("nobody");
    const auto uid = [&](const std::string& n) -> uid_t {
      const passwd* pw = ::getpwnam(n.c_str());
      if (pw == nullptr) die("no user " + n);
      return pw->pw_uid;
    };
    const auto gid = [&](const std::string& n) -> gid_t {
      const group* gr = ::getgrnam(n.c_str());
      if (gr != nullptr) return gr->gr_gid;
      const passwd* pw = ::getpwnam(n.c_str());
      if (pw == nullptr) die("no group " + n);
      return pw->pw_gid;
    };
    const auto group_name = [](gid_t g) {
      const group* gr = ::getgrgid(g);
      return gr != nullptr ? std::string(gr->gr_name) : std::to_string(g);
    };

    for (const auto& n : others) {
      const std::string g = group_name(gid(n));
      {
        const fs::path pack = folder(place("group") / "vq-pack");
        give(pack, static_cast<uid_t>(-1), gid(n));
        chmod_to(pack, 0775);
        add({"a pack its group " + g + " may write", folder_error(pack), pack, "folder",
             {"chmod g-w " + sh(pack.string())}, {g, me}});
      }
      {
        // Both write bits, one command.
        const fs::path pack = folder(place("group-world") / "vq-pack");
        give(pack, static_cast<uid_t>(-1), gid(n));
        chmod_to(pack, 0777);
        add({"a 0777 pack whose group " + g + " has another member", folder_error(pack), pack, "folder",
             {"chmod go-w " + sh(pack.string())}, {me}});
      }
      {
        // A group's default ACL on the install root hands the group write to all made below.
        const fs::path install = folder(place("default-group"));
        give(install, static_cast<uid_t>(-1), gid(n));
        chmod_to(install, 02775);
        if (std::system(("setfacl -d -m g::rwx " + sh(install.string())).c_str()) != 0) die("setfacl -d");
        const fs::path pack = install / "vq-pack";
        if (::mkdir(pack.c_str(), 0777) != 0 || ::mkdir((pack / "saves").c_str(), 0777) != 0) die("mkdir");
        add({"an install root with the default ACL entry g::rwx, its group " + g, folder_error(pack), install, "folder",
             {"setfacl -n -R -d -m g::r-x " + sh(install.string()) + "; " + narrow_tree(install, me, "g")}, {g, me},
             "", install.string()});
      }
      {
        const fs::path pack = folder(place("acl-user") / "vq-pack");
        acl(pack, {{false, uid(n), 7}});
        add({"a pack " + n + " may write through its ACL", folder_error(pack), pack, "folder",
             {"setfacl -n -x " + sh("u:" + n) + " " + sh(pack.string())}, {n, me}});
      }
      {
        const fs::path saves = place("acl-default") / "saves";
        folder(saves / "world");
        acl(saves, {{false, uid(n), 7}});
        set_default(saves, uid(n));
        acl(saves / "world", {{false, uid(n), 7}});
        set_default(saves / "world", uid(n));
        add({"saves " + n + " may write through its ACL and its default ACL", folder_error(saves), saves, "folder",
             {"setfacl -n -R -x " + sh("u:" + n + ",d:u:" + n) + " " + sh(saves.string())}, {n, me}});
      }
      {
        const fs::path pack = folder(place("acl-group") / "vq-pack");
        acl(pack, {{true, gid(n), 6}});
        add({"a pack the group " + g + " may write through its ACL", folder_error(pack), pack, "folder",
             {"setfacl -n -x " + sh("g:" + g) + " " + sh(pack.string())}, {g, me}});
      }
      {
        const fs::path pack = folder(place("owner") / "vq-pack");
        give(pack, uid(n));
        add({"a pack of " + n + "'s", folder_error(pack), pack, "folder", {}, {n}});
      }
      {
        const fs::path pack = place("file-owner") / "vq-pack";
        vella::test::write_text(pack / "mods" / "fast-render.jar", "jar");
        give(pack / "mods" / "fast-render.jar", uid(n));
        const fs::path jar = pack / "mods" / "fast-render.jar";
        add({"a jar of " + n + "'s in the pack", file_error(pack, "mods/fast-render.jar"), jar, "file",
             {"rm -f " + sh(jar.string())}, {n}});
      }
      {
        const fs::path pack = place("file-acl") / "vq-pack";
        vella::test::write_text(pack / "options.txt", "fov:70");
        acl(pack / "options.txt", {{false, uid(n), 6}});
        const fs::path file = pack / "options.txt";
        add({"a file " + n + " may write through its ACL", file_error(pack, "options.txt"), file, "file",
             {"setfacl -n -x " + sh("u:" + n) + " " + sh(file.string())}, {n, me}});
      }
    }
    const std::string n = others.front();
    const std::string g = group_name(gid(n));
    {
      const fs::path pack = place("file-group") / "vq-pack";
      vella::test::write_text(pack / "options.txt", "fov:70");
      give(pack / "options.txt", static_cast<uid_t>(-1), gid(n));
      chmod_to(pack / "options.txt", 0664);
      const fs::path file = pack / "options.txt";
      add({"a file its group may write", file_error(pack, "options.txt"), file, "file",
           {"chmod g-w " + sh(file.string())}, {g, me}});
    }
    {
      const fs::path pack = place("file-acl-group") / "vq-pack";
      vella::test::write_text(pack / "options.txt", "fov:70");
      acl(pack / "options.txt", {{true, gid(n), 6}});
      const fs::path file = pack / "options.txt";
      add({"a file a group may write through its ACL", file_error(pack, "options.txt"), file, "file",
           {"setfacl -n -x " + sh("g:" + g) + " " + sh(file.string())}, {g, me}});
    }
    {
      // Root's /tmp-like folder, where a link in the game's folders leads.
      const fs::path top = place("shared");
      const fs::path shared = folder(top / "shared-tmp");
      chmod_to(shared, 01777);
      const fs::path pack = folder(top / "vq-pack");
      fs::create_directory_symlink(shared, pack / "libraries");
      add({"a link in the pack to a shared sticky folder", folder_error(pack, FolderReader::game,
                                                                        FolderLinks::followed, "libraries"),
           shared, "folder", {"rm " + sh((pack / "libraries").string())}, {me}, pack / "libraries"});
    }
    {
      const fs::path shared = place("planted") / "shared-cache";
      vella::test::write_text(shared / "jre-17.lock", "");
      give(shared / "jre-17.lock", uid(n));
      chmod_to(shared, 01777);
      add({"another user's entry in a shared folder the launcher reads",
           lock_error(shared, "jre-17.lock", FolderReader::launcher), shared / "jre-17.lock", "other", {}, {}});
    }
    {
      const fs::path pack = place("lock-owner") / "vq-pack";
      vella::test::write_text(pack / "sync.lock", "");
      give(pack / "sync.lock", uid(n));
      add({"another user's lock file in the pack", lock_error(pack, "sync.lock", FolderReader::game),
           pack / "sync.lock", "other", {"rm -f " + sh((pack / "sync.lock").string())}, {n}});
    }
    {
      // A link in the pack to another user's jar outside, and a linked folder holding one:
      // fixed at the link.
      const fs::path top = place("link-file");
      const fs::path jar = top / "outside" / "ext.jar";
      vella::test::write_text(jar, "ext");
      give(jar, uid(n));
      const fs::path pack = folder(top / "vq-pack");
      const fs::path link = folder(pack / "libraries") / "ext.jar";
      fs::create_symlink(jar, link);
      add({"a link in the pack to a jar of " + n + "'s", folder_error(pack), jar, "file", {"rm " + sh(link.string())},
           {n}, link});
    }
    {
      const fs::path top = place("link-folder");
      const fs::path libs = folder(top / "outside" / "libs");
      vella::test::write_text(libs / "ext.jar", "ext");
      give(libs / "ext.jar", uid(n));
      const fs::path pack = folder(top / "vq-pack");
      fs::create_directory_symlink(libs, pack / "libraries");
      // The linked folder is the player's own: the jar is removed there, as without the link.
      add({"a linked libraries of the player's holding a jar of " + n + "'s", folder_error(pack), libs / "ext.jar",
           "file", {"rm -f " + sh((libs / "ext.jar").string())}, {n}});
    }
    {
      // Root's /tmp-like folder behind the player's link: the link is named.
      const fs::path top = place("link-tmp");
      const fs::path shared = folder(top / "shared-tmp");
      chmod_to(shared, 01777);
      const fs::path pack = folder(top / "classic");
      fs::create_directory_symlink(shared, pack / "resourcepacks");
      add({"a link in the pack to a shared sticky folder", folder_error(pack), shared, "folder",
           {"rm " + sh((pack / "resourcepacks").string())}, {me}, pack / "resourcepacks"});
    }
    {
      // The install root's default ACL hands the entry down: cleared there.
      const fs::path install = place("acl-inherited") / "games";
      folder(install);
      set_default(install, uid(n));
      const fs::path pack = install / "classic";
      const fs::path saves = pack / "saves";
      if (::mkdir(pack.c_str(), 0755) != 0 || ::mkdir(saves.c_str(), 0777) != 0) die("mkdir " + saves.string());
      add({"saves " + n + " may write through the install root's default ACL", folder_error(pack), saves, "folder",
           {"setfacl -n -R -x " + sh("u:" + n + ",d:u:" + n) + " " + sh(install.string())}, {n, me}, "", install});
    }
    {
      // Another user's folder on the way: no command, whoever plays.
      const fs::path way = folder(place("owner-way") / "shared-home");
      const fs::path pack = folder(way / "games" / "classic");
      give(way, uid(n));
      add({"a folder of " + n + "'s on the way", folder_error(pack), way, "folder", {}, {n}});
    }
    if (n == others.front()) {
      // chmod -R 777 on a pack after some play: every entry, one command.
      const fs::path pack = folder(place("everything-777") / "vq-pack");
      vella::test::write_text(pack / "saves" / "world" / "level.dat", "level");
      vella::test::write_text(pack / "mods" / "a.jar", "a");
      if (std::system(("chmod -R 777 " + sh(pack.string())).c_str()) != 0) die("chmod -R");
      add({"chmod -R 777 on a pack", folder_error(pack), pack, "folder", {narrow_tree(pack, me, "o")}, {me}});
    }
    {
      const fs::path pack = folder(place("chown-inside") / "vq-pack");
      const fs::path mods = folder(pack / "mods");
      give(mods, uid(n));
      add({"a mods folder of " + n + "'s in the player's pack", folder_error(pack), mods, "folder",
           {"chown -R " + sh("--from=" + n) + " root " + sh(mods.string()) + "; " + narrow_tree(mods, "root", "go")}, {n}});
    }
    {
      // What comes back after a removal, by the file's role.
      const fs::path pack = place("after") / "vq-pack";
      for (const char* rel : {"options.txt", "mods/extra.jar", "libraries/org/lib.jar", ".optional_off/mods/off.jar"}) {
        vella::test::write_text(pack / rel, "x");
        give(pack / rel, uid(n));
        add({std::string("a file of ") + n + "'s at " + rel, file_error(pack, rel), pack / rel, "file",
             {"rm -f " + sh((pack / rel).string())}, {n}});
      }
      const fs::path assets = place("after-assets") / "assets";
      vella::test::write_text(assets / "indexes" / "17.json", "{}");
      give(assets / "indexes" / "17.json", uid(n));
      RefusalPlace launcher{assets.parent_path(), [](std::string_view) {
                              return vella::platform::FileRole{vella::platform::FileFate::launcher, true, {}};
                            }};
      add({"an asset index of " + n + "'s", folder_error(assets, FolderReader::game, FolderLinks::followed, {}, launcher),
           assets / "indexes" / "17.json", "file", {"rm -f " + sh((assets / "indexes" / "17.json").string())}, {n}});
    }
    {
      // A file of another user's in a Java runtime: the runtime goes whole.
      const fs::path install = place("runtime");
      const fs::path runtime = install / "assets" / "jre-17";
      vella::test::write_text(runtime / "lib" / "libjli.so", "jli");
      give(runtime / "lib" / "libjli.so", uid(n));
      add({"a library of " + n + "'s in the runtime",
           folder_error(runtime, FolderReader::game, FolderLinks::stay_inside, {}, runtime_place(install)),
           runtime / "lib" / "libjli.so", "file", {remove_runtime(runtime)}, {n}, "", "", runtime});
    }
    {
      // A name that is not text: $'...' names it; the page gets U+FFFD in the plain path.
      const fs::path pack = folder(place("bytes") / "vq-pack");
      const fs::path odd = folder(pack / "mods\xff\xfe");
      chmod_to(odd, 0777);
      add({"a 0777 folder whose name is not text", folder_error(pack), odd, "folder",
           {"chmod o-w " + sh(odd.string())}, {me}});
    }
    {
      // Control bytes in a name: $'...' names them too (pasted raw, readline would act on them).
      const fs::path pack = folder(place("control") / "vq-pack");
      const fs::path odd = folder(pack / "a\x15touch PWNED\rb");
      chmod_to(odd, 0777);
      add({"a 0777 folder whose name holds control bytes", folder_error(pack), odd, "folder",
           {"chmod o-w " + sh(odd.string())}, {me}});
    }
    {
      // The player's own folder behind a link: fixed where it is, the link kept.
      const fs::path top = place("own-link");
      const fs::path libs = folder(top / "mnt" / "libs");
      acl(libs, {{false, uid(n), 7}});
      const fs::path pack = folder(top / "vq-pack");
      fs::create_directory_symlink(libs, pack / "libraries");
      add({"the player's own linked libraries " + n + " may write through its ACL", folder_error(pack), libs,
           "folder", {"setfacl -n -x " + sh("u:" + n) + " " + sh(libs.string())}, {n, me}});
    }
    {
      // Through a link to a folder of the pack, then one out of it: fixed at the last one.
      const fs::path top = place("link-chain");
      const fs::path theirs = folder(top / "outside" / "shared");
      give(theirs, uid(n));
      const fs::path pack = folder(top / "vq-pack");
      folder(pack / "event");
      folder(pack / "b");
      fs::create_directory_symlink("../b", pack / "event" / "a");
      fs::create_directory_symlink(theirs, pack / "b" / "c");
      add({"a chain of links in the pack ending in a folder of " + n + "'s",
           folder_error(pack, FolderReader::game, FolderLinks::followed, "event/a/c"), theirs, "folder",
           {"rm " + sh((pack / "b" / "c").string())}, {n}, pack / "b" / "c"});
    }
    {
      // The install root's default ACL hands the entry on: no sticky bit offered.
      const fs::path install = folder(place("acl-install") / "games");
      acl(install, {{false, uid(n), 7}});
      set_default(install, uid(n));
      const fs::path pack = folder(install / "classic");
      add({"an install root " + n + " may write through its ACL and its default ACL", folder_error(pack), install,
           "folder", {"setfacl -n -R -x " + sh("u:" + n + ",d:u:" + n) + " " + sh(install.string())}, {n, me}});
    }
    {
      // A tree deeper than the walk goes.
      const fs::path pack = folder(place("deep") / "vq-pack");
      fs::path deep = pack;
      for (int i = 0; i < 65; ++i) deep /= "d";
      folder(deep);
      add({"a tree too deep to check", folder_error(pack), deep.parent_path(), "other", {}, {}});
    }

    if (names) {
      // Players named as a directory service names them.
      const std::string player = "first.last";
      {
        const fs::path pack = folder(place("not-own") / "vq-pack");
        chmod_to(pack, 0777);
        add({"root's 0777 pack, the player not root", as_user(player, [pack] { return folder_error(pack); }), pack,
             "folder", {}, {"root"}});
      }
      {
        const fs::path pack = place("not-own-file") / "vq-pack";
        vella::test::write_text(pack / "options.txt", "fov:70");
        chmod_to(pack / "options.txt", 0666);
        const fs::path file = pack / "options.txt";
        add({"root's 0666 file in the pack, the player not root",
             as_user(player, [pack] { return file_error(pack, "options.txt"); }), file, "file",
             {"rm -f " + sh(file.string())}, {"root"}});
      }
      {
        const std::string odd = "DOMAIN\\user";
        const fs::path pack = folder(place("owner-player") / "vq-pack");
        give(pack, uid("a+b"));
        add({"a pack of a+b's, the player " + odd, as_user(odd, [pack] { return folder_error(pack); }), pack,
             "folder", {}, {"a+b"}});
      }
      {
        // Inside the player's own pack another user's folder is given back, by root.
        const std::string odd = "DOMAIN\\user";
        const fs::path pack = folder(place("chown-inside-player") / "vq-pack");
        give(pack, uid(odd), gid(odd));
        const fs::path mods = folder(pack / "mods");
        give(mods, uid("a+b"));
        add({"a+b's mods in the pack of " + odd, as_user(odd, [pack] { return folder_error(pack); }), mods, "folder",
             {"sudo chown -R " + sh("--from=a+b") + " " + sh(odd) + " " + sh(mods.string()) + "; " +
              narrow_tree(mods, odd, "go")},
             {"a+b"}});
      }
      {
        // A runtime of the player's with another user's folder in it: removed whole, by root.
        const fs::path runtime = place("runtime-sudo") / "assets" / "jre-17";
        vella::test::write_text(runtime / "lib" / "libjli.so", "jli");
        if (!vella::test::give_tree_to(runtime.parent_path().parent_path(), uid(player))) die("chown runtime");
        give(runtime / "lib", uid("a+b"));
        const fs::path install = runtime.parent_path().parent_path();
        add({"a+b's lib folder in the runtime, the player " + player,
             as_user(player, [runtime, install] {
               return folder_error(runtime, FolderReader::game, FolderLinks::stay_inside, {}, runtime_place(install));
             }),
             runtime / "lib", "folder", {"sudo rm -rf " + sh(runtime.string())}, {"a+b"}, "", "", runtime});
      }
      {
        // A FIFO of root's at the lock's name in root's sticky folder: the player may not
        // take it away.
        const fs::path shared = place("lock-fifo") / "shared-cache";
        vella::test::make_fifo(shared / "jre-17.lock");
        chmod_to(shared, 01777);
        const fs::path lock = shared / "jre-17.lock";
        add({"root's FIFO at the lock's name",
             as_user(player, [shared] { return lock_error(shared, "jre-17.lock", FolderReader::launcher); }), lock,
             "other", {}, {"root"}});
      }
    }
  }

  // What the player, not root, meets in folders of their own or root's: as root one of the
  // names above plays, without root the program's own user.
  if (!root || names) {
    const std::string player = root ? "first.last" : me;
    const auto as_player = [&](const std::function<std::string()>& work) {
      return root ? as_user(player, work) : work();
    };
    const auto mine = [&](const fs::path& p) {
      if (root) give(p, id_of(player), id_of(player));
    };
    {
      const fs::path pack = place("lock-mine") / "vq-pack";
      vella::test::write_text(pack / "sync.lock", "");
      mine(pack);
      mine(pack / "sync.lock");
      chmod_to(pack / "sync.lock", 0000);
      const fs::path lock = pack / "sync.lock";
      add({"the player's own lock file they may not open",
           as_player([pack] { return lock_error(pack, "sync.lock", FolderReader::game); }), lock, "other",
           {"rm -f " + sh(lock.string())}, {player}});
    }
    {
      // The pack folder cannot be made: no one but root may write where it goes.
      const fs::path top = place("write-denied");
      const fs::path pack = top / "rel-games" / "classic";
      chmod_to(top, 0555);
      const std::string text = as_player([pack] {
        vella::sync::FetchRun run;
        run.sources.push_back({"http://127.0.0.1:9", false});
        run.client = vella::http::Client::create();
        run.pack_dir = pack;
        vella::sync::FetchPlan plan;
        plan.files.push_back({"mods/a.jar", std::string(64, 'a'), "/download/mods/a.jar", 1, 1});
        auto out = vella::sync::fetch_build_files(run, plan);
        return out.result ? std::string() : out.result.error();
      });
      chmod_to(top, 0755);
      add({"the pack folder cannot be made", text, pack, "other", {}, {}});
    }
    {
      const fs::path root_dir = place("open-denied") / "private" / "games";
      folder(root_dir / "classic" / "mods");
      chmod_to(root_dir.parent_path(), 0000);
      const std::string text = as_player([root_dir] {
        auto r = vella::sync::switch_optional_files(root_dir, "classic", {"mods/a.jar"}, {});
        return r ? std::string() : r.error();
      });
      chmod_to(root_dir.parent_path(), 0755);
      add({"the pack folder cannot be opened", text, root_dir / "classic", "other", {}, {}});
    }
    // The Java step as that player.
    {
      // The assets left root's by a run under sudo; without root, the player's own folder
      // made read-only.
      const fs::path install = place("java-denied") / "games";
      const fs::path assets = folder(install / "assets");
      mine(install);
      if (!root) chmod_to(assets, 0555);
      add({"the Java step: an assets folder the player cannot write",
           as_player([assets] { return java_step_error(assets); }), assets, "other", {}, {}});
      chmod_to(assets, 0755);
    }
    {
      const fs::path install = place("java-unlistable") / "games";
      const fs::path jre = ready_runtime_in(install / "assets");
      folder(jre / "legal");
      if (root) vella::test::give_tree_to(install, id_of(player));
      chmod_to(jre / "legal", 0311);
      add({"the Java step: a runtime with a folder the player cannot list",
           as_player([install] { return java_step_error(install / "assets"); }), jre, "other",
           {remove_runtime(jre)}, {}});
      chmod_to(jre / "legal", 0755);
    }
  }

  // The Java step of the start: errors no request caused, named as the system gives them,
  // and a runtime its walk cannot check.
  {
    const fs::path assets = place("java-lock-folder") / "assets";
    vella::test::write_text(assets / ".vq-jre-17.lock" / "kept.txt", "kept");
    add({"the Java step: a folder with files at the runtime lock's name", java_step_error(assets),
         assets / ".vq-jre-17.lock", "other", {}, {}});
  }
  {
    const fs::path assets = place("java-deep") / "assets";
    const fs::path jre = ready_runtime_in(assets);
    fs::path deep = jre / "legal";
    for (int i = 0; i < 66; ++i) deep /= "d";
    fs::create_directories(deep);
    add({"the Java step: a runtime too deep to check", java_step_error(assets), jre, "other",
         {remove_runtime(jre)}, {}});
  }
  {
    // The same, the install folder reached through a link: named by its real path.
    const fs::path top = place("java-linked");
    const fs::path games = folder(top / "disk" / "Games");
    fs::create_directory_symlink(games, top / "Games");
    const fs::path jre = ready_runtime_in(games / "assets");
    fs::path deep = jre / "legal";
    for (int i = 0; i < 66; ++i) deep /= "d";
    fs::create_directories(deep);
    add({"the Java step: a runtime too deep to check, the install folder a link",
         java_step_error(top / "Games" / "assets"), jre, "other", {remove_runtime(jre)}, {}});
  }
  if (root) {
    const fs::path assets = folder(place("java-immutable") / "assets");
    if (vella::test::set_immutable(assets, true)) {
      add({"the Java step: an immutable assets folder", java_step_error(assets), assets, "other", {}, {}});
      vella::test::set_immutable(assets, false);
    } else {
      std::fprintf(stderr, "refusal fixture: no immutable folders here\n");
    }
  }
  if (names) {
    // A read-only mount, in this process's own mount namespace.
    const fs::path install = folder(place("java-read-only") / "games");
    const fs::path assets = folder(install / "assets");
    if (::mount(install.c_str(), install.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
        ::mount(nullptr, install.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) == 0) {
      add({"the Java step: an assets folder on a read-only file system", java_step_error(assets), assets, "other",
           {}, {}});
      ::umount(install.c_str());
    } else {
      std::fprintf(stderr, "refusal fixture: no read-only mount here\n");
    }
  }

  // A folder Java cannot run from, said at the start before anything is fetched: a ":" in
  // its path, and (in this process's own mount namespace) a disk mounted noexec.
  {
    const fs::path install = place("colon") / "Games: 2025" / "games";
    folder(install);
    add({"the start: a \":\" in the install folder's path", start_refusal(install), install, "other", {}, {}});
  }
  if (names) {
    const fs::path disk = folder(place("noexec") / "data");
    if (::mount("tmpfs", disk.c_str(), "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, "size=1m,mode=0755") == 0) {
      const fs::path install = folder(disk / "games");
      add({"the start: the install folder on a disk mounted noexec", start_refusal(install), install, "other", {},
           {}, "", disk});
      ::umount(disk.c_str());
    } else {
      std::fprintf(stderr, "refusal fixture: no noexec mount here\n");
    }
  }

  // Local errors of the start: the system's words after the path they are about, from the
  // Java, asset and pack steps against a server of this program's own on 127.0.0.1; the
  // full disk is a small file system mounted in this process's own mount namespace.
  {
    vella::test::FakeApi host;
    std::mt19937 rng(3);
    const auto random_bytes = [&](std::size_t n) {
      std::string bytes(n, '\0');
      for (auto& c : bytes) c = static_cast<char>(rng());
      return bytes;
    };
    // Java 17 as a build far larger than a small disk.
    const fs::path archive_at = place("java-archive") / "jre17.tar.gz";
    vella::test::write_archive(archive_at, vella::test::FixtureFormat::TarGz,
                               {{vella::test::FixtureEntry::File, "jre/bin/java", "#!/bin/sh\n", 0755},
                                {vella::test::FixtureEntry::File, "jre/lib/modules", random_bytes(256 * 1024), 0644}});
    const std::string archive = vella::test::read_text(archive_at);
    host.set("GET", "/jre17.tar.gz", {.body = archive, .content_type = "application/gzip"});
    vella::game::JavaConfig java;
    java.endpoints = {host.base_url(), host.base_url(), {}};
    java.query_timeout = std::chrono::seconds(5);
    java.pinned = [&](std::uint32_t major) {
      vella::game::JavaRelease r;
      r.downloadUrl = host.url("/jre17.tar.gz");
      r.featureVersion = major;
      r.filename = "jre17.tar.gz";
      r.size = archive.size();
      r.digest = vella::game::ArchiveDigest{vella::game::DigestKind::Sha256, vella::crypto::sha256_hex(archive)};
      return r;
    };
    // The assets of 1.20.1: one object far larger than a small disk.
    const std::string object = random_bytes(256 * 1024);
    const std::string hash = vella::crypto::sha1_hex(object);
    host.set_json("GET", "/mc/game/version_manifest_v2.json", 200,
                  {{"versions", {{{"id", "1.20.1"}, {"url", host.url("/v/1.20.1.json")}}}}});
    host.set_json("GET", "/v/1.20.1.json", 200, {{"assetIndex", {{"id", "5"}, {"url", host.url("/idx/5.json")}}}});
    host.set_json("GET", "/idx/5.json", 200, {{"objects", {{"music/a", {{"hash", hash}, {"size", object.size()}}}}}});
    host.set("GET", "/" + hash.substr(0, 2) + "/" + hash,
             {.body = object, .content_type = "application/octet-stream"});
    vella::game::AssetsConfig assets_cfg;
    assets_cfg.meta_url = host.base_url();
    assets_cfg.objects_url = host.base_url();
    NoStages stages;
    const auto java_error = [&](const fs::path& assets) {
      java.old_root = assets.parent_path() / "no-old-runtime";
      auto r = vella::game::ensure_java_runtime_with(java, stages, "1.20.1", assets, {});
      return r ? std::string() : vella::game::java_step_text(r.error());
    };
    const auto assets_error = [&](const fs::path& assets) {
      auto r = vella::game::download_game_assets_with(assets_cfg, stages, assets, "1.20.1", {});
      return r ? std::string() : r.error();
    };
    const fs::path java_assets = place("full-disk-java") / "games" / "assets";
    const fs::path full_assets = place("full-disk-assets") / "games" / "assets";
    if (names && vella::test::mount_small_disk(java_assets, 64 * 1024) &&
        vella::test::mount_small_disk(full_assets, 64 * 1024)) {
      add({"the Java step: a disk too full for the archive", java_error(java_assets),
           java_assets / "jre-17" / "jre17.tar.gz", "error", {}, {}});
      add({"the asset step: a disk too full for an object", assets_error(full_assets),
           full_assets / "objects" / hash.substr(0, 2) / hash, "error", {}, {}});
    } else if (names) {
      std::fprintf(stderr, "refusal fixture: no small file system here\n");
    }
    ::umount(java_assets.c_str());
    ::umount(full_assets.c_str());
    {
      const fs::path assets = place("objects-file") / "games" / "assets";
      vella::test::write_text(assets / "objects", "not a folder");
      add({"the asset step: a file where the objects go", assets_error(assets), assets / "objects", "error", {}, {}});
    }
    {
      const fs::path assets = place("object-folder-file") / "games" / "assets";
      const fs::path file = assets / "objects" / hash.substr(0, 2);
      vella::test::write_text(file, "not a folder");
      add({"the asset step: a file where an object's folder goes", assets_error(assets), file, "error", {}, {}});
    }
    {
      const fs::path pack = place("mods-file") / "games" / "classic";
      vella::test::write_text(pack / "mods", "not a folder");
      const std::string body = "jar";
      host.set("GET", "/download/mods/a.jar", {.body = body, .content_type = "application/java-archive"});
      vella::sync::FetchRun run;
      run.sources.push_back({host.base_url(), false});
      run.client = vella::http::Client::create();
      run.pack_dir = pack;
      vella::sync::FetchPlan plan;
      plan.files.push_back({"mods/a.jar", vella::crypto::sha256_hex(body), "/download/mods/a.jar", 1, body.size()});
      plan.total = 1;
      auto fetched = vella::sync::fetch_build_files(run, plan);
      add({"the pack step: a file where the mods folder goes", fetched.result ? std::string() : fetched.result.error(),
           pack / "mods", "error", {}, {}});
    }
    // The file named is the one in the way, whichever part of the path it stands at.
    for (const fs::path& in_the_way : {fs::path(".optional_off"), fs::path(".optional_off") / "mods"}) {
      const fs::path install = place("off-file") / "games";
      vella::test::write_text(install / "classic" / "mods" / "a.jar", "jar");
      vella::test::write_text(install / "classic" / in_the_way, "not a folder");
      auto r = vella::sync::switch_optional_files(install, "classic", {"mods/a.jar"}, {});
      add({"the pack step: a file where the switched-off folder goes, at " + in_the_way.string(),
           r ? std::string() : r.error(), install / "classic" / in_the_way, "error", {}, {}});
    }
  }

  // The launcher's own place: a data folder it cannot keep anything in, and a launcher
  // only its owner may replace, judged as a player who is not root.
  if (root) {
    const auto as_player = [] { return ::setgroups(0, nullptr) == 0 && ::setresgid(65534, 65534, 65534) == 0 &&
                                       ::setresuid(65534, 65534, 65534) == 0; };
    const fs::path data = place("data") / ".local" / "share" / ".vellaquint";
    const auto problem_text = [&](const std::string& prefix) {
      return vella::test::text_from_child(as_player, [&] {
        const auto problem = vella::core::ensure_data_folder(data);
        return problem ? prefix + problem->text() : std::string();
      });
    };
    add({"the data folder: cannot be made", problem_text(""), data, "other", {}, {}});
    add({"the data folder: settings not kept", problem_text(std::string(vella::core::kSettingsNotSaved)), data,
         "other", {}, {}});
    add({"the data folder: session not kept", problem_text(std::string(vella::core::kSessionNotSaved)), data,
         "other", {}, {}});
    const fs::path theirs = folder(place("theirs") / ".vellaquint");
    if (::chown(theirs.c_str(), 65534, 65534) != 0) die("chown");
    const auto judged = vella::core::ensure_data_folder(theirs);
    add({"the data folder: another user's", judged ? judged->text() : std::string(), theirs, "other", {}, {}});
    if (names) {
      const fs::path disk = place("read-only");
      if (::mount("tmpfs", disk.c_str(), "tmpfs", MS_RDONLY, "mode=0755") != 0) die("mount");
      const auto ro = vella::core::ensure_data_folder(disk / ".vellaquint");
      ::umount2(disk.c_str(), MNT_DETACH);
      add({"the data folder: on a read-only disk", ro ? ro->text() : std::string(), disk / ".vellaquint", "other", {},
           {}});
    }
    const fs::path opt = place("opt") / "vellaquint";
    vella::test::write_text(opt / "VellaquintLauncher", "launcher");
    chmod_to(opt / "VellaquintLauncher", 0755);
    add({"the launcher installed by root, updated by a player",
         vella::test::text_from_child(as_player,
                                      [&] {
                                        const auto locked = vella::platform::owner_only_folder(opt / "VellaquintLauncher");
                                        return locked ? vella::upkeep::owner_only_text(*locked) : std::string();
                                      }),
         opt, "other", {}, {}});
  }

  int missing = 0;
  nlohmann::json out = nlohmann::json::array();
  for (const auto& c : cases) {
    if (c.text.empty()) {
      std::fprintf(stderr, "refusal fixture: no text for \"%s\"\n", c.name.c_str());
      ++missing;
    }
    out.push_back({{"name", c.name},
                   {"text", c.text},
                   {"path", c.path},
                   {"kind", c.kind},
                   {"commands", c.commands},
                   {"names", c.names},
                   {"link", c.link},
                   {"from", c.from},
                   {"runtime", c.runtime}});
  }
  std::error_code ec;
  fs::remove_all(base, ec);
  std::printf("%s\n", out.dump(2, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
  return missing == 0 ? 0 : 1;
}
