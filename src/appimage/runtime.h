#pragma once
// The single-file release's runtime: finds the image appended to its own
// file, mounts it (or unpacks it) and runs its AppRun.
#include <stdint.h>

// The offset of the squashfs image that follows the ELF program in `fd`;
// false when the file is no ELF program or no image follows it.
bool appimageImageOffset(int fd, uint64_t* offset);

// A relative path of the image with no empty, "." or ".." part.
bool appimagePathSafe(const char* path);

// Unpacks the image at `offset` of `image` into the existing folder `dest`.
bool appimageExtract(const char* image, uint64_t offset, const char* dest);

// Removes a folder and everything in it, never following a link.
void appimageRemoveTree(const char* path);

// The whole run: returns the exit status to end with.
int appimageMain(int argc, char** argv);
