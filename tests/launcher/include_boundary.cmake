# The launcher's include roots offer the engine's C header and the display panel's C
# struct, and no other header of the engine or of the graphics layer: each header below
# is compiled alone against those roots, as a launcher source would include it.
#
#   cmake -DCOMPILER=c++ -DROOTS="dir|dir" -DWORK=folder -P include_boundary.cmake
string(REPLACE "|" ";" roots "${ROOTS}")
set(flags -std=c++20 -fsyntax-only)
foreach(root IN LISTS roots)
  list(APPEND flags -I${root})
endforeach()
file(MAKE_DIRECTORY ${WORK})

set(failures "")
function(try_include header reachable)
  string(MAKE_C_IDENTIFIER ${header} name)
  set(source ${WORK}/${name}.cpp)
  file(WRITE ${source} "#include \"${header}\"\n")
  execute_process(COMMAND ${COMPILER} ${flags} ${source} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
  string(FIND "${out}" "'${header}' file not found" missing_clang)
  string(FIND "${out}" "${header}: No such file" missing_gcc)
  if(reachable AND NOT result EQUAL 0)
    set(failures "${failures}\n${header} should be reachable:\n${out}" PARENT_SCOPE)
  elseif(NOT reachable AND missing_clang EQUAL -1 AND missing_gcc EQUAL -1)
    set(failures "${failures}\n${header} should not be reachable" PARENT_SCOPE)
  endif()
endfunction()

try_include(tavorin_engine.h TRUE)
try_include(gpu/panel.h TRUE)
foreach(header gpu/gpu.hpp gpu/panel_surface.hpp gpu/instance.hpp core/engine.hpp render/renderer.hpp
    world/building.hpp common/json.hpp tools/fixtures/build_writer.hpp fixtures/build_writer.hpp engine/core/engine.hpp
    platform/gpu/gpu.hpp)
  try_include(${header} FALSE)
endforeach()
if(failures)
  message(FATAL_ERROR "the launcher's include boundary is broken:${failures}")
endif()
