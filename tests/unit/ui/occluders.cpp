// The occluder passes against the plain loop over every pair: the same
// occluders, bit for bit, for every kind of layout.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "ui/context.h"
#include "ui/layout.h"
#include "ui/theme.h"
#include "ui_harness.h"

namespace {

// ---- the reference: the pair loop as it was, kept verbatim ----

bool refContains(const float outer[4], const float inner[4]) {
    // Touching edges count as inside, so a rectangle contains itself and two equal ones contain
    // each other. A NaN in a compared value makes the answer false.
    return outer[0] <= inner[0] && outer[1] <= inner[1] && inner[0] + inner[2] <= outer[0] + outer[2] &&
           inner[1] + inner[3] <= outer[1] + outer[3];
}

// A full record drops further occluders without a sign, so the order in which pairs are visited
// decides which ones are kept.
void refAddOccluder(HitRecord* r, float x, float y, float w, float h) {
    if (r->occluderCount >= HIT_OCCLUDERS) return;
    float* o = r->occluders[r->occluderCount++];
    o[0] = x;
    o[1] = y;
    o[2] = w;
    o[3] = h;
}

// One occluder must hold the whole of I; a partial cover does not count here.
bool refInsideAnyOccluder(const HitRecord* r, const float I[4]) {
    for (int k = 0; k < r->occluderCount; k++)
        if (refContains(r->occluders[k], I)) return true;
    return false;
}

// Tells whether two rectangles together cover I, first side by side, then one above the other. For
// I = {0,0,10,10}, {0,0,6,10} and {5,0,5,10} cover it, since the right one starts at 5, before the
// left one ends at 6. Were the right one to start at 7, the gap would make it false.
bool refPairCovers(const float a[4], const float b[4], const float I[4]) {
    const float* lo = a[0] <= b[0] ? a : b;
    const float* hi = lo == a ? b : a;
    // Both must span I's full height before the widths are joined. The left one has to reach I's
    // left side, the right one its right side, and no gap may lie between.
    if (lo[1] <= I[1] && hi[1] <= I[1] && lo[1] + lo[3] >= I[1] + I[3] && hi[1] + hi[3] >= I[1] + I[3] &&
        lo[0] <= I[0] && hi[0] <= lo[0] + lo[2] && hi[0] + hi[2] >= I[0] + I[2])
        return true;
    lo = a[1] <= b[1] ? a : b;
    hi = lo == a ? b : a;
    return lo[0] <= I[0] && hi[0] <= I[0] && lo[0] + lo[2] >= I[0] + I[2] && hi[0] + hi[2] >= I[0] + I[2] &&
           lo[1] <= I[1] && hi[1] <= lo[1] + lo[3] && hi[1] + hi[3] >= I[1] + I[3];
}

// Takes one occluder from each record. After a pair is divided, one record holds one part of the
// overlap and the other holds the rest, so together they cover it and the pair is not divided
// again.
bool refDividedAlready(const HitRecord* a, const HitRecord* b, const float I[4]) {
    for (int i = 0; i < a->occluderCount; i++)
        for (int j = 0; j < b->occluderCount; j++)
            if (refPairCovers(a->occluders[i], b->occluders[j], I)) return true;
    return false;
}

// Its int64 cast meets NaN and huge overlaps here; the sanitizer is told to
// let the hardware answer, which is what the code under test must match.
__attribute__((no_sanitize("float-cast-overflow"))) void refOccluderPass(HitRecord* list, int32_t count) {
    for (int32_t i = 0; i < count; i++) {
        // Pairs run in list order, lower index first. Each pair sees the occluders added by those
        // before it, so another order could give different results as well as a different choice
        // once slots run out.
        for (int32_t j = i + 1; j < count; j++) {
            HitRecord* a = &list[i];
            HitRecord* b = &list[j];
            // A comparison with NaN is false and takes b's value, here and for the far edges
            // below. The roles of a and b therefore matter for such input.
            float x0 = a->hit[0] > b->hit[0] ? a->hit[0] : b->hit[0];
            float y0 = a->hit[1] > b->hit[1] ? a->hit[1] : b->hit[1];
            float ax1 = a->hit[0] + a->hit[2], bx1 = b->hit[0] + b->hit[2];
            float ay1 = a->hit[1] + a->hit[3], by1 = b->hit[1] + b->hit[3];
            float x1 = ax1 < bx1 ? ax1 : bx1, y1 = ay1 < by1 ? ay1 : by1;
            float I[4] = {x0, y0, x1 - x0, y1 - y0};
            // Rectangles that merely touch give a zero side and are skipped. A NaN side is not <=
            // 0, so it goes on to the tests below.
            if (I[2] <= 0 || I[3] <= 0) continue;
            if (refInsideAnyOccluder(a, I) || refInsideAnyOccluder(b, I) || refDividedAlready(a, b, I)) continue;
            bool bHoldsA = refContains(b->hit, a->hit), aHoldsB = refContains(a->hit, b->hit);
            // When only one contains the other, the inner rectangle becomes an occluder of the
            // outer one and the inner gets nothing. Equal rectangles contain each other, so they
            // pass both tests and are divided below.
            if (bHoldsA && !aHoldsB) {
                if (a->hit[2] > 0 && a->hit[3] > 0) refAddOccluder(b, a->hit[0], a->hit[1], a->hit[2], a->hit[3]);
                continue;
            }
            if (aHoldsB && !bHoldsA) {
                if (b->hit[2] > 0 && b->hit[3] > 0) refAddOccluder(a, b->hit[0], b->hit[1], b->hit[2], b->hit[3]);
                continue;
            }
            // The cut goes across the shorter side of the overlap, and a square overlap is cut by
            // width. {0,0,22,20} with keepX 3 and {18,0,22,20} overlap in {18,0,4,20}. Half the
            // width is 2, keepX raises s to 3, so the left record gets the occluder {21,0,1,20}
            // and the right one {18,0,3,20}.
            if (I[3] >= I[2]) {
                float ca = a->hit[0] + a->hit[2] / 2, cb = b->hit[0] + b->hit[2] / 2;
                // On equal centres the comparison is false and a, the earlier record, counts as
                // the left one.
                HitRecord* left = cb < ca ? b : a;
                HitRecord* right = left == a ? b : a;
                // s is the width left to the left record. The half is cut to a whole number, so an
                // overlap 5 wide starts from 2 and the right record has 3.
                float s = left->keepX > (float)(int64_t)(I[2] / 2) ? left->keepX : (float)(int64_t)(I[2] / 2);
                // The right record's keep size is applied last and wins when both cannot fit. With
                // a width of 4 and keeps of 3 and 3, s goes from 3 to 1.
                if (I[2] - s < right->keepX) s = I[2] - right->keepX;
                // A keep size larger than the overlap can push s out of range: width 4 with a
                // right keep of 40 gives -36. Clamped to 0, it leaves the right record without an
                // occluder and gives the left one the whole overlap.
                if (s < 0) s = 0;
                if (s > I[2]) s = I[2];
                if (I[2] - s > 0) refAddOccluder(left, I[0] + s, I[1], I[2] - s, I[3]);
                if (s > 0) refAddOccluder(right, I[0], I[1], s, I[3]);
            } else {
                // The same division turned on its side: s is the height left to the upper record,
                // and the lower one's keepY wins a conflict.
                float ca = a->hit[1] + a->hit[3] / 2, cb = b->hit[1] + b->hit[3] / 2;
                HitRecord* upper = cb < ca ? b : a;
                HitRecord* lower = upper == a ? b : a;
                float s = upper->keepY > (float)(int64_t)(I[3] / 2) ? upper->keepY : (float)(int64_t)(I[3] / 2);
                if (I[3] - s < lower->keepY) s = I[3] - lower->keepY;
                if (s < 0) s = 0;
                if (s > I[3]) s = I[3];
                if (I[3] - s > 0) refAddOccluder(upper, I[0], I[1] + s, I[2], I[3] - s);
                if (s > 0) refAddOccluder(lower, I[0], I[1], I[2], s);
            }
        }
    }
}

// Counts are cleared once, before both passes, so the second pass starts from the first one's
// occluders and skips the pairs they already settle. The slots themselves are not cleared; bytes
// past the count stay as they were.
void refOccluders(HitRecord* list, int32_t count) {
    for (int32_t i = 0; i < count; i++) list[i].occluderCount = 0;
    refOccluderPass(list, count);
    refOccluderPass(list, count);
}

// ---- layouts ----

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float Inf = std::numeric_limits<float>::infinity();

// A small repeatable generator. It has no default seed, so s must be set before the first draw.
struct Rng {
    uint64_t s;
    uint32_t next() {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        // The upper bits are used because the low bits of such a generator repeat with short
        // periods.
        return (uint32_t)(s >> 33);
    }
    // Both ends can come out: the draw has 1000001 steps, and step 500000 between 0 and 10 gives
    // 5.
    float uniform(float lo, float hi) { return lo + (hi - lo) * (float)(next() % 1000001) / 1000000.0f; }
    // n must be above zero, since it is the divisor.
    int32_t below(int32_t n) { return (int32_t)(next() % (uint32_t)n); }
};

struct Layout {
    std::vector<HitRecord> records;
    Rng rng;
    // clamp as hitListAppend does; off for raw lists handed to the pass
    bool clamp = true;

