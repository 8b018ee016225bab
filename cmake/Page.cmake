# The editor page: ui/ is bundled by node (esbuild) into one HTML document,
# zlib-compressed, and compiled into the plug-in together with the bridge
# scripts as BinaryData (index_html_z, jucefrontend_js,
# check_native_interop_js). Included after the plug-in target QuirenEQ.
#
# Needs node (18 or later) and ui/node_modules (npm ci, run by
# scripts/bootstrap); configuring without them is an error, since a plug-in
# without its page is not one to ship.

# The web view's own bridge script (window.__JUCE__ on the native side) is a
# .js resource, tested under node; it is compiled in as a string constant.
set(DORVIEQ_NATIVE_BRIDGE_JS_FILE ${CMAKE_CURRENT_LIST_DIR}/../src/webview/resources/native-bridge.js)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${DORVIEQ_NATIVE_BRIDGE_JS_FILE})
file(READ ${DORVIEQ_NATIVE_BRIDGE_JS_FILE} DORVIEQ_NATIVE_BRIDGE_JS)
if(DORVIEQ_NATIVE_BRIDGE_JS MATCHES "\\)dorvieq_js\"")
  message(FATAL_ERROR "native-bridge.js contains the raw string delimiter")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/NativeBridgeScript.h.in
  ${CMAKE_BINARY_DIR}/generated/webview/NativeBridgeScript.h @ONLY)
target_include_directories(QuirenEQ PRIVATE ${CMAKE_BINARY_DIR}/generated)

set(DORVIEQ_UI_DIR ${CMAKE_CURRENT_LIST_DIR}/../ui)
get_filename_component(DORVIEQ_UI_DIR ${DORVIEQ_UI_DIR} ABSOLUTE)
get_filename_component(DORVIEQ_DATA_DIR ${CMAKE_CURRENT_LIST_DIR}/../data ABSOLUTE)

find_program(DORVIEQ_NODE NAMES node nodejs)
if(NOT DORVIEQ_NODE OR NOT EXISTS ${DORVIEQ_UI_DIR}/node_modules/esbuild/package.json)
  message(FATAL_ERROR "The editor page needs node and ui/node_modules: run scripts/bootstrap")
endif()

set(DORVIEQ_PAGE_DIR ${CMAKE_BINARY_DIR}/ui)
set(DORVIEQ_PAGE_HTML ${DORVIEQ_PAGE_DIR}/index.html)
set(DORVIEQ_PAGE_Z ${DORVIEQ_PAGE_DIR}/index.html.z)

file(GLOB_RECURSE DORVIEQ_PAGE_SOURCES CONFIGURE_DEPENDS
  ${DORVIEQ_UI_DIR}/src/*.js ${DORVIEQ_UI_DIR}/src/*.css ${DORVIEQ_UI_DIR}/src/*.html
  ${DORVIEQ_UI_DIR}/build/*.mjs ${DORVIEQ_UI_DIR}/wasm/*.cpp)
# The page runs the processor's designs (built to WebAssembly by emscripten).
file(GLOB DORVIEQ_PAGE_DESIGN_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_CURRENT_LIST_DIR}/../src/base/*.h ${CMAKE_CURRENT_LIST_DIR}/../src/design/*.h
  ${CMAKE_CURRENT_LIST_DIR}/../src/design/*.cpp)
list(APPEND DORVIEQ_PAGE_SOURCES ${DORVIEQ_PAGE_DESIGN_SOURCES})

add_custom_command(
  OUTPUT ${DORVIEQ_PAGE_HTML} ${DORVIEQ_PAGE_Z}
  COMMAND ${DORVIEQ_NODE} ${DORVIEQ_UI_DIR}/build/build.mjs ${DORVIEQ_PAGE_DIR}
  DEPENDS ${DORVIEQ_PAGE_SOURCES} ${DORVIEQ_UI_DIR}/package.json
          ${DORVIEQ_DATA_DIR}/choices.json ${DORVIEQ_DATA_DIR}/pultec_tables.json
  WORKING_DIRECTORY ${DORVIEQ_UI_DIR}
  COMMENT "Building the editor page"
  VERBATIM)
add_custom_target(QuirenEQ_Page DEPENDS ${DORVIEQ_PAGE_HTML} ${DORVIEQ_PAGE_Z})

# juce_add_binary_data wants its sources to exist when it is configured, so a
# first build of the page runs now; the command above keeps it current.
if(NOT EXISTS ${DORVIEQ_PAGE_Z})
  execute_process(
    COMMAND ${DORVIEQ_NODE} ${DORVIEQ_UI_DIR}/build/build.mjs ${DORVIEQ_PAGE_DIR}
    WORKING_DIRECTORY ${DORVIEQ_UI_DIR}
    RESULT_VARIABLE _dorvieq_page_result
    OUTPUT_QUIET)
  if(NOT _dorvieq_page_result EQUAL 0)
    message(FATAL_ERROR "Building the editor page failed (${_dorvieq_page_result})")
  endif()
endif()

# juceaide names each symbol after its file name with "." and " " turned into
# "_" and other characters dropped: index.html.z -> index_html_z,
# juce-frontend.js -> jucefrontend_js.
set(DORVIEQ_PAGE_RESOURCES ${DORVIEQ_PAGE_Z})
foreach(script juce-frontend.js check_native_interop.js)
  if(EXISTS ${DORVIEQ_UI_DIR}/${script})
    list(APPEND DORVIEQ_PAGE_RESOURCES ${DORVIEQ_UI_DIR}/${script})
  endif()
endforeach()

juce_add_binary_data(QuirenEQ_BinaryData
  NAMESPACE BinaryData
  HEADER_NAME BinaryData.h
  SOURCES ${DORVIEQ_PAGE_RESOURCES})
add_dependencies(QuirenEQ_BinaryData QuirenEQ_Page)
# juceaide's command depends on its list of inputs only, so a page rebuilt
# after configuration would never reach the binary: make it depend on the
# resources themselves.
add_custom_command(
  OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/juce_binarydata_QuirenEQ_BinaryData/JuceLibraryCode/BinaryData1.cpp
  APPEND DEPENDS ${DORVIEQ_PAGE_RESOURCES})
target_link_libraries(QuirenEQ PRIVATE QuirenEQ_BinaryData)

# Tests: the pure modules under node's test runner, and the built page in
# headless Chromium (from PATH; no browser is ever downloaded).
enable_testing()
add_test(NAME page_unit
  COMMAND ${DORVIEQ_NODE} ${DORVIEQ_UI_DIR}/build/run-tests.mjs unit
  WORKING_DIRECTORY ${DORVIEQ_UI_DIR})
set_tests_properties(page_unit PROPERTIES TIMEOUT 180 LABELS page)
add_test(NAME page_browser
  COMMAND ${DORVIEQ_NODE} ${DORVIEQ_UI_DIR}/build/run-tests.mjs browser ${DORVIEQ_PAGE_DIR}
  WORKING_DIRECTORY ${DORVIEQ_UI_DIR})
set_tests_properties(page_browser PROPERTIES TIMEOUT 240 LABELS page
  REQUIRED_FILES ${DORVIEQ_PAGE_HTML})
