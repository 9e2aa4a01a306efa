# The desktop program's pictures. resources/pictures/pictures.json lists them
# (name, size, the window that shows them); draw_pictures.py draws each one
# from code as NAME.png. Drawing needs a Python 3 with PIL (Debian packages
# python3 python3-pil fonts-dejavu-core, see scripts/install-deps.sh); without
# them the configure still succeeds and d2_pictures only says it cannot draw.
#
# Defined here:
#   D2_PICTURE_DIR     the folder of the drawn pictures (in the build tree)
#   D2_PICTURE_PYTHON  a Python interpreter with PIL, or empty
#   d2_picture_files   the drawn pictures, NAME.png, in list order
#   target d2_pictures, part of ALL when it can draw, which draws them
#   ${D2_PICTURE_DIR}/Pictures.rc, a resource script with one raw-data
#     (RCDATA) resource "NAME" per picture
#   d2_embed_pictures(target): a Windows program carries the pictures as
#     those resources (nothing happens in other builds)

set(D2_PICTURE_SOURCE_DIR "${CMAKE_CURRENT_LIST_DIR}/pictures")
set(D2_PICTURE_DIR "${CMAKE_BINARY_DIR}/pictures")
set(_d2_picture_list "${D2_PICTURE_SOURCE_DIR}/pictures.json")
set(_d2_picture_script "${D2_PICTURE_SOURCE_DIR}/draw_pictures.py")
set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_d2_picture_list}")

# The first interpreter that can import PIL. Debian's own python3 comes
# second because a python3 earlier on the PATH may lack Debian's packages.
find_package(Python3 COMPONENTS Interpreter QUIET)
set(D2_PICTURE_PYTHON "")
foreach(_python IN ITEMS "${Python3_EXECUTABLE}" /usr/bin/python3)
  if(_python AND EXISTS "${_python}")
    execute_process(COMMAND "${_python}" -c "import PIL.Image, PIL.ImageDraw, PIL.ImageFont"
                    RESULT_VARIABLE _d2_pil_result OUTPUT_QUIET ERROR_QUIET)
    if(_d2_pil_result EQUAL 0)
      set(D2_PICTURE_PYTHON "${_python}")
      break()
    endif()
  endif()
endforeach()

file(READ "${_d2_picture_list}" _d2_picture_json)
string(JSON _d2_picture_count LENGTH "${_d2_picture_json}" pictures)
math(EXPR _d2_picture_last "${_d2_picture_count} - 1")
set(d2_picture_files "")
set(_d2_picture_rc "// Made by resources/Pictures.cmake: the program's pictures as raw data.\n")
foreach(_i RANGE ${_d2_picture_last})
  string(JSON _name GET "${_d2_picture_json}" pictures ${_i} name)
  list(APPEND d2_picture_files "${D2_PICTURE_DIR}/${_name}.png")
  string(APPEND _d2_picture_rc "${_name} RCDATA \"${D2_PICTURE_DIR}/${_name}.png\"\n")
endforeach()
file(MAKE_DIRECTORY "${D2_PICTURE_DIR}")
file(CONFIGURE OUTPUT "${D2_PICTURE_DIR}/Pictures.rc" CONTENT "${_d2_picture_rc}")

if(D2_PICTURE_PYTHON)
  add_custom_command(OUTPUT ${d2_picture_files}
    COMMAND "${D2_PICTURE_PYTHON}" "${_d2_picture_script}" "${D2_PICTURE_DIR}"
    DEPENDS "${_d2_picture_script}" "${_d2_picture_list}"
    COMMENT "Drawing the program's pictures"
    VERBATIM)
  add_custom_target(d2_pictures ALL DEPENDS ${d2_picture_files})
else()
  message(STATUS "Pictures: no Python 3 with PIL found, d2_pictures cannot draw (install python3-pil)")
  add_custom_target(d2_pictures
    COMMAND ${CMAKE_COMMAND} -E echo "d2_pictures: cannot draw the pictures: no Python 3 with PIL (install python3-pil, then configure again)"
    COMMAND ${CMAKE_COMMAND} -E false
    VERBATIM)
endif()

include(${CMAKE_CURRENT_LIST_DIR}/Embedscript.cmake)
function(d2_embed_pictures target)
  d2_embed_made_script(${target} "${D2_PICTURE_DIR}/Pictures.rc" "${d2_picture_files}" d2_pictures)
endfunction()
