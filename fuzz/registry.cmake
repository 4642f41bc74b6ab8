# libFuzzer target for the certificate registry as hosts see it: a fuzzed
# "ListCertificates" reply goes through the module's refresh, then every
# attribute of every object is read with the two-call size rule. The module's
# sources are built into the target with the scripted transport in place of the
# real one. Seeds: real replies (RSA 1024 to 4096, EC, damaged DER).

add_executable(tavrin_fuzz_registry ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_registry.cpp
  ${TAVRIN_P11_SOURCE_DIR}/module.cpp
  ${TAVRIN_P11_SOURCE_DIR}/token.cpp
  ${TAVRIN_P11_SOURCE_DIR}/token_registry.cpp
  ${TAVRIN_P11_SOURCE_DIR}/token_search_sign.cpp
  ${TAVRIN_P11_SOURCE_DIR}/status_translation.cpp
  ${TAVRIN_CORE_DIR}/der.cpp
  ${TAVRIN_FUZZ_CLIENT_SOURCES})
target_include_directories(tavrin_fuzz_registry PRIVATE
  ${TAVRIN_P11_SOURCE_DIR} ${TAVRIN_CORE_DIR} ${TAVRIN_CORE_GENERATED_DIR} ${PROJECT_SOURCE_DIR}/common/tests)
target_compile_definitions(tavrin_fuzz_registry PRIVATE BRM_LOG_BASE_NAME="tavrin_desktopP11" CK_BUILDING_MODULE)
target_compile_options(tavrin_fuzz_registry PRIVATE -fsanitize=${TAVRIN_FUZZ_SANITIZE_FLAG} -g)
target_link_options(tavrin_fuzz_registry PRIVATE -fsanitize=${TAVRIN_FUZZ_SANITIZE_FLAG})
target_link_libraries(tavrin_fuzz_registry PRIVATE nlohmann_json::nlohmann_json)

set(registryWork ${CMAKE_CURRENT_BINARY_DIR}/corpus-work/tavrin_fuzz_registry)
file(MAKE_DIRECTORY ${registryWork})
add_test(NAME tavrin_fuzz_registry_short_run
  COMMAND tavrin_fuzz_registry -max_total_time=20 -timeout=10 -rss_limit_mb=2048 -max_len=16384
          -print_final_stats=1 ${registryWork} ${CMAKE_CURRENT_SOURCE_DIR}/corpus/list_certificates)
set_tests_properties(tavrin_fuzz_registry_short_run PROPERTIES LABELS "fuzz" TIMEOUT 120)
