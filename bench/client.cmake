# Benchmarks of the command client: a round trip over loopback against an
# in-process peer that answers like Tavrin Desktop, next to a bare TCP exchange
# of the same bytes, and the completeness scan of a 16 MiB reply next to one
# accept of the whole text. The peer listens on 127.0.0.1:36523, so run it
# inside a private network namespace:
#   tests/run-in-netns.sh <build>/bench/bench_client
tavrin_add_core(tavrin_core_bench_client "tavrin_desktopP11Bench")
add_executable(bench_client ${CMAKE_CURRENT_LIST_DIR}/bench_client.cpp)
target_link_libraries(bench_client PRIVATE tavrin_core_bench_client benchmark::benchmark)
