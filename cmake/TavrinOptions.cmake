# Build options shared by every target.

set(TAVRIN_SANITIZE "" CACHE STRING "Sanitizers to build with: empty, 'address,undefined' or 'thread'")
option(TAVRIN_FUZZ "Build the libFuzzer targets (needs clang)" OFF)
option(TAVRIN_BUILD_BENCH "Build the benchmarks in bench/" ON)

# Under CI (CI=true in the environment) a missing tool or dependency that would
# leave tests out stops the configure step, so the suite cannot shrink unseen;
# elsewhere it is a warning and the rest of the suite is built.
string(TOLOWER "$ENV{CI}" TAVRIN_CI_VALUE)
if(TAVRIN_CI_VALUE MATCHES "^(1|true|yes|on)$")
  set(TAVRIN_ALL_TESTS_REQUIRED ON)
else()
  set(TAVRIN_ALL_TESTS_REQUIRED OFF)
endif()

# tavrin_tests_left_out(<which tests are left out, and why>)
function(tavrin_tests_left_out reason)
  if(TAVRIN_ALL_TESTS_REQUIRED)
    message(FATAL_ERROR "${reason}. Under CI no test may be left out: install what is missing (scripts/setup.sh).")
  else()
    message(WARNING "${reason}.")
  endif()
endfunction()

# A build configured without a type is optimised, so the module a user builds by
# following the README is the fast one. Sanitizer and fuzz builds pick their own.
get_property(TAVRIN_MULTI_CONFIG GLOBAL PROPERTY GENERATOR_IS_MULTI_CONFIG)
if(NOT TAVRIN_MULTI_CONFIG AND NOT CMAKE_BUILD_TYPE AND NOT TAVRIN_SANITIZE AND NOT TAVRIN_FUZZ)
  set(CMAKE_BUILD_TYPE RelWithDebInfo CACHE STRING "Build type (default RelWithDebInfo)" FORCE)
endif()

# Values compiled into the provider libraries.
set(TAVRIN_BUILD_NUMBER 2 CACHE STRING "Build number written in the start-up banner")
set(TAVRIN_SELF_START "TRUE" CACHE STRING "Whether the libraries may start Tavrin Desktop")
set(TAVRIN_BUNDLE_ID "com.quendar.tavrin-desktop" CACHE STRING "Bundle identifier of Tavrin Desktop")
set(TAVRIN_APP_FAMILY_NAME "" CACHE STRING "Package family name of a packaged Tavrin Desktop (Windows)")
# "arm64" and "arm64ec" name the two builds inside the Windows ARM64X DLL; "x64" an
# x86_64 build (the macOS library, and the Windows DLL as this machine builds it).
if(WIN32 AND CMAKE_SYSTEM_PROCESSOR MATCHES "^(ARM64|arm64|aarch64)$")
  set(TAVRIN_ARCH_TAG_DEFAULT "arm64")
else()
  set(TAVRIN_ARCH_TAG_DEFAULT "x64")
endif()
set(TAVRIN_ARCH_TAG "${TAVRIN_ARCH_TAG_DEFAULT}" CACHE STRING "Architecture tag written in every log line")
if(APPLE)
  set(TAVRIN_APP_OPENER_DEFAULT "/usr/bin/open")
else()
  # This machine has no system opener: the project's own launcher stands in for it.
  set(TAVRIN_APP_OPENER_DEFAULT "${CMAKE_BINARY_DIR}/standin/tavrin-open")
endif()
set(TAVRIN_APP_OPENER "${TAVRIN_APP_OPENER_DEFAULT}" CACHE STRING "Program that starts Tavrin Desktop by bundle identifier")

if(TAVRIN_SANITIZE)
  add_compile_options(-fsanitize=${TAVRIN_SANITIZE} -fno-omit-frame-pointer -g)
  add_link_options(-fsanitize=${TAVRIN_SANITIZE})
  if(TAVRIN_SANITIZE MATCHES "undefined")
    add_compile_options(-fno-sanitize-recover=undefined)
  endif()
endif()

if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  add_compile_options(-Wall -Wextra)
endif()
