#pragma once
// What the administrators' proxy lets through: paths inside the administrators' group
// of the API and four methods.

#include <optional>
#include <string>
#include <string_view>

namespace vella::account {

inline constexpr std::string_view kAdminPrefix = "/api/client/admin/";
inline constexpr std::string_view kBadAdminPath = "Недопустимый адрес";
inline constexpr std::string_view kBadAdminMethod = "Недопустимый метод";

// True when `path` stays inside the group: the prefix exactly, no "..", no "://",
// printable ASCII only, no "\"; and, with its escapes decoded, the path part still
// under the prefix with no "." or ".." segment and no escaped "/" or "\".
bool admin_path_allowed(std::string_view path);

// GET, PUT, POST or DELETE after upper-casing ASCII letters; none for anything else.
std::optional<std::string> admin_method(std::string_view method);

}  // namespace vella::account
