// PPMd variant H. Every rule here must behave exactly like the encoder's,
// including when the memory runs full: the stream is only decodable by a
// model that restarts on the same symbol.
#include "archive/ppmd.h"

#include <cstdlib>
#include <cstring>

// Predicts each byte from the contexts before it and decodes it with a range coder, all inside one
// malloc'd block. ppmdConstruct, ppmdAlloc, ppmdInit and ppmdRangeInit must run before
// ppmdDecodeSymbol, which codes a symbol in the current context, or escapes to shorter ones along
// the suffix links until one has it. The update functions then adjust frequencies, add the symbol
// to the longer contexts that lacked it and choose the next context. The block holds a growing log
// of decoded bytes at the bottom and units for contexts and symbol tables above it. When an
// allocation fails, the model restarts from scratch.
static const uint16_t kInitBinEsc[8] = {0x3CDD, 0x1F3F, 0x59BF, 0x48F3, 0x64A1, 0x5ABC, 0x6632, 0x6051};
static const uint8_t kExpEscape[16] = {25, 14, 9, 7, 5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 2};

// Links inside the model are 32-bit byte offsets from base, and 0 stands for no link. A pointer
// from here stays usable until its unit is freed or the model restarts.
static inline PpmdContext* ctxAt(PpmdModel* p, uint32_t off) { return (PpmdContext*)(p->base + off); }
static inline PpmdState* stAt(PpmdModel* p, uint32_t off) { return (PpmdState*)(p->base + off); }
static inline uint32_t offOf(PpmdModel* p, const void* ptr) { return (uint32_t)((const uint8_t*)ptr - p->base); }
// A context with one symbol keeps its state inside itself, two bytes in, over the fields that a
// larger context uses for its total and table link. Test numStats before reading either form.
static inline PpmdState* oneState(PpmdContext* c) { return (PpmdState*)((uint8_t*)c + 2); }
// A successor takes two forms. An offset up to p->text points at the logged byte that followed,
// with no context built yet; a higher one is a real context. Zero occurs just in the fresh table
// made by a restart.
static inline uint32_t successorOf(const PpmdState* s) {
    return (uint32_t)s->successorLow | ((uint32_t)s->successorHigh << 16);
}
static inline void successorSet(PpmdState* s, uint32_t v) {
    s->successorLow = (uint16_t)(v & 0xFFFF);
    s->successorHigh = (uint16_t)(v >> 16);
}
static inline int hiBits(unsigned symbol) { return symbol >= 0x40 ? 8 : 0; }
static inline uint32_t i2u(PpmdModel* p, unsigned indx) { return p->indx2Units[indx]; }
static inline unsigned u2i(PpmdModel* p, uint32_t nu) { return p->units2Indx[nu - 1]; }
static inline uint32_t u2b(uint32_t nu) { return nu * PPMD_UNIT_SIZE; }
static inline void swapStates(PpmdState* a, PpmdState* b) {
    PpmdState t = *a;
    *a = *b;
    *b = t;
}

// Fills the lookup tables that don't depend on the memory size. It clears base without freeing it,
// so it belongs before the first ppmdAlloc, which reads base.
void ppmdConstruct(PpmdModel* p) {
    p->base = nullptr;
    p->size = 0;
    unsigned k = 0;
    // Size classes grow by 1, then 2, 3 and 4 units: 1 2 3 4, 6 8 10 12, 15 18 21 24, 28 and on to
    // 128. Gaps of at most 4 keep the remainder of any split within the first three classes.
    for (unsigned i = 0; i < PPMD_NUM_INDEXES; i++) {
        unsigned step = i < 4 ? 1 : (i < 8 ? 2 : (i < 12 ? 3 : 4));
        k += step;
        p->indx2Units[i] = (uint8_t)k;
    }
    // Maps a unit count to the smallest class that holds it: 5 units go to index 4, the class of
    // 6.
    for (unsigned n = 0, i = 0; n < 128; n++) {
        while (p->indx2Units[i] < n + 1) i++;
        p->units2Indx[n] = (uint8_t)i;
    }
    p->ns2BSIndx[0] = 0;
    p->ns2BSIndx[1] = 2;
    memset(p->ns2BSIndx + 2, 4, 9);
    memset(p->ns2BSIndx + 11, 6, 256 - 11);
    unsigned i = 0;
    for (; i < 3; i++) p->ns2Indx[i] = (uint8_t)i;
    // Groups counts in runs that get one longer each time: 3 maps to 3, 4 and 5 to 4, 6 to 8 to 5.
    // Index 255 gives 24, which is the last of the 25 rows of see.
    for (unsigned m = i, left = 1; i < 256; i++) {
        p->ns2Indx[i] = (uint8_t)m;
        if (--left == 0) left = (++m) - 2;
    }
    memcpy(p->expEscape, kExpEscape, 16);
}

