#pragma once
// Test-time stand-ins for the Wine runtime's downloads: small Wine builds
// whose programs are shell scripts that record their calls, a 32-bit ELF
// loader with or without room for a new interpreter, and cabinets and zips
// made by the real tools.
#include <string>
#include <vector>

// Lower-case hex SHA-256 of the bytes.
std::string wineFixtureSha256(const std::string& bytes);
// A 32-bit little-endian ELF with a first loadable segment ending at 0x200,
// an interpreter entry, and a second loadable segment at file offset 0x1100
// (virtual 0x2100). With gap false a non-zero byte sits at 0x1005.
std::string wineFixtureElf(bool gap);
// Zips the files (relative path, content, mode) with the zip tool run in a
// fresh folder under work; the archive's bytes, or "" on failure.
std::string wineFixtureZip(const std::string& work, const std::vector<std::vector<std::string>>& files);
// A stored cabinet holding the files (name, content) without paths, by gcab.
std::string wineFixtureCab(const std::string& work, const std::vector<std::pair<std::string, std::string>>& files);
// The stand-in Wine build: bin/wine and bin/wineserver scripts that append
// their arguments and environment to "<runtime>/calls.log" (two folders up)
// and exit as "<runtime>/wineboot.exit" says, share/wine/wine.inf, and for
// the full build the ELF loader and lib32/ld-linux.so.2.
std::string wineFixtureBuild(const std::string& work, bool full, bool loaderGap = true);

// The product's Windows support over the packaged Wine, as the launcher sets
// it up where its runtime table has no release sources: the runtime made by
// the launcher's own code in "<folder>/data/runtime", once and kept there
// (under a lock, for tests running beside each other). The runtime folder,
// or false with the reason.
bool wineFixturePackagedRuntime(const std::string& folder, std::string* runtime, std::string* error);
// A game's Wine folder at prefix, made from that runtime's clean folder by
// the launcher's own Wine folder worker, with the game folder linked as
// "C:\VNT\<shortName>".
bool wineFixtureGamePrefix(const std::string& runtime, int gameId, const std::string& prefix,
                           const std::string& gameFolder, const std::string& shortName, std::string* error);
