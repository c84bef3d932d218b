#include "platform/thread_name.hpp"

#include <pthread.h>

namespace vella::platform {

void name_this_thread(const char* name) { ::pthread_setname_np(::pthread_self(), name); }

}  // namespace vella::platform
