# The measured EQP-1A tables live once, as data/pultec_tables.json; the C++
# arrays are generated from it at build time (the page's build reads the
# same file). Included from the top-level CMakeLists.txt after dorvieq_design.
find_package(Python3 REQUIRED COMPONENTS Interpreter)

set(DORVIEQ_GENERATED_DIR ${CMAKE_CURRENT_BINARY_DIR}/generated)
set(DORVIEQ_PULTEC_JSON ${CMAKE_CURRENT_SOURCE_DIR}/data/pultec_tables.json)
set(DORVIEQ_PULTEC_TABLES
  ${DORVIEQ_GENERATED_DIR}/design/PultecTables.h
  ${DORVIEQ_GENERATED_DIR}/design/PultecTables.cpp)

add_custom_command(
  OUTPUT ${DORVIEQ_PULTEC_TABLES}
  COMMAND Python3::Interpreter ${CMAKE_CURRENT_LIST_DIR}/gen_cpp_tables.py
          --json ${DORVIEQ_PULTEC_JSON} --out-dir ${DORVIEQ_GENERATED_DIR}/design
  DEPENDS ${DORVIEQ_PULTEC_JSON} ${CMAKE_CURRENT_LIST_DIR}/gen_cpp_tables.py
  COMMENT "Generating the Pultec tables from data/pultec_tables.json"
  VERBATIM)

target_sources(dorvieq_design PRIVATE ${DORVIEQ_PULTEC_TABLES})
target_include_directories(dorvieq_design PUBLIC ${DORVIEQ_GENERATED_DIR})

# The KASANE transfer-curve tables, likewise generated from data/kasane_curves.json.
set(DORVIEQ_KASANE_JSON ${CMAKE_CURRENT_SOURCE_DIR}/data/kasane_curves.json)
set(DORVIEQ_KASANE_TABLES
  ${DORVIEQ_GENERATED_DIR}/design/KasaneCurveTables.h
  ${DORVIEQ_GENERATED_DIR}/design/KasaneCurveTables.cpp)
add_custom_command(
  OUTPUT ${DORVIEQ_KASANE_TABLES}
  COMMAND Python3::Interpreter ${CMAKE_CURRENT_LIST_DIR}/gen_kasane_tables.py
          --json ${DORVIEQ_KASANE_JSON} --out-dir ${DORVIEQ_GENERATED_DIR}/design
  DEPENDS ${DORVIEQ_KASANE_JSON} ${CMAKE_CURRENT_LIST_DIR}/gen_kasane_tables.py
  COMMENT "Generating the KASANE curve tables from data/kasane_curves.json"
  VERBATIM)
target_sources(dorvieq_design PRIVATE ${DORVIEQ_KASANE_TABLES})

# The saturation stage's shaping loops vectorise only when the compiler may
# treat their clamps as non-trapping (the stage never reads FP exceptions).
set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/src/signal/KasaneStage.cpp
  PROPERTIES COMPILE_OPTIONS -fno-trapping-math)

# The factory presets: data/presets/*.xml, checked and embedded as text into
# the processor library (src/core/FactoryPresets.h declares them).
file(GLOB DORVIEQ_PRESET_FILES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/data/presets/*.xml)
set(DORVIEQ_FACTORY_PRESETS ${DORVIEQ_GENERATED_DIR}/core/FactoryPresets.cpp)
add_custom_command(
  OUTPUT ${DORVIEQ_FACTORY_PRESETS}
  COMMAND Python3::Interpreter ${CMAKE_CURRENT_LIST_DIR}/gen_presets.py
          --out ${DORVIEQ_FACTORY_PRESETS} ${DORVIEQ_PRESET_FILES}
  DEPENDS ${DORVIEQ_PRESET_FILES} ${CMAKE_CURRENT_LIST_DIR}/gen_presets.py
  COMMENT "Embedding the factory presets from data/presets"
  VERBATIM)
