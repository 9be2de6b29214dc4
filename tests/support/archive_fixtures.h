#pragma once
// Hand-built zip and ARJ archives for the cases the real tools will not
// make (hostile names, damaged fields), and a few byte helpers.
#include <cstdint>
#include <string>
#include <vector>

#include "test_util.h"

uint32_t fixtureCrc32(const std::string& bytes);
void fixturePut16(std::string& s, size_t at, uint16_t v);
void fixturePut32(std::string& s, size_t at, uint32_t v);
uint32_t fixtureGet32(const std::string& s, size_t at);

// One zip member as stored: payload is written as is, the other fields are
// what the headers claim.
struct ZipFixMember {
    std::string name;
    std::string payload;
    uint16_t method = 0;
    uint16_t flags = 0;
    int64_t crc = -1;           // -1: CRC-32 of payload
    int64_t packedSize = -1;    // -1: payload size
    int64_t unpackedSize = -1;  // -1: payload size
    uint16_t madeBy = 20;       // high byte: host system (0 MS-DOS, 3 Unix, 10 NTFS, 14 VFAT)
    uint32_t externalAttributes = 0;
};

// A whole archive: local headers and data, central directory, end record
// with the comment.
std::string zipFixBuild(const std::vector<ZipFixMember>& members, const std::string& comment = "");
// Offset of the central directory entry of the member named name, or npos.
size_t zipFixCentral(const std::string& zip, const std::string& name);
// Offset of the end record (the last signature in the data).
size_t zipFixEnd(const std::string& zip);

// One ARJ local header with its basic-header fields.
struct ArjFixMember {
    std::string name;
    std::string payload;  // as stored after the header
    uint8_t method = 0;
    uint8_t flags = 0;
    uint8_t type = 0;
    int64_t crc = -1;           // -1: CRC-32 of payload
    int64_t unpackedSize = -1;  // -1: payload size
};
// Main header, the members and the end marker.
std::string arjFixBuild(const std::vector<ArjFixMember>& members);
// A header block (id, size, basic, CRC, no extended headers) around basic.
std::string arjFixHeader(const std::string& basic);

// Runs a real archiving tool in cwd and returns its exit status (0 good).
int fixtureRun(const std::vector<std::string>& argv, const std::string& cwd);
// A tree of text and incompressible files under root for the tools to pack.
void fixtureMakeTree(const std::string& root);
// True when the two trees hold the same files with the same bytes; the
// first difference goes to *why.
bool fixtureTreesEqual(const std::string& a, const std::string& b, std::string* why);
