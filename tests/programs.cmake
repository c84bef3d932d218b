# Extra programs built beside the tests.

# The fake API with the demo data set; scripts/run.sh starts it when VELLA_API_URL is unset.
add_executable(vella-demo-server ${CMAKE_CURRENT_SOURCE_DIR}/support/demo_server_main.cpp)
target_link_libraries(vella-demo-server PRIVATE vella_test_support)

# The console-mode tests start the launcher binary itself.
if(TARGET test_app)
  add_dependencies(test_app vellaquint-launcher)
endif()

# The launcher with its own page and a driver script that acts like a player.
if(TARGET vella_ui_assets)
  add_executable(vellaquint-launcher-driven ${CMAKE_CURRENT_SOURCE_DIR}/gui/programs/driven_launcher_main.cpp)
  target_link_libraries(vellaquint-launcher-driven PRIVATE vella_ui_assets vella_gui_shell vella)
  if(TARGET test_gui)
    add_dependencies(test_gui vellaquint-launcher-driven vella-demo-server)
  endif()
endif()

# Preloaded into the launcher by the self-update test to make one rename fail.
if(TARGET vella_gui)
  add_library(vella-rename-fault SHARED ${CMAKE_CURRENT_SOURCE_DIR}/gui/programs/rename_fault.cpp)
  target_link_libraries(vella-rename-fault PRIVATE ${CMAKE_DL_LIBS})
  set_target_properties(vella-rename-fault PROPERTIES PREFIX "" OUTPUT_NAME "vella-rename-fault"
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
  if(TARGET test_gui)
    add_dependencies(test_gui vella-rename-fault)
  endif()
endif()

# One build_fetch run in a process of its own, for the crash test.
add_executable(vella-fetch-run ${CMAKE_CURRENT_SOURCE_DIR}/fetch/programs/fetch_run_main.cpp)
target_link_libraries(vella-fetch-run PRIVATE vella_test_support)
if(TARGET test_fetch)
  add_dependencies(test_fetch vella-fetch-run)
endif()

# One swap of the launcher in a process of its own, for the swap's kill test.
add_executable(vella-swap-run ${CMAKE_CURRENT_SOURCE_DIR}/upkeep/programs/swap_run_main.cpp)
target_link_libraries(vella-swap-run PRIVATE vella)
if(TARGET test_upkeep)
  add_dependencies(test_upkeep vella-swap-run)
endif()

# A launcher holding an update download, for the start-up sweep's test.
add_executable(vella-hold-download ${CMAKE_CURRENT_SOURCE_DIR}/upkeep/programs/hold_download_main.cpp)
target_link_libraries(vella-hold-download PRIVATE vella)
if(TARGET test_upkeep)
  add_dependencies(test_upkeep vella-hold-download)
endif()

# One import in a process of its own, for the import's kill test.
add_executable(vella-import-run ${CMAKE_CURRENT_SOURCE_DIR}/legacy/programs/import_run_main.cpp)
target_link_libraries(vella-import-run PRIVATE vella)
if(TARGET test_legacy)
  add_dependencies(test_legacy vella-import-run)
endif()

# The refusal texts the launcher's own code gives on real scenes, as JSON, for the page's
# refusal test (tests/ui/refusals.test.mjs runs it).
add_executable(vella-refusal-fixture ${CMAKE_CURRENT_SOURCE_DIR}/programs/refusal_fixture_main.cpp)
target_link_libraries(vella-refusal-fixture PRIVATE vella_test_support)

# Commands called in a process of its own, for tests that run them as another user.
add_executable(vella-command-run ${CMAKE_CURRENT_SOURCE_DIR}/programs/command_run_main.cpp)
target_link_libraries(vella-command-run PRIVATE vella_test_support)
foreach(t test_upkeep test_app)
  if(TARGET ${t})
    add_dependencies(${t} vella-command-run)
  endif()
endforeach()