    void add(float x, float y, float w, float h, float keepX = 0, float keepY = 0) {
        HitRecord r;
        // Zeroes padding and unset fields too, because records are later compared byte by byte.
        memset(&r, 0, sizeof r);
        r.id = (uint32_t)records.size() + 1;
        float rect[4] = {x, y, w, h};
        memcpy(r.drawn, rect, sizeof rect);
        memcpy(r.hit, rect, sizeof rect);
        // Only hit is clamped; drawn keeps the size as given.
        if (clamp && r.hit[2] < 0) r.hit[2] = 0;
        if (clamp && r.hit[3] < 0) r.hit[3] = 0;
        // stale occluders from an earlier frame, which the pass must reset
        r.occluderCount = 3;
        // Each slot value is different, so a slot left over, moved or wrongly written shows in the
        // comparison.
        for (int k = 0; k < HIT_OCCLUDERS; k++)
            for (int c = 0; c < 4; c++) r.occluders[k][c] = (float)(k * 4 + c);
        r.keepX = keepX;
        r.keepY = keepY;
        r.sequence = (int32_t)records.size();
        records.push_back(r);
    }
    float keep() {
        // Zero is listed three times to make records without a minimum common. 40 is wider than
        // many of the overlaps and so reaches the clamping of the cut.
        static const float keeps[] = {0, 0, 0, 1, 3, 7.5f, 40};
        return keeps[rng.below(7)];
    }
    // A button of a row or column, its hit area grown by the slop.
    void button(float x, float y, float w, float h, float slop) {
        add(x - slop, y - slop, w + 2 * slop, h + 2 * slop, keep(), keep());
    }
};

// The draws are arguments of one call, and their order is up to the compiler. A seed therefore
// fixes the layout within one build, not across compilers.
void randomRects(Layout* l, int32_t n, float extent, float maxSize) {
    for (int32_t i = 0; i < n; i++)
        l->add(l->rng.uniform(-extent / 10, extent), l->rng.uniform(-extent / 10, extent * 0.6f),
               l->rng.uniform(0, maxSize), l->rng.uniform(0, maxSize), l->keep(), l->keep());
}

// Rows of buttons inside panels inside an outer panel; each panel before or
// after its own buttons.
void nestedPanels(Layout* l, int32_t panels, int32_t rows, int32_t cols, bool panelFirst) {
    // With a slop of 2 the buttons are 26 by 22 at steps of 25 and 20, so neighbours overlap by 1
    // across and 2 down. The panels touch exactly without overlapping.
    l->add(0, 0, 1200, 40.0f * panels * rows + 20);
    for (int32_t p = 0; p < panels; p++) {
        float py = 10 + 40.0f * rows * p;
        // The panel's place in the list decides whether it is a or b in its pairs, and in what
        // order its slots fill.
        if (panelFirst) l->add(8, py - 2, 1180, 40.0f * rows);
        for (int32_t r = 0; r < rows; r++)
            for (int32_t c = 0; c < cols; c++) l->button(12 + 25.0f * c, py + 20.0f * r, 22, 18, 2);
        if (!panelFirst) l->add(8, py - 2, 1180, 40.0f * rows);
    }
}

// Tiles sharing their edges exactly, then the same grown so neighbours overlap.
void sharedEdges(Layout* l, int32_t cols, int32_t rows, float grow) {
    // A grow of 0 leaves neighbours touching. A grow of 2 makes tiles 24 by 20 at steps of 20 and
    // 16, so they overlap by 4 both ways.
    for (int32_t r = 0; r < rows; r++)
        for (int32_t c = 0; c < cols; c++) l->button(20.0f * c, 16.0f * r, 20, 16, grow);
}

void columnInPanel(Layout* l, int32_t n, bool panelFirst) {
    // Each button's hit area is 22 high at steps of 21, so neighbours overlap by 1 while the panel
    // contains them all.
    if (panelFirst) l->add(0, 0, 300, 21.0f * n + 6);
    for (int32_t i = 0; i < n; i++) l->button(4, 4 + 21.0f * i, 280, 18, 2);
    if (!panelFirst) l->add(0, 0, 300, 21.0f * n + 6);
}

// Values past every ordinary range: huge sizes whose edges overflow, NaN
// and infinite sides and keeps, sprinkled over a random layout.
void wild(Layout* l, int32_t n, uint32_t which) {
    // Bit 1 of which changes a side of hit, bit 2 the keep sizes, and 3 does both. About one
    // record in eight is picked.
    randomRects(l, n, 800, 80);
    static const float odd[] = {NaN, Inf, -Inf, 3e38f, -3e38f, 1e30f, 1e-30f, 1e-45f, 0, -0.0f};
    for (HitRecord& r : l->records) {
        if (l->rng.below(8) != 0) continue;
        int c = l->rng.below(4);
        // Written after add has clamped, so negative and infinite sizes reach the pass as they
        // are.
        if (which & 1) r.hit[c] = odd[l->rng.below(10)];
        if ((which & 2) && l->rng.below(2)) r.keepX = odd[l->rng.below(10)];
        if ((which & 2) && l->rng.below(2)) r.keepY = odd[l->rng.below(10)];
    }
}

struct Case {
    const char* name;
    void (*make)(Layout*);
};

const Case cases[] = {
    {"none", [](Layout*) {}},
    {"one", [](Layout* l) { l->add(0, 0, 10, 10); }},
    {"two overlapping", [](Layout* l) { l->add(0, 0, 22, 20, 3); l->add(18, 0, 22, 20); }},
    {"two apart", [](Layout* l) { l->add(0, 0, 10, 10); l->add(20, 0, 10, 10); }},
    {"two touching", [](Layout* l) { l->add(0, 0, 10, 10); l->add(10, 0, 10, 10); }},
    {"random 31", [](Layout* l) { randomRects(l, 31, 300, 60); }},
    {"random 32", [](Layout* l) { randomRects(l, 32, 300, 60); }},
    {"random 200", [](Layout* l) { randomRects(l, 200, 600, 70); }},
    {"random 3000", [](Layout* l) { randomRects(l, 3000, 2000, 60); }},
    {"random dense 800", [](Layout* l) { randomRects(l, 800, 200, 100); }},
    {"random fractions", [](Layout* l) { randomRects(l, 500, 37.3f, 3.7f); }},
    {"random tiny", [](Layout* l) { randomRects(l, 400, 1e-3f, 1e-4f); }},
    {"nested panels first", [](Layout* l) { nestedPanels(l, 8, 4, 40, true); }},
    {"nested panels after", [](Layout* l) { nestedPanels(l, 8, 4, 40, false); }},
    {"shared edges", [](Layout* l) { sharedEdges(l, 40, 25, 0); }},
    {"shared edges grown", [](Layout* l) { sharedEdges(l, 40, 25, 2); }},
    {"column in panel first", [](Layout* l) { columnInPanel(l, 2000, true); }},
    {"column in panel after", [](Layout* l) { columnInPanel(l, 2000, false); }},
    {"equal rectangles",
     [](Layout* l) {
         // Equal rectangles are divided at 15, as every keep here is smaller. Record 0 gets the
         // same right half, {20,5,15,30}, from one later record after another while it has slots,
         // which checks that repeats are not merged.
         for (int i = 0; i < 60; i++) l->add(5, 5, 30, 30, (float)(i % 4), (float)(i % 3));
     }},
    {"zero size",
     [](Layout* l) {
         randomRects(l, 100, 300, 40);
         // No width means no overlap with anything, even where the height is 30.
         for (int i = 0; i < 60; i++) l->add(l->rng.uniform(0, 300), l->rng.uniform(0, 200), 0, i % 2 ? 0 : 30);
     }},
    {"negative size clamped",
     [](Layout* l) {
         for (int i = 0; i < 200; i++)
             l->add(l->rng.uniform(0, 300), l->rng.uniform(0, 200), l->rng.uniform(-40, 40), l->rng.uniform(-40, 40));
     }},
    {"negative size raw",
     [](Layout* l) {
         // With a negative side the far edge lies before the near one, so the overlap comes out
         // negative and such a record must stay without occluders.
         l->clamp = false;
         for (int i = 0; i < 200; i++)
             l->add(l->rng.uniform(0, 300), l->rng.uniform(0, 200), l->rng.uniform(-40, 40), l->rng.uniform(-40, 40));
     }},
    {"stacked cluster",
     [](Layout* l) {
         // small records spread wide, a pile of small ones overlapping each
         // other (more pairs than a pair list holds), then a pair of buttons
         randomRects(l, 100, 2000, 30);
         // Origins differ by at most 20 and the sides are 30, so every two of these overlap: 500 *
         // 499 / 2 = 124750 pairs.
         for (int i = 0; i < 500; i++) l->add(100 + l->rng.uniform(0, 20), 100 + l->rng.uniform(0, 20), 30, 30);
         // This pair comes last in the list, so it goes wrong if the pile before it cuts the work
         // short.
         l->add(1500, 900, 22, 20);
         l->add(1518, 900, 22, 20);
     }},
    {"one far outlier",
     [](Layout* l) {
         randomRects(l, 300, 400, 40);
         // One record stretches the extent of the layout to 1e7 while the rest stay within a few
         // hundred.
         l->add(1e7f, 1e7f, 5, 5);
     }},
    {"huge",
     [](Layout* l) {
         randomRects(l, 100, 400, 40);
         for (int i = 0; i < 10; i++) l->add(-1e20f * (float)i, -1e20f, 3e20f, 2e20f * (float)(i + 1));
         l->add(-1e38f, -1e38f, 3e38f, 3e38f);
         l->add(0, 0, 3.4e38f, 3.4e38f);
     }},
    {"huge overlaps split",
     [](Layout* l) {
         // Neighbours overlap by 2e19, and half of that, 1e19, is past the int64 limit of about
         // 9.2e18. Those two steps apart overlap by 1e19, whose half still fits.
         for (int i = 0; i < 40; i++) l->add(1e19f * (float)i, 0, 3e19f, 4e19f + 1e19f * (float)(i % 3), 1, 1);
     }},
#if defined(__x86_64__)
    // The old cast answers these from the hardware; the new code keeps that.
    {"nan and inf sides", [](Layout* l) { wild(l, 400, 1); }},
    {"nan and inf keeps", [](Layout* l) { wild(l, 400, 2); }},
    {"nan and inf everywhere", [](Layout* l) { wild(l, 1500, 3); }},
    {"nan pair",
     [](Layout* l) {
         l->add(0, 0, NaN, NaN, 5, 5);
         l->add(0, 0, 10, 10, 5, 5);
         l->add(NaN, 0, 10, 10, 5, 5);
         l->add(0, 0, Inf, 10, 5, 5);
         // -Inf plus Inf is NaN, so the right edge is NaN although no field is.
         l->add(-Inf, 0, Inf, 10, 5, 5);
         for (int i = 0; i < 40; i++) l->add(2.0f * (float)i, 1, 8, 8);
     }},
#endif
};

// Runs both on copies of the layout and compares the records bytewise.
void expectSame(const std::vector<HitRecord>& records, const char* name) {
    std::vector<HitRecord> want = records, got = records;
    int32_t n = (int32_t)records.size();
    refOccluders(want.data(), n);
    hitListOccluders(got.data(), n);
    for (int32_t i = 0; i < n; i++) {
        // The count is compared first for a readable message. The bytewise check after it also
        // covers slots past the count, which must be left untouched, and treats equal NaN bits as
        // equal.
        ASSERT_EQ(got[i].occluderCount, want[i].occluderCount) << name << " record " << i;
        ASSERT_EQ(memcmp(&got[i], &want[i], sizeof(HitRecord)), 0) << name << " record " << i;
    }
}

// Takes the records by value, so the caller's list keeps its stale occluders for later use.
int32_t totalOccluders(std::vector<HitRecord> records) {
    hitListOccluders(records.data(), (int32_t)records.size());
    int32_t total = 0;
    for (const HitRecord& r : records) total += r.occluderCount;
    return total;
}

}  // namespace

