# libFuzzer targets for the DER reader and the base64/hex helpers, each with a short
# CTest run. The log location is replaced inside each target so that the logger
# formats every line but writes none.

# tavrin_utilities_fuzzer(<name> <fuzz source> [SEEDS <corpus dir>])
function(tavrin_utilities_fuzzer name source)
  cmake_parse_arguments(ARG "" "SEEDS" "" ${ARGN})
  add_executable(${name} ${source}
    ${TAVRIN_CORE_DIR}/util.cpp
    ${TAVRIN_CORE_DIR}/der.cpp
    ${TAVRIN_CORE_DIR}/logger.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/null_log_location.cpp)
  target_include_directories(${name} PRIVATE ${TAVRIN_CORE_DIR} ${TAVRIN_CORE_GENERATED_DIR})
  target_compile_definitions(${name} PRIVATE BRM_LOG_BASE_NAME="tavrin_desktopP11")
  target_compile_options(${name} PRIVATE -fsanitize=${TAVRIN_FUZZ_SANITIZE_FLAG} -g)
  target_link_options(${name} PRIVATE -fsanitize=${TAVRIN_FUZZ_SANITIZE_FLAG})

  # New inputs go to a work folder in the build tree; the checked-in seeds are only read.
  set(workCorpus ${CMAKE_CURRENT_BINARY_DIR}/corpus-work/${name})
  file(MAKE_DIRECTORY ${workCorpus})
  set(corpora ${workCorpus})
  if(ARG_SEEDS)
    list(APPEND corpora ${ARG_SEEDS})
  endif()
  add_test(NAME ${name}_short_run
    COMMAND ${name} -max_total_time=20 -runs=3000000 -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 ${corpora})
  set_tests_properties(${name}_short_run PROPERTIES LABELS "fuzz" TIMEOUT 120)
endfunction()

tavrin_utilities_fuzzer(tavrin_fuzz_der ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_der.cpp
  SEEDS ${CMAKE_CURRENT_SOURCE_DIR}/corpus/der)
tavrin_utilities_fuzzer(tavrin_fuzz_base64 ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_base64.cpp)
