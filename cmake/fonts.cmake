# The fonts the themes name, copied into the theme folders beside the
# programs under the names the themes expect. Inter and DejaVu Sans Mono are
# Debian's; Phosphor (icons) and Oswald (display faces) come from
# scripts/fetch-fonts.sh, which places them in RUVVA_FONT_DIR. Where they are
# missing (the registry could not be reached), Debian fonts in the same roles
# stand in, with a warning here: the Material icon font (its own code points,
# so the icons the controls draw at Phosphor's stay blank) and Roboto
# Condensed. RUVVA_FONT_FALLBACKS names the fetched files that were missing
# (comma-separated);
# the font test checks what was placed against it.
set(RUVVA_FONT_DIR ${CMAKE_SOURCE_DIR}/build/fonts CACHE PATH "Folder of the fetched Phosphor and Oswald fonts")
# Fonts fetched later reach the themes at the next build: the folder's change
# runs the configure step again.
file(MAKE_DIRECTORY ${RUVVA_FONT_DIR})
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${RUVVA_FONT_DIR})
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
string(REPLACE ";" "," RUVVA_FONT_FALLBACKS "${fonts_missing}")
if(fonts_missing)
  string(REPLACE ";" ", " missing_text "${fonts_missing}")
  message(WARNING "Fonts not fetched (${missing_text}): the themes use Debian's Material Icons and Roboto Condensed "
                  "in their place, and icons the controls draw stay blank. Run scripts/fetch-fonts.sh once the npm "
                  "registry can be reached, then build again.")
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
