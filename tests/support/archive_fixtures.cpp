/*
 * Builds ZIP and ARJ archives byte by byte in memory, runs external programs, and creates and
 * compares directory trees for tests. The archive builders write payloads as given and compute
 * checksums and sizes unless a member overrides them, so a test can describe an archive whose
 * headers disagree with its data. The ZIP finders return offsets that the put and get helpers can
 * then use to patch or read fields in place. A typical tree test makes a tree, runs programs on it
 * and compares the result.
 */
#include "archive_fixtures.h"

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <map>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

// Bitwise CRC-32 with the reflected polynomial. The text "123456789" gives 0xCBF43926 and an empty
// string gives 0. Bytes are read as unsigned so that values from 0x80 up are not sign-extended
// into the upper bits.
uint32_t fixtureCrc32(const std::string& bytes) {
    uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : bytes) {
        c ^= b;
        // Subtracting the low bit from 0 gives a mask of all ones or all zeros, which applies the
        // polynomial only when the bit shifted out is 1.
        for (int k = 0; k < 8; k++) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
    }
    return ~c;
}

// Overwrites in place, low byte first: 0x1234 is stored as 34 12. The string must already reach
// past at + 1, since nothing is grown here.
void fixturePut16(std::string& s, size_t at, uint16_t v) {
    s[at] = (char)(v & 0xFF);
    s[at + 1] = (char)(v >> 8);
}

void fixturePut32(std::string& s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) s[at + i] = (char)((v >> (8 * i)) & 0xFF);
}

uint32_t fixtureGet32(const std::string& s, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; i--) v = (v << 8) | (unsigned char)s[at + i];
    return v;
}

static void append16(std::string& s, uint16_t v) {
    s.push_back((char)(v & 0xFF));
    s.push_back((char)(v >> 8));
}

static void append32(std::string& s, uint32_t v) {
    for (int i = 0; i < 4; i++) s.push_back((char)((v >> (8 * i)) & 0xFF));
}

std::string zipFixBuild(const std::vector<ZipFixMember>& members, const std::string& comment) {
    std::string out, central;
    for (const ZipFixMember& m : members) {
        // A negative override means compute the value; 0 is a real override and is written as 0.
        // The payload is never compressed here, so a member with a packing method must bring
        // packed bytes.
        uint32_t crc = m.crc >= 0 ? (uint32_t)m.crc : fixtureCrc32(m.payload);
        uint32_t packed = m.packedSize >= 0 ? (uint32_t)m.packedSize : (uint32_t)m.payload.size();
        uint32_t unpacked = m.unpackedSize >= 0 ? (uint32_t)m.unpackedSize : (uint32_t)m.payload.size();
        // Must be read before the local header is appended, as the central record points to that
        // header's start. After a first member named "a.txt" with 10 payload bytes, the second
        // starts at 30 + 5 + 10 = 45.
        uint32_t offset = (uint32_t)out.size();
        append32(out, 0x04034b50);
        append16(out, 20);
        append16(out, m.flags);
        append16(out, m.method);
        append32(out, 0);
        append32(out, crc);
        append32(out, packed);
        append32(out, unpacked);
        append16(out, (uint16_t)m.name.size());
        append16(out, 0);
        out += m.name;
        out += m.payload;

        append32(central, 0x02014b50);
        append16(central, m.madeBy);
        append16(central, 20);
        append16(central, m.flags);
        append16(central, m.method);
        append32(central, 0);
        append32(central, crc);
        append32(central, packed);
        append32(central, unpacked);
        append16(central, (uint16_t)m.name.size());
        append16(central, 0);
        append16(central, 0);
        append16(central, 0);
        append16(central, 0);
        append32(central, m.externalAttributes);
        append32(central, offset);
        central += m.name;
    }
    // Taken before the central records are appended, so it marks where they begin.
    uint32_t cdOffset = (uint32_t)out.size();
    out += central;
    append32(out, 0x06054b50);
    append16(out, 0);
    append16(out, 0);
    append16(out, (uint16_t)members.size());
    append16(out, (uint16_t)members.size());
    append32(out, (uint32_t)central.size());
    append32(out, cdOffset);
    append16(out, (uint16_t)comment.size());
    out += comment;
    return out;
}

size_t zipFixCentral(const std::string& zip, const std::string& name) {
    const std::string signature("PK\x01\x02", 4);
    // The signature can also occur inside a payload, so a hit whose name does not match is passed
    // over and the search resumes one byte on. With duplicate names the first record wins.
    for (size_t at = zip.find(signature); at != std::string::npos; at = zip.find(signature, at + 1)) {
        // A central record has 46 fixed bytes, with the name length at 28 and the name right after
        // them. This stops the length from being read past the end.
        if (at + 46 > zip.size()) break;
        size_t length = (unsigned char)zip[at + 28] | ((unsigned char)zip[at + 29] << 8);
        if (zip.compare(at + 46, length, name) == 0 && length == name.size()) return at;
    }
    return std::string::npos;
}

// Searches from the back, so the same bytes inside a payload are not taken for the end record.
size_t zipFixEnd(const std::string& zip) { return zip.rfind(std::string("PK\x05\x06", 4)); }

std::string arjFixHeader(const std::string& basic) {
    std::string out("\x60\xEA", 2);
    append16(out, (uint16_t)basic.size());
    out += basic;
    append32(out, fixtureCrc32(basic));
    // A zero size here means that no extended header follows.
    append16(out, 0);
    return out;
}

