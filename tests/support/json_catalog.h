#pragma once
// A generated document in the shape of the service's catalogue: header
// values, a front block, terms and one object per game with its texts,
// lists, player counts and download links. Same seed, same text.
#include <cstdint>
#include <string>

std::string jsonCatalogDocument(int games, uint32_t seed);
