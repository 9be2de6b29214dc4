// Entry of the single-file release's runtime.
#include "appimage/runtime.h"

int main(int argc, char** argv) { return appimageMain(argc, argv); }
