# The LV2 binary's entry points: src/formats/Lv2Entry.cpp exports
# lv2_descriptor and checks what a host hands over before the framework's
# wrapper sees it. The wrapper is compiled from the system's JUCE sources
# unchanged, with its own descriptor function renamed (the only source of the
# LV2 target besides ours is that wrapper), and the one call through which it
# creates its processor is redirected at link time so the layer learns which
# processor an instance owns.
target_sources(QuirenEQ_LV2 PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/../src/formats/Lv2Entry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../src/formats/Lv2StateString.cpp)
target_include_directories(QuirenEQ_LV2 PRIVATE $<TARGET_PROPERTY:dorvieq_dsp,INTERFACE_INCLUDE_DIRECTORIES>)
target_compile_definitions(QuirenEQ_LV2 PRIVATE lv2_descriptor=dorvieq_framework_lv2_descriptor)
# createPluginFilter() as the linker names it (C++ mangling of a free function
# without arguments).
target_link_options(QuirenEQ_LV2 PRIVATE "-Wl,--wrap=_Z18createPluginFilterv")
# Warnings for our two files only; the wrapper keeps the framework's own.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/../src/formats/Lv2Entry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../src/formats/Lv2StateString.cpp
  TARGET_DIRECTORY QuirenEQ_LV2 PROPERTIES COMPILE_OPTIONS "-Wall;-Wextra")
