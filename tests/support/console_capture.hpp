#pragma once
// What the launcher's console lines said while one piece of work ran.

#include "core/flags.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace vella::test {

struct ConsoleText {
  std::string out;  // standard output
  std::string err;  // standard error
};

// Runs `work` with console lines switched on, and only for that time.
template <typename Work>
ConsoleText capture_console(Work&& work) {
  core::console_logging = true;
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  std::forward<Work>(work)();
  ConsoleText text;
  text.out = ::testing::internal::GetCapturedStdout();
  text.err = ::testing::internal::GetCapturedStderr();
  core::console_logging = false;
  return text;
}

}  // namespace vella::test
