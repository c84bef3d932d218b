# Window shell (GTK 3 + WebKitGTK 4.1) and the page's files compiled into the executable.
#
# vella_gui        what the launcher links: the shell plus the table made from ui/
# vella_gui_shell  the shell without any page (tests pair it with their own pages)
# vella_embed_ui(<target> <folder> <ns::function>)
#                  a static library whose function returns the AssetTable of <folder>;
#                  it also writes <binary dir>/generated/<target>/csp.txt, the start
#                  page's policy as served

pkg_check_modules(WEBKIT IMPORTED_TARGET webkit2gtk-4.1 gtk+-3.0)
if(NOT WEBKIT_FOUND)
  message(WARNING "webkit2gtk-4.1 not found: building without the window shell")
  return()
endif()

add_executable(vella-embed-assets ${CMAKE_CURRENT_LIST_DIR}/embed_assets.cpp)
target_link_libraries(vella-embed-assets PRIVATE OpenSSL::Crypto)
# A build tool: sanitizers and warnings of the product do not apply to it.
target_compile_options(vella-embed-assets PRIVATE -w)

function(vella_embed_ui target folder function)
  set(out_dir ${CMAKE_BINARY_DIR}/generated/${target})
  file(GLOB_RECURSE inputs CONFIGURE_DEPENDS LIST_DIRECTORIES false ${folder}/*)
  add_custom_command(
    OUTPUT ${out_dir}/assets.cpp ${out_dir}/csp.txt
    COMMAND ${CMAKE_COMMAND} -E make_directory ${out_dir}
    COMMAND vella-embed-assets ${folder} ${out_dir}/assets.cpp ${out_dir}/csp.txt ${function}
    DEPENDS vella-embed-assets ${inputs} ${CMAKE_SOURCE_DIR}/src/app/gui/csp_text.inc
    COMMENT "Embedding ${folder}"
    VERBATIM)
  add_library(${target} STATIC ${out_dir}/assets.cpp ${ARGN})
  target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  # The data arrays are large; optimising them buys nothing.
  set_source_files_properties(${out_dir}/assets.cpp PROPERTIES COMPILE_OPTIONS "-O0;-g0")
endfunction()

file(GLOB_RECURSE VELLA_GUI_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/src/platform/linux/gui/*.cpp
  ${CMAKE_SOURCE_DIR}/src/app/gui/*.cpp)
list(FILTER VELLA_GUI_SOURCES EXCLUDE REGEX "/src/app/gui/embedded_entry\\.cpp$")
add_library(vella_gui_shell STATIC ${VELLA_GUI_SOURCES})
target_include_directories(vella_gui_shell PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(vella_gui_shell PUBLIC vella PkgConfig::WEBKIT)

# The window icon: the brand's 16 x 16 RGBA rows, compiled in.
set(VELLA_WINDOW_ICON ${CMAKE_SOURCE_DIR}/assets/icons/window-icon-16.rgba)
if(EXISTS ${VELLA_WINDOW_ICON})
  file(READ ${VELLA_WINDOW_ICON} icon_hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," icon_bytes "${icon_hex}")
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/generated/window_icon.inc CONTENT "${icon_bytes}\n")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${VELLA_WINDOW_ICON})
  target_compile_definitions(vella_gui_shell PRIVATE
    VELLA_WINDOW_ICON_INC="${CMAKE_BINARY_DIR}/generated/window_icon.inc")
endif()

vella_embed_ui(vella_ui_assets ${CMAKE_SOURCE_DIR}/ui vella::app::gui::embedded_ui_assets
  ${CMAKE_SOURCE_DIR}/src/app/gui/embedded_entry.cpp)
target_link_libraries(vella_ui_assets PUBLIC vella_gui_shell)

add_library(vella_gui INTERFACE)
target_link_libraries(vella_gui INTERFACE vella_ui_assets vella_gui_shell)

if(VELLA_TESTS)
  # The end-to-end tests' page, and the launcher built around it: the same program as
  # vellaquint-launcher with the test page in place of ui/.
  set(VELLA_GUI_FIXTURES ${CMAKE_SOURCE_DIR}/tests/gui/fixtures)
  vella_embed_ui(vella_fixture_ui_assets ${VELLA_GUI_FIXTURES}/ui vella::app::gui::fixture_ui_assets)
  target_link_libraries(vella_fixture_ui_assets PUBLIC vella_gui_shell)
  vella_embed_ui(vella_serve_fixture_assets ${VELLA_GUI_FIXTURES}/serve vella::app::gui::serve_fixture_assets)
  target_link_libraries(vella_serve_fixture_assets PUBLIC vella_gui_shell)

  add_executable(vellaquint-launcher-fixture ${CMAKE_SOURCE_DIR}/tests/gui/programs/fixture_launcher_main.cpp)
  target_link_libraries(vellaquint-launcher-fixture PRIVATE vella_fixture_ui_assets vella_gui_shell vella)

  # The shell alone with a scripted command handler, for the bridge's own contract.
  add_executable(vella-gui-testhost ${CMAKE_SOURCE_DIR}/tests/gui/programs/testhost_main.cpp)
  target_link_libraries(vella-gui-testhost PRIVATE vella_fixture_ui_assets vella_gui_shell vella)

  # test_gui is made by tests/CMakeLists.txt later in the configure run.
  function(_vella_gui_test_wiring)
    if(TARGET test_gui)
      add_dependencies(test_gui vellaquint-launcher vellaquint-launcher-fixture vella-gui-testhost)
      target_link_libraries(test_gui PRIVATE vella_serve_fixture_assets)
      target_compile_definitions(test_gui PRIVATE
        VELLA_GUI_FIXTURES="${VELLA_GUI_FIXTURES}"
        VELLA_TEST_BINARY_DIR_FALLBACK="${CMAKE_BINARY_DIR}"
        VELLA_TEST_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
    endif()
  endfunction()
  cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _vella_gui_test_wiring)
endif()
