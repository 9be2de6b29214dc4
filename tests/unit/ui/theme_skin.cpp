// Skin layer editing: every operation keeps the forests consistent.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "test_util.h"
#include "ui/skin.h"
#include "ui/theme.h"
#include "ui/theme_io.h"

namespace {

// Owns one zeroed heap Theme for the length of a test. The destructor calls themeFree on the
// contents before free releases the struct itself, an order that has to stay. Don't copy an
// instance: both destructors would free the same pointer.
struct OwnedTheme {
    Theme* t = (Theme*)calloc(1, sizeof(Theme));
    ~OwnedTheme() {
        themeFree(t);
        free(t);
    }
};

// Must stay void, because ASSERT_EQ returns from the function it is used in. A parse failure
// therefore ends this helper and marks the test failed, while the caller carries on.
void load(Theme* t, const char* text) {
    ASSERT_EQ(themeParseText(t, text, strlen(text), "test"), 0);
}

// Walks every forest and checks the invariants the editing must keep.
void checkInvariants(const Theme* t) {
    // One flag per pool slot, so a layer reached through two parents or two skins is caught on the
    // second visit.
    std::vector<int> seen(t->layerCount, 0);
    int total = 0;
    for (int s = 0; s < t->skinCount; s++) {
        const ThemeSkin& skin = t->skins[s];
        int n = 0;
        std::vector<std::pair<int, int>> stack;  // index, depth
        int at = skin.firstRoot;
        int roots = 0;
        // The root list is chained through nextSibling and ends at a negative index. Roots are
        // pushed at depth 0 and must carry parent -1.
        for (; at >= 0; at = t->layers[at].nextSibling) {
            ASSERT_LT(at, t->layerCount);
            ASSERT_EQ(t->layers[at].parent, -1);
            stack.push_back({at, 0});
            roots++;
        }
        ASSERT_EQ(roots, skin.rootCount) << skin.name;
        // An explicit stack replaces recursion, since the trees under test can be 1024 levels
        // deep. Visiting order doesn't matter; just the links and counts are checked.
        while (!stack.empty()) {
            auto [i, depth] = stack.back();
            stack.pop_back();
            ASSERT_EQ(seen[i], 0) << "layer in two places";
            // Roots sit at depth 0, so depth 1023 is the 1024th and last level.
            ASSERT_LE(depth, 1023);
            seen[i] = 1;
            n++;
            int kids = 0;
            // Checks the links in both directions: a layer in the child list must name i as its
            // parent, and the length of the list must match the stored childCount.
            for (int c = t->layers[i].firstChild; c >= 0; c = t->layers[c].nextSibling) {
                ASSERT_EQ(t->layers[c].parent, i);
                stack.push_back({c, depth + 1});
                kids++;
            }
            ASSERT_EQ(kids, t->layers[i].childCount);
        }
        ASSERT_EQ(n, skin.layerCount) << skin.name;
        total += n;
    }
    // If a slot in the pool were not reachable from some skin's roots, the sum over the skins
    // would fall short of layerCount.
    ASSERT_EQ(total, t->layerCount);
}

// Five layers in two skins: a has the roots g (children c1 and c2) and r, and b has the single
// root b1.
const char* kTwoSkins =
    "[[skin.a]]\ntype = \"group\"\nname = \"g\"\n"
    "[[skin.a.children]]\ntype = \"circle\"\nname = \"c1\"\n"
    "[[skin.a.children]]\ntype = \"circle\"\nname = \"c2\"\n"
    "[[skin.a]]\ntype = \"ring\"\nname = \"r\"\nouter = 1\n"
    "[[skin.b]]\ntype = \"circle\"\nname = \"b1\"\n";

// Returns the lowest pool index with that name, or -1. After a duplication two layers can share a
// name, and the one earlier in the pool wins.
int named(const Theme* t, const char* name) {
    for (int i = 0; i < t->layerCount; i++)
        if (strcmp(t->layers[i].name, name) == 0) return i;
    return -1;
}

TEST(SkinEdit, AppendPlacesAndRefuses) {
    OwnedTheme o;
    load(o.t, kTwoSkins);
    Theme* t = o.t;
    // These indexes are used again after the appends below, which works because an append leaves
    // the existing layers where they are.
    int g = named(t, "g"), c1 = named(t, "c1"), b1 = named(t, "b1");
    // Parent -1 means root level and anchor -1 means the front of the list, so the new layer
    // becomes firstRoot and the root count goes from 2 to 3.
    int first = skinLayerAppend(t, "a", -1, -1, nullptr);
    ASSERT_GE(first, 0);
    EXPECT_EQ(themeSkinFind(t, "a")->firstRoot, first);
    EXPECT_EQ(themeSkinFind(t, "a")->rootCount, 3);
    SkinLayer templ;
    skinLayerInit(&templ);
    templ.type = SKIN_LAYER_ARC;
    // Deliberately odd template values: the append must turn visible 7 into 1 and must drop the
    // child link, or the new layer would claim another layer's children.
    templ.visible = 7;
    templ.firstChild = 3;
    // With c1 as the anchor the layer goes between c1 and c2, taking g from two children to three.
    int after = skinLayerAppend(t, "a", g, c1, &templ);
    ASSERT_GE(after, 0);
    EXPECT_EQ(t->layers[c1].nextSibling, after);
    EXPECT_EQ(t->layers[after].type, SKIN_LAYER_ARC);
    EXPECT_EQ(t->layers[after].visible, 1);
    EXPECT_EQ(t->layers[after].firstChild, -1);
    EXPECT_EQ(t->layers[g].childCount, 3);
    checkInvariants(t);

    StderrCapture err;
    // The refusals cover an unknown skin, a parent that belongs to skin b, an anchor that is not a
    // child of the given parent, and a null theme. The closing invariant check shows that they
    // left the forests consistent.
    EXPECT_EQ(skinLayerAppend(t, "zzz", -1, -1, nullptr), -1);
    EXPECT_EQ(skinLayerAppend(t, "a", b1, -1, nullptr), -1);
    EXPECT_EQ(skinLayerAppend(t, "a", -1, c1, nullptr), -1);  // c1's parent is g
    EXPECT_EQ(skinLayerAppend(nullptr, "a", -1, -1, nullptr), -1);
    std::string log = err.take();
    EXPECT_NE(log.find("skinLayerAppend refused: unknown type 'zzz'"), std::string::npos);
    EXPECT_NE(log.find("skinLayerAppend refused: parent outside 'a'"), std::string::npos);
    EXPECT_NE(log.find("skinLayerAppend refused: anchor sibling mismatch"), std::string::npos);
    checkInvariants(t);
}

TEST(SkinEdit, AppendDepthCap) {
    OwnedTheme o;
    load(o.t, "[[skin.a]]\ntype = \"group\"\n");
    Theme* t = o.t;
    int parent = themeSkinFind(t, "a")->firstRoot;
    // The root is at depth 0 and each pass nests one level further, so parent ends at depth 1022.
    for (int d = 1; d <= 1022; d++) {
        parent = skinLayerAppend(t, "a", parent, -1, nullptr);
        ASSERT_GE(parent, 0);
    }
    EXPECT_EQ(skinLayerDepth(t, parent), 1022);
    int deepest = skinLayerAppend(t, "a", parent, -1, nullptr);
    ASSERT_GE(deepest, 0);  // depth 1023 is the last allowed
    StderrCapture err;
    // A child of the layer at depth 1023 would sit at depth 1024, one past the cap.
    EXPECT_EQ(skinLayerAppend(t, "a", deepest, -1, nullptr), -1);
    EXPECT_NE(err.take().find("nesting beyond cap (1024)"), std::string::npos);
    checkInvariants(t);
}

TEST(SkinEdit, ReorderMovesAndCompacts) {
    OwnedTheme o;
    load(o.t, kTwoSkins);
    Theme* t = o.t;
    StderrCapture err;
    int g = named(t, "g");
    // c1 is a child of g, so moving g there would cut the subtree off from the roots as a cycle.
    // Moving g into itself is refused as well, as are a parent from skin b and an index past the
    // pool.
    EXPECT_EQ(skinLayerReorder(t, g, named(t, "c1"), 0), -1);
    EXPECT_EQ(skinLayerReorder(t, g, g, 0), -1);
    EXPECT_EQ(skinLayerReorder(t, g, named(t, "b1"), 0), -1);
    EXPECT_EQ(skinLayerReorder(t, 999, -1, 0), -1);
    std::string log = err.take();
    EXPECT_NE(log.find("destination inside the moved subtree"), std::string::npos);
    EXPECT_NE(log.find("destination outside 'a'"), std::string::npos);
    EXPECT_NE(log.find("skinLayerReorder refused: bad index"), std::string::npos);

    // The ring moves to the front: the pool is then in tree order.
    ASSERT_EQ(skinLayerReorder(t, named(t, "r"), -1, 0), 0);
    // The move rewrites the pool in tree order, skin by skin, giving r, g, c1, c2, b1 at 0 to 4.
    // Indexes taken before a reorder may be stale, which is why the layers are looked up by name
    // again below.
    ThemeSkin* a = themeSkinFind(t, "a");
    EXPECT_EQ(a->firstRoot, 0);
    EXPECT_STREQ(t->layers[0].name, "r");
    EXPECT_STREQ(t->layers[1].name, "g");
    EXPECT_STREQ(t->layers[2].name, "c1");
    EXPECT_STREQ(t->layers[3].name, "c2");
    EXPECT_STREQ(t->layers[4].name, "b1");
    // c2 into the ring, after its (no) children; then c1 last under g.
    ASSERT_EQ(skinLayerReorder(t, named(t, "c2"), named(t, "r"), 5), 0);
    // Position 5 lies past the end of the ring's empty child list and the move still succeeds, so
    // a position that is too large means append. g keeps c1 alone.
    EXPECT_EQ(t->layers[named(t, "r")].childCount, 1);
    EXPECT_EQ(t->layers[named(t, "g")].childCount, 1);
    checkInvariants(t);
}

TEST(SkinEdit, ReorderHeightCap) {
    OwnedTheme o;
    load(o.t, "[[skin.a]]\ntype = \"group\"\nname = \"top\"\n[[skin.a]]\ntype = \"group\"\nname = \"chain\"\n");
    Theme* t = o.t;
    int parent = named(t, "chain");
    // The chain root is at depth 0 and 1023 appends bring its deepest layer to depth 1023, which
    // is still allowed.
    for (int d = 1; d <= 1023; d++) parent = skinLayerAppend(t, "a", parent, -1, nullptr);
    ASSERT_GE(parent, 0);
    StderrCapture err;
    // Under top the chain would start at depth 1 and end at 1024. The destination itself is
    // shallow, so the refusal depends on counting the height of the moved subtree too.
    EXPECT_EQ(skinLayerReorder(t, named(t, "chain"), named(t, "top"), 0), -1);
    EXPECT_NE(err.take().find("skinLayerReorder refused: nesting beyond cap (1024)"), std::string::npos);
    checkInvariants(t);
}

TEST(SkinEdit, RemoveRenumbers) {
    OwnedTheme o;
    load(o.t, kTwoSkins);
    Theme* t = o.t;
    // Removing g takes c1 and c2 with it, leaving 5 - 3 = 2 layers.
    ASSERT_EQ(skinLayerRemove(t, named(t, "g")), 0);
    EXPECT_EQ(t->layerCount, 2);
    EXPECT_EQ(themeSkinFind(t, "a")->layerCount, 1);
    EXPECT_STREQ(t->layers[0].name, "r");
    EXPECT_STREQ(t->layers[1].name, "b1");
    // Skin b was not edited, but its root moved down in the pool, so its firstRoot has to be
    // renumbered along with the layer links.
    EXPECT_EQ(themeSkinFind(t, "b")->firstRoot, 1);
    checkInvariants(t);
    StderrCapture err;
    EXPECT_EQ(skinLayerRemove(t, -1), -1);
    EXPECT_NE(err.take().find("skinLayerRemove refused: bad index"), std::string::npos);
}

TEST(SkinEdit, OrphanedIndexRefused) {
    OwnedTheme o;
    load(o.t, kTwoSkins);
    Theme* t = o.t;
    // A slot past the forests, as an interrupted copy leaves it.
    SkinLayer* stray = skinLayerAlloc(t, &t->skins[1]);
    ASSERT_NE(stray, nullptr);
    // The slot's position in the pool, from its distance to the first layer.
    int index = (int)(stray - t->layers);
    StderrCapture err;
    // The index is within the pool but no root leads to it, so it gets the orphaned message and
    // not the bad index one. checkInvariants is left out of this test because its totals don't
    // allow such a slot.
    EXPECT_EQ(skinLayerRemove(t, index), -1);
    EXPECT_EQ(skinLayerDuplicate(t, index), -1);
    EXPECT_EQ(skinLayerReorder(t, index, -1, 0), -1);
    std::string log = err.take();
    EXPECT_NE(log.find("skinLayerRemove refused: orphaned index " + std::to_string(index)), std::string::npos);
    EXPECT_NE(log.find("skinLayerDuplicate refused: orphaned index"), std::string::npos);
    EXPECT_NE(log.find("skinLayerReorder refused: orphaned index"), std::string::npos);
}

TEST(SkinEdit, DuplicateKeepsIndexes) {
    OwnedTheme o;
    load(o.t, kTwoSkins);
    Theme* t = o.t;
    int g = named(t, "g");
    int before = t->layerCount;
    int copy = skinLayerDuplicate(t, g);
    // The copies of g, c1 and c2 go to the end of the pool, at 5 to 7, with the copied root first.
    // Existing layers keep their indexes, unlike after a reorder or a removal.
    ASSERT_EQ(copy, before);
    EXPECT_EQ(t->layers[g].nextSibling, copy);
    EXPECT_STREQ(t->layers[copy].name, "g");
    EXPECT_EQ(t->layers[copy].childCount, 2);
    EXPECT_EQ(t->layerCount, before + 3);
    EXPECT_TRUE(skinLayerTreeEqual(t, t->layers[g].firstChild, t, t->layers[copy].firstChild, 0));
    // Both layers are now named g; the lookup still finds the original because it has the lower
    // index.
    EXPECT_EQ(named(t, "g"), g);
    checkInvariants(t);
}

TEST(SkinEdit, CopyFromOtherTheme) {
    OwnedTheme src, dst;
    load(src.t,
         "[palette]\nink = \"#FF0000\"\nonly = \"#00FF00\"\n"
         "[[skin.s]]\ntype = \"group\"\n[[skin.s.children]]\ntype = \"circle\"\ncolor = \"$only\"\nstroke = \"$ink\"\n");
    load(dst.t, "[palette]\nother = \"#000000\"\nink = \"#0000FF\"\n" "[[skin.d]]\ntype = \"circle\"\nname = \"d\"\n");
    int root = dst.t->skins[0].firstRoot;
    // Parent -1 with root as the anchor places the copy at root level, straight after d.
    int copy = skinLayerCopyFrom(dst.t, "d", src.t, src.t->skins[0].firstRoot, -1, root);
    ASSERT_GE(copy, 0);
    EXPECT_EQ(dst.t->layers[root].nextSibling, copy);
    // Bound after the copy, because adding layers may grow the pool and move it.
    const SkinLayer& child = dst.t->layers[dst.t->layers[copy].firstChild];
    // The destination has no variable called only, so the reference becomes a literal that keeps
    // the resolved green.
    EXPECT_EQ(child.fill.color.ref, COLOR_REF_LITERAL);
    EXPECT_EQ(child.fill.color.g, 1.0f);
    // ink is variable 0 in the source and 1 in the destination. References are matched by name,
    // since keeping the number would point at other.
    EXPECT_EQ(child.stroke.color.ref, 1);  // the same name in the destination
    checkInvariants(dst.t);
    // An unknown destination skin, a source index out of range and a parent index out of range are
    // refused in turn.
    EXPECT_EQ(skinLayerCopyFrom(dst.t, "none", src.t, 0, -1, -1), -1);
    EXPECT_EQ(skinLayerCopyFrom(dst.t, "d", src.t, 99, -1, -1), -1);
    EXPECT_EQ(skinLayerCopyFrom(dst.t, "d", src.t, 0, 99, -1), -1);
    // Into its own subtree: refused rather than copying the copies.
    EXPECT_EQ(skinLayerCopyFrom(dst.t, "d", dst.t, copy, dst.t->layers[copy].firstChild, -1), -1);
    checkInvariants(dst.t);
}

TEST(SkinEdit, ForkAndReplace) {
    OwnedTheme doc;
    load(doc.t, "[[skin.button]]\ntype = \"circle\"\nname = \"mine\"\n");
    const Theme* builtin = themeBuiltin();
    ASSERT_NE(builtin, nullptr);
    int layers = doc.t->layerCount;
    // Forking a skin the document already has counts as success and must not overwrite the user's
    // layers.
    EXPECT_EQ(skinForkIntoDocument(doc.t, builtin, "button"), 0);
    EXPECT_EQ(doc.t->layerCount, layers);  // already there: nothing changes
    ASSERT_EQ(skinForkIntoDocument(doc.t, builtin, "knob"), 0);
    ThemeSkin* knob = themeSkinFind(doc.t, "knob");
    ASSERT_NE(knob, nullptr);
    EXPECT_EQ(knob->layerCount, themeSkinFind(builtin, "knob")->layerCount);
    EXPECT_TRUE(knob->hasText);
    StderrCapture err;
    EXPECT_EQ(skinForkIntoDocument(doc.t, builtin, "nothing"), -1);
    EXPECT_NE(err.take().find("skinForkIntoDocument refused: 'nothing' unresolved"), std::string::npos);
    checkInvariants(doc.t);

    // Unlike a fork, a replace discards the existing layers: mine disappears and the five roots of
    // the built-in button take its place.
    ASSERT_EQ(skinReplaceFrom(doc.t, builtin, "button"), 0);
    ThemeSkin* button = themeSkinFind(doc.t, "button");
    EXPECT_EQ(button->rootCount, 5);
    EXPECT_EQ(named(doc.t, "mine"), -1);
    EXPECT_TRUE(skinLayerTreeEqual(doc.t, button->firstRoot, builtin, themeSkinFind(builtin, "button")->firstRoot, 0));
    EXPECT_EQ(skinReplaceFrom(doc.t, builtin, ""), -1);
    EXPECT_EQ(skinReplaceFrom(doc.t, builtin, "nothing"), -1);
    ASSERT_EQ(skinReplaceFrom(doc.t, builtin, "fab"), 0);  // absent: forked
    EXPECT_NE(themeSkinFind(doc.t, "fab"), nullptr);
    checkInvariants(doc.t);
}

TEST(SkinEdit, ForkRollsBackWhenTheCopyFails) {
    OwnedTheme doc;
    load(doc.t, "[[skin.x]]\ntype = \"circle\"\n");
    OwnedTheme big;
    std::string text = "[[skin.big]]\ntype = \"group\"\n";
    // Together with the group this makes 601 layers, to be copied into a document that holds one.
    for (int i = 0; i < 600; i++) text += "[[skin.big.children]]\ntype = \"circle\"\n";
    load(big.t, text.c_str());
    StderrCapture err;
    themeSetAllocFailAt(1);  // the pool cannot grow to take the copy
    EXPECT_EQ(skinForkIntoDocument(doc.t, big.t, "big"), -1);
    // The failure setting outlives the call, so it is cleared before anything else allocates. The
    // check above is an EXPECT, which lets this line run even when it fails.
    themeSetAllocFailAt(0);
    EXPECT_NE(err.take().find("skinForkIntoDocument refused: allocation failed"), std::string::npos);
    // The failed fork must leave neither an empty skin entry nor a part of the copied layers
    // behind.
    EXPECT_EQ(doc.t->skinCount, 1);
    EXPECT_EQ(doc.t->layerCount, 1);
    checkInvariants(doc.t);
}

}  // namespace