TEST(UiOccluders, SameAsEveryPairTable) {
    for (const Case& c : cases) {
        Layout l;
        // Each case starts from the same seed, so adding or moving a case does not change the
        // others.
        l.rng.s = 12345;
        c.make(&l);
        expectSame(l.records, c.name);
        // ASSERT only leaves expectSame, so the loop has to stop itself.
        if (::testing::Test::HasFatalFailure()) return;
    }
}

TEST(UiOccluders, SameAsEveryPairSeeded) {
    // Random sizes and mixes, so that the scratch grows and is reused.
    for (uint32_t seed = 1; seed <= 40; seed++) {
        Layout l;
        l.rng.s = seed;
        // Zero records is a possible draw; the blocks below may then add panels or leave the list
        // empty.
        int32_t n = l.rng.below(1200);
        float extent = l.rng.uniform(50, 3000), size = l.rng.uniform(1, 150);
        randomRects(&l, n, extent, size);
        if (seed % 3 == 0) nestedPanels(&l, 1 + l.rng.below(4), 1 + l.rng.below(3), 1 + l.rng.below(30), seed % 2);
        if (seed % 5 == 0) columnInPanel(&l, l.rng.below(300), seed % 2);
#if defined(__x86_64__)
        if (seed % 4 == 0) {
            // The emptiness check keeps below from being called with zero.
            for (int k = 0; k < 5 && !l.records.empty(); k++) {
                HitRecord& r = l.records[(size_t)l.rng.below((int32_t)l.records.size())];
                r.hit[l.rng.below(4)] = k % 2 ? NaN : Inf;
            }
        }
#endif
        std::string name = "seed " + std::to_string(seed);
        expectSame(l.records, name.c_str());
        if (::testing::Test::HasFatalFailure()) return;
    }
}

