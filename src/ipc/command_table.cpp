#include "ipc/command_table.hpp"

#include "ipc/commands.hpp"
#include "ipc/dispatch_context.hpp"

#include <fmt/format.h>

#include <array>
#include <exception>

namespace vella::ipc {
namespace {

using K = ArgKind;
constexpr std::array<ArgSpec, 0> kNoArgs{};

constexpr std::array kOpenLink{ArgSpec{"url", K::text}};
constexpr std::array kChooseFolder{ArgSpec{"current", K::opt_text}};
constexpr std::array kAddonsList{ArgSpec{"modeId", K::text}};
constexpr std::array kAddonsToggle{ArgSpec{"modeId", K::text}, ArgSpec{"slug", K::text},
                                   ArgSpec{"enabled", K::flag}};
constexpr std::array kPrefsStore{ArgSpec{"memoryMb", K::opt_count},    ArgSpec{"installRoot", K::opt_text},
                                 ArgSpec{"mirrorZone", K::opt_text},   ArgSpec{"mirrorPin", K::opt_text},
                                 ArgSpec{"downloadMirror", K::opt_text}, ArgSpec{"discordRpc", K::opt_flag}};
constexpr std::array kProbeHost{ArgSpec{"ip", K::text}};
constexpr std::array kToken{ArgSpec{"token", K::text}};
constexpr std::array kUserPassword{ArgSpec{"username", K::text}, ArgSpec{"password", K::text}};
constexpr std::array kCodeSignIn{ArgSpec{"code", K::text}, ArgSpec{"username", K::opt_text}};
constexpr std::array kTgWait{ArgSpec{"sessionToken", K::text}};
constexpr std::array kUsername{ArgSpec{"username", K::text}};
constexpr std::array kVaultStore{ArgSpec{"session", K::any_json}};
constexpr std::array kAdminCall{ArgSpec{"method", K::text}, ArgSpec{"path", K::text}, ArgSpec{"token", K::text},
                                ArgSpec{"body", K::opt_json}};
constexpr std::array kAppState{ArgSpec{"token", K::text}, ArgSpec{"etag", K::opt_text}};
constexpr std::array kCatalogModes{ArgSpec{"token", K::opt_text}};
constexpr std::array kCatalogNews{ArgSpec{"packId", K::opt_text}};
constexpr std::array kExtrasList{ArgSpec{"packId", K::text}, ArgSpec{"token", K::text}};
constexpr std::array kExtrasApply{ArgSpec{"installRoot", K::text}, ArgSpec{"packFolder", K::text},
                                  ArgSpec{"disable", K::text_list}, ArgSpec{"restore", K::text_list}};
constexpr std::array kFingerprint{ArgSpec{"installRoot", K::text}, ArgSpec{"packFolder", K::text},
                                  ArgSpec{"checkedPaths", K::text_list}};
constexpr std::array kBuildDiff{ArgSpec{"packId", K::text},          ArgSpec{"knownHashes", K::text_map},
                                ArgSpec{"checkedPaths", K::text_list}, ArgSpec{"enabledOptional", K::text_list},
                                ArgSpec{"token", K::text},           ArgSpec{"forceUpdate", K::text_list}};
constexpr std::array kBuildPrune{ArgSpec{"installRoot", K::text}, ArgSpec{"packFolder", K::text},
                                 ArgSpec{"files", K::text_list}};
constexpr std::array kBuildFetch{ArgSpec{"packId", K::text}, ArgSpec{"files", K::fetch_items},
                                 ArgSpec{"installRoot", K::text}, ArgSpec{"packFolder", K::text},
                                 ArgSpec{"token", K::text}};
constexpr std::array kBuildPresent{ArgSpec{"installRoot", K::text}, ArgSpec{"packFolder", K::text}};
constexpr std::array kGameStart{
    ArgSpec{"installRoot", K::text},        ArgSpec{"packFolder", K::text},
    ArgSpec{"packId", K::text},             ArgSpec{"nickname", K::text},
    ArgSpec{"profileUuid", K::opt_text},    ArgSpec{"memoryMb", K::opt_count},
    ArgSpec{"playerId", K::opt_json},       ArgSpec{"customJvmArgs", K::opt_text},
    ArgSpec{"serverAddress", K::opt_text},  ArgSpec{"finalServerAddress", K::opt_text},
    ArgSpec{"finalJoinHost", K::opt_text},  ArgSpec{"playerToken", K::opt_text},
    ArgSpec{"modeName", K::opt_text}};
constexpr std::array kAppUpdate{ArgSpec{"sourceUrl", K::text}, ArgSpec{"expectedSha256", K::opt_text},
                                ArgSpec{"signature", K::opt_text}};
constexpr std::array kLegacyTransfer{ArgSpec{"dest", K::text}};
constexpr std::array kPresenceUpdate{ArgSpec{"scope", K::text}, ArgSpec{"username", K::opt_text},
                                     ArgSpec{"packId", K::opt_text}, ArgSpec{"packTitle", K::opt_text}};

constexpr Runs I = Runs::inline_call;
constexpr Runs T = Runs::task;
constexpr unsigned W = kInjectWindow;
constexpr unsigned C = kInjectCore;
constexpr unsigned CA = kInjectCore | kInjectApp;
constexpr unsigned N = kInjectNone;

const std::array<CommandSpec, 50> kTable{{
    {"win_close", I, W, kNoArgs, cmd_win_close},
    {"win_minimize", I, W, kNoArgs, cmd_win_minimize},
    {"win_toggle_maximize", I, W, kNoArgs, cmd_win_toggle_maximize},
    {"win_drag", I, W, kNoArgs, cmd_win_drag},
    {"shell_open_link", I, N, kOpenLink, cmd_shell_open_link},
    {"shell_choose_folder", I, N, kChooseFolder, cmd_shell_choose_folder},
    {"game_abort", I, N, kNoArgs, cmd_game_abort},
    {"game_arm", I, N, kNoArgs, cmd_game_arm},
    {"addons_list", I, N, kAddonsList, cmd_addons_list},
    {"addons_toggle", I, N, kAddonsToggle, cmd_addons_toggle},
    {"prefs_load", T, C, kNoArgs, cmd_prefs_load},
    {"prefs_store", T, C, kPrefsStore, cmd_prefs_store},
    {"data_folder_check", T, C, kNoArgs, cmd_data_folder_check},
    {"net_mirror_current", T, C, kNoArgs, cmd_net_mirror_current},
    {"net_mirror_list", T, C, kNoArgs, cmd_net_mirror_list},
    {"net_probe_host", T, N, kProbeHost, cmd_net_probe_host},
    {"net_mirror_health", I, N, kNoArgs, cmd_net_mirror_health},
    {"net_mirror_refresh", I, N, kNoArgs, cmd_net_mirror_refresh},
    {"account_check", T, C, kToken, cmd_account_check},
    {"account_sign_in", T, C, kUserPassword, cmd_account_sign_in},
    {"account_sign_up", T, C, kUserPassword, cmd_account_sign_up},
    {"account_code_sign_in", T, C, kCodeSignIn, cmd_account_code_sign_in},
    {"account_tg_begin", T, C, kNoArgs, cmd_account_tg_begin},
    {"account_tg_wait", T, C, kTgWait, cmd_account_tg_wait},
    {"account_rights", T, C, kNoArgs, cmd_account_rights},
    {"account_profile", T, C, kNoArgs, cmd_account_profile},
    {"account_ban_state", T, C, kUsername, cmd_account_ban_state},
    {"vault_store", T, C, kVaultStore, cmd_vault_store},
    {"vault_load", T, C, kNoArgs, cmd_vault_load},
    {"vault_clear", T, C, kNoArgs, cmd_vault_clear},
    {"admin_call", T, C, kAdminCall, cmd_admin_call},
    {"app_state", T, C, kAppState, cmd_app_state},
    {"catalog_modes", T, C, kCatalogModes, cmd_catalog_modes},
    {"catalog_news", T, C, kCatalogNews, cmd_catalog_news},
    {"catalog_online", T, C, kNoArgs, cmd_catalog_online},
    {"catalog_ban_list", T, C, kUsername, cmd_catalog_ban_list},
    {"extras_list", T, C, kExtrasList, cmd_extras_list},
    {"extras_apply", T, N, kExtrasApply, cmd_extras_apply},
    {"build_fingerprint", T, N, kFingerprint, cmd_build_fingerprint},
    {"build_diff", T, C, kBuildDiff, cmd_build_diff},
    {"build_prune", T, N, kBuildPrune, cmd_build_prune},
    {"build_fetch", T, CA, kBuildFetch, cmd_build_fetch},
    {"build_present", T, N, kBuildPresent, cmd_build_present},
    {"game_start", T, CA, kGameStart, cmd_game_start},
    {"app_build_info", T, C, kNoArgs, cmd_app_build_info},
    {"app_update", T, CA, kAppUpdate, cmd_app_update},
    {"legacy_probe", T, C, kNoArgs, cmd_legacy_probe},
    {"legacy_transfer", T, CA, kLegacyTransfer, cmd_legacy_transfer},
    {"legacy_skip", T, C, kNoArgs, cmd_legacy_skip},
    {"presence_update", T, C, kPresenceUpdate, cmd_presence_update},
}};

}  // namespace

std::span<const CommandSpec> command_table() { return kTable; }

const CommandSpec* find_command(std::string_view name) {
  for (const auto& spec : kTable)
    if (spec.name == name) return &spec;
  return nullptr;
}

CommandResult run_command(const CommandSpec& spec, DispatchContext& ctx, const nlohmann::json& args,
                          platform::Window* window) {
  try {
    // Injected values come first; a shell that registered none is a wiring fault.
    if ((spec.inject & kInjectCore) != 0 && !ctx.core)
      return std::unexpected(fmt::format("command {}: the launcher core is not available", spec.name));
    auto taken = take_args(spec.name, args, spec.args);
    if (!taken) return std::unexpected(taken.error());
    CommandCall call{ctx, spec.name, window, *taken};
    return spec.body(call);
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  } catch (...) {
    return std::unexpected(fmt::format("command {} failed", spec.name));
  }
}

}  // namespace vella::ipc
