# Cross build for 64-bit Windows with mingw-w64 (x86_64), run under Wine in tests.
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw64.cmake

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TAVRIN_MINGW_TRIPLE x86_64-w64-mingw32)
# The posix-thread flavour: the win32-thread one lacks std::mutex and std::thread.
set(CMAKE_C_COMPILER ${TAVRIN_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TAVRIN_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${TAVRIN_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${TAVRIN_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

# Everything linked statically (C and C++ run-times, winpthread): the binaries then
# need no mingw DLLs next to them, which Wine would not find.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# nlohmann-json is header-only and installed for the build machine. Its package
# files would put /usr/include on the include path, where the build machine's C
# headers shadow mingw's. A staging prefix holds links to the package files and
# to the nlohmann headers alone, so the imported target points there instead.
if(NOT CMAKE_IN_TRY_COMPILE AND EXISTS /usr/share/cmake/nlohmann_json/nlohmann_jsonConfig.cmake)
  set(_tavrin_json_stage "${CMAKE_BINARY_DIR}/mingw-host-packages")
  file(MAKE_DIRECTORY "${_tavrin_json_stage}/include" "${_tavrin_json_stage}/share/cmake/nlohmann_json")
  if(NOT EXISTS "${_tavrin_json_stage}/include/nlohmann")
    file(CREATE_LINK /usr/include/nlohmann "${_tavrin_json_stage}/include/nlohmann" SYMBOLIC)
  endif()
  file(GLOB _tavrin_json_package_files /usr/share/cmake/nlohmann_json/*.cmake)
  foreach(_file IN LISTS _tavrin_json_package_files)
    get_filename_component(_name "${_file}" NAME)
    if(NOT EXISTS "${_tavrin_json_stage}/share/cmake/nlohmann_json/${_name}")
      file(CREATE_LINK "${_file}" "${_tavrin_json_stage}/share/cmake/nlohmann_json/${_name}" SYMBOLIC)
    endif()
  endforeach()
  set(nlohmann_json_DIR "${_tavrin_json_stage}/share/cmake/nlohmann_json" CACHE PATH
      "nlohmann-json package files for the mingw build" FORCE)
endif()
