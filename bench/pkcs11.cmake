# Benchmarks of the PKCS#11 module, loaded with dlopen as a host loads it, against
# an in-process fake Tavrin Desktop on 127.0.0.1:36523. Run inside a private
# network namespace:  tests/run-in-netns.sh <build>/bench/bench_pkcs11
if(TARGET tavrin_p11_test_support)
  # The client core alone, for the comparison with a whole C_Sign.
  tavrin_add_core(tavrin_core_bench_p11 "tavrin_desktopP11Bench")
  add_executable(bench_pkcs11 ${CMAKE_CURRENT_LIST_DIR}/bench_pkcs11.cpp)
  target_link_libraries(bench_pkcs11 PRIVATE tavrin_p11_test_support tavrin_core_bench_p11 benchmark::benchmark)
endif()

# The module under load: fairness at 1, 4 and 16 threads, and the module's cost
# next to a bare TCP client that writes plain log lines. Own main; run with
#   tests/run-in-netns.sh <build>/bench/bench_p11_load
if(TARGET tavrin_p11_test_support)
  add_executable(bench_p11_load ${CMAKE_CURRENT_LIST_DIR}/bench_p11_load.cpp)
  target_link_libraries(bench_p11_load PRIVATE tavrin_p11_test_support)
endif()

# The token's lock next to std::mutex under the same load, in one process.
add_executable(bench_token_lock ${CMAKE_CURRENT_LIST_DIR}/bench_token_lock.cpp)
target_include_directories(bench_token_lock PRIVATE ${TAVRIN_P11_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/common/src)
target_link_libraries(bench_token_lock PRIVATE Threads::Threads)
