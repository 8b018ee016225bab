# Host-level tests: the built LV2 and VST3 bundles loaded in-process by JUCE's
# own plug-in hosting, and the LV2 description read by lilv.
pkg_check_modules(LILV IMPORTED_TARGET lilv-0)

file(GLOB DORVIEQ_HOST_TEST_SOURCES CONFIGURE_DEPENDS tests/host/*.cpp)
add_executable(dorvieq_host_tests ${DORVIEQ_HOST_TEST_SOURCES} tests/support/JuceEnvironment.cpp
  tests/support/AllocationGuard.cpp src/core/HeadlessEditor.cpp)
target_compile_definitions(dorvieq_host_tests PRIVATE DORVIEQ_ALLOCATION_GUARD=${DORVIEQ_ALLOCATION_GUARD})
# The processor itself is linked too: the LV2 description is held to its parameters.
target_link_libraries(dorvieq_host_tests PRIVATE dorvieq_dsp dorvieq_juce GTest::gtest GTest::gtest_main)
# The LV2 tests read the entry layer's port numbering (src/formats/Lv2Ports.h);
# the VST3 host in tests/host is written against the SDK's own interfaces.
target_include_directories(dorvieq_host_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR}/tests
  ${DORVIEQ_VST3_SDK_DIR})
if(LILV_FOUND)
  target_link_libraries(dorvieq_host_tests PRIVATE PkgConfig::LILV)
  target_compile_definitions(dorvieq_host_tests PRIVATE DORVIEQ_HAVE_LILV=1)
endif()
target_compile_definitions(dorvieq_host_tests PRIVATE
  DORVIEQ_LV2_BUNDLE="$<GENEX_EVAL:$<TARGET_PROPERTY:QuirenEQ_LV2,JUCE_PLUGIN_ARTEFACT_FILE>>"
  DORVIEQ_VST3_BUNDLE="$<GENEX_EVAL:$<TARGET_PROPERTY:QuirenEQ_VST3,JUCE_PLUGIN_ARTEFACT_FILE>>"
  DORVIEQ_LV2_URI="https://quiren.audio/plugins/quiren-eq")
add_dependencies(dorvieq_host_tests QuirenEQ_LV2 QuirenEQ_VST3)
gtest_discover_tests(dorvieq_host_tests DISCOVERY_TIMEOUT 60 PROPERTIES RUN_SERIAL TRUE)

find_program(LV2INFO lv2info)
if(LV2INFO)
  add_test(NAME lv2info_lists_the_plugin
    COMMAND ${CMAKE_COMMAND} -E env "LV2_PATH=$<GENEX_EVAL:$<TARGET_PROPERTY:QuirenEQ_LV2,JUCE_PLUGIN_ARTEFACT_FILE>>/.."
            ${LV2INFO} https://quiren.audio/plugins/quiren-eq)
  set_tests_properties(lv2info_lists_the_plugin PROPERTIES PASS_REGULAR_EXPRESSION "Name: +Quiren EQ")
endif()
