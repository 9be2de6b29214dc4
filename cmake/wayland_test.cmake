# The scripted test compositor: a small libwayland-server compositor that the
# display tests run in a thread of their own to drive the paths no real
# compositor here offers. Only the server headers are generated here: the
# interface tables come from the same protocol files through talvo_wayland's
# generated code, which every display test links already, and a second copy
# of them would define every symbol twice.
set(RUVVA_WLTEST_OUT ${CMAKE_BINARY_DIR}/generated/wayland-server)
file(MAKE_DIRECTORY ${RUVVA_WLTEST_OUT})
set(RUVVA_WLTEST_PROTOCOLS
  ${WAYLAND_PROTOCOLS_DIR}/stable/xdg-shell/xdg-shell.xml
  ${WAYLAND_PROTOCOLS_DIR}/stable/viewporter/viewporter.xml
  ${WAYLAND_PROTOCOLS_DIR}/staging/fractional-scale/fractional-scale-v1.xml
  ${WAYLAND_PROTOCOLS_DIR}/staging/xdg-activation/xdg-activation-v1.xml
  ${WAYLAND_PROTOCOLS_DIR}/unstable/pointer-constraints/pointer-constraints-unstable-v1.xml
  ${WAYLAND_PROTOCOLS_DIR}/unstable/relative-pointer/relative-pointer-unstable-v1.xml
  ${WAYLAND_PROTOCOLS_DIR}/unstable/tablet/tablet-unstable-v2.xml
  ${CMAKE_SOURCE_DIR}/protocols/cursor-shape-v1.xml
  ${CMAKE_SOURCE_DIR}/protocols/xdg-toplevel-drag-v1.xml)
set(RUVVA_WLTEST_GENERATED)
foreach(xml ${RUVVA_WLTEST_PROTOCOLS})
  get_filename_component(name ${xml} NAME_WE)
  set(header ${RUVVA_WLTEST_OUT}/${name}-server-protocol.h)
  add_custom_command(OUTPUT ${header}
    COMMAND ${WAYLAND_SCANNER} server-header ${xml} ${header}
    DEPENDS ${xml} VERBATIM)
  list(APPEND RUVVA_WLTEST_GENERATED ${header})
endforeach()

set(RUVVA_WLTEST_SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/support/wayland_test_compositor.cpp)
# The support glob picks every support/*.cpp up for the shared support
# library, which links no server library: the compositor lives here only.
get_target_property(ruvva_support_sources ruvva_testsupport SOURCES)
list(REMOVE_ITEM ruvva_support_sources ${RUVVA_WLTEST_SOURCES})
set_target_properties(ruvva_testsupport PROPERTIES SOURCES "${ruvva_support_sources}")

add_library(ruvva_wayland_testserver STATIC ${RUVVA_WLTEST_SOURCES} ${RUVVA_WLTEST_GENERATED})
target_include_directories(ruvva_wayland_testserver PUBLIC ${RUVVA_WLTEST_OUT} ${CMAKE_CURRENT_SOURCE_DIR}/support)
target_link_libraries(ruvva_wayland_testserver PUBLIC PkgConfig::WAYLAND_SERVER talvo_wayland talvo)

get_property(ruvva_test_targets DIRECTORY PROPERTY BUILDSYSTEM_TARGETS)
foreach(target ${ruvva_test_targets})
  if(target MATCHES "^test_display_core_wayland_scripted")
    target_link_libraries(${target} PRIVATE ruvva_wayland_testserver)
  endif()
endforeach()
