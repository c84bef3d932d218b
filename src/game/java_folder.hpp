#pragma once
// Whether Java can run from an install folder at all. Java and its runtime live there, so
// a folder it cannot start from is said so at Play, before anything is fetched, naming the
// cause: any fetch or start after it would only end in a crash or "no access".

#include <filesystem>
#include <optional>
#include <string>

namespace vella::game {

// Why Java cannot run from the absolute install folder `install_root` (or, where it is a
// link, the folder it leads to): a ":" in its path, where Java's own library paths split,
// or its disk mounted noexec. None when it can, or when its disk cannot be read (the
// steps after say why).
std::optional<std::string> java_folder_refusal(const std::filesystem::path& install_root);

}  // namespace vella::game