// A block of the same size is kept as it is, old model included, so ppmdInit is still needed
// before decoding. On failure the model holds no memory.
bool ppmdAlloc(PpmdModel* p, uint32_t size) {
    if (p->base && p->size == size) return true;
    ppmdFree(p);
    if (size == 0 || size > PPMD_MAX_MEMORY) return false;
    // Padding at the front makes alignOffset + size a multiple of 4, so units counted down from
    // the top are aligned. A size of 10 gets 2 bytes, and the top lands at 12.
    uint32_t align = (0u - size) & 3;
    p->base = (uint8_t*)malloc((size_t)size + align);
    if (!p->base) return false;
    p->alignOffset = align;
    p->size = size;
    return true;
}

void ppmdFree(PpmdModel* p) {
    free(p->base);
    p->base = nullptr;
    p->size = 0;
}

// ---- sub-allocator ----

struct PpmdNode {
    // A free block's list link is written over stamp and nu, so these hold their own values just
    // during glueFreeBlocks.
    uint16_t stamp;  // 0 while free
    uint16_t nu;
    uint32_t next;
    uint32_t absorbed;  // set while gluing; the link writes never reach it
};
static_assert(sizeof(PpmdNode) == PPMD_UNIT_SIZE, "node is one unit");

static inline PpmdNode* nodeAt(PpmdModel* p, uint32_t off) { return (PpmdNode*)(p->base + off); }

static void insertNode(PpmdModel* p, uint32_t node, unsigned indx) {
    memcpy(p->base + node, &p->freeList[indx], 4);
    p->freeList[indx] = node;
}

static uint32_t removeNode(PpmdModel* p, unsigned indx) {
    uint32_t node = p->freeList[indx];
    uint32_t next;
    memcpy(&next, p->base + node, 4);
    p->freeList[indx] = next;
    return node;
}

// Keeps the first part of a block for the caller and frees the tail. A tail that matches no class
// is cut in two: 5 units become 4 units plus 1, and the 1 goes to list index 0, as nu - k - 1
// gives.
static void ppmdSplitBlock(PpmdModel* p, uint32_t ptr, unsigned oldIndx, unsigned newIndx) {
    uint32_t nu = i2u(p, oldIndx) - i2u(p, newIndx);
    ptr += u2b(i2u(p, newIndx));
    unsigned i = u2i(p, nu);
    if (i2u(p, i) != nu) {
        uint32_t k = i2u(p, --i);
        insertNode(p, ptr + u2b(k), nu - k - 1);
    }
    insertNode(p, ptr, i);
}

// Merges neighbouring free blocks in three passes: unlink all free lists into one chain, join
// adjacent blocks, then hand the results back to the lists by size. The order of the chain and of
// the reinsertion decides which offsets later allocations return, and so when memory runs out.
static void glueFreeBlocks(PpmdModel* p) {
    p->glueCount = 255;
    // Merging stops at a nonzero stamp. The unused gap between loUnit and hiUnit holds arbitrary
    // bytes, so its first unit is marked to keep a block below from absorbing it.
    if (p->loUnit != p->hiUnit) nodeAt(p, p->loUnit)->stamp = 1;

    uint32_t head = 0;
    for (unsigned i = 0; i < PPMD_NUM_INDEXES; i++) {
        uint16_t nu = (uint16_t)i2u(p, i);
        uint32_t next = p->freeList[i];
        p->freeList[i] = 0;
        while (next != 0) {
            PpmdNode* node = nodeAt(p, next);
            uint32_t here = next;
            // The link must be read first, since the stamp and nu written next lie over it.
            memcpy(&next, node, 4);
            node->stamp = 0;
            node->nu = nu;
            node->next = head;
            node->absorbed = 0;
            head = here;
        }
    }
    for (uint32_t n = head; n != 0;) {
        PpmdNode* node = nodeAt(p, n);
        uint32_t nu = node->nu;
        n = node->next;
        // A count of 0 means an earlier block in the chain already took this one in.
        if (nu == 0) continue;
        for (;;) {
            PpmdNode* node2 = node + nu;
            nu += node2->nu;
            // nu is a 16-bit field, so a merge that would reach 65536 units is refused, and
            // node->nu keeps the last sum that fitted. In-use units stop the loop too, which needs
            // their first two bytes to be nonzero.
            if (node2->stamp != 0 || nu >= 0x10000) break;
            node->nu = (uint16_t)nu;
            node2->nu = 0;
            node2->absorbed = 1;
        }
    }
    for (uint32_t n = head; n != 0;) {
        PpmdNode* node = nodeAt(p, n);
        uint32_t nu = node->nu;
        uint32_t at = n;
        n = node->next;
        // Putting a block back writes links inside it, over nodes it absorbed.
        if (nu == 0 || node->absorbed) continue;
        // No class exceeds 128 units, so larger runs are sliced. A run of 301 units gives 128, 128
        // and 45, and the 45 is split into 44 and 1.
        for (; nu > 128; nu -= 128, at += u2b(128)) insertNode(p, at, PPMD_NUM_INDEXES - 1);
        unsigned i = u2i(p, nu);
        if (i2u(p, i) != nu) {
            uint32_t k = i2u(p, --i);
            insertNode(p, at + u2b(k), nu - k - 1);
        }
        insertNode(p, at, i);
    }
}

