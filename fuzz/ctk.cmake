# libFuzzer targets for the token extension: reply bytes (completeness scan,
# decoding, UTF-8 hand-over) and certificate data (serial number reading).
# The sources are compiled into each target with the fuzzer's instrumentation.

set(ctkDir ${PROJECT_SOURCE_DIR}/ctk-extension)

# ctk_fuzzer(<name> <fuzz source> SOURCES <extension sources...> [SEEDS <dir>] [LINK <libraries...>])
function(ctk_fuzzer name source)
  cmake_parse_arguments(ARG "" "SEEDS" "SOURCES;LINK" ${ARGN})
  add_executable(${name} ${source} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${ctkDir}/src ${ctkDir}/platform)
  target_compile_options(${name} PRIVATE -fsanitize=${TAVRIN_FUZZ_SANITIZE_FLAG} -g)
  target_link_options(${name} PRIVATE -fsanitize=${TAVRIN_FUZZ_SANITIZE_FLAG})
  target_link_libraries(${name} PRIVATE nlohmann_json::nlohmann_json ${ARG_LINK})
  set(workCorpus ${CMAKE_CURRENT_BINARY_DIR}/corpus-work/${name})
  file(MAKE_DIRECTORY ${workCorpus})
  add_test(NAME ${name}_short_run
    COMMAND ${name} -max_total_time=20 -timeout=10 -rss_limit_mb=2048 -max_len=8192 -print_final_stats=1
            ${workCorpus} ${ARG_SEEDS})
  set_tests_properties(${name}_short_run PROPERTIES LABELS "fuzz" TIMEOUT 120)
endfunction()

# Seed replies: what Tavrin Desktop answers to "signhash", and shapes that
# stress the completeness scan.
set(ctkReplySeeds ${CMAKE_CURRENT_BINARY_DIR}/corpus-seeds/ctk_reply)
file(MAKE_DIRECTORY ${ctkReplySeeds})
set(ctkSeedTexts
  [=[{"id":"0123456789abcdef","success":true,"result":{"keyId":"demo-rsa2048","signature":"3q2+7w=="}}]=]
  [=[{"success":false,"errorCode":"UserCancelled","error":"Cancelado pelo usu\u00e1rio"}]=]
  [=[{"success":false,"error":""}]=]
  [=[{"success":true,"result":null,"process":"x"}]=]
  [=[{"success":true,"result":{"keyId":"k","signature":"q83vASNFZ4mrze8BI0VniavN7wEjRWeJq83vASNFZ4mrze8BI0VniavN7wEjRWeJq83vASNFZ4mrze8BI0VniavN7wEjRWeJ"}}]=]
  [=[{"success":false,"error":"Assinatura recusada pelo usu\u00e1rio \ud83d\ude00 \"\\\/\b\f\n\r\t \u00e9 - tente de novo mais tarde"}]=]
  [=[[{"a":"}\"]"},[[]]] ]=]
  [=[{"a":]}]=])
set(seedIndex 0)
foreach(seed IN LISTS ctkSeedTexts)
  math(EXPR seedIndex "${seedIndex} + 1")
  file(WRITE ${ctkReplySeeds}/seed-${seedIndex}.json "${seed}")
endforeach()

ctk_fuzzer(tavrin_fuzz_ctk_reply ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_ctk_reply.cpp
  SOURCES ${ctkDir}/src/json_reply_completeness.cpp ${ctkDir}/src/command_response.cpp ${ctkDir}/src/json_decoding.cpp
          ${ctkDir}/src/json_long_strings.cpp ${ctkDir}/src/base64.cpp ${ctkDir}/src/utf8_text.cpp
  SEEDS ${ctkReplySeeds})
ctk_fuzzer(tavrin_fuzz_ctk_serial ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_ctk_serial.cpp
  SOURCES ${ctkDir}/platform/certificate_linux.cpp ${ctkDir}/src/serial_number.cpp
  SEEDS ${CMAKE_CURRENT_SOURCE_DIR}/corpus/der
  LINK OpenSSL::Crypto)
