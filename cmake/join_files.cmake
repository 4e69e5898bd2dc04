# cmake -DOUTPUT=file "-DPIECES=a;b;..." -P join_files.cmake
# Writes the pieces one after another, each followed by a newline.
set(text "")
foreach(piece IN LISTS PIECES)
  file(READ "${piece}" content)
  string(APPEND text "${content}\n")
endforeach()
file(WRITE "${OUTPUT}" "${text}")
