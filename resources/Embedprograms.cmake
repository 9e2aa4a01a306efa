# d2_embed_programs(target [SERVICE32 x] [SERVICE64 x] [RESTARTER x])
#
# Embeds into a Windows program, as resources of type "BINRES", the programs
# it writes out: 22005 the 32-bit service program, 22006 the 64-bit one,
# 22007 Restarter. Each x is a target or a file. Without one, the cache
# variables below are used, then this build's own targets: the service
# program target as the build of this configuration's bitness, and the
# Restarter target. What none of these provides is left out.
#
# The other bitness of the service program comes from the other build
# configuration, so it can only arrive as a file, e.g.
#   -DD2_SERVICE32_PROGRAM=build/mingw32/service/HalvardDuplikator2-1Bay-Service.exe
#
# The choice is made when the whole tree has been read, so the programs'
# targets may be defined after the call.

set(D2_SERVICE32_PROGRAM "" CACHE FILEPATH "32-bit service program to embed as BINRES 22005")
set(D2_SERVICE64_PROGRAM "" CACHE FILEPATH "64-bit service program to embed as BINRES 22006")
set(D2_RESTARTER_PROGRAM "" CACHE FILEPATH "Restarter program to embed as BINRES 22007")
set(D2_SERVICE_TARGET "HalvardDuplikator2-1Bay-Service")
set(D2_RESTARTER_TARGET "Restarter")
set(D2_EMBED_RC_TEMPLATE "${CMAKE_CURRENT_LIST_DIR}/Embeddedprograms.rc")

if(WIN32)
  enable_language(RC)
endif()

function(d2_embed_programs target)
  if(NOT WIN32)
    return()
  endif()
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "SERVICE32;SERVICE64;RESTARTER" "")
  set_property(TARGET ${target} PROPERTY D2_EMBED_22005 "${ARG_SERVICE32}")
  set_property(TARGET ${target} PROPERTY D2_EMBED_22006 "${ARG_SERVICE64}")
  set_property(TARGET ${target} PROPERTY D2_EMBED_22007 "${ARG_RESTARTER}")
  # A deferred call reads its arguments when it runs, so the name goes in
  # as text.
  cmake_language(EVAL CODE "cmake_language(DEFER DIRECTORY [[${CMAKE_SOURCE_DIR}]] CALL _d2_embed_programs_now [[${target}]])")
endfunction()

function(_d2_embed_programs_now target)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(_own_service_id 22006)
  else()
    set(_own_service_id 22005)
  endif()
  set(_dir "${CMAKE_BINARY_DIR}/embedded/${target}")
  set(_defines "")
  set(_copies "")
  set(_program_targets "")
  set(_commands "")
  foreach(_id 22005 22006 22007)
    get_property(_source TARGET ${target} PROPERTY D2_EMBED_${_id})
    if(NOT _source)
      if(_id EQUAL 22005)
        set(_source "${D2_SERVICE32_PROGRAM}")
      elseif(_id EQUAL 22006)
        set(_source "${D2_SERVICE64_PROGRAM}")
      else()
        set(_source "${D2_RESTARTER_PROGRAM}")
      endif()
    endif()
    if(NOT _source AND _id EQUAL _own_service_id AND TARGET ${D2_SERVICE_TARGET})
      set(_source ${D2_SERVICE_TARGET})
    endif()
    if(NOT _source AND _id EQUAL 22007 AND TARGET ${D2_RESTARTER_TARGET})
      set(_source ${D2_RESTARTER_TARGET})
    endif()
    if(NOT _source)
      continue()
    endif()
    if(TARGET ${_source})
      list(APPEND _program_targets ${_source})
      set(_file "$<TARGET_FILE:${_source}>")
    else()
      if(NOT EXISTS "${_source}")
        message(FATAL_ERROR "program to embed as ${_id} into ${target} not found: ${_source}")
      endif()
      set(_file "${_source}")
    endif()
    # A copy at a fixed path, so the resource script needs no generator
    # expression and is compiled again whenever the program changes.
    set(_copy "${_dir}/${_id}.bin")
    list(APPEND _copies "${_copy}")
    list(APPEND _commands COMMAND ${CMAKE_COMMAND} -E copy_if_different "${_file}" "${_copy}")
    string(APPEND _defines "#define D2_PROGRAM_${_id} \"${_copy}\"\n")
  endforeach()
  if(NOT _copies)
    return()
  endif()
  file(MAKE_DIRECTORY "${_dir}")
  file(CONFIGURE OUTPUT "${_dir}/Embeddedprograms.h" CONTENT "${_defines}")
  configure_file("${D2_EMBED_RC_TEMPLATE}" "${_dir}/Embeddedprograms.rc" COPYONLY)
  add_custom_target(${target}_programs ${_commands} BYPRODUCTS ${_copies} VERBATIM)
  if(_program_targets)
    add_dependencies(${target}_programs ${_program_targets})
  endif()
  add_dependencies(${target} ${target}_programs)
  target_sources(${target} PRIVATE "${_dir}/Embeddedprograms.rc")
  set_source_files_properties("${_dir}/Embeddedprograms.rc" TARGET_DIRECTORY ${target}
                              PROPERTIES OBJECT_DEPENDS "${_copies}")
endfunction()