// A frame laid out as the last one takes that frame's occluders; any change
// of a hit rectangle or a keep size, or of the count, computes them afresh.
TEST(UiOccluders, AnUnchangedLayoutTakesTheLastFramesOccluders) {
    for (uint32_t seed = 1; seed <= 12; seed++) {
        Layout l;
        l.rng.s = seed;
        randomRects(&l, 50 + l.rng.below(400), l.rng.uniform(100, 900), l.rng.uniform(5, 80));
        if (seed % 2) nestedPanels(&l, 1 + l.rng.below(3), 1 + l.rng.below(3), 1 + l.rng.below(20), seed % 3 == 0);
        int32_t n = (int32_t)l.records.size();
        std::vector<HitRecord> earlier = l.records;
        // These occluders are what the next call may take over, so they must be computed before
        // it.
        hitListOccluders(earlier.data(), n);
        // The same layout with stale occluders in its records.
        std::vector<HitRecord> now = l.records;
        for (HitRecord& r : now) {
            r.occluderCount = 3;
            // 99 differs from what add leaves in the slots, so occluders that were never written
            // cannot pass for the earlier ones.
            for (auto& o : r.occluders) o[0] = o[1] = o[2] = o[3] = 99;
        }
        hitListOccludersFrom(now.data(), n, earlier.data(), n);
        for (int32_t i = 0; i < n; i++) {
            ASSERT_EQ(now[i].occluderCount, earlier[i].occluderCount) << "seed " << seed << " record " << i;
            // Only slots within the count are compared; those past it may differ here.
            ASSERT_EQ(memcmp(now[i].occluders, earlier[i].occluders, sizeof(float[4]) * (size_t)now[i].occluderCount),
                      0);
        }
        // One keep size, one rectangle, or the count changed: computed afresh.
        for (int change = 0; change < 3; change++) {
            std::vector<HitRecord> moved = l.records;
            int32_t m = n;
            HitRecord& r = moved[(size_t)l.rng.below(n)];
            if (change == 0) r.keepX += 3;
            else if (change == 1) r.hit[2] += 7;
            else m = n - 1;
            std::vector<HitRecord> want(moved.begin(), moved.begin() + m);
            // The expected result comes from the plain pair loop, so wrongly reusing the earlier
            // occluders fails wherever the change has an effect.
            refOccluders(want.data(), m);
            hitListOccludersFrom(moved.data(), m, earlier.data(), n);
            for (int32_t i = 0; i < m; i++) {
                ASSERT_EQ(moved[i].occluderCount, want[i].occluderCount) << "seed " << seed << " change " << change;
                ASSERT_EQ(memcmp(moved[i].occluders, want[i].occluders,
                                 sizeof(float[4]) * (size_t)want[i].occluderCount),
                          0);
            }
        }
    }
}

