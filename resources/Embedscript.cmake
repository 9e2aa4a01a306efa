# d2_embed_made_script(target script files maker): a Windows program carries
# the resources of a resource script made at build time. The script names
# its inputs only by path, so its object is rebuilt whenever one of the
# files changes; maker is the target that makes them. Nothing happens in
# other builds.
function(d2_embed_made_script target script files maker)
  if(NOT WIN32)
    return()
  endif()
  target_sources(${target} PRIVATE "${script}")
  set_source_files_properties("${script}" TARGET_DIRECTORY ${target} PROPERTIES OBJECT_DEPENDS "${files}")
  add_dependencies(${target} ${maker})
endfunction()
