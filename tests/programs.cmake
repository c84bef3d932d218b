# Extra programs built beside the tests.

# The fake API with the demo data set; scripts/run.sh starts it when VELLA_API_URL is unset.
add_executable(vella-demo-server ${CMAKE_CURRENT_SOURCE_DIR}/support/demo_server_main.cpp)
target_link_libraries(vella-demo-server PRIVATE vella_test_support)

# The console-mode tests start the launcher binary itself.
if(TARGET test_app)
  add_dependencies(test_app vellaquint-launcher)
endif()
