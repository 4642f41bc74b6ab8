# Windows form of the PKCS#11 module: tavrin-p11.dll, exporting exactly the 68
# C_* functions under their plain names, with no mingw run-time DLLs to carry along.
# Included by pkcs11/CMakeLists.txt after the tavrin-p11 target exists.

set(_tavrin_p11_function_list ${CMAKE_CURRENT_LIST_DIR}/src/cryptoki/function_list.def)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_tavrin_p11_function_list})

# The export list comes from the same X-macro list as the function table, so the
# two cannot drift apart.
file(STRINGS ${_tavrin_p11_function_list} _tavrin_p11_entries REGEX "^CK_PKCS11_FUNCTION\\(")
set(_tavrin_p11_exports "")
foreach(_entry IN LISTS _tavrin_p11_entries)
  string(REGEX REPLACE "^CK_PKCS11_FUNCTION\\(([A-Za-z0-9_]+),.*$" "\\1" _name "${_entry}")
  string(APPEND _tavrin_p11_exports "    ${_name}\n")
endforeach()
list(LENGTH _tavrin_p11_entries _tavrin_p11_export_count)
if(NOT _tavrin_p11_export_count EQUAL 68)
  message(FATAL_ERROR "function_list.def names ${_tavrin_p11_export_count} functions, expected 68")
endif()

set(_tavrin_p11_def ${CMAKE_CURRENT_BINARY_DIR}/tavrin-p11.def)
file(CONFIGURE OUTPUT ${_tavrin_p11_def}
     CONTENT "LIBRARY tavrin-p11.dll\nEXPORTS\n${_tavrin_p11_exports}" @ONLY)
target_sources(tavrin-p11 PRIVATE ${_tavrin_p11_def})

set_target_properties(tavrin-p11 PROPERTIES
  OUTPUT_NAME tavrin-p11
  PREFIX ""
  SUFFIX ".dll"
  IMPORT_PREFIX ""
)
# Static run-times (winpthread included); plain export names, no @N decorations.
target_link_options(tavrin-p11 PRIVATE -static -static-libgcc -static-libstdc++ "LINKER:--kill-at")
