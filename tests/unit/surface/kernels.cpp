// Operation kernels and noise: formulas on small images, seamless tiles for
// the neighbourhood kernels, and the noise invariants.
#include "surface/kernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "surface/bake.h"
#include "surface/expr.h"
#include "surface/library.h"
#include "surface/noise.h"
#include "test_util.h"

namespace {

// Checks operation kernels and noise by comparing computed pixels with values worked out by
// formula. Fixture writes a small material to a temporary file, opens it as a library and compiles
// one named node into a SurfaceProgram. runWhole evaluates that program over a single buffer that
// includes the margin, while runTiles evaluates it tile by tile through surfaceRunTile. Whoever
// calls compile must release the program with surfaceProgramFree, unless it went to runTiles,
// which frees it. Tests that call the noise functions directly run surfaceNoiseInit first.
struct Fixture {
    TempDir dir;
    SurfaceLibrary* lib = nullptr;
    char error[SURFACE_COMPILE_ERROR] = {};
    explicit Fixture(const std::string& body) {
        std::string path = dir.file("m.txt");
        // A material needs exactly one output node, so one is added unless the body brings its
        // own. The search includes the spaces on both sides, so a body must write its output line
        // with a leading space to be recognised.
        bool hasOutput = body.find(" output ") != std::string::npos;
        writeFile(path, "material m {\n" + body + (hasOutput ? "" : "\n output o color=0") + "\n}\n");
        lib = surfaceLibraryOpen(path.c_str());
    }
    ~Fixture() { surfaceLibraryClose(lib); }
    // Searches the nodes of the first material by name and compiles up to the one found. Returns
    // null both for an unknown name and for a failed compile; an unknown name leaves the error
    // text as it was. The default seed and scale matter to tests that compare two programs,
    // because both must see the same coordinates.
    SurfaceProgram* compile(const char* name, uint32_t seed = 3, float scale = 1) {
        const SurfaceMaterial* m = &lib->materials[0];
        for (int32_t i = 0; i < m->nodeCount; i++)
            if (std::string(m->nodes[i].name) == name) return surfaceCompile(m, i, seed, error, scale);
        return nullptr;
    }
};

// Runs a program over the whole image as one work area (the image plus the
// margin), the reference that tiles must match.
std::vector<float> runWhole(const SurfaceProgram* p, int w, int h) {
    int m = p->margin;
    // Rows are padded to a multiple of 8, the group size the noise functions take. With w = 150
    // and a margin of 3, the 156 columns become 160.
    int stride = (w + 2 * m + 7) / 8 * 8, rows = h + 2 * m;
    int per = stride * rows;
    std::vector<std::vector<float>> storage(p->bufCount);
    std::vector<float*> table(p->bufCount);
    for (int b = 0; b < p->bufCount; b++) {
        // Buffers are planar: channel c of a buffer starts at c * per. The table keeps raw
        // pointers into storage, so storage must not be resized after this loop.
        storage[b].assign((size_t)p->bufChannels[b] * per, 0);
        table[b] = storage[b].data();
    }
    // The area starts at pixel (-m, -m), which places image pixel (0, 0) at index m * stride + m.
    // The read-out loop below relies on the same shift.
    KernelContext k{p, table.data(), stride, rows, per, -m, -m};
    // Nodes run in program order and share the buffer table, so a node has to come after the ones
    // whose buffers it reads.
    for (int i = 0; i < p->count; i++) SURFACE_OPS[p->nodes[i].op].kernel(&p->nodes[i], &k);
    // The result is interleaved, unlike the buffers: channel 1 of pixel (2, 1) in an image 8 wide
    // with 3 channels is at (8 + 2) * 3 + 1 = 31.
    std::vector<float> out((size_t)w * h * p->channels);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            for (int c = 0; c < p->channels; c++)
                out[((size_t)y * w + x) * p->channels + c] = surfaceInput(&k, p->output, c, (y + m) * stride + x + m);
    return out;
}

// Runs a program tile by tile as the bake does; takes over the program.
std::vector<float> runTiles(SurfaceProgram* p, int w, int h) {
    BakeJob job;
    job.program = p;
    job.width = w;
    job.height = h;
    // Tiles are 64 pixels a side and the counts round up. An image of 150 by 131 gives 3 across
    // and 3 down, so 9 tiles.
    job.across = (w + 63) / 64;
    job.tiles = job.across * ((h + 63) / 64);
    std::vector<float> image((size_t)w * h * p->channels, NAN);
    std::vector<uint8_t> pixels((size_t)w * h * 4);
    job.image = image.data();
    job.pixels = pixels.data();
    // One scratch block serves the whole loop. It starts as null with size 0 and is passed by
    // address, so surfaceRunTile can provide it and later tiles can use it again; it is released
    // once with free.
    void* scratch = nullptr;
    size_t size = 0;
    for (int t = 0; t < job.tiles; t++) surfaceRunTile(&job, t, &scratch, &size);
    free(scratch);
    surfaceProgramFree(p);
    return image;
}

TEST(SurfaceKernels, BlurAndDistanceTilesAreSeamless) {
    Fixture f(" perlin n frequency=3 octaves=3\n blur b in=n radius=3\n blur b0 in=n radius=0\n"
              " blur wide in=n radius=20\n pixelDistance d in=\"n - 0.05\"\n math rate \"d.rate\"");
    ASSERT_STREQ(surfaceMaterialError(f.lib, 0), "");
    // Neither side is a multiple of 64, so the last column of tiles is 22 pixels wide and the last
    // row 3 high. That is less than the radius of the wide blur, which therefore has to read
    // across several tiles.
    const int w = 150, h = 131;
    for (const char* name : {"b", "b0", "wide", "d", "rate"}) {
        SurfaceProgram* p = f.compile(name);
        ASSERT_NE(p, nullptr) << name << ": " << f.error;
        std::vector<float> whole = runWhole(p, w, h);
        std::vector<float> tiled = runTiles(p, w, h);  // frees p
        double worst = 0;
        for (size_t i = 0; i < whole.size(); i++) worst = std::max(worst, (double)fabsf(whole[i] - tiled[i]));
        EXPECT_LT(worst, 1e-4) << name;
    }
    // Radius 0 is a copy of the noise.
    SurfaceProgram* n = f.compile("n");
    // Both programs use the default seed, so they see the same noise and the results can be
    // compared exactly rather than within a tolerance.
    SurfaceProgram* b0 = f.compile("b0");
    std::vector<float> a = runWhole(n, 40, 20), b = runWhole(b0, 40, 20);
    EXPECT_EQ(a, b);
    surfaceProgramFree(n);
    surfaceProgramFree(b0);
}

TEST(SurfaceKernels, BlurIsABoxOfTheWholeImage) {
    // A rising step: one box pass of radius 1 twice across gives 1/9, 3/9, 6/9, 8/9 near it.
    Fixture f(" coord c\n math s \"step(0.5, fract(c.x * 4))\"\n blur b in=s radius=1");
    // At scale 1 a pixel is 1/256 of a unit, so 256 pixels span one unit and the step repeats
    // every 64 pixels. At least one rising edge falls inside the range searched below.
    const int w = 256;
    SurfaceProgram* s = f.compile("s", 0);
    ASSERT_NE(s, nullptr) << f.error;
    std::vector<float> step = runWhole(s, w, 4);
    surfaceProgramFree(s);
    int edge = -1;
    // The search stays 4 pixels from both ends, so the six samples from edge - 3 to edge + 2 lie
    // inside the row.
    for (int x = 4; x < w - 4 && edge < 0; x++)
        if (step[x - 1] < 0.5f && step[x] > 0.5f) edge = x;
    ASSERT_GT(edge, 0);
    SurfaceProgram* p = f.compile("b", 0);
    ASSERT_NE(p, nullptr);
    std::vector<float> out = runWhole(p, w, 4);
    surfaceProgramFree(p);
    // Two passes of width 3 weigh the neighbours 1, 2, 3, 2, 1 over 9. Just left of the edge the
    // weights 2 and 1 fall on the high side, giving 3/9; on the edge pixel 3 + 2 + 1 gives 6/9.
    const float want[] = {0, 1.0f / 9, 3.0f / 9, 6.0f / 9, 8.0f / 9, 1};
    // Reads row 2 of 4. The step does not change with y, so blurring down the columns leaves these
    // values alone.
    for (int i = 0; i < 6; i++) EXPECT_NEAR(out[(size_t)2 * w + edge - 3 + i], want[i], 1e-5) << i;
}

TEST(SurfaceKernels, CoordinateFormulas) {
    Fixture f(" coord c\n stretch same factor=1 angle=30\n stretch alongY factor=2 angle=90\n"
              " polar p centerX=\"c.x\" centerY=0\n rotate r angle=90");
    for (float scale : {1.0f, 2.0f}) {
        SurfaceProgram* p = f.compile("c", 9, scale);
        ASSERT_NE(p, nullptr) << f.error;
        std::vector<float> v = runWhole(p, 16, 2);
        for (int x = 0; x < 16; x += 5) {
            // Coordinates are taken at pixel centres and shifted by the program's offset. For x =
            // 5 the part before the offset is 5.5 / 256 at scale 1 and 5.5 / 512 at scale 2.
            EXPECT_NEAR(v[(size_t)x * 3], (x + 0.5f) / (256 * scale) + p->offset[0], 1e-4) << x;
            // Index 16 + x is the second row, whose centre is at 1.5, and + 1 picks the y channel.
            EXPECT_NEAR(v[(size_t)(16 + x) * 3 + 1], 1.5f / (256 * scale) + p->offset[1], 1e-4);
            EXPECT_FLOAT_EQ(v[(size_t)x * 3 + 2], p->offset[2]);
        }
        surfaceProgramFree(p);
    }
    SurfaceProgram* c = f.compile("c");
    std::vector<float> base = runWhole(c, 8, 2);
    surfaceProgramFree(c);
    SurfaceProgram* same = f.compile("same");
    std::vector<float> s = runWhole(same, 8, 2);
    surfaceProgramFree(same);
    // A stretch by 1 must change nothing, whatever its angle.
    for (size_t i = 0; i < s.size(); i++) EXPECT_NEAR(s[i], base[i], 1e-4);
    SurfaceProgram* y = f.compile("alongY");
    std::vector<float> a = runWhole(y, 8, 2);
    surfaceProgramFree(y);
    // Stretching by 2 along 90 degrees halves y and leaves x as it was, so the pattern becomes
    // twice as long in y.
    for (size_t i = 0; i < a.size(); i += 3) {
        EXPECT_NEAR(a[i], base[i], 1e-3);
        EXPECT_NEAR(a[i + 1], base[i + 1] / 2, 1e-3);
    }
    SurfaceProgram* r = f.compile("r");
    std::vector<float> rot = runWhole(r, 8, 2);
    surfaceProgramFree(r);
    // A quarter turn maps (x, y) to (-y, x).
    EXPECT_NEAR(rot[0], -base[1], 1e-4);
    EXPECT_NEAR(rot[1], base[0], 1e-4);
}

TEST(SurfaceKernels, PolarAtTheCentre) {
    Fixture f(" coord c\n polar p centerX=0 centerY=0 in=c\n math a \"p.angle\"\n math rad \"p.radius\"");
    // Put the centre on the first pixel's coordinate through the offsets.
    SurfaceProgram* c = f.compile("c");
    std::vector<float> base = runWhole(c, 8, 1);
    surfaceProgramFree(c);
    // to_string keeps six decimals, so the centre lands within about 0.000001 of the pixel, far
    // below the radius tolerance of 1e-4. This works because f and g compile with the same seed
    // and scale, giving pixel 0 the same coordinate in both.
    std::string body = " coord c\n polar p in=c centerX=" + std::to_string(base[0]) +
                       " centerY=" + std::to_string(base[1]) + "\n math a \"p.angle\"\n math rad \"p.radius\"";
    Fixture g(body);
    SurfaceProgram* a = g.compile("a");
    SurfaceProgram* rad = g.compile("rad");
    ASSERT_NE(a, nullptr) << g.error;
    EXPECT_NEAR(runWhole(rad, 8, 1)[0], 0, 1e-4);
    float angle = runWhole(a, 8, 1)[0];
    // The centre has no direction of its own, so 0, one half and 1 are all accepted as the angle.
    EXPECT_TRUE(fabsf(angle - 0.5f) < 0.01f || fabsf(angle) < 0.01f || fabsf(angle - 1) < 0.01f) << angle;
    surfaceProgramFree(a);
    surfaceProgramFree(rad);
}

TEST(SurfaceKernels, FieldFormulas) {
    Fixture f(" coord c\n math x \"fract(c.x * 37)\"\n"
              " levels flat in=x inLow=0.5 inHigh=0.5\n levels gam in=x gamma=2\n"
              " edge e in=\"x - 0.5\" soft=0.5\n line thin distance=\"x - 0.5\" width=0.5 alpha=1\n"
              " gradientMap g in=x {\n  stop 0.5 \"#000000\"\n  stop 0.5 \"#ffffff\"\n }\n"
              " blend keep base=\"#204080\" color=1 mask=0 mode=add\n blend add base=0.8 color=0.7 mode=add\n"
              " blend ov base=0.25 color=0.5 mode=overlay\n output lit color=\"#808080\"");
    ASSERT_STREQ(surfaceMaterialError(f.lib, 0), "");
    SurfaceProgram* xp = f.compile("x");
    std::vector<float> x = runWhole(xp, 64, 1);
    surfaceProgramFree(xp);
    auto run = [&](const char* name) {
        SurfaceProgram* p = f.compile(name);
        // EXPECT is needed here because ASSERT can only be used in functions that return void.
        // After a failed compile the lambda returns zeros for 64 pixels of 3 channels, so the
        // indexing further down stays in range.
        EXPECT_NE(p, nullptr) << name << ": " << f.error;
        std::vector<float> v = p ? runWhole(p, 64, 1) : std::vector<float>(64 * 3);
        surfaceProgramFree(p);
        return v;
    };
    std::vector<float> flat = run("flat"), gam = run("gam"), e = run("e"), line = run("thin"), g = run("g");
    for (int i = 0; i < 64; i++) {
        EXPECT_TRUE(std::isfinite(flat[i]));
        // Equal input limits would divide by zero; the kernel has to give a hard step instead,
        // with exactly 0.5 still counted as 0.
        EXPECT_FLOAT_EQ(flat[i], x[i] >= 0.5f ? (x[i] > 0.5f ? 1.0f : 0.0f) : 0.0f);
        EXPECT_NEAR(gam[i], sqrtf(x[i]), 1e-5);
        // The ramp falls from 1 at x = 0.25 to 0 at x = 0.75. For x = 0.6 it is 0.5 - 0.1 / 0.5 =
        // 0.3.
        float want = 0.5f - (x[i] - 0.5f) / 0.5f;
        EXPECT_NEAR(e[i], want < 0 ? 0 : want > 1 ? 1 : want, 1e-5);
        // Half a pixel wide: faded to a quarter of the alpha at the centre.
        float lw = 0.5f * std::max(0.0f, std::min(1.0f, 1 - fabsf(x[i] - 0.5f)));
        EXPECT_NEAR(line[i], lw, 1e-5);
        // Two stops at the same position make a jump, and a value exactly on it takes the later
        // stop, white.
        EXPECT_FLOAT_EQ(g[(size_t)i * 3], x[i] >= 0.5f ? 1.0f : 0.0f);
    }
    std::vector<float> keep = run("keep"), add = run("add"), ov = run("ov"), lit = run("lit");
    float base[3];
    const int hex[3] = {0x20, 0x40, 0x80};
    for (int c = 0; c < 3; c++) {
        float v = hex[c] / 255.0f;
        // Hex colours are sRGB and the kernels work in linear values, so the expected base is
        // decoded here: 0x80 is 0.502 and becomes about 0.216.
        base[c] = v <= 0.04045f ? v / 12.92f : powf((v + 0.055f) / 1.055f, 2.4f);
        // With a mask of 0 the base must come through bit for bit, hence no tolerance.
        EXPECT_EQ(keep[c], base[c]);
    }
    // Adding 0.8 and 0.7 is not limited to 1.
    EXPECT_FLOAT_EQ(add[0], 1.5f);
    // A base below one half takes the multiplying branch of overlay: 2 * 0.25 * 0.5 = 0.25.
    EXPECT_FLOAT_EQ(ov[0], 0.25f);
    // A flat surface with no height: the colour itself, no highlight.
    float grey = powf((128 / 255.0f + 0.055f) / 1.055f, 2.4f);
    for (int c = 0; c < 3; c++) EXPECT_NEAR(lit[c], grey, 1e-5);
}

TEST(SurfaceKernels, MathKernelMatchesTheScalarRules) {
    // Both inputs run from -2 to 2, so the functions below also meet negative arguments.
    Fixture f(" coord c\n math a \"fract(c.x * 13) * 4 - 2\"\n math b \"fract(c.x * 7) * 4 - 2\"\n"
              " math s \"smoothstep(a, a, b)\"\n math k \"clamp(b, 1, -1)\"\n math p \"pow(a, b) + sin(a) * cos(b)\"\n"
              " math q \"min(a, b) * max(a, b) - abs(a) / sign(b) + sqrt(a) + floor(b) + step(a, b)\"");
    auto run = [&](const char* name) {
        SurfaceProgram* p = f.compile(name);
        EXPECT_NE(p, nullptr) << f.error;
        std::vector<float> v = runWhole(p, 64, 1);
        surfaceProgramFree(p);
        return v;
    };
    std::vector<float> a = run("a"), b = run("b"), s = run("s"), k = run("k"), p = run("p"), q = run("q");
    for (int i = 0; i < 64; i++) {
        // With equal edges smoothstep turns into a step that is 1 only strictly above the edge.
        EXPECT_FLOAT_EQ(s[i], b[i] > a[i] ? 1.0f : 0.0f);
        // The limits are reversed on purpose: the upper one is applied last, so the result is -1
        // for any b.
        EXPECT_FLOAT_EQ(k[i], -1);
        float pw = surfaceMathEval(6, a[i], b[i], 0) + sinf(a[i]) * cosf(b[i]);
        EXPECT_NEAR(p[i], pw, 1e-4);
        float sg = surfaceMathEval(19, b[i], 0, 0);
        // Division by a zero sign counts as 0 and the root of a negative number as 0, so q stays
        // finite. Unlike the smoothstep case above, step is 1 when both values are equal.
        float want = std::min(a[i], b[i]) * std::max(a[i], b[i]) - (sg == 0 ? 0 : fabsf(a[i]) / sg) +
                     (a[i] > 0 ? sqrtf(a[i]) : 0) + floorf(b[i]) + (a[i] <= b[i] ? 1 : 0);
        EXPECT_NEAR(q[i], want, 1e-4) << i;
    }
}

// Noise -----------------------------------------------------------------------

TEST(SurfaceNoise, ZeroOnTheLatticeAndNormalised) {
    surfaceNoiseInit();
    const uint32_t seeds[] = {0, 1, 0xDEADBEEF, SURFACE_NOISE_NORM_SEED};
    for (uint32_t seed : seeds) {
        float x[8], y[8], z[8], v[8];
        for (int l = 0; l < 8; l++) {
            // Whole-number coordinates, negative ones included, are lattice points, where gradient
            // noise is exactly 0 for any seed.
            x[l] = (float)(l * 3 - 7);
            y[l] = (float)(l * 11);
            z[l] = (float)(-l);
        }
        surfaceNoise(seed, x, y, z, v);
        for (int l = 0; l < 8; l++) EXPECT_EQ(v[l], 0.0f) << seed;
    }
    float s = surfaceNoiseScale();
    EXPECT_GT(s, 0.5f);
    EXPECT_LT(s, 5.0f);
    double sum = 0;
    int n = 0;
    uint32_t r = 12345;
    for (int i = 0; i < 4096; i++) {
        float x[8], y[8], z[8], v[8];
        for (int l = 0; l < 8; l++) {
            // Unsigned arithmetic wraps, so this generator gives the same points on each run.
            // Dropping 8 bits leaves 24, which a float holds exactly, and the division spreads
            // them over 0 to 256.
            r = r * 1664525u + 1013904223u;
            x[l] = (float)(r >> 8) / 65536.0f;
            r = r * 1664525u + 1013904223u;
            y[l] = (float)(r >> 8) / 65536.0f;
            r = r * 1664525u + 1013904223u;
            z[l] = (float)(r >> 8) / 65536.0f;
        }
        surfaceNoise(77, x, y, z, v);
        for (int l = 0; l < 8; l++) {
            sum += (double)(v[l] * s) * (v[l] * s);
            n++;
        }
    }
    // The scale is there to bring the noise to a root mean square of 0.4, measured over 4096 * 8 =
    // 32768 samples.
    EXPECT_NEAR(sqrt(sum / n), 0.4, 0.05);
}

TEST(SurfaceNoise, FractalRules) {
    surfaceNoiseInit();
    float x[8], y[8], z[8], one[8], raw[8], none[8], coarse[8];
    for (int l = 0; l < 8; l++) {
        x[l] = 0.37f + 0.61f * l;
        y[l] = 1.13f - 0.29f * l;
        z[l] = 0.5f;
    }
    surfaceFractal(5, x, y, z, 2, 0, 2, 0.5f, 0, none);
    surfaceFractal(5, x, y, z, 2, 1, 2, 0.5f, 0.1f, one);
    float px[8], py[8], pz[8];
    for (int l = 0; l < 8; l++) {
        px[l] = 2 * x[l];
        py[l] = 2 * y[l];
        pz[l] = 2 * z[l];
    }
    surfaceNoise(5, px, py, pz, raw);
    // f = 0.2: weight (0.5 - 0.2) * 4 = 1.2, limited to 1.
    surfaceFractal(5, x, y, z, 2, 6, 2.03f, 0.5f, 0.25f, coarse);
    for (int l = 0; l < 8; l++) {
        EXPECT_EQ(none[l], 0.0f);
        // A single octave at frequency 2 is plain noise at doubled coordinates with the same seed,
        // times the common scale.
        EXPECT_NEAR(one[l], surfaceNoiseScale() * raw[l], 1e-6);
        EXPECT_EQ(coarse[l], 0.0f);  // 2 x 0.25 = 0.5 per pixel: every octave fades out
    }
}

TEST(SurfaceNoise, CellsAndRidgeEdges) {
    Fixture f(" coord c scale=4\n cells k in=c jitter=0\n math f1 \"k.f1\"\n math edge \"k.edge\"\n"
              " ridge thin in=c width=0\n ridge tiny in=c width=0.00001\n hash h\n math ch \"k.cellHash\"");
    ASSERT_STREQ(surfaceMaterialError(f.lib, 0), "");
    // With jitter 0 the feature points are cell centres: f1 is the distance to
    // the nearest centre, never above half the diagonal of a cube.
    SurfaceProgram* p = f.compile("f1");
    std::vector<float> f1 = runWhole(p, 64, 64);
    surfaceProgramFree(p);
    SurfaceProgram* e = f.compile("edge");
    std::vector<float> edge = runWhole(e, 64, 64);
    surfaceProgramFree(e);
    float lowest = 1e9f;
    for (size_t i = 0; i < f1.size(); i++) {
        // Half the diagonal of a unit cube is sqrt(3) / 2, about 0.86603; the limit leaves a
        // little room for rounding.
        EXPECT_LE(f1[i], 0.8661f);
        EXPECT_LE(fabsf(edge[i]), 0.5001f);
        lowest = std::min(lowest, f1[i]);
    }
    EXPECT_GE(lowest, 0.0f);
    SurfaceProgram* thin = f.compile("thin");
    SurfaceProgram* tiny = f.compile("tiny");
    // Width 0 must behave exactly like a very thin ridge, so it cannot cause a division by zero.
    EXPECT_EQ(runWhole(thin, 32, 8), runWhole(tiny, 32, 8));
    surfaceProgramFree(thin);
    surfaceProgramFree(tiny);
    SurfaceProgram* h = f.compile("h");
    std::vector<float> hv = runWhole(h, 64, 8);
    surfaceProgramFree(h);
    for (float v : hv) {
        EXPECT_GE(v, -0.5f);
        EXPECT_LT(v, 0.5f);
    }
    SurfaceProgram* ch = f.compile("ch");
    for (float v : runWhole(ch, 16, 16)) {
        EXPECT_GE(v, 0.0f);
        EXPECT_LT(v, 1.0f);
    }
    surfaceProgramFree(ch);
}

TEST(SurfaceNoise, CellsEdgeIsZeroOnTheFaces) {
    // Unit coordinates per pixel put whole cells on whole pixels: x = col + 0.5
    // with unit 1, so a face at an integer x lies between two pixels.
    Fixture f(" coord c unit=16 offsetX=0\n cells k in=c jitter=0\n math edge \"k.edge\"\n math f1 \"k.f1\"");
    SurfaceProgram* p = f.compile("edge", 0);
    ASSERT_NE(p, nullptr) << f.error;
    // Evaluate directly at chosen points through a tiny program run: the
    // feature point of cell (i, j, k) is its centre, so at a face the two
    // nearest are equally far.
    surfaceProgramFree(p);
    const SurfaceMaterial* m = &f.lib->materials[0];
    ASSERT_GE(m->nodeCount, 4);
    // Node 1 is the cells node, right after coord, so it is the last node of the compiled program.
    SurfaceProgram* prog = surfaceCompile(m, 1, 0, f.error, 1);
    ASSERT_NE(prog, nullptr);
    // One work area whose coordinate buffer is written by hand.
    int per = 8;
    std::vector<float> coordBuf(3 * per), cellBuf(5 * per);
    // Points 0 and 2 lie on faces, 1 and 3 on cell centres, and 4 at 0.2 from a face. The other
    // three fill the group of eight and are not checked.
    const float pts[8][3] = {{1.0f, 0.5f, 0.5f}, {0.5f, 0.5f, 0.5f}, {2.0f, 3.3f, 0.5f}, {1.5f, 1.5f, 1.5f},
                             {0.2f, 0.5f, 0.5f}, {3.0f, 0.7f, 0.1f}, {4.5f, 2.5f, 7.5f}, {0.9f, 0.5f, 0.5f}};
    for (int i = 0; i < 8; i++)
        for (int c = 0; c < 3; c++) coordBuf[(size_t)c * per + i] = pts[i][c];
    float* table[2] = {coordBuf.data(), cellBuf.data()};
    // Works on a copy of the node, so the program keeps its own wiring. The copy reads its
    // coordinates from buffer 0 and writes its five channels to buffer 1, the two buffers in the
    // table; the first is the edge and the second f1.
    ProgNode cells = prog->nodes[prog->count - 1];
    cells.inputs[0].source = 0;
    cells.inputs[0].channel = 0;
    cells.out = 1;
    KernelContext k{prog, table, 8, 1, per, 0, 0};
    kernelCells(&cells, &k);
    EXPECT_NEAR(cellBuf[0], 0, 1e-5);               // on a face
    EXPECT_NEAR(cellBuf[(size_t)per + 1], 0, 1e-6);  // f1 at a centre
    EXPECT_NEAR(cellBuf[2], 0, 1e-5);               // on a face
    EXPECT_NEAR(cellBuf[(size_t)per + 3], 0, 1e-6);
    EXPECT_NEAR(fabsf(cellBuf[4]), 0.2f, 1e-5);     // 0.2 from the face at x = 0
    surfaceProgramFree(prog);
}

}  // namespace
