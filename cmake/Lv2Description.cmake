# The LV2 description JUCE's helper generates is corrected after every link of
# the LV2 target (the helper runs as the target's first post-build step, this
# one after it), and checked by the LV2 validator when it is installed.
find_package(Python3 COMPONENTS Interpreter REQUIRED)
add_custom_command(TARGET QuirenEQ_LV2 POST_BUILD
  COMMAND Python3::Interpreter ${CMAKE_CURRENT_LIST_DIR}/fix_lv2_ttl.py
          "$<GENEX_EVAL:$<TARGET_PROPERTY:QuirenEQ_LV2,JUCE_PLUGIN_ARTEFACT_FILE>>"
  VERBATIM)
# The corrections read what only the helper's fresh output says (the wrapper's
# port properties), so a change to them relinks the target and reruns both.
set_property(TARGET QuirenEQ_LV2 APPEND PROPERTY LINK_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/fix_lv2_ttl.py)

find_program(SORD_VALIDATE sord_validate)
if(SORD_VALIDATE)
  add_test(NAME lv2_description_validates
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/tests/host/validate-lv2.sh ${SORD_VALIDATE}
            "$<GENEX_EVAL:$<TARGET_PROPERTY:QuirenEQ_LV2,JUCE_PLUGIN_ARTEFACT_FILE>>")
endif()
