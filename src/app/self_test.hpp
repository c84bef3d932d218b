#pragma once
// The console self-test: asks the API for the packs catalogue and signs in the test
// account, printing each answer. It only reports; it never fails.

#include "core/app_core.hpp"
#include "core/json.hpp"

#include <expected>
#include <string>

namespace vella::app {

struct SelfTestAccount {
  std::string username;
  std::string password;
};

// VELLA_TEST_USER and VELLA_TEST_PASSWORD when set, else the built-in test account.
SelfTestAccount self_test_account_from_env();

// The five lines of the test, for a core built from `api_base`.
void run_self_test(const std::string& api_base);
void run_self_test(const std::string& api_base, const SelfTestAccount& account, const core::CoreOptions& options);

// "Ok([...])" or "Err(\"...\")".
std::string packs_line_value(const std::expected<json::Value, std::string>& packs);
// The sign-in value with its token masked.
std::string login_line_value(const json::Value& sign_in_value);

}  // namespace vella::app
