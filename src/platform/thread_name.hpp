#pragma once
// Names the calling thread for debuggers and process listings (at most 15 bytes on Linux).

namespace vella::platform {

void name_this_thread(const char* name);

}  // namespace vella::platform
