# The editor's web view helper, its installation next to every plug-in binary,
# and the editor's tests. Included right after the plug-in target QuirenEQ.

enable_testing()
include(GoogleTest)
find_package(X11 REQUIRED)

pkg_check_modules(DORVIEQ_WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1 gtk+-3.0)

# The helper runs WebKitGTK in its own process; it links no JUCE.
add_executable(dorvieq-webview webview-helper/main.cpp)
target_include_directories(dorvieq-webview PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
target_link_libraries(dorvieq-webview PRIVATE PkgConfig::DORVIEQ_WEBKIT)
dorvieq_warnings(dorvieq-webview)

# The editor looks for the helper beside the binary that contains it (the
# plug-in's shared object, or the standalone executable).
foreach(format_target QuirenEQ_LV2 QuirenEQ_VST3 QuirenEQ_Standalone)
  if(TARGET ${format_target})
    add_dependencies(${format_target} dorvieq-webview)
    add_custom_command(TARGET ${format_target} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E copy_if_different
              $<TARGET_FILE:dorvieq-webview> $<TARGET_FILE_DIR:${format_target}>/dorvieq-webview
      VERBATIM)
  endif()
endforeach()

# The page module embeds the page and the bridge scripts (BinaryData). Without
# it the editor embeds the bridge scripts itself and serves a small built-in page.
if(TARGET QuirenEQ_BinaryData)
  target_compile_definitions(QuirenEQ PRIVATE DORVIEQ_HAVE_PAGE=1)
else()
  juce_add_binary_data(QuirenEQ_EditorFallbackData
    HEADER_NAME EditorFallbackData.h
    NAMESPACE EditorFallbackData
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/ui/juce-frontend.js ${CMAKE_CURRENT_SOURCE_DIR}/ui/check_native_interop.js)
  target_link_libraries(QuirenEQ PRIVATE QuirenEQ_EditorFallbackData)
endif()

# Focus hand-back talks to the X server directly.
target_link_libraries(QuirenEQ PRIVATE X11::X11)

file(GLOB DORVIEQ_EDITOR_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/editor/*.cpp)
list(FILTER DORVIEQ_EDITOR_TEST_SOURCES EXCLUDE REGEX "/EndToEnd[^/]*\\.cpp$")
if(DORVIEQ_EDITOR_TEST_SOURCES)
  add_executable(dorvieq_editor_tests ${DORVIEQ_EDITOR_TEST_SOURCES})
  target_include_directories(dorvieq_editor_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR}/tests)
  target_link_libraries(dorvieq_editor_tests PRIVATE QuirenEQ dorvieq_dsp GTest::gtest GTest::gtest_main)
  target_compile_definitions(dorvieq_editor_tests PRIVATE
    DORVIEQ_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}")
  add_dependencies(dorvieq_editor_tests dorvieq-webview)
  # The tests start editors of their own; they find the helper beside themselves.
  add_custom_command(TARGET dorvieq_editor_tests POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_if_different
            $<TARGET_FILE:dorvieq-webview> $<TARGET_FILE_DIR:dorvieq_editor_tests>/dorvieq-webview
    VERBATIM)
  gtest_discover_tests(dorvieq_editor_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
endif()

# End to end: a private Xvfb, the helper, WebKit and the page, in-process and
# through the standalone app. Needs Xvfb on PATH (the bootstrap installs it).
file(GLOB DORVIEQ_EDITOR_E2E_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/editor/EndToEnd*.cpp)
find_program(DORVIEQ_XVFB Xvfb)
if(DORVIEQ_EDITOR_E2E_SOURCES AND DORVIEQ_XVFB)
  add_executable(dorvieq_editor_e2e ${DORVIEQ_EDITOR_E2E_SOURCES})
  target_include_directories(dorvieq_editor_e2e PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR}/tests)
  target_link_libraries(dorvieq_editor_e2e PRIVATE QuirenEQ dorvieq_dsp X11::X11 GTest::gtest GTest::gtest_main)
  if(TARGET X11::Xtst)
    target_link_libraries(dorvieq_editor_e2e PRIVATE X11::Xtst)
    target_compile_definitions(dorvieq_editor_e2e PRIVATE DORVIEQ_HAVE_XTEST=1)
  endif()
  target_compile_definitions(dorvieq_editor_e2e PRIVATE
    DORVIEQ_STANDALONE_PATH="$<TARGET_FILE:QuirenEQ_Standalone>")
  add_dependencies(dorvieq_editor_e2e dorvieq-webview QuirenEQ_Standalone)
  add_custom_command(TARGET dorvieq_editor_e2e POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_if_different
            $<TARGET_FILE:dorvieq-webview> $<TARGET_FILE_DIR:dorvieq_editor_e2e>/dorvieq-webview
    VERBATIM)
  gtest_discover_tests(dorvieq_editor_e2e DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 240 RUN_SERIAL TRUE)
endif()

# The editor's running cost (not a test: run by hand, see bench/editor).
file(GLOB DORVIEQ_EDITOR_BENCH_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/bench/editor/*.cpp)
if(DORVIEQ_EDITOR_BENCH_SOURCES)
  add_executable(dorvieq_editor_bench ${DORVIEQ_EDITOR_BENCH_SOURCES})
  target_include_directories(dorvieq_editor_bench PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(dorvieq_editor_bench PRIVATE QuirenEQ dorvieq_dsp X11::X11 X11::Xrandr benchmark::benchmark)
  if(TARGET X11::Xtst)
    target_link_libraries(dorvieq_editor_bench PRIVATE X11::Xtst)
    target_compile_definitions(dorvieq_editor_bench PRIVATE DORVIEQ_BENCH_HAVE_XTEST=1)
  endif()
  add_dependencies(dorvieq_editor_bench dorvieq-webview)
  add_custom_command(TARGET dorvieq_editor_bench POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_if_different
            $<TARGET_FILE:dorvieq-webview> $<TARGET_FILE_DIR:dorvieq_editor_bench>/dorvieq-webview
    VERBATIM)
endif()

# The page's bridge scripts against a fake native side (node's test runner).
find_program(DORVIEQ_EDITOR_NODE NAMES node nodejs)
if(DORVIEQ_EDITOR_NODE)
  add_test(NAME editor_bridge_scripts
    COMMAND ${DORVIEQ_EDITOR_NODE} ${CMAKE_CURRENT_SOURCE_DIR}/tests/editor/bridge_scripts.test.mjs
            ${CMAKE_CURRENT_SOURCE_DIR}/ui
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/tests/editor)
  set_tests_properties(editor_bridge_scripts PROPERTIES TIMEOUT 60)
endif()
