# The fonts the themes name, copied from Debian's openly licensed fonts into
# the theme folders beside the programs, under the names the themes expect:
#   Inter-Regular.ttf   <- fonts-inter Inter-Regular.otf (read by content)
#   DejaVuSansMono.ttf  <- fonts-dejavu-core
#   Oswald-*.ttf        <- fonts-roboto Roboto Condensed (Oswald is not packaged)
#   Phosphor.ttf        <- fonts-material-design-icons-iconfont (its glyphs lie in
#                          the icon block U+E000-U+EFFF; Phosphor is not packaged)
set(RUVVA_FONT_COPIES
  "/usr/share/fonts/opentype/inter/Inter-Regular.otf|themes/default/fonts/Inter-Regular.ttf"
  "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf|themes/default/fonts/DejaVuSansMono.ttf"
  "/usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf|themes/default/fonts/Phosphor.ttf"
  "/usr/share/fonts/truetype/roboto/unhinted/RobotoCondensed-Bold.ttf|themes/velvet2/fonts/Oswald-Bold.ttf"
  "/usr/share/fonts/truetype/roboto/unhinted/RobotoCondensed-Medium.ttf|themes/velvet2/fonts/Oswald-Medium.ttf"
  "/usr/share/fonts/truetype/roboto/unhinted/RobotoCondensed-Bold.ttf|themes/velvet2/fonts/Oswald-SemiBold.ttf")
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
add_custom_target(ruvva_theme_fonts ALL DEPENDS ${RUVVA_FONT_OUTPUTS})
