# Tests of the command client, the loopback transport and the reply completeness scan.
#
# The client core is built without its platform seams; each test binary links
# the seams it needs: fakes (fakes/) for the transport, the app start, the
# 4-second wait and the process name, or the real loopback transport.

find_package(Threads REQUIRED)

set(TAVRIN_CLIENT_TEST_DIR ${CMAKE_CURRENT_SOURCE_DIR})
set(TAVRIN_CLIENT_FAKE_APP_START
  ${TAVRIN_CLIENT_TEST_DIR}/fakes/fake_app_start.cpp
  ${TAVRIN_CLIENT_TEST_DIR}/fakes/fake_seam_state.cpp)
set(TAVRIN_CLIENT_FAKE_TRANSPORT ${TAVRIN_CLIENT_TEST_DIR}/fakes/fake_transport.cpp)
set(TAVRIN_CLIENT_LOG_SUPPORT ${TAVRIN_CLIENT_TEST_DIR}/test_logger_support.cpp)

# Client core with the real log location, as every test binary here uses it.
tavrin_add_core(tavrin_client_test_core "test_client" PORTABLE_ONLY)
target_sources(tavrin_client_test_core PRIVATE ${TAVRIN_CORE_DIR}/log_location_mac.cpp)

# The same core as a library built with self-start turned off.
function(tavrin_client_core_without_self_start target)
  set(configDir ${CMAKE_CURRENT_BINARY_DIR}/client-config/no-self-start)
  set(TAVRIN_SELF_START "FALSE")
  configure_file(${TAVRIN_CORE_DIR}/build_config.h.in ${configDir}/build_config.h @ONLY)
  tavrin_add_core(${target} "test_client" PORTABLE_ONLY)
  target_sources(${target} PRIVATE ${TAVRIN_CORE_DIR}/log_location_mac.cpp)
  target_include_directories(${target} BEFORE PRIVATE ${configDir})
endfunction()
tavrin_client_core_without_self_start(tavrin_client_test_core_no_self_start)

# tavrin_client_test(<name> CORE <core target> SOURCES <sources> [NETNS])
function(tavrin_client_test name)
  cmake_parse_arguments(ARG "NETNS" "CORE" "SOURCES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${TAVRIN_CLIENT_TEST_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_CORE} GTest::gtest Threads::Threads)
  if(ARG_NETNS)
    add_test(NAME ${name} COMMAND ${TAVRIN_RUN_IN_NETNS} $<TARGET_FILE:${name}>)
  else()
    add_test(NAME ${name} COMMAND ${name})
  endif()
  set_tests_properties(${name} PROPERTIES LABELS "client" TIMEOUT 300)
endfunction()

tavrin_client_test(tavrin_test_completeness
  CORE tavrin_client_test_core
  SOURCES ${TAVRIN_CLIENT_TEST_DIR}/test_completeness.cpp)
target_link_libraries(tavrin_test_completeness PRIVATE GTest::gtest_main)

tavrin_client_test(tavrin_test_client
  CORE tavrin_client_test_core
  SOURCES ${TAVRIN_CLIENT_TEST_DIR}/test_client.cpp ${TAVRIN_CLIENT_FAKE_TRANSPORT} ${TAVRIN_CLIENT_FAKE_APP_START}
          ${TAVRIN_CLIENT_LOG_SUPPORT} ${TAVRIN_CLIENT_TEST_DIR}/failing_allocations.cpp)

tavrin_client_test(tavrin_test_client_no_self_start
  CORE tavrin_client_test_core_no_self_start
  SOURCES ${TAVRIN_CLIENT_TEST_DIR}/test_client_no_self_start.cpp ${TAVRIN_CLIENT_FAKE_TRANSPORT}
          ${TAVRIN_CLIENT_FAKE_APP_START} ${TAVRIN_CLIENT_LOG_SUPPORT})

# Real TCP peers on 127.0.0.1:36523: only inside a private network namespace.
tavrin_client_test(tavrin_test_transport NETNS
  CORE tavrin_client_test_core
  SOURCES ${TAVRIN_CLIENT_TEST_DIR}/test_transport.cpp ${TAVRIN_CORE_DIR}/transport_mac.cpp
          ${TAVRIN_CLIENT_FAKE_APP_START} ${TAVRIN_CLIENT_LOG_SUPPORT})
