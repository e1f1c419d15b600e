# The layer check on two small trees: one whose includes keep the order of
# the layers, and one with upward includes of each form the check must catch.
#
#   cmake -DCHECK=<cmake/check_layers.cmake> -DWORK=<scratch folder> -P check_layers_test.cmake

function(write_tree root)
  file(REMOVE_RECURSE "${root}")
  set(files ${ARGN})
  while(files)
    list(POP_FRONT files name text)
    file(WRITE "${root}/${name}" "${text}\n")
  endwhile()
endfunction()

function(run_check root out_code out_text)
  execute_process(COMMAND "${CMAKE_COMMAND}" -DSOURCE_DIR=${root} -P "${CHECK}"
    RESULT_VARIABLE code OUTPUT_VARIABLE text ERROR_VARIABLE text)
  set(${out_code} ${code} PARENT_SCOPE)
  set(${out_text} "${text}" PARENT_SCOPE)
endfunction()

# Includes that keep the order: a layer's own headers, those of the layers
# above it, beside the file, libraries' headers and commented-out lines.
set(kept
  core/error.h "#pragma once"
  core/json.h "#include \"core/error.h\"\n#include <vector>"
  platform/fs.h "#include \"core/json.h\""
  platform/posix/fs.cpp "#include \"platform/fs.h\"\n#include \"../fs.h\""
  platform/desktop/dialog.cpp "#include \"platform/fs.h\"\n#include <gtk/gtk.h>"
  storage/zzip.h "#include \"platform/fs.h\"\n#include \"core/error.h\""
  migration/ids.h "#include \"storage/zzip.h\"\n// #include \"desktop/app.h\""
  transfer/guard.h "#include \"migration/ids.h\"\n#include \"storage/zzip.h\""
  desktop/app.h "#include \"transfer/guard.h\""
  desktop/window/body.cpp "#include \"app_main.h\"\n#include \"desktop/app.h\"\n#include \"imgui.h\""
  desktop/window/app_main.h "#include \"platform/fs.h\"")
write_tree("${WORK}/kept" ${kept})
run_check("${WORK}/kept" code text)
if(NOT code EQUAL 0)
  message(FATAL_ERROR "the check refused a tree that keeps the order:\n${text}")
endif()

# The same tree with upward includes: by layer path, by a relative path, in
# angle brackets, from a subfolder of a layer, with blanks after the '#'.
write_tree("${WORK}/upward" ${kept}
  storage/scan.cpp "#include \"storage/zzip.h\"\n#include \"migration/ids.h\""
  core/text.cpp "#include \"../transfer/guard.h\""
  platform/desktop/scheme.cpp "#  include <desktop/app.h>"
  platform/posix/process.cpp "#include \"../../storage/zzip.h\"")
run_check("${WORK}/upward" code text)
string(REGEX REPLACE "[ \t\n]+" " " text "${text}")
foreach(expected
    "core/text.cpp includes \"../transfer/guard.h\": transfer is below core"
    "platform/desktop/scheme.cpp includes \"desktop/app.h\": desktop is below platform"
    "platform/posix/process.cpp includes \"../../storage/zzip.h\": storage is below platform"
    "storage/scan.cpp includes \"migration/ids.h\": migration is below storage")
  string(FIND "${text}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the check did not name: ${expected}\nIt wrote: ${text}")
  endif()
endforeach()
string(REGEX MATCHALL "is below" named "${text}")
list(LENGTH named count)
if(code EQUAL 0 OR NOT count EQUAL 4)
  message(FATAL_ERROR "the check gave ${code} and named ${count} includes, not the 4 upward ones:\n${text}")
endif()
