// The material library: loading and checking materials, inheritance, param
// ranges, polling the file and writing slider values back into its text.
#include "surface/library.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/boottrace.h"
#include "test_util.h"

namespace {

// Writes material files to a temporary folder and checks what the library reads from them, reports
// about them and writes back. Lib replaces the clock before it opens the file, so polling depends
// only on g_now, which a test moves forward by hand. Materials and params are looked up by name
// and then addressed by index. A changed slider value goes through surfaceParamSet, marks the
// library dirty, and reaches the file when surfaceParamCommit succeeds.
uint64_t g_now = 1000000000000ull;
uint64_t fakeNow() { return g_now; }

struct Lib {
    TempDir dir;
    std::string path;
    SurfaceLibrary* lib = nullptr;
    // The clock has to be replaced before the open, because the wait before the first poll counts
    // from there. With write set to false the file does not exist when the library opens.
    explicit Lib(const std::string& text, bool write = true) {
        clockSetOverride(fakeNow);
        path = dir.file("materials.txt");
        if (write) writeFile(path, text);
        lib = surfaceLibraryOpen(path.c_str());
    }
    // The library is closed while the fake clock is still installed; the real one comes back
    // afterwards for other tests.
    ~Lib() {
        surfaceLibraryClose(lib);
        clockSetOverride(nullptr);
    }
    int32_t find(const char* name) const { return surfaceMaterialFind(lib, name); }
    std::string error(const char* name) const { return surfaceMaterialError(lib, find(name)); }
    // Includes inherited params, since it walks the material's full list; -1 means that no param
    // has this name.
    int32_t param(int32_t m, const char* name) const {
        for (int32_t i = 0; i < surfaceParamCount(lib, m); i++)
            if (std::string(surfaceParamName(lib, m, i)) == name) return i;
        return -1;
    }
};

const char* BASIC =
    "// two materials\n"
    "material stone {\n"
    "\tparam scale 1.2\n"
    "\tparam dark -0.5 min=-1\n"
    "\tcoord uv scale=scale\n"
    "\tperlin n in=uv octaves=3\n"
    "\toutput out color=\"#808080\" height=n\n"
    "}\n"
    "material moss extends=stone {\n"
    "\tperlin n in=uv frequency=4\n"
    "\tparam zero 0\n"
    "}\n";

TEST(SurfaceLibrary, LoadsMaterialsNodesAndParams) {
    Lib l(BASIC);
    EXPECT_STREQ(surfaceLibraryError(l.lib), "");
    ASSERT_EQ(surfaceMaterialCount(l.lib), 2);
    int32_t stone = l.find("stone"), moss = l.find("moss");
    EXPECT_EQ(stone, 0);
    EXPECT_EQ(moss, 1);
    EXPECT_EQ(l.find("none"), -1);
    EXPECT_EQ(l.error("stone"), "");
    EXPECT_EQ(l.error("moss"), "");
    // Params are not nodes, so stone has three: coord, perlin and output.
    ASSERT_EQ(surfaceNodeCount(l.lib, stone), 3);
    EXPECT_STREQ(surfaceNodeName(l.lib, stone, 1), "n");
    EXPECT_STREQ(surfaceNodeOp(l.lib, stone, 1), "perlin");
    EXPECT_EQ(surfaceNodeLine(l.lib, stone, 1), 6);
    EXPECT_EQ(surfaceOutputNode(l.lib, stone), 2);
    // The child's perlin keeps the inherited octaves and overrides frequency.
    ASSERT_EQ(surfaceNodeCount(l.lib, moss), 3);
    const GraphNode& n = l.lib->materials[moss].nodes[1];
    // The three are in, octaves and frequency. Both materials give in, but it counts once because
    // the child's value replaces the parent's.
    EXPECT_EQ(n.propCount, 3);
    // A redefined node reports the child's line, so messages point to the text that was last
    // applied.
    EXPECT_EQ(surfaceNodeLine(l.lib, moss, 1), 10);
    // Two params inherited from stone and one of its own.
    EXPECT_EQ(surfaceParamCount(l.lib, moss), 3);
    // Neutral results for bad indices.
    EXPECT_STREQ(surfaceMaterialName(l.lib, 9), "");
    EXPECT_STREQ(surfaceNodeName(l.lib, 0, -1), "");
    EXPECT_EQ(surfaceNodeLine(l.lib, 0, 3), 0);
    EXPECT_EQ(surfaceOutputNode(l.lib, -1), -1);
    float v = 7;
    EXPECT_EQ(surfaceParamGet(l.lib, 0, 5, &v, nullptr, nullptr), -1);
    // A failed read leaves the caller's variable untouched.
    EXPECT_EQ(v, 7);
    EXPECT_EQ(surfaceParamSet(l.lib, 0, 5, 1), -1);
}

TEST(SurfaceLibrary, ParamRangeDefaults) {
    Lib l("material m {\n param a 1.2\n param b -0.5\n param c 0\n param d 2 min=10\n param e 3 min=1 max=2\n"
          " output o color=0\n}\n");
    int32_t m = l.find("m");
    ASSERT_EQ(l.error("m"), "");
    struct Case {
        const char* name;
        // Without limits the range reaches four times the value: 1.2 gives 0 to 4.8, and -0.5
        // gives -2 to 2. Zero would give an empty range and gets 0 to 1. For d, four times 2 is 8,
        // below its minimum of 10, so the maximum becomes 10 + 1 = 11.
        float min, max;
    } cases[] = {{"a", 0, 4.8f}, {"b", -2, 2}, {"c", 0, 1}, {"d", 10, 11}, {"e", 1, 2}};
    for (const Case& c : cases) {
        float v, lo, hi;
        ASSERT_EQ(surfaceParamGet(l.lib, m, l.param(m, c.name), &v, &lo, &hi), 0);
        EXPECT_FLOAT_EQ(lo, c.min) << c.name;
        EXPECT_FLOAT_EQ(hi, c.max) << c.name;
    }
}

TEST(SurfaceLibrary, MaterialErrors) {
    struct Case {
        const char* text;
        const char* material;
        const char* error;
    } cases[] = {
        {"material a {\n output o\n output p\n}", "a", "line 1: a material needs exactly one output node, 'a' has 2"},
        {"material a {\n coord\n}", "a", "line 1: a material needs exactly one output node, 'a' has 0"},
        {"material a {\n wobble x\n}", "a", "line 2: unknown operation 'wobble'"},
        {"material a size=2 {\n output\n}", "a", "line 1: unknown material property 'size', only extends exists"},
        {"material a extends=b {\n output\n}", "a", "line 1: extends names 'b', which is not a material in this file"},
        {"material a extends=3 {\n output\n}", "a", "line 1: extends names '?', which is not a material in this file"},
        {"material a {\n param x\n output\n}", "a",
         "line 2: a param needs a name and one number, for example: param scale 1.2"},
        {"material a {\n param x 1 min=low\n output\n}", "a", "line 2: param 'x': 'min' must be a number"},
        {"material a {\n param x 1 step=2\n output\n}", "a",
         "line 2: param 'x': unknown property 'step', only min and max exist"},
        {"material a {\n perlin \"n\"\n output\n}", "a",
         "line 2: 'perlin' needs an output name first, for example: perlin tone"},
        {"material a {\n perlin n 3\n output\n}", "a", "line 2: 'perlin n' has values without a property name"},
        {"material a {\n math m \"1\" 2\n output\n}", "a", "line 2: 'math m' has values without a property name"},
        {"material a {\n param n 1\n perlin n\n output\n}", "a", "line 2: 'n' is both a param and an output name"},
        {"material a {\n perlin n colour=1\n output\n}", "a", "line 2: 'perlin' has no property 'colour'"},
        {"material a {\n output o shine=1\n}", "a", "line 2: 'output' has no property 'shine'"},
    };
    for (const Case& c : cases) {
        Lib l(c.text);
        // These mistakes belong to one material, so the library itself reports no error and the
        // text is found on the material.
        EXPECT_STREQ(surfaceLibraryError(l.lib), "") << c.text;
        EXPECT_EQ(l.error(c.material), c.error) << c.text;
    }
}

TEST(SurfaceLibrary, ExtendsCycleAndBrokenParent) {
    // Materials are checked in file order. Starting from a, the chain leads through b back to a,
    // so a gets the cycle message; b then only finds that its parent has errors.
    Lib l("material a extends=b {\n output\n}\nmaterial b extends=a {\n output\n}\n"
          "material c extends=c\n");
    EXPECT_EQ(l.error("a"), "line 1: 'a' extends itself through a cycle");
    EXPECT_EQ(l.error("b"), "line 4: the material it extends, 'a', has errors");
    EXPECT_EQ(l.error("c"), "line 7: 'c' extends itself through a cycle");
}

TEST(SurfaceLibrary, RedefinedNodeWithOtherOperationDropsProperties) {
    Lib l("material a {\n perlin n frequency=3 octaves=2\n output o color=0 height=n\n}\n"
          "material b extends=a {\n ridge n width=0.2\n}\n"
          "material c extends=a\n");
    ASSERT_EQ(l.error("b"), "");
    // The operation changed from perlin to ridge, so frequency and octaves are dropped and only
    // width remains. The node keeps its name and its place in the list, so the inherited height=n
    // still finds it.
    const GraphNode& n = l.lib->materials[l.find("b")].nodes[0];
    EXPECT_STREQ(n.opName, "ridge");
    ASSERT_EQ(n.propCount, 1);
    EXPECT_STREQ(n.props[0].name, "width");
    // A material without a block is what it extends.
    EXPECT_EQ(l.error("c"), "");
    EXPECT_EQ(surfaceNodeCount(l.lib, l.find("c")), 2);
}

TEST(SurfaceLibrary, FileLevelErrorsKeepThePreviousMaterials) {
    struct Case {
        const char* text;
        // Compared after the file path. Only the malformed number also carries a column: in that
        // line the 3 is the ninth character.
        const char* suffix;
    } cases[] = {
        {"material a {\n output\n}\nthing x\n", ":4: only material blocks may stand at the top of the file, found 'thing'"},
        {"material \"a\" {\n output\n}\n", ":1: a material needs one name, for example: material marble { ... }"},
        {"material a b\n", ":1: a material needs one name, for example: material marble { ... }"},
        {"material a\nmaterial a\n", ":2: material 'a' is defined twice"},
        {"material a {\n output 3px\n}\n", ":2:9: malformed number"},
    };
    for (const Case& c : cases) {
        Lib l(BASIC);
        ASSERT_EQ(surfaceMaterialCount(l.lib), 2);
        // The generation must stay the same after a failed reload, as the old materials are still
        // the ones in use.
        int32_t generation = l.lib->generation;
        writeFile(l.path, c.text);
        surfaceReload(l.lib);
        EXPECT_EQ(surfaceLibraryError(l.lib), l.path + c.suffix) << c.text;
        EXPECT_EQ(surfaceMaterialCount(l.lib), 2) << c.text;
        EXPECT_STREQ(surfaceMaterialName(l.lib, 1), "moss");
        EXPECT_EQ(l.lib->generation, generation);
    }
}

TEST(SurfaceLibrary, EmptyAndMissingFilesThenPoll) {
    {
        // An empty file is valid: it has no materials and no error, unlike a missing file.
        Lib l("");
        EXPECT_EQ(surfaceMaterialCount(l.lib), 0);
        EXPECT_STREQ(surfaceLibraryError(l.lib), "");
    }
    Lib l("", false);
    EXPECT_EQ(surfaceMaterialCount(l.lib), 0);
    EXPECT_EQ(surfaceLibraryError(l.lib), "cannot read '" + l.path + "'");
    EXPECT_EQ(surfaceLibraryPath(l.lib), l.path);
    writeFile(l.path, BASIC);
    // Polls look at the file at most once per 250000000 clock units. One unit short of that
    // nothing is read, although the file now exists; the next unit completes the wait.
    g_now += 249999999;
    EXPECT_EQ(surfacePoll(l.lib), 0);  // too soon after the open
    EXPECT_EQ(surfaceMaterialCount(l.lib), 0);
    g_now += 1;
    EXPECT_EQ(surfacePoll(l.lib), 1);
    EXPECT_EQ(surfaceMaterialCount(l.lib), 2);
    EXPECT_STREQ(surfaceLibraryError(l.lib), "");
    // Long enough to look again, so the 0 comes from the unchanged file and not from the wait.
    g_now += 300000000;
    EXPECT_EQ(surfacePoll(l.lib), 0);  // unchanged
    // Closing a null library must be allowed.
    surfaceLibraryClose(nullptr);
}

TEST(SurfaceLibrary, ParamSetAndDirty) {
    Lib l(BASIC);
    int32_t stone = l.find("stone");
    int32_t scale = l.param(stone, "scale");
    int32_t version = l.lib->materials[stone].version;
    // Setting the value it already has returns 0 and leaves the version alone, so nothing looks
    // changed.
    EXPECT_EQ(surfaceParamSet(l.lib, stone, scale, 1.2f), 0);
    EXPECT_EQ(l.lib->materials[stone].version, version);
    EXPECT_EQ(surfaceParamSet(l.lib, stone, scale, 2.5f), 1);
    EXPECT_EQ(l.lib->materials[stone].version, version + 1);
    EXPECT_EQ(surfaceParamSet(l.lib, stone, scale, 100), 1);  // not clamped to the range
    EXPECT_EQ(surfaceParamSet(l.lib, stone, scale, NAN), 1);
    // NaN never equals itself, so setting it again still counts as a change.
    EXPECT_EQ(surfaceParamSet(l.lib, stone, scale, NAN), 1);
    EXPECT_EQ(surfaceParamDirty(l.lib), 1);
    // Dirty compares with the value in the file rather than remembering that something was set.
    // Back at 1.2 there is nothing to write, so the commit below returns 0.
    EXPECT_EQ(surfaceParamSet(l.lib, stone, scale, 1.2f), 1);
    EXPECT_EQ(surfaceParamDirty(l.lib), 0);
    EXPECT_EQ(surfaceParamCommit(l.lib), 0);
}

TEST(SurfaceLibrary, CommitRewritesOnlyTheNumbers) {
    const std::string text =
        "material stone {  // keep me\n"
        "\tparam scale 1.2 min=0 max=9\n"
        "\tparam dark -0.5\n"
        "\toutput out color=0\n"
        "}\n"
        "material moss extends=stone {\n"
        "\tparam other 1\n"
        "}\n"
        "material bare extends=stone\n";
    Lib l(text);
    int32_t stone = l.find("stone"), moss = l.find("moss"), bare = l.find("bare");
    ASSERT_EQ(surfaceParamSet(l.lib, stone, l.param(stone, "scale"), 3), 1);
    // Too small for the decimals that are written: the file gets a plain 0, without a minus sign.
    ASSERT_EQ(surfaceParamSet(l.lib, stone, l.param(stone, "dark"), -0.00001f), 1);
    // moss inherits scale and dark, so these values must go into its own block and leave the lines
    // of stone alone.
    ASSERT_EQ(surfaceParamSet(l.lib, moss, l.param(moss, "scale"), 0.5f), 1);
    ASSERT_EQ(surfaceParamSet(l.lib, moss, l.param(moss, "dark"), 0.125f), 1);
    ASSERT_EQ(surfaceParamSet(l.lib, bare, l.param(bare, "scale"), 2.25f), 1);
    // The result is the number of values written, over all materials.
    EXPECT_EQ(surfaceParamCommit(l.lib), 5);
    EXPECT_STREQ(surfaceLibraryError(l.lib), "");
    // Own params change in place, keeping limits and comments. Inherited ones become new lines
    // right after the opening brace, here dark before scale although scale was set first. A
    // material without a block gets one.
    const std::string want =
        "material stone {  // keep me\n"
        "\tparam scale 3 min=0 max=9\n"
        "\tparam dark 0\n"
        "\toutput out color=0\n"
        "}\n"
        "material moss extends=stone {\n"
        "\tparam dark 0.125\n"
        "\tparam scale 0.5\n"
        "\tparam other 1\n"
        "}\n"
        "material bare extends=stone {\n"
        "\tparam scale 2.25\n"
        "}\n";
    EXPECT_EQ(readFile(l.path), want);
    // The new text goes through a temporary file beside the original, which must be gone after a
    // successful commit.
    EXPECT_FALSE(pathExists(l.path + ".tmp"));
    EXPECT_EQ(surfaceParamDirty(l.lib), 0);
    float v;
    ASSERT_EQ(surfaceParamGet(l.lib, l.find("moss"), l.param(l.find("moss"), "scale"), &v, nullptr, nullptr), 0);
    EXPECT_FLOAT_EQ(v, 0.5f);
}

TEST(SurfaceLibrary, CommitAfterAnOutsideEditReloadsInstead) {
    Lib l(BASIC);
    int32_t stone = l.find("stone");
    ASSERT_EQ(surfaceParamSet(l.lib, stone, l.param(stone, "scale"), 3), 1);
    std::string edited = std::string(BASIC) + "// edited elsewhere\n";
    // The file changes after the slider was set but before the commit, so the library's copy of
    // the text is out of date.
    writeFile(l.path, edited);
    EXPECT_EQ(surfaceParamCommit(l.lib), -1);
    EXPECT_EQ(surfaceLibraryError(l.lib),
              l.path + " changed on disk, it was reloaded and the slider values were not written");
    EXPECT_EQ(readFile(l.path), edited);
    // The reload discards the slider value, so nothing is left to commit.
    EXPECT_EQ(surfaceParamDirty(l.lib), 0);
}

TEST(SurfaceLibrary, FailedWriteLeavesTheFile) {
    Lib l(BASIC);
    int32_t stone = l.find("stone");
    ASSERT_EQ(surfaceParamSet(l.lib, stone, l.param(stone, "scale"), 3), 1);
    // A folder in the temporary file's place makes its open fail.
    ASSERT_EQ(mkdir((l.path + ".tmp").c_str(), 0700), 0);
    EXPECT_EQ(surfaceParamCommit(l.lib), -1);
    EXPECT_EQ(surfaceLibraryError(l.lib), "could not write " + l.path);
    EXPECT_EQ(readFile(l.path), BASIC);
    // After a failed write the value is still pending, so a later commit can try again.
    EXPECT_EQ(surfaceParamDirty(l.lib), 1);
}

TEST(SurfaceLibrary, LongInheritedParamNamesAreWrittenWhole) {
    // Longer than a typical fixed line buffer, so a shortened name would show up in the text
    // written below.
    std::string name(300, 'p');
    Lib l("material a {\n param " + name + " 1\n output\n}\nmaterial b extends=a {\n}\n");
    int32_t b = l.find("b");
    ASSERT_EQ(surfaceParamSet(l.lib, b, l.param(b, name.c_str()), 2), 1);
    EXPECT_EQ(surfaceParamCommit(l.lib), 1);
    // The block of b is empty, so the new line goes between its braces.
    EXPECT_NE(readFile(l.path).find("material b extends=a {\n\tparam " + name + " 2\n}"), std::string::npos);
    // The library accepts its own output: b has no errors after the commit.
    EXPECT_EQ(l.error("b"), "");
}

}  // namespace
