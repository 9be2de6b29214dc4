/*
 * Re-codes a PPMd stream made by 7zz with RAR's range coder, so no PPMd encoder is needed here.
 * The compressor runs 7zz and cuts the packed stream out of the archive, the decoder runs the
 * model over it with 7z's range decoding hooked in and records the intervals, and the step encoder
 * codes those intervals again. The decoder must get the memory size the compressor reports, or the
 * model would not follow the stream.
 */
#include "rar_ppmd7z.h"

#include <cstring>
#include <unistd.h>

#include "archive/ppmd.h"
#include "test_util.h"

namespace {

struct Source {
    const uint8_t* data;
    size_t size;
    size_t pos;
};

struct Adapter {
    Source src;
    std::vector<RarPpmdStep>* steps;
};

int sourceByte(void* ctx) {
    Adapter* a = (Adapter*)ctx;
    return a->src.pos < a->src.size ? a->src.data[a->src.pos++] : 0;
}

Adapter* adapterOf(PpmdRangeDecoder* rc) { return (Adapter*)rc->byteContext; }

void normalize7z(PpmdRangeDecoder* rc) {
    while (rc->range < (1u << 24)) {
        rc->code = (rc->code << 8) | (uint32_t)rc->nextByte(rc->byteContext);
        rc->range <<= 8;
    }
}

// The decode callback is not given the total, so threshold7z leaves it here for the step that
// decode7z records; the two must run as a pair.
uint32_t lastTotal;

uint32_t threshold7z(PpmdRangeDecoder* rc, uint32_t total) {
    lastTotal = total;
    // The quotient stays in rc->range, and decode7z scales start and size by that unit.
    rc->range /= total;
    return rc->code / rc->range;
}

void decode7z(PpmdRangeDecoder* rc, uint32_t start, uint32_t size) {
    if (adapterOf(rc)->steps) adapterOf(rc)->steps->push_back({start, size, lastTotal});
    rc->code -= start * rc->range;
    rc->range *= size;
    normalize7z(rc);
}

// A bit is recorded as an interval out of PPMD_BIN_SCALE, 0 taking the first size0 parts and 1 the
// rest, so the encoder needs no special case for it.
uint32_t decodeBit7z(PpmdRangeDecoder* rc, uint32_t size0) {
    uint32_t bound = (rc->range >> 14) * size0;
    uint32_t bit;
    if (rc->code < bound) {
        rc->range = bound;
        bit = 0;
        if (adapterOf(rc)->steps) adapterOf(rc)->steps->push_back({0, size0, PPMD_BIN_SCALE});
    } else {
        rc->code -= bound;
        rc->range -= bound;
        bit = 1;
        if (adapterOf(rc)->steps) adapterOf(rc)->steps->push_back({size0, PPMD_BIN_SCALE - size0, PPMD_BIN_SCALE});
    }
    normalize7z(rc);
    return bit;
}

uint32_t get32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | ((uint32_t)p[3] << 24); }

}  // namespace

bool rarPpmd7zDecode(const uint8_t* packed, size_t packedSize, int order, uint32_t memory, std::vector<uint8_t>* out,
                     size_t outSize, std::vector<RarPpmdStep>* steps, std::vector<size_t>* stepEnds) {
    static PpmdModel model;  // large; tests decode one stream at a time
    ppmdConstruct(&model);
    if (!ppmdAlloc(&model, memory)) return false;
    Adapter a = {{packed, packedSize, 0}, steps};
    if (sourceByte(&a) != 0) {
        ppmdFree(&model);
        return false;
    }
    ppmdInit(&model, order);
    PpmdRangeDecoder* rc = &model.rc;
    rc->nextByte = sourceByte;
    rc->byteContext = &a;
    rc->threshold = threshold7z;
    rc->decode = decode7z;
    rc->decodeBit = decodeBit7z;
    rc->range = 0xFFFFFFFFu;
    rc->low = 0;
    rc->code = 0;
    for (int i = 0; i < 4; i++) rc->code = (rc->code << 8) | (uint32_t)sourceByte(&a);
    out->clear();
    bool ok = true;
    for (size_t i = 0; i < outSize; i++) {
        int sym = ppmdDecodeSymbol(&model);
        if (sym < 0) {
            ok = false;
            break;
        }
        out->push_back((uint8_t)sym);
        // Entry i counts the steps up to and including symbol i, so a caller can cut the step list
        // between symbols.
        if (stepEnds && steps) stepEnds->push_back(steps->size());
    }
    ppmdFree(&model);
    return ok;
}

