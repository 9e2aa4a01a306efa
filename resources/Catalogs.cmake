# The message catalogs. The sources are UTF-8 text in resources/catalogs,
# MSG_<code>.txt, one "number TAB text" per line. The build turns each into
# the catalog the program carries (UTF-16 little-endian with byte-order mark,
# CR LF line ends) and fails when a catalog misses a number of the English
# one, has one English lacks, gives one twice, or changes the escapes and
# format specifiers of a text.
#
# Defined here:
#   D2_CATALOG_CODES  the languages, English first
#   D2_CATALOG_DIR    the folder of the built catalogs (in the build tree)
#   d2_catalog_files  the built catalogs, MSG_<code>.msg, in D2_CATALOG_CODES order
#   target d2_catalogs, part of ALL, which makes and checks them
#   ${D2_CATALOG_DIR}/Catalogs.rc, a resource script with one raw-data
#     (RCDATA) resource "MSG_<code>" per catalog
#   d2_embed_catalogs(target): a Windows program carries the catalogs as
#     those resources (nothing happens in other builds)

set(D2_CATALOG_CODES ENG DEU JPN CHS CHT)
set(D2_CATALOG_SOURCE_DIR "${CMAKE_CURRENT_LIST_DIR}/catalogs")
set(D2_CATALOG_DIR "${CMAKE_BINARY_DIR}/catalogs")

if(CMAKE_CROSSCOMPILING)
  include(ExternalProject)
  set(_d2_catalog_tool "${CMAKE_BINARY_DIR}/catalogtool-host/d2_catalog_tool")
  ExternalProject_Add(d2_catalog_tool_host
    SOURCE_DIR "${CMAKE_CURRENT_LIST_DIR}/catalogtool"
    BINARY_DIR "${CMAKE_BINARY_DIR}/catalogtool-host"
    CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release -DD2_ROOT=${CMAKE_SOURCE_DIR}
               -DCMAKE_CXX_COMPILER_LAUNCHER=${D2_CCACHE}
    INSTALL_COMMAND ""
    # Its sources lie outside its folder, so only its own build can tell
    # whether they changed.
    BUILD_ALWAYS ON
    BUILD_BYPRODUCTS "${_d2_catalog_tool}")
  set(_d2_catalog_tool_deps d2_catalog_tool_host "${_d2_catalog_tool}")
else()
  add_subdirectory("${CMAKE_CURRENT_LIST_DIR}/catalogtool" "${CMAKE_BINARY_DIR}/catalogtool")
  set(_d2_catalog_tool "$<TARGET_FILE:d2_catalog_tool>")
  set(_d2_catalog_tool_deps d2_catalog_tool)
endif()

set(d2_catalog_files "")
set(_d2_catalog_sources "")
set(_d2_catalog_rc "// Made by resources/Catalogs.cmake: the message catalogs as raw data.\n")
foreach(_code IN LISTS D2_CATALOG_CODES)
  list(APPEND d2_catalog_files "${D2_CATALOG_DIR}/MSG_${_code}.msg")
  list(APPEND _d2_catalog_sources "${D2_CATALOG_SOURCE_DIR}/MSG_${_code}.txt")
  string(APPEND _d2_catalog_rc "MSG_${_code} RCDATA \"${D2_CATALOG_DIR}/MSG_${_code}.msg\"\n")
endforeach()
file(MAKE_DIRECTORY "${D2_CATALOG_DIR}")
file(CONFIGURE OUTPUT "${D2_CATALOG_DIR}/Catalogs.rc" CONTENT "${_d2_catalog_rc}")

add_custom_command(OUTPUT ${d2_catalog_files}
  COMMAND ${_d2_catalog_tool} "${D2_CATALOG_SOURCE_DIR}" "${D2_CATALOG_DIR}" ${D2_CATALOG_CODES}
  DEPENDS ${_d2_catalog_sources} ${_d2_catalog_tool_deps}
  COMMENT "Checking and building the message catalogs"
  VERBATIM)
add_custom_target(d2_catalogs ALL DEPENDS ${d2_catalog_files})

include(${CMAKE_CURRENT_LIST_DIR}/Embedscript.cmake)
function(d2_embed_catalogs target)
  d2_embed_made_script(${target} "${D2_CATALOG_DIR}/Catalogs.rc" "${d2_catalog_files}" d2_catalogs)
endfunction()