// The table must reach what it claims to: overlaps divided, panels full.
TEST(UiOccluders, TableExercisesThePasses) {
    Layout grid;
    grid.rng.s = 1;
    sharedEdges(&grid, 40, 25, 2);
    // The grid has 40 * 25 = 1000 tiles, so this asks for more than two occluders per tile on
    // average.
    EXPECT_GT(totalOccluders(grid.records), 1000 * 2);

    Layout edges;
    edges.rng.s = 1;
    sharedEdges(&edges, 40, 25, 0);
    EXPECT_EQ(totalOccluders(edges.records), 0);  // touching is not overlapping

    // A panel holding 40 buttons keeps at most HIT_OCCLUDERS of them, and
    // the same comes out as from every pair.
    Layout full;
    full.rng.s = 1;
    full.add(0, 0, 1200, 60);
    // Buttons are 22 wide at steps of 25 and do not overlap, so the panel's occluders come from
    // containment alone.
    for (int i = 0; i < 40; i++) full.add(10 + 25.0f * (float)i, 10, 22, 18);
    std::vector<HitRecord> got = full.records;
    hitListOccluders(got.data(), (int32_t)got.size());
    ASSERT_EQ(got[0].occluderCount, HIT_OCCLUDERS);
    // The panel is record 0 and meets the buttons in list order, so the first ones fill its slots.
    // These small whole numbers are exact in float, which allows the equality.
    for (int k = 0; k < HIT_OCCLUDERS; k++) EXPECT_EQ(got[0].occluders[k][0], 10 + 25.0f * (float)k);
    expectSame(full.records, "full panel");
}

