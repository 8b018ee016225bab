# The VST3 wrapper, compiled from the build's own copy of JUCE's wrapper source
# (the system's files stay untouched) with two calls into
# src/formats/Vst3HostGuards.h, where what the host hands over is checked:
#   - setStateInformation refuses a block whose private-data trailer does not
#     fit inside it, before the wrapper takes the block apart;
#   - process() cuts a block longer than the prepared size into pieces the
#     wrapper's scratch buffers hold.
# Each hook must match JUCE's source exactly once; a JUCE whose wrapper reads
# differently stops the configure step instead of building an unguarded one.
# Included after juce_add_plugin.

get_target_property(_dorvieq_vst3_all_sources juce_audio_plugin_client_VST3 INTERFACE_SOURCES)
set(_dorvieq_vst3_sources ${_dorvieq_vst3_all_sources})
list(FILTER _dorvieq_vst3_sources INCLUDE REGEX "/juce_audio_plugin_client_VST3\\.cpp$")
list(LENGTH _dorvieq_vst3_sources _dorvieq_vst3_count)
if(NOT _dorvieq_vst3_count EQUAL 1)
  message(FATAL_ERROR "VST3 wrapper: JUCE's juce_audio_plugin_client_VST3.cpp not found among the wrapper's sources")
endif()
get_filename_component(_dorvieq_client_dir "${_dorvieq_vst3_sources}" DIRECTORY)
# The SDK headers JUCE ships, for the test suite's own VST3 host.
get_filename_component(DORVIEQ_VST3_SDK_DIR "${_dorvieq_client_dir}/../juce_audio_processors/format_types/VST3_SDK" ABSOLUTE)
set(_dorvieq_wrapper_source "${_dorvieq_client_dir}/VST3/juce_VST3_Wrapper.cpp")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_dorvieq_wrapper_source}")
file(READ "${_dorvieq_wrapper_source}" _dorvieq_wrapper)

function(_dorvieq_hook_wrapper what from to)
  string(FIND "${_dorvieq_wrapper}" "${from}" _first)
  string(FIND "${_dorvieq_wrapper}" "${from}" _last REVERSE)
  if(_first EQUAL -1 OR NOT _first EQUAL _last)
    message(FATAL_ERROR "VST3 wrapper: the ${what} hook does not match JUCE's source exactly once")
  endif()
  string(REPLACE "${from}" "${to}" _hooked "${_dorvieq_wrapper}")
  set(_dorvieq_wrapper "${_hooked}" PARENT_SCOPE)
endfunction()

# The copy lives elsewhere, so its includes of the client's utility headers
# name the module instead of the folder beside it.
string(REGEX REPLACE "#include \"\\.\\./utility/([A-Za-z_]+\\.h)\""
       "#include <juce_audio_plugin_client/utility/\\1>" _dorvieq_wrapper "${_dorvieq_wrapper}")

_dorvieq_hook_wrapper("include"
"#include <juce_audio_processors/format_types/juce_VST3Common.h>
"
"#include <juce_audio_processors/format_types/juce_VST3Common.h>
#include \"formats/Vst3HostGuards.h\"
")

_dorvieq_hook_wrapper("state"
"    void setStateInformation (const void* data, int sizeAsInt)
    {
"
"    void setStateInformation (const void* data, int sizeAsInt)
    {
        if (! dorvieq::formats::isSoundVst3State (data, sizeAsInt))
            return;

")

_dorvieq_hook_wrapper("process"
"    tresult PLUGIN_API process (Vst::ProcessData& data) override
    {
        if (pluginInstance == nullptr)
            return kResultFalse;
"
"    tresult PLUGIN_API process (Vst::ProcessData& data) override
    {
        if (pluginInstance == nullptr)
            return kResultFalse;

        return dorvieq::formats::processInPreparedBlocks (data, pluginInstance->getBlockSize(),
                                                          [this] (Vst::ProcessData& piece) { return processPreparedBlock (piece); });
    }

    tresult processPreparedBlock (Vst::ProcessData& data)
    {
        if (pluginInstance == nullptr)
            return kResultFalse;
")

set(_dorvieq_wrapper_dir "${CMAKE_BINARY_DIR}/formats/vst3")
# Written through configure_file so that an unchanged copy keeps its time stamp.
foreach(_file juce_VST3_Wrapper.cpp juce_audio_plugin_client_VST3.cpp)
  if(_file STREQUAL "juce_VST3_Wrapper.cpp")
    file(WRITE "${_dorvieq_wrapper_dir}/${_file}.in" "${_dorvieq_wrapper}")
  else()
    file(WRITE "${_dorvieq_wrapper_dir}/${_file}.in"
         "// The VST3 client, built from the hooked copy of JUCE's wrapper (cmake/Vst3Wrapper.cmake).\n#include \"juce_VST3_Wrapper.cpp\"\n")
  endif()
  configure_file("${_dorvieq_wrapper_dir}/${_file}.in" "${_dorvieq_wrapper_dir}/${_file}" COPYONLY)
endforeach()
list(TRANSFORM _dorvieq_vst3_all_sources REPLACE ".*/juce_audio_plugin_client_VST3\\.cpp$"
     "${_dorvieq_wrapper_dir}/juce_audio_plugin_client_VST3.cpp")
set_property(TARGET juce_audio_plugin_client_VST3 PROPERTY INTERFACE_SOURCES ${_dorvieq_vst3_all_sources})
target_include_directories(QuirenEQ_VST3 PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
set_property(SOURCE "${_dorvieq_wrapper_dir}/juce_audio_plugin_client_VST3.cpp" APPEND PROPERTY OBJECT_DEPENDS
             ${CMAKE_CURRENT_SOURCE_DIR}/src/formats/Vst3HostGuards.h)
