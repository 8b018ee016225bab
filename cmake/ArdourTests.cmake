# Our LV2 and VST3 in a real DAW: Ardour 7 headless (Debian's ardour, which the
# bootstrap installs). Without it the test is not built, and says so.
find_program(ARDOUR_LUA ardour7-lua)
find_program(ARDOUR_EXPORT ardour7-export)
find_program(ARDOUR_VST3_SCANNER ardour-vst3-scanner PATHS /usr/lib/ardour7 NO_DEFAULT_PATH)
if(NOT ARDOUR_LUA OR NOT ARDOUR_EXPORT OR NOT ARDOUR_VST3_SCANNER)
  message(STATUS "Ardour 7 not found: the Ardour host test is left out (scripts/bootstrap installs it)")
  return()
endif()

add_executable(dorvieq_ardour_tests tests/host/ardour/ArdourTest.cpp tests/support/JuceEnvironment.cpp
  src/core/HeadlessEditor.cpp)
target_include_directories(dorvieq_ardour_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
target_link_libraries(dorvieq_ardour_tests PRIVATE dorvieq_dsp dorvieq_juce GTest::gtest GTest::gtest_main)
target_compile_definitions(dorvieq_ardour_tests PRIVATE
  DORVIEQ_LV2_BUNDLE="$<GENEX_EVAL:$<TARGET_PROPERTY:QuirenEQ_LV2,JUCE_PLUGIN_ARTEFACT_FILE>>"
  DORVIEQ_VST3_BUNDLE="$<GENEX_EVAL:$<TARGET_PROPERTY:QuirenEQ_VST3,JUCE_PLUGIN_ARTEFACT_FILE>>"
  DORVIEQ_TOOL="$<TARGET_FILE:quiren-eq>"
  DORVIEQ_ARDOUR_SCRIPTS="${CMAKE_CURRENT_SOURCE_DIR}/tests/host/ardour"
  DORVIEQ_ARDOUR_VST3_SCANNER="${ARDOUR_VST3_SCANNER}")
add_dependencies(dorvieq_ardour_tests QuirenEQ_LV2 QuirenEQ_VST3 quiren-eq)
# Each case starts several Ardour processes; one at a time keeps them quick
# and out of the other host tests' way.
gtest_discover_tests(dorvieq_ardour_tests DISCOVERY_TIMEOUT 60 PROPERTIES RUN_SERIAL TRUE TIMEOUT 900)