std::vector<uint8_t> rarPpmdEncodeSteps(const std::vector<RarPpmdStep>& steps) {
    std::vector<uint8_t> out;
    uint32_t low = 0, range = 0xFFFFFFFFu;
    for (const RarPpmdStep& s : steps) {
        range /= s.total;
        low += s.start * range;
        range *= s.size;
        for (;;) {
            // A byte goes out once low and low + range agree in the top byte, since no carry can
            // mend it later. If they disagree and range is under 2^15, range is cut at the next
            // 2^15 boundary: low 0x00FFF000 with range 0x2000 gets range 0x1000, and 0x00 goes
            // out.
            if ((low ^ (low + range)) >= (1u << 24)) {
                if (range >= (1u << 15)) break;
                range = (0u - low) & ((1u << 15) - 1);
            }
            out.push_back((uint8_t)(low >> 24));
            low <<= 8;
            range <<= 8;
        }
    }
    for (int i = 0; i < 4; i++) {
        out.push_back((uint8_t)(low >> 24));
        low <<= 8;
    }
    return out;
}

std::vector<uint8_t> rarPpmd7zCompress(const std::string& folder, const std::vector<uint8_t>& data, int order,
                                       const char* memory, uint32_t* usedMemory) {
    std::string in = folder + "/ppmd-in.bin";
    std::string arc = folder + "/ppmd.7z";
    if (!writeFile(in, std::string(data.begin(), data.end()))) return {};
    unlink(arc.c_str());  // 7zz would add to an archive already there
    std::string method = "-m0=PPMd:o=" + std::to_string(order) + ":mem=" + memory;
    // -mhc=off keeps the archive header plain; a packed header would add its own stream after the
    // member's and end up in the returned bytes.
    RunResult r = runProgram({"/usr/bin/7zz", "a", "-bd", "-mhc=off", method, arc, in}, {}, 120);
    if (r.status != 0) return {};
    RunResult l = runProgram({"/usr/bin/7zz", "l", "-slt", arc}, {}, 60);
    size_t at = l.out.find(":mem");
    if (l.status != 0 || at == std::string::npos) return {};
    uint64_t v = 0;
    size_t i = at + 4;
    while (i < l.out.size() && l.out[i] >= '0' && l.out[i] <= '9') v = v * 10 + (uint64_t)(l.out[i++] - '0');
    char unit = i < l.out.size() ? l.out[i] : ' ';
    // A bare number is a power of two: ":mem24" gives 1 << 24, or 16,777,216 bytes, while
    // ":mem192m" gives 192 << 20.
    if (unit == 'm')
        v <<= 20;
    else if (unit == 'k')
        v <<= 10;
    else if (unit == 'g')
        v <<= 30;
    else if (unit == 'b')
        ;
    else
        v = 1ull << v;
    *usedMemory = (uint32_t)v;
    std::string a = readFile(arc);
    if (a.size() < 32) return {};
    const uint8_t* p = (const uint8_t*)a.data();
    // The 7z header's offset is counted from the end of the 32-byte signature header, so it is
    // also the length of the packed data between them.
    uint64_t nextOffset = get32(p + 12) | ((uint64_t)get32(p + 16) << 32);
    if (32 + nextOffset > a.size()) return {};
    return std::vector<uint8_t>(p + 32, p + 32 + nextOffset);
}