// Slow path, tried in order: glue if the counter has run out, split a block of a larger class,
// then take space from the top of the byte log's area. Returns 0 when all three fail.
static uint32_t ppmdAllocUnitsRare(PpmdModel* p, unsigned indx) {
    if (p->glueCount == 0) {
        glueFreeBlocks(p);
        if (p->freeList[indx] != 0) return removeNode(p, indx);
    }
    unsigned i = indx;
    do {
        if (++i == PPMD_NUM_INDEXES) {
            uint32_t numBytes = u2b(i2u(p, indx));
            // The counter drops just when no larger class had a block, so gluing recurs after 255
            // such failures. A restart sets it to 0, which makes the first shortage glue at once.
            p->glueCount--;
            // The strict comparison keeps unitsStart above text, so the log retains room for at
            // least one byte.
            if (p->unitsStart - p->text > numBytes) {
                p->unitsStart -= numBytes;
                return p->unitsStart;
            }
            return 0;
        }
    } while (p->freeList[i] == 0);
    uint32_t block = removeNode(p, i);
    ppmdSplitBlock(p, block, i, indx);
    return block;
}

static uint32_t allocUnits(PpmdModel* p, unsigned indx) {
    if (p->freeList[indx] != 0) return removeNode(p, indx);
    uint32_t numBytes = u2b(i2u(p, indx));
    if (p->hiUnit - p->loUnit >= numBytes) {
        uint32_t r = p->loUnit;
        p->loUnit += numBytes;
        return r;
    }
    return ppmdAllocUnitsRare(p, indx);
}

// Contexts are one unit each and come from the top of the gap, while symbol tables grow from its
// bottom. This file doesn't free contexts, so the restart's first one stays at the very top and
// stops merging there.
static uint32_t allocContext(PpmdModel* p) {
    if (p->hiUnit != p->loUnit) {
        p->hiUnit -= PPMD_UNIT_SIZE;
        return p->hiUnit;
    }
    if (p->freeList[0] != 0) return removeNode(p, 0);
    return ppmdAllocUnitsRare(p, 0);
}

// Prefers moving the table into a free block of the exact class, which returns the old block
// whole. Without one it splits in place. The result may differ from oldPtr, so the caller must
// store it.
static uint32_t shrinkUnits(PpmdModel* p, uint32_t oldPtr, uint32_t oldNU, uint32_t newNU) {
    unsigned i0 = u2i(p, oldNU);
    unsigned i1 = u2i(p, newNU);
    if (i0 == i1) return oldPtr;
    if (p->freeList[i1] != 0) {
        uint32_t ptr = removeNode(p, i1);
        memmove(p->base + ptr, p->base + oldPtr, u2b(newNU));
        insertNode(p, oldPtr, i0);
        return ptr;
    }
    ppmdSplitBlock(p, oldPtr, i0, i1);
    return oldPtr;
}

// ---- model ----

void ppmdRestartModel(PpmdModel* p) {
    memset(p->freeList, 0, sizeof(p->freeList));
    p->text = p->alignOffset;
    p->hiUnit = p->text + p->size;
    // About one eighth of the memory goes to the byte log and the rest to units, rounded to whole
    // units. For 1048576 bytes, units get 10922 * 7 * 12 = 917448 and the log 131128.
    p->loUnit = p->unitsStart = p->hiUnit - p->size / 8 / PPMD_UNIT_SIZE * 7 * PPMD_UNIT_SIZE;
    p->glueCount = 0;

    p->orderFall = p->maxOrder;
    // Order 6 gives -7, and orders of 12 or more give -13. A negative runLength selects the upper
    // half of the binSumm columns until enough successes bring it to 0.
    p->runLength = p->initRL = -(p->maxOrder < 12 ? p->maxOrder : 12) - 1;
    p->prevSuccess = 0;
    p->hiBitsFlag = 0;
    p->initEsc = 0;

    // The root context has no suffix and lists all 256 symbols with frequency 1. Its total of 257
    // leaves 1 for the escape.
    p->hiUnit -= PPMD_UNIT_SIZE;
    p->minContext = p->maxContext = p->hiUnit;
    PpmdContext* mc = ctxAt(p, p->minContext);
    mc->suffix = 0;
    mc->numStats = 256;
    mc->summFreq = 256 + 1;
    p->foundState = p->loUnit;
    mc->stats = p->loUnit;
    PpmdState* s = stAt(p, p->loUnit);
    p->loUnit += u2b(256 / 2);
    for (unsigned i = 0; i < 256; i++) {
        s[i].symbol = (uint8_t)i;
        s[i].freq = 1;
        successorSet(&s[i], 0);
    }
    for (unsigned i = 0; i < 128; i++)
        for (unsigned k = 0; k < 8; k++) {
            uint16_t val = (uint16_t)(PPMD_BIN_SCALE - kInitBinEsc[k] / (i + 2));
            for (unsigned m = 0; m < 64; m += 8) p->binSumm[i][k + m] = val;
        }
    for (unsigned i = 0; i < 25; i++)
        for (unsigned k = 0; k < 16; k++) {
            PpmdSee* see = &p->see[i][k];
            see->shift = 7 - 4;
            // The sum is kept scaled by 2^shift, so row i starts with an escape estimate of 5 * i
            // + 10: row 0 stores 80 and reads back as 10.
            see->summ = (uint16_t)((5 * i + 10) << see->shift);
            see->count = 4;
        }
    p->dummySee.summ = 0;
    // A shift of 7 fails the shift < 7 test in ppmdDecodeSymbol, so this record doesn't adapt its
    // scale.
    p->dummySee.shift = 7;
    p->dummySee.count = 64;
}

