// The build manifest and the plan of a Play run. The input is the manifest body, then
// a NUL byte, then the page's build_diff arguments. The plan may only download, switch
// and restore paths in their sanitised normal form; the delete list keeps the local key's
// own form (the prune sanitises it) but must never name, once sanitised, a file the
// manifest lists or a switched-off file.
#include "fuzz_support.hpp"

#include "core/json.hpp"
#include "ipc/args.hpp"
#include "ipc/command_table.hpp"
#include "sync/build_manifest.hpp"
#include "sync/build_plan.hpp"
#include "sync/manifest_path.hpp"
#include "sync/optional_files.hpp"

#include <unordered_set>

namespace {

using namespace vella;

void normal_form(const std::string& path, std::string_view list) {
  auto again = sync::sanitize_manifest_path(path);
  fuzz::check(again && *again == path, std::string("the plan's ") + std::string(list) + " list names a path not in normal form");
}

// What the prune would delete for a delete-list item: its sanitised form, if any.
void never_deletes_a_kept_file(const std::string& path, const std::unordered_set<std::string>& listed) {
  const auto pruned = sync::sanitize_manifest_path(path);
  if (!pruned) return;  // the prune refuses it
  fuzz::check(!listed.contains(*pruned) && !pruned->starts_with(".optional_off/"),
              "the plan's delete list names a listed or switched-off file");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  const auto cut = in.find('\0');
  const std::string_view body = in.substr(0, cut);
  const std::string_view page = cut == std::string_view::npos ? std::string_view("{}") : in.substr(cut + 1);

  fuzz::MemoryBound bound("build manifest and plan", size, fuzz::kMemoryMultiple);
  auto doc = json::parse(body, json::Duplicates::KeepLast);
  if (!doc || !doc->is_object()) return 0;
  auto entries = doc->find("entries");
  if (entries == doc->end() || !entries->is_array()) return 0;
  const sync::BuildManifest manifest{std::move(*doc)};

  auto page_args = json::parse(page, json::Duplicates::KeepLast);
  if (!page_args) return 0;
  json::Value args = std::move(*page_args);
  if (args.is_object()) {
    // The two the page always sends; the rest is the fuzzer's.
    args["packId"] = "p";
    args["token"] = "";
  }
  const ipc::CommandSpec* spec = ipc::find_command("build_diff");
  auto taken = ipc::take_args(spec->name, args, spec->args);
  if (!taken) return 0;
  const sync::PlanInputs inputs{taken->text_map("knownHashes"), taken->text_list("checkedPaths"),
                                taken->text_list("enabledOptional"), taken->text_list("forceUpdate")};
  const sync::BuildPlan plan = sync::plan_build(manifest, inputs);
  for (const auto& item : plan.download) normal_form(item.path, "download");
  std::unordered_set<std::string> listed;
  for (const auto& e : manifest.entries())
    if (auto p = sync::sanitize_manifest_path(e.path)) listed.insert(std::move(*p));
  for (const auto& p : plan.remove) never_deletes_a_kept_file(p, listed);
  for (const auto& p : plan.disable) normal_form(p, "disable");
  for (const auto& p : plan.restore) normal_form(p, "restore");
  (void)json::dump(sync::build_plan_json(plan));
  (void)json::dump(sync::optional_extras_json(manifest));
  return 0;
}