// The fixed part of a basic header: 30 bytes, then the name and an empty
// comment.
static std::string arjBasic(uint8_t type, uint8_t method, uint8_t flags, uint32_t packed, uint32_t unpacked,
                            uint32_t crc, const std::string& name) {
    std::string b;
    // Counts the bytes from this one through the host data: 8 single bytes, four 32-bit fields and
    // three 16-bit fields make 30. Adding a field means changing this number.
    b.push_back(30);  // first-header size
    b.push_back(11);  // archiver version
    b.push_back(1);   // minimum version to extract
    b.push_back(2);   // host OS
    b.push_back((char)flags);
    b.push_back((char)method);
    b.push_back((char)type);
    b.push_back(0);  // reserved
    append32(b, 0);  // date and time
    append32(b, packed);
    append32(b, unpacked);
    append32(b, crc);
    append16(b, 0);  // file name position
    append16(b, 0);  // access mode
    append16(b, 0);  // host data
    b += name;
    b.push_back(0);
    b.push_back(0);  // comment
    return b;
}

std::string arjFixBuild(const std::vector<ArjFixMember>& members) {
    // The archive opens with a main header of type 2, which carries the archive's name and no
    // payload.
    std::string out = arjFixHeader(arjBasic(2, 0, 0, 0, 0, 0, "fixture.arj"));
    for (const ArjFixMember& m : members) {
        uint32_t crc = m.crc >= 0 ? (uint32_t)m.crc : fixtureCrc32(m.payload);
        uint32_t unpacked = m.unpackedSize >= 0 ? (uint32_t)m.unpackedSize : (uint32_t)m.payload.size();
        out += arjFixHeader(arjBasic(m.type, m.method, m.flags, (uint32_t)m.payload.size(), unpacked, crc, m.name));
        out += m.payload;
    }
    // A header of size zero ends the archive. The explicit length is needed because the literal
    // contains zero bytes.
    out += std::string("\x60\xEA\x00\x00", 4);
    return out;
}

// The program's path found on PATH, as the test runner starts programs
// without a shell.
static std::string fixtureWhich(const std::string& program) {
    if (program.find('/') != std::string::npos) return program;
    const char* path = getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string candidate = dirs.substr(start, end - start) + "/" + program;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    // Falls back to the bare name, leaving it to runProgram to deal with a program that was not
    // found.
    return program;
}

int fixtureRun(const std::vector<std::string>& argv, const std::string& cwd) {
    std::vector<std::string> resolved = argv;
    if (!resolved.empty()) resolved[0] = fixtureWhich(resolved[0]);
    RunResult r = runProgram(resolved, {}, 120, cwd);
    return r.status;
}

void fixtureMakeTree(const std::string& root) {
    mkdir(root.c_str(), 0700);
    mkdir((root + "/docs").c_str(), 0700);
    mkdir((root + "/docs/deep").c_str(), 0700);
    std::string text;
    for (int i = 0; text.size() < 200000; i++)
        text += "Line " + std::to_string(i) + ": the quick brown fox jumps over the lazy dog.\r\n";
    writeFile(root + "/readme.txt", text);
    // The fixed seed gives the same bytes on each run, as the standard defines this generator's
    // output exactly.
    std::mt19937 rng(12345);
    std::string noise(150000, 0);
    for (char& c : noise) c = (char)(rng() & 0xFF);
    writeFile(root + "/docs/noise.bin", noise);
    std::string mixed;
    // Each round adds 3000 bytes of text and 1000 of noise, 160000 in all. Text pieces start 997
    // bytes apart, so neighbours overlap and the file holds long repeats.
    for (int i = 0; i < 40; i++) mixed += text.substr(i * 997, 3000) + noise.substr(i * 1000, 1000);
    writeFile(root + "/docs/deep/mixed.dat", mixed);
    writeFile(root + "/empty.txt", "");
    writeFile(root + "/one.txt", "1");
}

// Directories are listed with a trailing slash and empty contents, so empty ones are compared too
// and a file never matches a directory of the same name. A directory that cannot be opened adds no
// entries.
static void listTree(const std::string& root, const std::string& rel, std::map<std::string, std::string>* out) {
    DIR* dir = opendir((root + "/" + rel).c_str());
    if (!dir) return;
    while (dirent* e = readdir(dir)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        std::string path = rel.empty() ? name : rel + "/" + name;
        struct stat st;
        // lstat does not follow links, so a link to a directory is not descended into.
        if (lstat((root + "/" + path).c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            (*out)[path + "/"] = "";
            listTree(root, path, out);
        } else {
            (*out)[path] = readFile(root + "/" + path);
        }
    }
    closedir(dir);
}

bool fixtureTreesEqual(const std::string& a, const std::string& b, std::string* why) {
    std::map<std::string, std::string> left, right;
    listTree(a, "", &left);
    listTree(b, "", &right);
    for (const auto& [name, bytes] : left) {
        auto it = right.find(name);
        if (it == right.end()) {
            *why = "missing " + name;
            return false;
        }
        if (it->second != bytes) {
            *why = "differs " + name;
            return false;
        }
    }
    for (const auto& [name, bytes] : right) {
        if (!left.count(name)) {
            *why = "extra " + name;
            return false;
        }
    }
    // Two empty or unreadable trees do not count as equal, so a test cannot pass by comparing
    // nothing. In that case why is left unset.
    return !left.empty();
}