void ppmdInit(PpmdModel* p, int maxOrder) {
    p->maxOrder = maxOrder;
    ppmdRestartModel(p);
}

// Turns a successor that points into the byte log into real contexts. It walks the suffixes,
// collecting states that share the log offset, until one already leads elsewhere, then builds a
// one-symbol context per collected state, shortest first, so that each can link to the previous as
// its suffix. Returns the longest, or 0 when memory is out. With skip, foundState is left for the
// caller to link.
static uint32_t ppmdCreateSuccessors(PpmdModel* p, bool skip) {
    uint32_t c = p->minContext;
    PpmdState* fs = stAt(p, p->foundState);
    uint32_t upBranch = successorOf(fs);
    uint32_t ps[PPMD_MAX_ORDER];
    unsigned numPs = 0;
    if (!skip) ps[numPs++] = p->foundState;

    while (ctxAt(p, c)->suffix) {
        c = ctxAt(p, c)->suffix;
        PpmdContext* cc = ctxAt(p, c);
        PpmdState* s;
        if (cc->numStats != 1) {
            s = stAt(p, cc->stats);
            while (s->symbol != fs->symbol) s++;
        } else {
            s = oneState(cc);
        }
        uint32_t successor = successorOf(s);
        if (successor != upBranch) {
            c = successor;
            if (numPs == 0) return c;
            break;
        }
        if (numPs >= PPMD_MAX_ORDER) return 0;  // deeper than any order allows
        ps[numPs++] = offOf(p, s);
    }

    PpmdState up;
    // The new contexts have seen one symbol, the logged byte at upBranch, and its own successor is
    // the log offset after it.
    up.symbol = p->base[upBranch];
    successorSet(&up, upBranch + 1);
    PpmdContext* cc = ctxAt(p, c);
    if (cc->numStats == 1) {
        up.freq = oneState(cc)->freq;
    } else {
        PpmdState* s = stAt(p, cc->stats);
        while (s->symbol != up.symbol) s++;
        // Scales the symbol's share in the parent context down to a small starting frequency. With
        // cf 2 and s0 8, 4 <= 8 and 10 > 8 give 2. With cf 10 and s0 5, (20 + 15 - 1) / 10 = 3
        // gives 4.
        uint32_t cf = s->freq - 1u;
        uint32_t s0 = cc->summFreq - cc->numStats - cf;
        up.freq = (uint8_t)(1 + ((2 * cf <= s0) ? (5 * cf > s0) : ((2 * cf + 3 * s0 - 1) / (2 * s0))));
    }
    do {
        uint32_t c1 = allocContext(p);
        if (!c1) return 0;
        PpmdContext* n = ctxAt(p, c1);
        n->numStats = 1;
        *oneState(n) = up;
        n->suffix = c;
        successorSet(stAt(p, ps[--numPs]), c1);
        c = c1;
    } while (numPs != 0);
    return c;
}

