# libFuzzer target for reply handling: the completeness scan against
# nlohmann::json::accept, and the command client's reading of a reply through a
# scripted transport. A short CTest run checks it on every build with TAVRIN_FUZZ.

add_executable(tavrin_fuzz_reply ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_reply.cpp ${TAVRIN_FUZZ_CLIENT_SOURCES})
target_include_directories(tavrin_fuzz_reply PRIVATE
  ${TAVRIN_CORE_DIR} ${TAVRIN_CORE_GENERATED_DIR} ${PROJECT_SOURCE_DIR}/common/tests)
target_compile_definitions(tavrin_fuzz_reply PRIVATE BRM_LOG_BASE_NAME="tavrin_desktopP11")
target_compile_options(tavrin_fuzz_reply PRIVATE -fsanitize=${TAVRIN_FUZZ_SANITIZE_FLAG} -g)
target_link_options(tavrin_fuzz_reply PRIVATE -fsanitize=${TAVRIN_FUZZ_SANITIZE_FLAG})
target_link_libraries(tavrin_fuzz_reply PRIVATE nlohmann_json::nlohmann_json)

# Seed replies, written into the build tree: what Tavrin Desktop answers, and the
# shapes that stress the completeness scan.
set(replySeeds ${CMAKE_CURRENT_BINARY_DIR}/corpus-seeds/reply)
file(MAKE_DIRECTORY ${replySeeds})
set(seedTexts
  [=[{"success":true,"result":{"certificates":[{"keyId":"demo-rsa2048","content":"MIIBIjANBgkqhkiG9w0BAQEFAAOCAQ8A","serialNumber":"0A1B2C"},{"keyId":"k2","content":"AQID"}]},"id":"0123456789abcdef"}]=]
  [=[{"success":true,"result":{"keyId":"demo-rsa2048","signature":"3q2+7w=="}}]=]
  [=[{"success":true,"result":{"keyId":"k","rsaPublicExponent":"AQAB","rsaModulus":"AMM="}}]=]
  [=[{"success":false,"errorCode":"UserCancelled","error":"The user cancelled"}]=]
  [=[{"success":false,"errorCode":"Unknown","error":"\u00e9\ud83d\ude00 \"quoted\""}]=]
  [=[{"success":true}]=]
  [=[{"success":true,"result":{"certificates":[{"keyId":"a","keyId":5,"content":"AA=="},{"keyId":"b","content":"A*"},7],"certificates":[{"keyId":"c","content":"AQID"}]},"success":true}]=]
  [=[ -12.5e+3 ]=]
  [=[179769313486231580793728971405303415079934132710037826936173778980444968292764750946649017977587207096330286416692887910946555547851940402630657488671505820681908902000708383676273854845817711531764475730270069855571366959622842914819860834936475292719074168444365510704342711559699508093042880177904174497791]=]
  [=[[true,false,null,"a\\b",{"":[]}] ]=]
  [=[{"a":1}{"b":2}]=])
set(seedIndex 0)
foreach(seed IN LISTS seedTexts)
  math(EXPR seedIndex "${seedIndex} + 1")
  file(WRITE ${replySeeds}/seed-${seedIndex}.json "${seed}")
endforeach()
# A reply behind a UTF-8 byte order mark.
string(ASCII 239 187 191 bom)
file(WRITE ${replySeeds}/seed-bom.json "${bom}{\"success\":false}\r\n")

set(replyWork ${CMAKE_CURRENT_BINARY_DIR}/corpus-work/tavrin_fuzz_reply)
file(MAKE_DIRECTORY ${replyWork})
add_test(NAME tavrin_fuzz_reply_short_run
  COMMAND tavrin_fuzz_reply -max_total_time=20 -timeout=10 -rss_limit_mb=2048 -max_len=4096
          -print_final_stats=1 ${replyWork} ${replySeeds})
set_tests_properties(tavrin_fuzz_reply_short_run PROPERTIES LABELS "fuzz" TIMEOUT 120)
