#pragma once
// The single-file release's runtime: finds the image appended to its own
// file, mounts it (or unpacks it) and runs its AppRun.
#include <stddef.h>
#include <stdint.h>

// The release file ends in a seal that the build writes after the image:
// this magic, then the SHA-256 of every byte between the program and the
// seal as 64 lower-case hex digits. Nothing of a file whose seal is missing
// or does not match is mounted or unpacked.
constexpr char APPIMAGE_SEAL_MAGIC[] = "VNT-RUVVA-IMAGE1";
constexpr size_t APPIMAGE_SEAL_MAGIC_BYTES = sizeof APPIMAGE_SEAL_MAGIC - 1;
constexpr size_t APPIMAGE_SEAL_BYTES = APPIMAGE_SEAL_MAGIC_BYTES + 64;

// The offset of the squashfs image that follows the ELF program in `fd`;
// false when the file is no ELF program or no image follows it.
bool appimageImageOffset(int fd, uint64_t* offset);

// True when the seal at the end of `fd` is there and holds the SHA-256 of
// every byte from `offset` (the image's start) to the seal.
bool appimageImageIntact(int fd, uint64_t offset);

// A relative path of the image with no empty, "." or ".." part.
bool appimagePathSafe(const char* path);

// One entry's own name (length bytes): not empty, no "/" or NUL in it, not
// "." or "..".
bool appimageNameSafe(const char* name, size_t length);

// Unpacks the image at `offset` of `image` into the existing folder `dest`,
// making every part under its parent's descriptor and following no link.
bool appimageExtract(const char* image, uint64_t offset, const char* dest);

// Removes a folder and everything in it, never following a link.
void appimageRemoveTree(const char* path);

// The whole run: returns the exit status to end with.
int appimageMain(int argc, char** argv);