// Learns the decoded symbol after an escape, or when its successor isn't a built context. On entry
// minContext is where the symbol was found and maxContext where decoding began. A failed
// allocation restarts the model, after which no pointer or offset read earlier may be used.
static void ppmdUpdateModel(PpmdModel* p) {
    PpmdState* fs = stAt(p, p->foundState);
    uint32_t fSuccessor = successorOf(fs);
    PpmdContext* mc = ctxAt(p, p->minContext);

    // The next shorter context also gets credit while the symbol is still rare. The symbol is
    // present there, so the search needs no bound, and swapping with one neighbour keeps the table
    // roughly sorted by frequency.
    if (fs->freq < PPMD_MAX_FREQ / 4 && mc->suffix != 0) {
        PpmdContext* c = ctxAt(p, mc->suffix);
        if (c->numStats == 1) {
            PpmdState* s = oneState(c);
            if (s->freq < 32) s->freq++;
        } else {
            PpmdState* s = stAt(p, c->stats);
            if (s->symbol != fs->symbol) {
                do s++;
                while (s->symbol != fs->symbol);
                if (s[0].freq >= s[-1].freq) {
                    swapStates(&s[0], &s[-1]);
                    s--;
                }
            }
            if (s->freq < PPMD_MAX_FREQ - 9) {
                s->freq += 2;
                c->summFreq += 2;
            }
        }
    }

    // No order was lost, so no longer context lacks the symbol and nothing is logged. The new
    // context is linked from foundState directly.
    if (p->orderFall == 0) {
        p->minContext = p->maxContext = ppmdCreateSuccessors(p, true);
        if (p->minContext == 0) {
            ppmdRestartModel(p);
            return;
        }
        successorSet(stAt(p, p->foundState), p->minContext);
        return;
    }

    p->base[p->text++] = fs->symbol;
    uint32_t successor = p->text;
    if (p->text >= p->unitsStart) {
        ppmdRestartModel(p);
        return;
    }

    if (fSuccessor) {
        // The successor is still a log offset, so contexts are built now, before the longer
        // contexts are given links.
        if (fSuccessor <= successor) {
            uint32_t cs = ppmdCreateSuccessors(p, false);
            if (cs == 0) {
                ppmdRestartModel(p);
                return;
            }
            fSuccessor = cs;
        }
        // Once orderFall is back to 0, the added states can link straight to the context. The byte
        // just logged is then dropped, provided there are contexts to extend.
        if (--p->orderFall == 0) {
            successor = fSuccessor;
            if (p->maxContext != p->minContext) p->text--;
        }
    } else {
        // A symbol seen for the first time since a restart has no successor. It gets the log
        // offset, and decoding goes on from the context that held it.
        successorSet(fs, successor);
        fSuccessor = p->minContext;
    }

    mc = ctxAt(p, p->minContext);
    uint32_t ns = mc->numStats;
    // s0 is what the found context's total holds beyond one count per symbol and this symbol's
    // excess. It means something just for tables of several symbols. A one-symbol minContext
    // equals maxContext here, so the loop below doesn't run.
    uint32_t s0 = mc->summFreq - ns - (fs->freq - 1u);

    // Adds the symbol to every context that escaped, from the longest down to, but not including,
    // the one that had it.
    for (uint32_t co = p->maxContext; co != p->minContext; co = ctxAt(p, co)->suffix) {
        PpmdContext* c = ctxAt(p, co);
        uint32_t ns1 = c->numStats;
        if (ns1 != 1) {
            // Two states share a unit, so an even count means the last unit is full. Growing from
            // 8 states needs 5 units instead of 4 and moves to the class of 6; growing from 10
            // needs 6, which the block already has.
            if ((ns1 & 1) == 0) {
                uint32_t oldNU = ns1 >> 1;
                unsigned i = u2i(p, oldNU);
                if (i != u2i(p, oldNU + 1)) {
                    uint32_t ptr = allocUnits(p, i + 1);
                    if (!ptr) {
                        ppmdRestartModel(p);
                        return;
                    }
                    c = ctxAt(p, co);
                    uint32_t oldPtr = c->stats;
                    memmove(p->base + ptr, p->base + oldPtr, u2b(oldNU));
                    insertNode(p, oldPtr, i);
                    c->stats = ptr;
                }
            }
            c->summFreq = (uint16_t)(c->summFreq + (2 * ns1 < ns) +
                                     2 * ((4 * ns1 <= ns) & (c->summFreq <= 8 * ns1)));
        } else {
            // A second symbol no longer fits inside the context. The embedded state must be copied
            // out before stats and summFreq are written over it.
            uint32_t so = allocUnits(p, 0);
            if (!so) {
                ppmdRestartModel(p);
                return;
            }
            c = ctxAt(p, co);
            PpmdState* s = stAt(p, so);
            *s = *oneState(c);
            c->stats = so;
            if (s->freq < PPMD_MAX_FREQ / 4 - 1)
                s->freq <<= 1;
            else
                s->freq = PPMD_MAX_FREQ - 4;
            c->summFreq = (uint16_t)(s->freq + p->initEsc + (ns > 3));
        }
        // Sets the starting frequency from the symbol's share in the shorter context. With
        // fs->freq 2, summFreq 10 and s0 14, cf is 64 and sf 24: 64 is below 144, above 24 and
        // below 96, so the frequency is 2 and the total grows by 3.
        uint32_t cf = 2 * (uint32_t)fs->freq * (c->summFreq + 6u);
        uint32_t sf = s0 + c->summFreq;
        if (cf < 6 * sf) {
            cf = 1 + (cf > sf) + (cf >= 4 * sf);
            c->summFreq += 3;
        } else {
            cf = 4 + (cf >= 9 * sf) + (cf >= 12 * sf) + (cf >= 15 * sf);
            c->summFreq = (uint16_t)(c->summFreq + cf);
        }
        PpmdState* s = stAt(p, c->stats) + ns1;
        successorSet(s, successor);
        s->symbol = fs->symbol;
        s->freq = (uint8_t)cf;
        c->numStats = (uint16_t)(ns1 + 1);
    }
    p->maxContext = p->minContext = fSuccessor;
}

