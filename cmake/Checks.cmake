# Fuzz targets (tests/fuzz) and the real-time check (tests/rtsan), with their
# brief runs in ctest. Longer runs: see the README.

# --- Fuzz targets: a plain replay-and-mutate driver, built with AddressSanitizer
# and UBSan in every build (in a sanitizer build, with that build's sanitizer).
set(DORVIEQ_FUZZ_SECONDS 20 CACHE STRING "Seconds of mutation per fuzz target in ctest")
set(DORVIEQ_FUZZ_FLAGS "")
if(NOT DORVIEQ_SANITIZE)
  set(DORVIEQ_FUZZ_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer -g)
endif()

add_executable(fuzz_wav tests/fuzz/FuzzDriver.cpp tests/fuzz/WavFuzz.cpp tools/quiren-eq/Wav.cpp)
target_include_directories(fuzz_wav PRIVATE tools/quiren-eq)

# The state reader needs juce_core only; it is compiled again here, with the
# sanitizers, instead of linking the uninstrumented processor objects.
add_executable(fuzz_state tests/fuzz/FuzzDriver.cpp tests/fuzz/StateFuzz.cpp src/core/StateReader.cpp)
target_include_directories(fuzz_state PRIVATE $<TARGET_PROPERTY:dorvieq_dsp,INTERFACE_INCLUDE_DIRECTORIES>)
target_compile_definitions(fuzz_state PRIVATE $<TARGET_PROPERTY:dorvieq_dsp,INTERFACE_COMPILE_DEFINITIONS>)
target_link_libraries(fuzz_state PRIVATE dorvieq_juce)

# The LV2 state string layer: the entry layer's check, then the wrapper's own
# decoding and the state reader on whatever it accepts.
add_executable(fuzz_lv2_state tests/fuzz/FuzzDriver.cpp tests/fuzz/Lv2StateFuzz.cpp
  src/formats/Lv2StateString.cpp src/core/StateReader.cpp)
target_include_directories(fuzz_lv2_state PRIVATE $<TARGET_PROPERTY:dorvieq_dsp,INTERFACE_INCLUDE_DIRECTORIES>)
target_compile_definitions(fuzz_lv2_state PRIVATE $<TARGET_PROPERTY:dorvieq_dsp,INTERFACE_COMPILE_DEFINITIONS>)
target_link_libraries(fuzz_lv2_state PRIVATE dorvieq_juce)

foreach(target fuzz_wav fuzz_state fuzz_lv2_state)
  target_compile_options(${target} PRIVATE ${DORVIEQ_FUZZ_FLAGS})
  target_link_options(${target} PRIVATE ${DORVIEQ_FUZZ_FLAGS})
  dorvieq_warnings(${target})
  string(REPLACE "fuzz_" "" corpus ${target})
  add_test(NAME ${target}_brief
    COMMAND ${target} --seconds ${DORVIEQ_FUZZ_SECONDS} --crash-dir ${CMAKE_CURRENT_BINARY_DIR}
            ${CMAKE_CURRENT_SOURCE_DIR}/tests/fuzz/corpus/${corpus})
  set_tests_properties(${target}_brief PROPERTIES LABELS fuzz
    ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1:abort_on_error=1;UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
endforeach()

# --- The real-time check: linked by clang with RealtimeSanitizer (Debian's
# clang-22 and libclang-rt-22-dev, installed by scripts/bootstrap). Not in
# sanitizer builds: one sanitizer runtime per program.
find_program(DORVIEQ_RTSAN_CLANGXX NAMES clang++-22)
if(DORVIEQ_RTSAN_CLANGXX AND NOT DORVIEQ_SANITIZE)
  add_executable(dorvieq_rtsan tests/rtsan/RealtimeCheck.cpp src/core/HeadlessEditor.cpp)
  target_link_libraries(dorvieq_rtsan PRIVATE dorvieq_dsp dorvieq_juce)
  dorvieq_warnings(dorvieq_rtsan)
  set_target_properties(dorvieq_rtsan PROPERTIES
    RULE_LAUNCH_LINK "${CMAKE_CURRENT_SOURCE_DIR}/cmake/link-rtsan.sh ${DORVIEQ_RTSAN_CLANGXX}")
  add_test(NAME rtsan_process_block COMMAND dorvieq_rtsan)
  set_tests_properties(rtsan_process_block PROPERTIES LABELS rtsan ENVIRONMENT "RTSAN_OPTIONS=halt_on_error=1")
elseif(NOT DORVIEQ_SANITIZE)
  message(WARNING "clang++-22 not found: the real-time check (RealtimeSanitizer) is not built; scripts/bootstrap installs it")
endif()
