# Client glue of the Wayland protocols, generated at build time. The system's
# protocol files come from wayland-protocols; the ones it lacks are ours, in
# protocols/.
set(TALVO_WL_OUT ${CMAKE_BINARY_DIR}/generated/wayland)
file(MAKE_DIRECTORY ${TALVO_WL_OUT})
set(TALVO_WL_PROTOCOLS
  ${WAYLAND_PROTOCOLS_DIR}/stable/xdg-shell/xdg-shell.xml
  ${WAYLAND_PROTOCOLS_DIR}/stable/viewporter/viewporter.xml
  ${WAYLAND_PROTOCOLS_DIR}/unstable/xdg-decoration/xdg-decoration-unstable-v1.xml
  ${WAYLAND_PROTOCOLS_DIR}/staging/fractional-scale/fractional-scale-v1.xml
  ${WAYLAND_PROTOCOLS_DIR}/unstable/tablet/tablet-unstable-v2.xml
  ${WAYLAND_PROTOCOLS_DIR}/unstable/pointer-constraints/pointer-constraints-unstable-v1.xml
  ${WAYLAND_PROTOCOLS_DIR}/unstable/relative-pointer/relative-pointer-unstable-v1.xml
  ${WAYLAND_PROTOCOLS_DIR}/staging/xdg-activation/xdg-activation-v1.xml
  ${CMAKE_SOURCE_DIR}/protocols/cursor-shape-v1.xml
  ${CMAKE_SOURCE_DIR}/protocols/xdg-toplevel-drag-v1.xml
  ${CMAKE_SOURCE_DIR}/protocols/wlr-layer-shell-unstable-v1.xml
  # Test clients only: a pointer and a keyboard the tests drive through the
  # compositor.
  ${CMAKE_SOURCE_DIR}/protocols/wlr-virtual-pointer-unstable-v1.xml
  ${CMAKE_SOURCE_DIR}/protocols/virtual-keyboard-unstable-v1.xml)

set(TALVO_WL_GENERATED)
foreach(xml ${TALVO_WL_PROTOCOLS})
  get_filename_component(name ${xml} NAME_WE)
  set(header ${TALVO_WL_OUT}/${name}-client-protocol.h)
  set(code ${TALVO_WL_OUT}/${name}-protocol.c)
  add_custom_command(OUTPUT ${header}
    COMMAND ${WAYLAND_SCANNER} client-header ${xml} ${header}
    DEPENDS ${xml} VERBATIM)
  add_custom_command(OUTPUT ${code}
    COMMAND ${WAYLAND_SCANNER} private-code ${xml} ${code}
    DEPENDS ${xml} VERBATIM)
  list(APPEND TALVO_WL_GENERATED ${header} ${code})
endforeach()
add_custom_target(talvo_wayland_protocols DEPENDS ${TALVO_WL_GENERATED})
target_sources(talvo_wayland PRIVATE ${TALVO_WL_GENERATED})
target_include_directories(talvo_wayland PUBLIC ${TALVO_WL_OUT})
add_dependencies(talvo_wayland talvo_wayland_protocols)

