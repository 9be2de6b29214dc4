# Turns a binary file into a C++ header with its bytes as an array, at build
# time: cmake -DINPUT=file -DOUTPUT=header -DNAME=SYMBOL -P embed.cmake
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hexLength)
math(EXPR size "${hexLength} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
file(WRITE "${OUTPUT}.part" "// Generated from ${INPUT}; do not edit.\n#pragma once\n#include <cstddef>\n"
  "static const unsigned char ${NAME}[] = {\n${bytes}\n};\nstatic const size_t ${NAME}_SIZE = ${size};\n")
file(RENAME "${OUTPUT}.part" "${OUTPUT}")
