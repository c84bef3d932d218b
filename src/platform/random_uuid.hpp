#pragma once
// Random (version 4) UUIDs.

#include <string>

namespace vella::platform {

// 36 characters, hyphenated, lower-case hex, from the system's random source.
std::string random_uuid_v4();

}  // namespace vella::platform