// Halves all frequencies of minContext once one passes the limit, keeping the table sorted. The
// found state is moved to the front first. Since states move, and the table may too, foundState is
// set anew on both exits.
static void ppmdRescale(PpmdModel* p) {
    PpmdContext* mc = ctxAt(p, p->minContext);
    PpmdState* stats = stAt(p, mc->stats);
    PpmdState* s = stAt(p, p->foundState);
    if (s != stats) {
        PpmdState tmp = *s;
        do s[0] = s[-1];
        while (--s != stats);
        *s = tmp;
    }
    uint32_t escFreq = mc->summFreq - s->freq;
    s->freq += 4;
    // Below full order the halving rounds up, so a frequency of 1 survives. At full order it
    // becomes 0 and the symbol is dropped below.
    uint32_t adder = (p->orderFall != 0);
    s->freq = (uint8_t)((s->freq + adder) >> 1);
    uint32_t sumFreq = s->freq;

    uint32_t i = mc->numStats - 1u;
    do {
        escFreq -= (++s)->freq;
        s->freq = (uint8_t)((s->freq + adder) >> 1);
        sumFreq += s->freq;
        if (s[0].freq > s[-1].freq) {
            PpmdState* s1 = s;
            PpmdState tmp = *s1;
            do s1[0] = s1[-1];
            while (--s1 != stats && tmp.freq > s1[-1].freq);
            *s1 = tmp;
        }
    } while (--i);

    // Sorting has put the zeros last, and i is 0 after the loop above, so it can count them. Each
    // dropped symbol adds 1 to the escape share.
    if (s->freq == 0) {
        uint32_t numStats = mc->numStats;
        do i++;
        while ((--s)->freq == 0);
        escFreq += i;
        mc->numStats = (uint16_t)(mc->numStats - i);
        if (mc->numStats == 1) {
            // The survivor is copied before insertNode writes a link over the table's first bytes.
            // Its frequency halves, rounding up, as long as the escape share exceeds 1: 64 with an
            // escape share of 5 goes to 32, then 16.
            PpmdState tmp = *stats;
            do {
                tmp.freq = (uint8_t)(tmp.freq - (tmp.freq >> 1));
                escFreq >>= 1;
            } while (escFreq > 1);
            insertNode(p, offOf(p, stats), u2i(p, (numStats + 1) >> 1));
            PpmdState* one = oneState(mc);
            *one = tmp;
            p->foundState = offOf(p, one);
            return;
        }
        uint32_t n0 = (numStats + 1) >> 1;
        uint32_t n1 = (mc->numStats + 1u) >> 1;
        if (n0 != n1) mc->stats = shrinkUnits(p, mc->stats, n0, n1);
    }
    mc->summFreq = (uint16_t)(sumFreq + escFreq - (escFreq >> 1));
    p->foundState = mc->stats;
}

// Picks an adaptive escape estimate for a context reached by escaping. The estimate is taken out
// of the sum here, and ppmdDecodeSymbol adds the full total back if another escape follows. The
// result is at least 1, so an escape stays codable.
static PpmdSee* ppmdMakeEscFreq(PpmdModel* p, uint32_t numMasked, uint32_t* escFreq) {
    PpmdContext* mc = ctxAt(p, p->minContext);
    if (mc->numStats == 256) {
        *escFreq = 1;
        return &p->dummySee;
    }
    uint32_t nonMasked = mc->numStats - numMasked;
    uint32_t suffixStats = ctxAt(p, mc->suffix)->numStats;
    // Example: 6 symbols with 2 masked leave 4, so row 3. With 12 symbols in the suffix, 4 < 6
    // adds 1; a total of 50 is under 66 and adds 2; 2 > 4 adds nothing. The column is 3 plus
    // hiBitsFlag.
    PpmdSee* see = p->see[p->ns2Indx[nonMasked - 1]] + (nonMasked < suffixStats - mc->numStats) +
                   2 * (uint32_t)(mc->summFreq < 11u * mc->numStats) + 4 * (uint32_t)(numMasked > nonMasked) +
                   p->hiBitsFlag;
    uint32_t r = see->summ >> see->shift;
    see->summ = (uint16_t)(see->summ - r);
    *escFreq = r + (r == 0);
    return see;
}

static void nextContext(PpmdModel* p) {
    uint32_t c = successorOf(stAt(p, p->foundState));
    // At full order with a successor above the log, the next context already exists and can be
    // entered without touching the model.
    if (p->orderFall == 0 && c > p->text)
        p->minContext = p->maxContext = c;
    else
        ppmdUpdateModel(p);
}

// For a symbol that isn't first in its table, so s[-1] exists. The limit is checked just after a
// swap, because a state that hasn't overtaken its neighbour can't be the largest.
static void ppmdUpdate1(PpmdModel* p) {
    PpmdState* s = stAt(p, p->foundState);
    s->freq += 4;
    ctxAt(p, p->minContext)->summFreq += 4;
    if (s[0].freq > s[-1].freq) {
        swapStates(&s[0], &s[-1]);
        p->foundState = offOf(p, --s);
        if (s->freq > PPMD_MAX_FREQ) ppmdRescale(p);
    }
    nextContext(p);
}