// Records made by real controls in rows, frame after frame, reusing scratch.
TEST(UiOccluders, FramesOfControls) {
    uitest::Harness h(1200, 800);
    ASSERT_NE(h.ctx, nullptr);
    h.ctx->globals->hit_slop = 2;
    h.ctx->globals->spacing[0] = h.ctx->globals->spacing[1] = 4;
    for (int frame = 0; frame < 3; frame++) {
        h.motion(30 + frame * 50, 40);
        // The frames have 10, 20 and 30 rows, so 401, 801 and 1201 records: each layout differs
        // from the last and is larger.
        int rows = 10 + frame * 10;
        ASSERT_TRUE(h.frame([&](UiContext* ctx) {
            float panel[4] = {0, 0, 1100, 22.0f * (float)rows + 10};
            controlHitRects(ctx, contextHashId(ctx, "panel"), panel, panel);
            for (int r = 0; r < rows; r++) {
                rowBegin(ctx);
                containerSetWidth(ctx, 1100);
                for (int c = 0; c < 40; c++) {
                    controlHit(ctx, contextHashId(ctx, nullptr), contextCursorX(ctx), contextCursorY(ctx), 22, 18);
                    layoutAdvance(ctx, 22, 18, 3);
                }
                rowEnd(ctx);
            }
        }));
        // Read after the frame has ended, when the finished list is in hitPrev.
        const HitList& done = h.ctx->hitPrev;
        ASSERT_EQ(done.count, 1 + rows * 40);
        // The copy already holds finished occluders, but refOccluders clears the counts and builds
        // them again from hit and keep sizes.
        std::vector<HitRecord> want(done.items, done.items + done.count);
        refOccluders(want.data(), done.count);
        for (int32_t i = 0; i < done.count; i++)
            ASSERT_EQ(memcmp(&done.items[i], &want[(size_t)i], sizeof(HitRecord)), 0) << "frame " << frame << " record " << i;
        // Item 0 is the panel, added before the rows. This rules out a match where neither side
        // found anything for it.
        EXPECT_GT(done.items[0].occluderCount, 0);
    }
}
