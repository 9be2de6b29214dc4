// The font parser and rectangle packer are compiled here from their packaged
// headers rather than taken from the shared library, so that sanitizer and
// fuzzing builds instrument the parser's reads of outside font files too.
#define STB_RECT_PACK_IMPLEMENTATION
#define STB_TRUETYPE_IMPLEMENTATION
#include <stb/stb_rect_pack.h>
#include <stb/stb_truetype.h>
