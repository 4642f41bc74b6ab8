# Tests of the byte utilities, the DER reader and the log writer.

find_package(Threads REQUIRED)

set(TAVRIN_UTILITIES_TEST_DIR ${CMAKE_CURRENT_SOURCE_DIR})
set(TAVRIN_UTILITIES_LOG_SOURCES
  ${TAVRIN_CORE_DIR}/logger.cpp
  ${TAVRIN_CORE_DIR}/log_location_mac.cpp
  ${TAVRIN_CORE_DIR}/util.cpp)

# Writes a build_config.h into <out_dir> with some build constants replaced.
function(tavrin_utilities_build_config out_dir)
  cmake_parse_arguments(ARG "" "SELF_START;APP_OPENER" "" ${ARGN})
  if(DEFINED ARG_SELF_START OR "SELF_START" IN_LIST ARG_KEYWORDS_MISSING_VALUES)
    set(TAVRIN_SELF_START "${ARG_SELF_START}")
  endif()
  if(DEFINED ARG_APP_OPENER)
    set(TAVRIN_APP_OPENER "${ARG_APP_OPENER}")
  endif()
  configure_file(${TAVRIN_CORE_DIR}/build_config.h.in ${out_dir}/build_config.h @ONLY)
endfunction()

# tavrin_utilities_test(<name> TESTS <test sources> [CORE <core sources>]
#                       [CONFIG_DIR <dir>] [FAKE_INCLUDES <dirs>] [DEFINITIONS <defs>] [OWN_MAIN])
# Without CORE the test links the whole client core as tavrin_add_core builds it;
# with CORE it compiles just those sources, so that a scripted seam or a build
# constant of its own can take the real one's place.
function(tavrin_utilities_test name)
  cmake_parse_arguments(ARG "OWN_MAIN" "CONFIG_DIR" "TESTS;CORE;FAKE_INCLUDES;DEFINITIONS" ${ARGN})
  if(NOT ARG_CONFIG_DIR)
    set(ARG_CONFIG_DIR ${TAVRIN_CORE_GENERATED_DIR})
  endif()
  if(ARG_CORE)
    add_library(${name}_core STATIC ${ARG_CORE})
    if(ARG_FAKE_INCLUDES)
      target_include_directories(${name}_core BEFORE PRIVATE ${ARG_FAKE_INCLUDES})
    endif()
    target_include_directories(${name}_core PUBLIC ${TAVRIN_CORE_DIR} ${ARG_CONFIG_DIR})
    target_compile_definitions(${name}_core PRIVATE BRM_LOG_BASE_NAME="tavrin_desktopP11")
    target_link_libraries(${name}_core PUBLIC Threads::Threads)
  else()
    tavrin_add_core(${name}_core "tavrin_desktopP11")
  endif()
  if(NOT APPLE)
    target_include_directories(${name}_core PUBLIC ${TAVRIN_CORE_DIR}/posix_compat)
  endif()

  add_executable(${name} ${ARG_TESTS})
  if(ARG_FAKE_INCLUDES)
    target_include_directories(${name} BEFORE PRIVATE ${ARG_FAKE_INCLUDES})
  endif()
  target_include_directories(${name} PRIVATE ${TAVRIN_UTILITIES_TEST_DIR})
  target_compile_definitions(${name} PRIVATE ${ARG_DEFINITIONS})
  target_link_libraries(${name} PRIVATE ${name}_core OpenSSL::Crypto)
  if(ARG_OWN_MAIN)
    target_link_libraries(${name} PRIVATE GTest::gtest)
  else()
    target_link_libraries(${name} PRIVATE GTest::gtest_main)
  endif()
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES LABELS "core")
endfunction()

tavrin_utilities_test(tavrin_test_util OWN_MAIN
  TESTS test_util.cpp test_logger_support.cpp)

tavrin_utilities_test(tavrin_test_util_process_name
  TESTS test_util_process_name.cpp
  CORE ${TAVRIN_UTILITIES_LOG_SOURCES} ${TAVRIN_CORE_DIR}/process_name_mac.cpp
  FAKE_INCLUDES ${TAVRIN_UTILITIES_TEST_DIR}/data/fake_libproc)

set(launcherConfig ${CMAKE_CURRENT_BINARY_DIR}/utilities-config/launcher)
tavrin_utilities_build_config(${launcherConfig}
  APP_OPENER "${CMAKE_CURRENT_BINARY_DIR}/utilities-launcher/dir with space/it's open-app")
tavrin_utilities_test(tavrin_test_util_launcher OWN_MAIN
  TESTS test_util_launcher.cpp test_logger_support.cpp
  CORE ${TAVRIN_UTILITIES_LOG_SOURCES} ${TAVRIN_CORE_DIR}/launcher_mac.cpp ${TAVRIN_CORE_DIR}/self_start_delay.cpp
  CONFIG_DIR ${launcherConfig})

# One binary per compiled-in self-start flag.
foreach(flagCase "lower;true;1" "mixed;tRuE;1" "false;FALSE;0" "longer;TRUEX;0" "empty;;0")
  list(GET flagCase 0 caseName)
  list(GET flagCase 1 flagValue)
  list(GET flagCase 2 expected)
  set(config ${CMAKE_CURRENT_BINARY_DIR}/utilities-config/self-start-${caseName})
  tavrin_utilities_build_config(${config} SELF_START "${flagValue}")
  tavrin_utilities_test(tavrin_test_util_self_start_${caseName}
    TESTS test_util_self_start.cpp
    CORE ${TAVRIN_UTILITIES_LOG_SOURCES}
    CONFIG_DIR ${config}
    DEFINITIONS TAVRIN_TEST_EXPECTED_SELF_START=${expected})
endforeach()

tavrin_utilities_test(tavrin_test_der OWN_MAIN
  TESTS test_der.cpp test_der_certificates.cpp test_logger_support.cpp)

tavrin_utilities_test(tavrin_test_logger OWN_MAIN
  TESTS test_logger.cpp test_logger_support.cpp test_civil_time.cpp)

# The text of a line, with the log location seam scripted by the test.
tavrin_utilities_test(tavrin_test_logger_format
  TESTS test_logger_format.cpp
  CORE ${TAVRIN_CORE_DIR}/logger.cpp)
