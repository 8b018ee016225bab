# The Debian package (scripts/package) as the suite checks it: lintian finds
# no error in it, and it installs into a fresh root where Ardour runs the
# bundles from their installed paths, then leaves nothing behind. Both tests
# build their own package from this build and report themselves skipped
# (never passed) when a tool they need is missing.
set(DORVIEQ_PACKAGE_TEST_DIR ${CMAKE_BINARY_DIR}/package-test)
set(DORVIEQ_PACKAGE_ROOT ${DORVIEQ_PACKAGE_TEST_DIR}/root)

add_test(NAME package_lintian
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/scripts/package --no-build --lintian
          --build ${CMAKE_BINARY_DIR} --output ${DORVIEQ_PACKAGE_TEST_DIR}/lintian)
set_tests_properties(package_lintian PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 600 LABELS package)

# The Ardour test once more, built with the installed root's paths in place
# of the build's: the same cases, against what the package put there.
set(DORVIEQ_ARDOUR_INSTALLED "")
if(TARGET dorvieq_ardour_tests)
  add_executable(dorvieq_ardour_installed_tests tests/host/ardour/ArdourTest.cpp tests/support/JuceEnvironment.cpp
    src/core/HeadlessEditor.cpp)
  target_include_directories(dorvieq_ardour_installed_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
  target_link_libraries(dorvieq_ardour_installed_tests PRIVATE dorvieq_dsp dorvieq_juce GTest::gtest GTest::gtest_main)
  target_compile_definitions(dorvieq_ardour_installed_tests PRIVATE
    DORVIEQ_LV2_BUNDLE="${DORVIEQ_PACKAGE_ROOT}/usr/lib/lv2/QuirenEQ.lv2"
    DORVIEQ_VST3_BUNDLE="${DORVIEQ_PACKAGE_ROOT}/usr/lib/vst3/QuirenEQ.vst3"
    DORVIEQ_TOOL="${DORVIEQ_PACKAGE_ROOT}/usr/bin/quiren-eq"
    DORVIEQ_ARDOUR_SCRIPTS="${CMAKE_CURRENT_SOURCE_DIR}/tests/host/ardour"
    DORVIEQ_ARDOUR_VST3_SCANNER="${ARDOUR_VST3_SCANNER}")
  # What the package is made of must be built before the test packages it.
  add_dependencies(dorvieq_ardour_installed_tests QuirenEQ_LV2 QuirenEQ_VST3 QuirenEQ_Standalone quiren-eq
    dorvieq-webview)
  set(DORVIEQ_ARDOUR_INSTALLED $<TARGET_FILE:dorvieq_ardour_installed_tests>)
endif()
add_test(NAME package_install_ardour_purge
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/host/ardour/installed_package.sh
          ${CMAKE_BINARY_DIR} ${DORVIEQ_PACKAGE_TEST_DIR}/install ${DORVIEQ_PACKAGE_ROOT} ${DORVIEQ_ARDOUR_INSTALLED})
# Ardour starts several processes per case: one at a time, as its own test.
set_tests_properties(package_install_ardour_purge PROPERTIES SKIP_RETURN_CODE 77 RUN_SERIAL TRUE TIMEOUT 1800
  LABELS package)