static void ppmdUpdate1First(PpmdModel* p) {
    PpmdState* s = stAt(p, p->foundState);
    PpmdContext* mc = ctxAt(p, p->minContext);
    // The comparison uses the counts from before this update: success means the first symbol held
    // more than half of the total.
    p->prevSuccess = (2u * s->freq > mc->summFreq);
    p->runLength += p->prevSuccess;
    mc->summFreq += 4;
    if ((s->freq += 4) > PPMD_MAX_FREQ) ppmdRescale(p);
    nextContext(p);
}

// For a symbol found after at least one escape. orderFall is above 0 then, so the model update is
// needed in every case and nextContext is bypassed.
static void ppmdUpdate2(PpmdModel* p) {
    PpmdState* s = stAt(p, p->foundState);
    s->freq += 4;
    ctxAt(p, p->minContext)->summFreq += 4;
    if (s->freq > PPMD_MAX_FREQ) ppmdRescale(p);
    p->runLength = p->initRL;
    ppmdUpdateModel(p);
}

// ---- RAR's carry-less range decoder ----

static void rarNormalize(PpmdRangeDecoder* rc) {
    for (;;) {
        // Shifts bytes out while low and low + range agree in the top byte. If they differ but
        // range is below 32768, range is cut to the next 32768 boundary so that they agree: low
        // ending in 0x7000 leaves 0x1000.
        if ((rc->low ^ (rc->low + rc->range)) >= (1u << 24)) {
            if (rc->range >= (1u << 15)) break;
            rc->range = (0u - rc->low) & ((1u << 15) - 1);
        }
        rc->code = (rc->code << 8) | (uint32_t)(rc->nextByte(rc->byteContext) & 0xFF);
        rc->range <<= 8;
        rc->low <<= 8;
    }
}

// Leaves range divided by total, which rarDecode relies on, so the two calls form a pair. The
// total must not exceed range, or the second division is by zero; callers test that first.
static uint32_t rarThreshold(PpmdRangeDecoder* rc, uint32_t total) {
    rc->range /= total;
    return rc->code / rc->range;
}

static void rarDecode(PpmdRangeDecoder* rc, uint32_t start, uint32_t size) {
    rc->low += start * rc->range;
    rc->code -= start * rc->range;
    rc->range *= size;
    rarNormalize(rc);
}

// size0 is the chance of a 0 bit in 1/16384 parts.
static uint32_t rarDecodeBit(PpmdRangeDecoder* rc, uint32_t size0) {
    uint32_t unit = rc->range >> 14;
    uint32_t bound = unit * size0;
    uint32_t bit;
    if (rc->code < bound) {
        rc->range = bound;
        bit = 0;
    } else {
        rc->low += bound;
        rc->code -= bound;
        rc->range = unit * (PPMD_BIN_SCALE - size0);
        bit = 1;
    }
    rarNormalize(rc);
    return bit;
}

void ppmdRangeInit(PpmdModel* p, int (*nextByte)(void*), void* context) {
    PpmdRangeDecoder* rc = &p->rc;
    rc->nextByte = nextByte;
    rc->byteContext = context;
    rc->threshold = rarThreshold;
    rc->decode = rarDecode;
    rc->decodeBit = rarDecodeBit;
    rc->range = 0xFFFFFFFFu;
    rc->low = 0;
    rc->code = 0;
    // Just the low 8 bits of nextByte's result are used, so a return of -1 counts as 0xFF and the
    // end of input isn't reported from here.
    for (int i = 0; i < 4; i++) rc->code = (rc->code << 8) | (uint32_t)(nextByte(context) & 0xFF);
}

// ---- decoding ----

