# A library used through its public doors: every quoted include of the files in `folder` names a
# file of that folder or of one of the `doors` (public include folders). Checked when configuring,
# so that a private header of another library, and the include path that would reach it, are
# refused where they are added.
function(serinota_check_public_includes folder)
  file(GLOB sources ${folder}/*.cpp ${folder}/*.h)
  foreach(source IN LISTS sources)
    file(STRINGS ${source} lines REGEX "^#include \"")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^#include \"([^\"]+)\".*" "\\1" name "${line}")
      set(found OFF)
      foreach(door IN ITEMS ${folder} ${ARGN})
        if(EXISTS ${door}/${name})
          set(found ON)
        endif()
      endforeach()
      if(NOT found)
        file(RELATIVE_PATH shown ${PROJECT_SOURCE_DIR} ${source})
        message(FATAL_ERROR "${shown} includes \"${name}\", which no public folder it may use holds")
      endif()
    endforeach()
  endforeach()
endfunction()
