#pragma once
// Test-only bridge between the PPMd model and streams made by the 7z
// archiver's PPMd coder (same model, 7z's range coder), plus a RAR range
// encoder that replays the model's coding steps, so a PPMd stream made by
// an independent encoder can be turned into a RAR PPMd block.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// One coding step the model asked of its range decoder.
struct RarPpmdStep {
    uint32_t start;
    uint32_t size;
    uint32_t total;
};

// Decodes outSize symbols of a 7z PPMd stream (its first byte is 0) with the
// model at this order and memory. Steps, when given, collect every interval.
bool rarPpmd7zDecode(const uint8_t* packed, size_t packedSize, int order, uint32_t memory, std::vector<uint8_t>* out,
                     size_t outSize, std::vector<RarPpmdStep>* steps, std::vector<size_t>* stepEnds = nullptr);

// RAR's carry-less range encoder over recorded steps; the four flush bytes
// are included.
std::vector<uint8_t> rarPpmdEncodeSteps(const std::vector<RarPpmdStep>& steps);

// Runs 7zz on data with PPMd at this order and memory (e.g. "1m") inside
// folder and returns the packed stream of the single member; empty on
// failure. 7zz lowers the memory for small inputs: *usedMemory gets the
// memory in bytes that the stream was really made with.
std::vector<uint8_t> rarPpmd7zCompress(const std::string& folder, const std::vector<uint8_t>& data, int order,
                                       const char* memory, uint32_t* usedMemory);