int ppmdDecodeSymbol(PpmdModel* p) {
    PpmdRangeDecoder* rc = &p->rc;
    uint8_t charMask[256];
    PpmdContext* mc = ctxAt(p, p->minContext);
    if (mc->numStats != 1) {
        PpmdState* s = stAt(p, mc->stats);
        if (rc->range / mc->summFreq == 0) return -2;
        // Frequencies are laid end to end in table order with the escape share after them. The
        // symbol is the one whose running total first exceeds count.
        uint32_t count = rc->threshold(rc, mc->summFreq);
        uint32_t hiCnt = s->freq;
        if (count < hiCnt) {
            rc->decode(rc, 0, s->freq);
            p->foundState = offOf(p, s);
            // The symbol is saved before the update, which may reorder the table or restart the
            // model.
            uint8_t symbol = s->symbol;
            ppmdUpdate1First(p);
            return symbol;
        }
        p->prevSuccess = 0;
        uint32_t i = mc->numStats - 1u;
        do {
            if ((hiCnt += (++s)->freq) > count) {
                rc->decode(rc, hiCnt - s->freq, s->freq);
                p->foundState = offOf(p, s);
                uint8_t symbol = s->symbol;
                ppmdUpdate1(p);
                return symbol;
            }
        } while (--i);
        if (count >= mc->summFreq) return -2;
        // foundState still refers to the previously decoded symbol, whose high or low range helps
        // select the statistics for this escape.
        p->hiBitsFlag = hiBits(stAt(p, p->foundState)->symbol);
        rc->decode(rc, hiCnt, mc->summFreq - hiCnt);
        // 0xFF marks symbols still possible and 0 those ruled out by the contexts escaped from. s
        // stands on the last state here, so the loop walks back to the first.
        memset(charMask, 0xFF, sizeof(charMask));
        charMask[s->symbol] = 0;
        i = mc->numStats - 1u;
        do charMask[(--s)->symbol] = 0;
        while (--i);
    } else {
        PpmdState* one = oneState(mc);
        p->hiBitsFlag = hiBits(stAt(p, p->foundState)->symbol);
        // The row is the state's frequency, which is capped at 128 below to stay in the table. The
        // column adds separate bits: 1 for prevSuccess, 0 to 6 for the suffix's size, 8 and 16 for
        // the two symbol ranges, and 32 for a negative runLength.
        uint16_t* prob =
            &p->binSumm[one->freq - 1][p->prevSuccess + p->ns2BSIndx[ctxAt(p, mc->suffix)->numStats - 1u] +
                                       p->hiBitsFlag + 2 * hiBits(one->symbol) + ((p->runLength >> 26) & 0x20)];
        // A 0 bit means the context's symbol came. The chance moves by about 1/128 of the
        // distance: 8192 rises to 8256 on a hit and falls to 8128 on a miss.
        if (rc->decodeBit(rc, *prob) == 0) {
            *prob = (uint16_t)(*prob + (1 << 7) - ((*prob + 32) >> 7));
            p->foundState = offOf(p, one);
            uint8_t symbol = one->symbol;
            one->freq = (uint8_t)(one->freq + (one->freq < 128));
            p->prevSuccess = 1;
            p->runLength++;
            nextContext(p);
            return symbol;
        }
        *prob = (uint16_t)(*prob - ((*prob + 32) >> 7));
        // The updated chance picks the escape count that ppmdUpdateModel uses if this context
        // gains its second symbol: 5000 >> 10 is 4, giving 5.
        p->initEsc = p->expEscape[*prob >> 10];
        memset(charMask, 0xFF, sizeof(charMask));
        charMask[one->symbol] = 0;
        p->prevSuccess = 0;
    }
    for (;;) {
        uint32_t ps[256];
        uint32_t numMasked = ctxAt(p, p->minContext)->numStats;
        // A suffix with as many symbols as are already masked can offer nothing new, so it is
        // passed over without reading any code. Each step still counts in orderFall.
        do {
            p->orderFall++;
            uint32_t suffix = ctxAt(p, p->minContext)->suffix;
            if (!suffix) return -1;
            p->minContext = suffix;
        } while (ctxAt(p, p->minContext)->numStats == numMasked);
        mc = ctxAt(p, p->minContext);
        uint32_t hiCnt = 0;
        PpmdState* s = stAt(p, mc->stats);
        uint32_t num = mc->numStats - numMasked;
        uint32_t i = 0;
        uint32_t left = mc->numStats;
        // Gathers the unmasked states. left bounds the walk by the table size, so an inconsistent
        // count ends in -2 below instead of reading on.
        while (i != num && left-- > 0) {
            if (charMask[s->symbol]) {
                hiCnt += s->freq;
                ps[i++] = offOf(p, s);
            }
            s++;
        }
        if (i != num) return -2;
        uint32_t escFreq;
        PpmdSee* see = ppmdMakeEscFreq(p, numMasked, &escFreq);
        uint32_t freqSum = escFreq + hiCnt;
        if (rc->range / freqSum == 0) return -2;
        uint32_t count = rc->threshold(rc, freqSum);
        if (count < hiCnt) {
            uint32_t k = 0;
            hiCnt = 0;
            for (;;) {
                hiCnt += stAt(p, ps[k])->freq;
                if (hiCnt > count) break;
                k++;
            }
            s = stAt(p, ps[k]);
            rc->decode(rc, hiCnt - s->freq, s->freq);
            // When the countdown ends, sum and shift grow together, which leaves the estimate
            // unchanged but slows later changes. From shift 3 the next countdown is 3 << 3 = 24
            // and the shift becomes 4.
            if (see->shift < 7 && --see->count == 0) {
                see->summ = (uint16_t)(see->summ << 1);
                see->count = (uint8_t)(3 << see->shift++);
            }
            p->foundState = ps[k];
            uint8_t symbol = s->symbol;
            ppmdUpdate2(p);
            return symbol;
        }
        if (count >= freqSum) return -2;
        // Another escape: its share covers the rest of the total. The total is added to the
        // estimate's sum, and the symbols just rejected are masked before moving to a shorter
        // context.
        rc->decode(rc, hiCnt, freqSum - hiCnt);
        see->summ = (uint16_t)(see->summ + freqSum);
        while (i > 0) charMask[stAt(p, ps[--i])->symbol] = 0;
    }
}
