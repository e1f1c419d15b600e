# Fails when a source file includes a header of a layer below its own.
#
#   cmake -DSOURCE_DIR=<folder holding core/, platform/, ...> -P check_layers.cmake
#
# The layers in their order: a layer includes only itself and the layers
# above it in this list, never one below it. A file belongs to the layer of its first folder under SOURCE_DIR
# (src/platform/desktop/ is platform, src/desktop/window/ is desktop). An
# include is resolved as the compiler does, beside the including file first,
# then from SOURCE_DIR, so "../storage/x.h" counts as well as "storage/x.h";
# an include that names no file under SOURCE_DIR (a library's header) is left
# alone.
set(layers core platform storage migration transfer desktop)

if(NOT IS_DIRECTORY "${SOURCE_DIR}")
  message(FATAL_ERROR "check_layers: no source folder ${SOURCE_DIR}")
endif()
get_filename_component(root "${SOURCE_DIR}" REALPATH)

# The layer of a file below root, as an index into `layers`; -1 outside them.
function(layer_of file out)
  file(RELATIVE_PATH rel "${root}" "${file}")
  string(REGEX MATCH "^[^/]+" first "${rel}")
  if(rel MATCHES "^\\.\\./")
    set(first "")
  endif()
  list(FIND layers "${first}" index)
  set(${out} ${index} PARENT_SCOPE)
endfunction()

set(faults "")
file(GLOB_RECURSE sources LIST_DIRECTORIES false "${root}/*.h" "${root}/*.cpp")
list(SORT sources)
foreach(source ${sources})
  layer_of("${source}" own)
  if(own EQUAL -1)
    continue()
  endif()
  get_filename_component(dir "${source}" DIRECTORY)
  file(STRINGS "${source}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
  foreach(line ${lines})
    if(NOT line MATCHES "^[ \t]*#[ \t]*include[ \t]*(\"([^\"]+)\"|<([^>]+)>)")
      continue()
    endif()
    set(quoted "${CMAKE_MATCH_2}")
    set(name "${CMAKE_MATCH_2}${CMAKE_MATCH_3}")
    set(target "")
    if(quoted AND EXISTS "${dir}/${name}")
      set(target "${dir}/${name}")
    elseif(EXISTS "${root}/${name}")
      set(target "${root}/${name}")
    endif()
    if(target STREQUAL "")
      continue()
    endif()
    get_filename_component(target "${target}" REALPATH)
    layer_of("${target}" theirs)
    if(theirs GREATER own)
      file(RELATIVE_PATH shown "${root}" "${source}")
      list(GET layers ${own} own_name)
      list(GET layers ${theirs} their_name)
      string(APPEND faults "  ${shown} includes \"${name}\": ${their_name} is below ${own_name}\n")
    endif()
  endforeach()
endforeach()

if(NOT faults STREQUAL "")
  string(REPLACE ";" " " order "${layers}")
  message(FATAL_ERROR "A layer includes only the layers above it in the list ${order}:\n${faults}")
endif()
