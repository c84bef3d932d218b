# Extra programs built beside the tests.

# The fake API with the demo data set; scripts/run.sh starts it when VELLA_API_URL is unset.
add_executable(vella-demo-server ${CMAKE_CURRENT_SOURCE_DIR}/support/demo_server_main.cpp)
target_link_libraries(vella-demo-server PRIVATE vella_test_support)

# The console-mode tests start the launcher binary itself.
if(TARGET test_app)
  add_dependencies(test_app vellaquint-launcher)
endif()

# One build_fetch run in a process of its own, for the crash test.
add_executable(vella-fetch-run ${CMAKE_CURRENT_SOURCE_DIR}/fetch/programs/fetch_run_main.cpp)
target_link_libraries(vella-fetch-run PRIVATE vella_test_support)
if(TARGET test_fetch)
  add_dependencies(test_fetch vella-fetch-run)
endif()
