// The graph compiler and the expression compiler: programs, folding, errors
// with their lines, the margin rule and the hash that the bake cache keys on.
#include "surface/compiler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "surface/expr.h"
#include "surface/library.h"
#include "test_util.h"

namespace {

struct Fixture {
    TempDir dir;
    SurfaceLibrary* lib = nullptr;
    explicit Fixture(const std::string& body) {
        std::string path = dir.file("m.txt");
        writeFile(path, "material m {\n" + body + "\n}\n");
        lib = surfaceLibraryOpen(path.c_str());
    }
    ~Fixture() { surfaceLibraryClose(lib); }
    const SurfaceMaterial* mat() const { return &lib->materials[0]; }
    // Node indices follow the order in the text, so looking them up by name lets a test add nodes
    // without renumbering.
    int32_t node(const char* name) const {
        for (int32_t i = 0; i < mat()->nodeCount; i++)
            if (std::string(mat()->nodes[i].name) == name) return i;
        return -1;
    }
    // Compiles a node by name; the message lands in error on failure.
    SurfaceProgram* compile(const char* name, uint32_t seed = 1, float scale = 1) {
        return surfaceCompile(mat(), node(name), seed, error, scale);
    }
    // Success is turned into the text "(compiled)", so one string comparison covers both outcomes
    // and a table can mix good and bad inputs.
    std::string compileError(const char* name) {
        SurfaceProgram* p = compile(name);
        surfaceProgramFree(p);
        return p ? std::string("(compiled)") : std::string(error);
    }
    // Zeroed so that printing f.error in a failure message is valid even when nothing has been
    // written to it.
    char error[SURFACE_COMPILE_ERROR] = {};
};

TEST(SurfaceCompiler, DefaultCoordinateAndNoiseProgram) {
    Fixture f(" perlin n octaves=4 channels=3\n output o color=n");
    ASSERT_STREQ(surfaceMaterialError(f.lib, 0), "");
    SurfaceProgram* p = f.compile("n", 7, 2);
    ASSERT_NE(p, nullptr) << f.error;
    // The text has one perlin node without in=, yet the program has two: the compiler puts a
    // coordinate node in front to feed it. Nodes stand in execution order, inputs before their
    // readers.
    ASSERT_EQ(p->count, 2);
    EXPECT_EQ(p->nodes[0].op, OP_COORD);
    EXPECT_FLOAT_EQ(p->bufFootprint[p->nodes[0].out], 1.0f / 512.0f);
    EXPECT_EQ(p->nodes[1].op, OP_PERLIN);
    EXPECT_FLOAT_EQ(p->nodes[1].footprint, 1.0f / 512.0f);
    EXPECT_FLOAT_EQ(p->nodes[1].numbers[1], 4);
    // The text does not give this number, so it is the default of the operation, next to the 4
    // that came from octaves=.
    EXPECT_FLOAT_EQ(p->nodes[1].numbers[2], 2.03f);
    EXPECT_EQ(p->channels, 3);
    EXPECT_EQ(p->encoding, ENCODING_DATA3);
    EXPECT_EQ(p->margin, 0);
    EXPECT_FLOAT_EQ(p->scale, 2);
    // The offsets are a 16-bit value divided by 65536 and multiplied by 512, so 512 itself cannot
    // occur. The SeedMixing test spells out the arithmetic.
    for (float o : p->offset) {
        EXPECT_GE(o, 0);
        EXPECT_LT(o, 512);
    }
    surfaceProgramFree(p);
    SurfaceProgram* out = f.compile("o");
    ASSERT_NE(out, nullptr) << f.error;
    EXPECT_EQ(out->encoding, ENCODING_COLOR);
    // The output node needs one pixel around the picture, although the noise it reads needs none.
    EXPECT_EQ(out->margin, 1);
    surfaceProgramFree(out);
}

// The mixing is repeated here by hand, so a change to any constant or shift is noticed. Such a
// change would alter the look of seeded materials and the hashes built from them.
TEST(SurfaceCompiler, SeedMixing) {
    Fixture f(" hash h\n output o color=0");
    SurfaceProgram* p = f.compile("h", 0);
    ASSERT_NE(p, nullptr);
    // With seed 0 the product vanishes and mixing starts from the added constant, so even seed 0
    // gives well spread bits.
    uint32_t h = 0u * 0x9E3779B9u + 0x632BE59Bu;
    h = (h ^ (h >> 16)) * 0x7FEB352Du;
    h = (h ^ (h >> 15)) * 0x846CA68Bu;
    EXPECT_EQ(p->seed, h ^ (h >> 16));
    // The first offset continues from h as it was before the last shift, not from p->seed. The xor
    // with 1 separates this offset from the seed itself.
    uint32_t u = (h ^ 1u) * 0x7FEB352Du;
    u = (u ^ (u >> 15)) * 0x846CA68Bu;
    // The upper and lower halves are xored into 16 bits, at most 65535, so the quotient stays
    // below 1.
    EXPECT_FLOAT_EQ(p->offset[0], (float)((u & 0xFFFF) ^ (u >> 16)) / 65536.0f * 512.0f);
    // FNV-1a over the node's name, which has a single byte here. The node seed comes from the name
    // and the program seed, so moving a node in the text does not change its noise.
    uint32_t fnv = 0x811C9DC5u;
    fnv = (fnv ^ 'h') * 16777619u;
    EXPECT_EQ(p->nodes[0].seed, fnv ^ p->seed);
    surfaceProgramFree(p);
}

TEST(SurfaceCompiler, PerlinChannelsAndOutputs) {
    Fixture f(" perlin one\n perlin three channels=3\n perlin two channels=2\n"
              " math a \"three.y + 0\"\n math b \"one.y\"\n math c \"three\"\n cells c5\n math d \"c5.pairHash\"\n"
              " output o color=0");
    // The material loads in spite of this mistake, and the other nodes still compile: a compile
    // looks only at the nodes that the requested one reads.
    EXPECT_EQ(f.compileError("two"), "line 4: channels= of 'two' must be 1 or 3");
    EXPECT_EQ(f.compileError("a"), "(compiled)");
    // A one-channel output has no components to pick, so 'one.y' is an error, while 'three.y'
    // selects the second of three.
    EXPECT_EQ(f.compileError("b"), "line 6: 'one' has no output 'y'");
    EXPECT_EQ(f.compileError("c"),
              "line 7: 'three' has 3 channels where one is needed, use one of: three.x, three.y, three.z");
    SurfaceProgram* cells = f.compile("c5");
    ASSERT_NE(cells, nullptr);
    EXPECT_EQ(cells->channels, 1);  // the default output of cells
    surfaceProgramFree(cells);
    SurfaceProgram* d = f.compile("d");
    ASSERT_NE(d, nullptr);
    // A named output is only a channel index into the node's buffer, and pairHash is channel 4.
    // Asking for c5 without a name gives its one-channel default output.
    EXPECT_EQ(d->output.channel, 4);
    surfaceProgramFree(d);
}

TEST(SurfaceCompiler, CompileErrors) {
    struct Case {
        const char* body;
        const char* node;
        const char* error;
    } cases[] = {
        {" math a \"b\"\n math b \"c + 1\"\n math c \"a\"", "a", "line 4: 'a' depends on itself"},
        {" math a", "a", "line 2: 'a' needs an expression, for example: math a \"tone * 0.5\""},
        {" levels l", "l", "line 2: 'levels l' needs in="},
        {" perlin n\n levels l in=n gamma=n", "l", "line 3: gamma= of 'l' must be the same everywhere, it cannot follow a field"},
        {" perlin n in=3", "n", "line 2: in= of 'n' must name a coordinate output"},
        {" perlin p\n perlin n in=p", "n", "line 3: in= of 'n' needs a three channel output such as coord or warp"},
        {" blend b base=0 color=\"red\"", "b", "line 2: 'red' is neither an output name nor a param of this material"},
        {" perlin p\n blend b base=0 color=p", "b", "line 3: color= of 'b' needs a color"},
        {" blend b base=0 color=\"#12345\"", "b", "line 2: '#12345' is not a color, write \"#rrggbb\""},
        {" blend b base=0 color=1 mode=burn", "b",
         "line 2: mode= of 'b' must be one of normal|multiply|screen|overlay|add|darken|lighten"},
        {" coord c\n blur b in=c.x radius=-1", "b", "line 3: radius of 'b' cannot be negative"},
        {" coord c\n blur b in=c.x radius=1e9", "b", "line 3: radius of 'b' cannot be above 512"},
        {" coord c\n blur b in=c.x radius=512\n blur b2 in=b radius=512\n blur b3 in=b2 radius=1", "b3",
         "line 5: 'b3' reads a neighbourhood of 2050 pixels, at most 2048 are possible"},
        {" pixelDistance d in=2", "d", "line 2: pixelDistance needs a field that changes across the image, 'd' is constant"},
        {" levels l in=nothing", "l", "line 2: 'nothing' is neither an output name nor a param of this material"},
        {" coord c\n levels l in=c.w", "l", "line 3: 'c' has no output 'w'"},
        {" math a \"1\"\n levels l in=a.x", "l", "line 3: 'a' has no output 'x'"},
        {" coord c\n levels l in=c", "l",
         "line 3: 'c' has 3 channels where one is needed, use one of: c.x, c.y, c.z"},
        {" gradientMap g in=0.5 {\n  stop 0 \"#000000\"\n  spot 1 \"#ffffff\"\n }", "g",
         "line 4: a gradientMap child must be: stop <position> \"#rrggbb\""},
        {" gradientMap g in=0.5 {\n  stop 0 \"#00000g\"\n }", "g", "line 3: '#00000g' is not a color, write \"#rrggbb\""},
    };
    for (const Case& c : cases) {
        Fixture f(std::string(c.body) + "\n output o color=0");
        // The material has to load without an error first. Otherwise the message compared below
        // could come from the parser instead of the compiler.
        ASSERT_STREQ(surfaceMaterialError(f.lib, 0), "") << c.body;
        EXPECT_EQ(f.compileError(c.node), c.error) << c.body;
    }
    Fixture broken(" wobble w");
    char error[SURFACE_COMPILE_ERROR];
    // Here the material itself is bad, and surfaceCompile passes on the message from loading, so
    // callers need no separate check.
    EXPECT_EQ(surfaceCompile(broken.mat(), 0, 0, error, 1), nullptr);
    EXPECT_STREQ(error, "line 2: unknown operation 'wobble'");
    Fixture f(" output o color=0");
    // The material has a single node, so index 3 is out of range and is refused before any node is
    // read.
    EXPECT_EQ(surfaceCompile(f.mat(), 3, 0, error, 1), nullptr);
    EXPECT_STREQ(error, "no such node");
}

TEST(SurfaceCompiler, LongReferenceChainsAreRefusedNotCrashed) {
    std::string body = " math n0 \"1\"\n";
    // Each node adds 1 to the one before it, so node i has the value i + 1, and following the
    // references from n5000 goes 5,000 levels deep.
    for (int i = 1; i <= 5000; i++) body += " math n" + std::to_string(i) + " \"n" + std::to_string(i - 1) + " + 1\"\n";
    Fixture f(body + " output o color=0");
    ASSERT_STREQ(surfaceMaterialError(f.lib, 0), "");
    std::string error = f.compileError("n5000");
    // The limit of 512 ends the descent with a message, long before the depth could exhaust the
    // stack.
    EXPECT_NE(error.find("reads through more than 512 nodes"), std::string::npos) << error;
    SurfaceProgram* p = f.compile("n400");
    ASSERT_NE(p, nullptr) << f.error;
    EXPECT_TRUE(surfaceIsConstant(p->output));
    // n400 is within the limit: 1 plus 400 additions is 401, and the whole chain folds into a
    // constant.
    EXPECT_FLOAT_EQ(p->output.c[0], 401);
    surfaceProgramFree(p);
}

TEST(SurfaceCompiler, BlurRadiusAndMargins) {
    Fixture f(" coord c\n blur b in=c.x radius=2.4\n blur b2 in=b radius=1\n output o color=0 height=b2");
    SurfaceProgram* p = f.compile("b");
    ASSERT_NE(p, nullptr) << f.error;
    // The requested node is the last one in the program, because its inputs have to be computed
    // first.
    const ProgNode& blur = p->nodes[p->count - 1];
    // The radius is rounded to whole pixels, 2.4 to 2, and the margin is twice the rounded value:
    // 2 * 2 = 4.
    EXPECT_FLOAT_EQ(blur.numbers[0], 2);
    EXPECT_EQ(blur.margin, 4);
    // A blur needs a working buffer besides its output. An index of 0 or more shows that one was
    // assigned.
    EXPECT_GE(blur.scratch, 0);
    EXPECT_EQ(p->margin, 4);
    surfaceProgramFree(p);
    // Needs add up along the chain: 1 (output) + 2 (b2) + 4 (b).
    SurfaceProgram* o = f.compile("o");
    ASSERT_NE(o, nullptr) << f.error;
    EXPECT_EQ(o->margin, 7);
    surfaceProgramFree(o);
}

TEST(SurfaceCompiler, ColoursAndGradientStops) {
    Fixture f(" blend grey base=0.5 color=\"#808080\"\n"
              " gradientMap g in=0.5 {\n  stop 1 \"#ffffff\"\n  stop 0 0.25\n  stop 0.5 \"#ff0000\"\n  stop 0.5 \"#00ff00\"\n }\n"
              " gradientMap plain in=0.5\n output o color=g");
    SurfaceProgram* p = f.compile("grey");
    ASSERT_NE(p, nullptr) << f.error;
    const ProgNode& b = p->nodes[p->count - 1];
    // A plain number is used as it stands, while a hex colour is decoded from sRGB to linear
    // light: 0x80 is 128 / 255 = 0.502, which becomes 0.2159.
    EXPECT_FLOAT_EQ(b.inputs[0].c[0], 0.5f);
    EXPECT_NEAR(b.inputs[1].c[0], 0.2159f, 0.0001f);
    EXPECT_NEAR(b.inputs[1].c[2], 0.2159f, 0.0001f);
    surfaceProgramFree(p);
    SurfaceProgram* g = f.compile("g");
    ASSERT_NE(g, nullptr) << f.error;
    // The text lists the stops as 1, 0, 0.5, 0.5, and the program holds them sorted by position.
    ASSERT_EQ(g->stopCount, 4);
    EXPECT_FLOAT_EQ(g->stops[0].position, 0);
    EXPECT_FLOAT_EQ(g->stops[0].r, 0.25f);
    // The order of equal positions matters: red before green makes a hard edge from red to green
    // at 0.5, and a sort that is not stable could reverse it.
    EXPECT_FLOAT_EQ(g->stops[1].r, 1);  // equal positions keep the text's order
    EXPECT_FLOAT_EQ(g->stops[2].g, 1);
    EXPECT_FLOAT_EQ(g->stops[3].position, 1);
    surfaceProgramFree(g);
    SurfaceProgram* plain = f.compile("plain");
    ASSERT_NE(plain, nullptr);
    // Without any stops a gradient runs from black at the start to white at the end.
    ASSERT_EQ(plain->stopCount, 2);
    EXPECT_FLOAT_EQ(plain->stops[0].r, 0);
    EXPECT_FLOAT_EQ(plain->stops[1].b, 1);
    surfaceProgramFree(plain);
}

TEST(SurfaceCompiler, HashFollowsWhatTheNodeReads) {
    Fixture f(" param freq 2\n param unused 5\n perlin n frequency=\"freq * 2\"\n output o color=0");
    auto hashOf = [&](uint32_t seed, float scale) {
        SurfaceProgram* p = f.compile("n", seed, scale);
        EXPECT_NE(p, nullptr) << f.error;
        // The hash is taken before the null check, which is allowed because a null program hashes
        // to 0, as the last line of this test confirms.
        uint64_t h = surfaceProgramHash(p);
        // The param is folded into the program as a number: freq 2 gives a frequency of 4, and 3
        // gives 6. That is how a slider reaches the hash.
        if (p) EXPECT_FLOAT_EQ(p->nodes[p->count - 1].numbers[0], f.mat()->params[0].value * 2);
        surfaceProgramFree(p);
        return h;
    };
    uint64_t base = hashOf(1, 1);
    EXPECT_EQ(hashOf(1, 1), base);
    EXPECT_NE(hashOf(2, 1), base);
    EXPECT_NE(hashOf(1, 2), base);
    ASSERT_EQ(surfaceParamSet(f.lib, 0, 1, 6), 1);
    // The compiled program holds nothing of 'unused', so its hash stays equal and the bake cache
    // can keep the picture.
    EXPECT_EQ(hashOf(1, 1), base);
    ASSERT_EQ(surfaceParamSet(f.lib, 0, 0, 3), 1);
    EXPECT_NE(hashOf(1, 1), base);
    EXPECT_EQ(surfaceProgramHash(nullptr), 0u);
}

// Expressions: folding, references and the error texts.
TEST(SurfaceExpr, FoldingAndSteps) {
    // tone is a param and folds like a number, while c.x and c.y change across the image and force
    // steps to be emitted.
    Fixture f(" param tone 0.25\n coord c\n"
              " math k \"2 * 3 + 1\"\n math z \"1 / 0\"\n math p \"tone * 4 - -1\"\n math r \"c.x\"\n"
              " math s \"sin(c.x) * tone + max(c.y, 2)\"\n math q \"clamp(c.x, 0, 1) + clamp(c.y)\"\n"
              " math e \"1e1 + .5\"\n output o color=0");
    // s needs four steps: sin, the product, max and the sum. r needs none, because a bare c.x just
    // points at a channel that exists already. z shows that dividing by zero folds to 0 instead of
    // infinity, and p is 0.25 * 4 + 1 = 2.
    struct Case {
        const char* node;
        float value;  // NAN: not constant
        int steps;    // math steps added
    } cases[] = {{"k", 7, 0}, {"z", 0, 0}, {"p", 2, 0}, {"r", NAN, 0}, {"s", NAN, 4}, {"q", NAN, 3}, {"e", 10.5f, 0}};
    for (const Case& c : cases) {
        SurfaceProgram* p = f.compile(c.node);
        ASSERT_NE(p, nullptr) << c.node << ": " << f.error;
        int steps = 0;
        for (int32_t i = 0; i < p->count; i++) steps += p->nodes[i].op == OP_MATH;
        EXPECT_EQ(steps, c.steps) << c.node;
        // NAN serves as the mark for a result that is not constant. It compares unequal even to
        // itself, so it has to be tested with isnan.
        if (std::isnan(c.value)) {
            EXPECT_FALSE(surfaceIsConstant(p->output)) << c.node;
        } else {
            EXPECT_TRUE(surfaceIsConstant(p->output)) << c.node;
            EXPECT_FLOAT_EQ(p->output.c[0], c.value) << c.node;
        }
        surfaceProgramFree(p);
    }
    SurfaceProgram* q = f.compile("q");
    ASSERT_NE(q, nullptr);
    // Node 0 is the coordinate. The clamp with three arguments keeps its own operation, while the
    // one with a single argument becomes a saturate to 0..1.
    EXPECT_EQ(q->nodes[1].mode, MATH_CLAMP);
    EXPECT_EQ(q->nodes[2].mode, MATH_SATURATE);
    surfaceProgramFree(q);
}

TEST(SurfaceExpr, ErrorTexts) {
    // clamp is accepted with one or three arguments, so two are refused, with the short form named
    // in the message. A minus may be repeated or stand before a plus, but a leading plus may not
    // be followed by a minus. In "1 +- 2" the plus is the binary operator, so the minus after it
    // is an ordinary sign.
    struct Case {
        const char* expr;
        const char* error;
    } cases[] = {
        {"(1 + 2", "line 2: missing ')' in \"(1 + 2\""},
        {"wobble(1)", "line 2: unknown function 'wobble' in \"wobble(1)\""},
        {"mix(1, 2, 3, 4)", "line 2: too many arguments to mix()"},
        {"min(1, 2", "line 2: missing ')' after the arguments of min()"},
        {"pow(2)", "line 2: pow() takes 2 arguments, got 1"},
        {"sin()", "line 2: sin() takes 1 arguments, got 0"},
        {"clamp(1, 2)", "line 2: clamp() takes 1 arguments, got 2"},
        {"coord", "line 2: 'coord' has 3 channels where one is needed, use one of: coord.x, coord.y, coord.z"},
        {"+-1", "line 2: unexpected '-' in \"+-1\""},
        {"1 +- 2", "(compiled)"},
        {"", "line 2: unexpected ' ' in \"\""},
        {"1 2", "line 2: unexpected '2' in \"1 2\""},
        {"2 * $", "line 2: unexpected '$' in \"2 * $\""},
        {"--1", "(compiled)"},
        {"-+1", "(compiled)"},
    };
    for (const Case& c : cases) {
        // The coord node has no name of its own and is addressed by its operation. It stands after
        // the expression, so the case that reads it also relies on references to later lines.
        Fixture f(std::string(" math a \"") + c.expr + "\"\n coord\n output o color=0");
        ASSERT_STREQ(surfaceMaterialError(f.lib, 0), "") << c.expr;
        EXPECT_EQ(f.compileError("a"), c.error) << c.expr;
    }
    // 5,000 open brackets would mean as many nested calls in a recursive parser, so the depth is
    // limited and reported as an error.
    std::string deep(5000, '(');
    Fixture f(" math a \"" + deep + "\"\n output o color=0");
    EXPECT_NE(f.compileError("a").find("nested too deeply"), std::string::npos);
}

TEST(SurfaceExpr, ScalarValues) {
    // Bad input gives a usable number instead of NaN or infinity: a division by zero, a power of a
    // negative base and the root of a negative number are all 0. For clamp with crossed limits 2
    // and 1 the lower limit is tested first, so 1.5 gives 2 and 3 gives 1. With equal edges
    // smoothstep turns into a step: 0.9 gives 0 and 1 gives 1. The fraction is measured from the
    // floor, so -1.25 + 2 = 0.75. The unknown code 42 gives 0.
    struct Case {
        int code;
        float a, b, c, want;
    } cases[] = {
        {MATH_DIV, 1, 0, 0, 0},           {MATH_POW, -2, 2, 0, 0},          {MATH_POW, 2, 3, 0, 8},
        {MATH_SQRT, -4, 0, 0, 0},         {MATH_FRACT, -1.25f, 0, 0, 0.75f}, {MATH_SATURATE, -3, 0, 0, 0},
        {MATH_CLAMP, 0.5f, 2, 1, 2},      {MATH_CLAMP, 3, 2, 1, 1},         {MATH_CLAMP, 1.5f, 2, 1, 2},
        {MATH_MIX, 1, 3, 0.5f, 2},        {MATH_SMOOTHSTEP, 1, 1, 1, 1},    {MATH_SMOOTHSTEP, 1, 1, 0.9f, 0},
        {MATH_SMOOTHSTEP, 0, 1, 0.5f, 0.5f}, {MATH_STEP, 1, 1, 0, 1},       {MATH_STEP, 1, 0.5f, 0, 0},
        {MATH_SIGN, -0.1f, 0, 0, -1},     {MATH_SIGN, 0, 0, 0, 0},          {MATH_MIN, NAN, 2, 0, 2},
        {MATH_MAX, NAN, 2, 0, 2},         {MATH_NEG, 2, 0, 0, -2},          {42, 1, 2, 3, 0},
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(surfaceMathEval(c.code, c.a, c.b, c.c), c.want) << c.code << " " << c.a;
}

}  // namespace
