# The fonts the themes name, copied into the theme folders beside the
# programs under the names the themes expect. Inter and DejaVu Sans Mono are
# Debian's; Phosphor (icons) and Oswald (display faces) come from
# scripts/fetch-fonts.sh, which places them in RUVVA_FONT_DIR. Where they are
# missing, Debian fonts in the same roles stand in: the Material icon font
# (different code points, so some icons stay blank) and Roboto Condensed.
set(RUVVA_FONT_DIR ${CMAKE_SOURCE_DIR}/build/fonts CACHE PATH "Folder of the fetched Phosphor and Oswald fonts")
set(debian_icons /usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf)
set(debian_condensed /usr/share/fonts/truetype/roboto/unhinted/RobotoCondensed)
set(RUVVA_FONT_COPIES
  "/usr/share/fonts/opentype/inter/Inter-Regular.otf|themes/default/fonts/Inter-Regular.ttf"
  "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf|themes/default/fonts/DejaVuSansMono.ttf")
set(fetched_roles
  "Phosphor.ttf|${debian_icons}|themes/default/fonts/Phosphor.ttf"
  "Oswald-Bold.ttf|${debian_condensed}-Bold.ttf|themes/velvet2/fonts/Oswald-Bold.ttf"
  "Oswald-Medium.ttf|${debian_condensed}-Medium.ttf|themes/velvet2/fonts/Oswald-Medium.ttf"
  "Oswald-SemiBold.ttf|${debian_condensed}-Bold.ttf|themes/velvet2/fonts/Oswald-SemiBold.ttf")
set(fonts_missing "")
foreach(role ${fetched_roles})
  string(REPLACE "|" ";" parts "${role}")
  list(GET parts 0 fetched)
  list(GET parts 1 fallback)
  list(GET parts 2 to)
  if(EXISTS ${RUVVA_FONT_DIR}/${fetched})
    list(APPEND RUVVA_FONT_COPIES "${RUVVA_FONT_DIR}/${fetched}|${to}")
  else()
    list(APPEND RUVVA_FONT_COPIES "${fallback}|${to}")
    list(APPEND fonts_missing ${fetched})
  endif()
endforeach()
if(fonts_missing)
  message(WARNING "Fonts not fetched (${fonts_missing}): the themes use Debian fonts in their place; run scripts/fetch-fonts.sh")
endif()
set(RUVVA_FONT_OUTPUTS)
foreach(copy ${RUVVA_FONT_COPIES})
  string(REPLACE "|" ";" pair "${copy}")
  list(GET pair 0 from)
  list(GET pair 1 to)
  set(out ${CMAKE_BINARY_DIR}/bin/${to})
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E copy ${from} ${out}
    DEPENDS ${from} COMMENT "Theme font ${to}")
  list(APPEND RUVVA_FONT_OUTPUTS ${out})
endforeach()
# The themes and resources of the source tree: themes/ beside the programs,
# res/ in the folder above them.
file(GLOB_RECURSE RUVVA_RESOURCE_FILES CONFIGURE_DEPENDS RELATIVE ${CMAKE_SOURCE_DIR}
     ${CMAKE_SOURCE_DIR}/themes/* ${CMAKE_SOURCE_DIR}/res/*)
foreach(file ${RUVVA_RESOURCE_FILES})
  if(file MATCHES "^themes/")
    set(out ${CMAKE_BINARY_DIR}/bin/${file})
  else()
    set(out ${CMAKE_BINARY_DIR}/${file})
  endif()
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/${file} ${out}
    DEPENDS ${CMAKE_SOURCE_DIR}/${file} COMMENT "Resource ${file}")
  list(APPEND RUVVA_FONT_OUTPUTS ${out})
endforeach()
add_custom_target(ruvva_theme_fonts ALL DEPENDS ${RUVVA_FONT_OUTPUTS})
