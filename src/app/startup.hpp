#pragma once

namespace vella::app {

// Process entry: picks console or window mode and answers the exit code.
int run(int argc, char** argv);

}  // namespace vella::app
