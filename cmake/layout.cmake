# The tree's folders in layers, lowest first: a file may include headers of
# its own folder and of the folders listed before it, never of one after it,
# so no two folders include each other, directly or around a ring. The
# framework (Talvo) comes first and knows nothing of the launcher; a new
# folder under src/ must be given its place here before it builds.
#   the framework: the platform layer and its helpers, assets, the GPU and
#   its backends, the application core, the UI core, the controls, the extras
#   the launcher: its base, the services, the session engines, what Play,
#   Stop and Share do, the views, and main on top
# Runs at configure time from the top-level CMakeLists.txt, and as the test
# unit/layout on any tree with
#   cmake -DSOURCE_DIR=<tree> -P layout.cmake
cmake_policy(SET CMP0057 NEW)
set(TALVO_LAYERS core asset gpu surface vk gl app ui controls extras)
set(RUVVA_LAYERS base appimage catalog archive library account images prefs firewall forum update xserver
    wine install play net chat sync game views main)
if(NOT SOURCE_DIR)
  set(SOURCE_DIR ${CMAKE_SOURCE_DIR})
endif()
set(layout_order ${TALVO_LAYERS} ${RUVVA_LAYERS})
string(REPLACE ";" "|" layout_names "${layout_order}")
set(layout_faults "")
file(GLOB layout_dirs LIST_DIRECTORIES true RELATIVE ${SOURCE_DIR}/src ${SOURCE_DIR}/src/*)
foreach(dir ${layout_dirs})
  if(IS_DIRECTORY ${SOURCE_DIR}/src/${dir} AND NOT dir IN_LIST layout_order)
    string(APPEND layout_faults "  src/${dir}/ has no place in the order of layers\n")
  endif()
endforeach()
set(layout_below "")
foreach(folder ${layout_order})
  list(APPEND layout_below ${folder})
  file(GLOB_RECURSE found ${SOURCE_DIR}/src/${folder}/*.cpp ${SOURCE_DIR}/src/${folder}/*.h)
  foreach(file ${found})
    file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"(${layout_names})/")
    foreach(line ${lines})
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^/\"]+)/.*" "\\1" target "${line}")
      if(NOT target IN_LIST layout_below)
        file(RELATIVE_PATH name ${SOURCE_DIR} ${file})
        string(STRIP "${line}" line)
        string(APPEND layout_faults "  ${name}: ${line} (${target}/ sits above ${folder}/)\n")
      endif()
    endforeach()
  endforeach()
endforeach()
# The framework's umbrella header sits on top of the framework.
foreach(file ${SOURCE_DIR}/src/talvo.cpp ${SOURCE_DIR}/src/talvo.h)
  if(EXISTS ${file})
    file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"(${layout_names})/")
    foreach(line ${lines})
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^/\"]+)/.*" "\\1" target "${line}")
      if(target IN_LIST RUVVA_LAYERS)
        file(RELATIVE_PATH name ${SOURCE_DIR} ${file})
        string(STRIP "${line}" line)
        string(APPEND layout_faults "  ${name}: ${line} (the framework includes the launcher)\n")
      endif()
    endforeach()
  endif()
endforeach()
if(layout_faults)
  message(FATAL_ERROR "Includes against the order of layers (cmake/layout.cmake):\n${layout_faults}")
endif()
