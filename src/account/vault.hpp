#pragma once
// The session vault: the page's saved session as "session.json" in the data folder.
// The record is never looked into; the file is the vault's only state.

#include "core/json.hpp"

#include <expected>
#include <filesystem>
#include <string>

namespace vella::account {

// "session.json.tmp" beside `session`: the temporary name of earlier versions, removed
// when seen.
std::filesystem::path vault_temp_path(const std::filesystem::path& session);

// Compact JSON through an exclusive temporary file (owner-only, flushed) renamed over
// the vault file; a failed store leaves no temporary file. Fails with the system's
// text; never creates the data folder.
std::expected<void, std::string> vault_store(const std::filesystem::path& session, const json::Value& record);

// The stored value; null when the file is missing, unreadable, not UTF-8, empty, not
// exactly one JSON value, or begins with a byte-order mark.
json::Value vault_load(const std::filesystem::path& session);

// Removes the vault file and a temporary file a failed store left behind; errors ignored.
void vault_clear(const std::filesystem::path& session);

}  // namespace vella::account
