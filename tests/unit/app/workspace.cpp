// Workspace files: dock trees of the three sides, their sizes and the
// panels' visibility, saved and loaded by name.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>

#include "asset/toml.h"
#include "base/folders.h"
#include "extras/workspace.h"
#include "test_util.h"
#include "toml_support.h"
#include "extras/dock.h"

namespace {

// Saves and loads workspaces by name, checking both the TOML file written and the state that comes
// back. Dock trees are built by hand with leaf and split and compared as JSON text, the form the
// file also uses for each side. The panel descriptions are registered once for the whole process,
// so their visibility carries over between tests and the fixture sets them all visible before each
// one. The fixture also points XDG_CONFIG_HOME at a temporary directory and frees the three trees
// at the end. This counter rises with each tab's data released, which lets a test see what a load
// threw away.
int g_freed = 0;
// Matches the malloc in leaf, which gives each tab its own block.
void freeData(void* data) {
    g_freed++;
    free(data);
}

PanelDesc withFree(const char* name) {
    PanelDesc d = {};
    d.name = name;
    d.freeData = freeData;
    return d;
}

// Tabs keep pointers to these descriptions, so they live at file level and outlast every tree.
PanelDesc g_outliner = withFree("outliner");
PanelDesc g_props = withFree("props");
PanelDesc g_log = withFree("log");
// The quotes and the backslash must survive two layers of escaping, first in the JSON of a tree
// and then in the TOML string around it.
PanelDesc g_quoted = withFree("tool \"q\" \\");

void registerPanels() {
    // SetUp calls this for each test, but the registry lasts for the process. The four are
    // registered together, so finding one is enough.
    if (panelFind("outliner")) return;
    panelRegister(&g_outliner);
    panelRegister(&g_props);
    panelRegister(&g_log);
    panelRegister(&g_quoted);
}

// Builds a node with one tab stack. The zeroed memory leaves kind at 0 and both children null. The
// stack has no spare room, as capacity equals the number of tabs, and active is stored unchecked,
// so the caller must pass a valid index.
DockNode* leaf(std::initializer_list<std::pair<const PanelDesc*, const char*>> tabs, int active = 0) {
    DockNode* node = (DockNode*)calloc(1, sizeof(DockNode));
    node->stack = (TabStack*)calloc(1, sizeof(TabStack));
    node->stack->capacity = (int)tabs.size();
    node->stack->tabs = (DockTab*)calloc(tabs.size(), sizeof(DockTab));
    for (const auto& t : tabs) {
        DockTab* tab = &node->stack->tabs[node->stack->count++];
        tab->panel = t.first;
        tab->data = malloc(8);
        snprintf(tab->title, sizeof tab->title, "%s", t.second);
    }
    node->stack->active = active;
    return node;
}

// The new node takes over a and b: only roots are freed by the fixture, and the children go with
// them.
DockNode* split(uint32_t kind, float ratio, float size, DockNode* a, DockNode* b) {
    DockNode* node = (DockNode*)calloc(1, sizeof(DockNode));
    node->kind = kind;
    node->ratio = ratio;
    node->size = size;
    node->a = a;
    node->b = b;
    return node;
}

// Gives the text of a tree for comparison, or an empty string if the writer left no buffer. The
// buffer is copied and then freed here.
std::string json(const DockNode* node) {
    DockText text = {};
    dockWriteJson(&text, node);
    std::string out = text.data ? text.data : "";
    free(text.data);
    return out;
}

struct WorkspaceTest : ::testing::Test {
    TempDir dir;
    std::string saved;
    // Kept apart from the saved text because a variable that was unset must be unset again, not
    // set to an empty string.
    bool hadValue = false;
    Dock left = {}, right = {}, bottom = {};
    DockSides sides = {};
    void SetUp() override {
        registerPanels();
        const char* old = getenv("XDG_CONFIG_HOME");
        hadValue = old != nullptr;
        if (old) saved = old;
        setenv("XDG_CONFIG_HOME", dir.path.c_str(), 1);
        sides.left = &left;
        sides.right = &right;
        sides.bottom = &bottom;
        for (const PanelDesc* p : {&g_outliner, &g_props, &g_log, &g_quoted}) panelSetVisible(p, 1);
    }
    void TearDown() override {
        // A test that frees a root itself must set it to a new tree or to null, or it would be
        // freed a second time here.
        dockNodeFree(left.root);
        dockNodeFree(right.root);
        dockNodeFree(bottom.root);
        if (hadValue)
            setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
        else
            unsetenv("XDG_CONFIG_HOME");
    }
    // Spells out the expected path by hand, so a change in where workspaces are stored shows up as
    // a failing test.
    std::string file(const std::string& name) { return dir.path + "/test_unit_app_workspace/workspaces/" + name + ".workspace"; }
};

TEST_F(WorkspaceTest, SavedAndLoadedEqual) {
    // The titles hold a quote, a backslash, a newline and UTF-8 letters, each of which has to pass
    // through both text formats unchanged. The right side is left empty on purpose.
    left.root = split(DOCK_SPLIT_H, 0.25f, 180.5f, leaf({{&g_outliner, "Outline \"main\""}, {&g_quoted, "back\\slash"}}, 1),
                      split(DOCK_SPLIT_V, 0.5f, 0, leaf({{&g_props, "Ominaisuudet \xc3\xa4\xc3\xb6"}}),
                            leaf({{&g_log, "Log\nline"}})));
    bottom.root = leaf({{&g_log, "Bottom log"}});
    sides.leftFraction = 0.2f;
    sides.rightFraction = 0.3f;
    sides.bottomFraction = 0.25f;
    sides.leftWidth = 240;
    sides.rightWidth = 0;
    sides.bottomHeight = 123.25f;
    panelSetVisible(&g_props, 0);
    std::string leftJson = json(left.root);
    std::string bottomJson = json(bottom.root);

    ASSERT_EQ(workspaceSave("My layout-1_x", &sides), 0);
    std::string path = file("My layout-1_x");
    struct stat st;
    ASSERT_EQ(stat((dir.path + "/test_unit_app_workspace/workspaces").c_str(), &st), 0);
    // The mask drops the file type bits, leaving only the permissions.
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    TomlDoc doc = {};
    ASSERT_EQ(tomlLoadFile(&doc, path.c_str()), 0);
    // An empty side is written as the text null and not left out; on load it means that the side
    // keeps its present tree.
    EXPECT_EQ(std::string(tomlFind(&doc, "", -1, "right")->value), "null");
    EXPECT_EQ(std::string(tomlFind(&doc, "", -1, "left")->value), leftJson);
    EXPECT_EQ(std::string(tomlFind(&doc, "", -1, "outer")->value),
              "{\"left\":0.2000,\"right\":0.3000,\"bottom\":0.2500,\"leftW\":240.00,\"rightW\":0.00,\"bottomH\":123.25}");
    // One entry per registered panel, in order of registration: index 1 is props and index 3 the
    // quoted name. Adding a panel to registerPanels changes these numbers.
    EXPECT_EQ(tomlTableCount(&doc, "panel"), 4);
    char type[64];
    ASSERT_EQ(tomlGetString(&doc, "panel", 3, "type", type, sizeof type), 0);
    EXPECT_STREQ(type, "tool \"q\" \\");
    int visible = -1;
    ASSERT_EQ(tomlGetBool(&doc, "panel", 1, "visible", &visible), 0);
    EXPECT_EQ(visible, 0);
    tomlFree(&doc);

    // Change everything, then load: the saved state comes back; the right
    // side, saved empty, keeps what it has.
    g_freed = 0;
    dockNodeFree(left.root);
    left.root = leaf({{&g_log, "other"}});
    dockNodeFree(bottom.root);
    bottom.root = nullptr;
    right.root = leaf({{&g_props, "right stays"}});
    std::string rightJson = json(right.root);
    DockNode* staleDrag = left.root;
    // Points into the tree that the load is about to free. The load must clear it, or it would be
    // left dangling.
    left.dragged = staleDrag;
    // None of these values equals a saved one, so each check below proves that the load wrote the
    // field.
    sides.leftFraction = sides.rightFraction = sides.bottomFraction = 0.9f;
    sides.leftWidth = sides.rightWidth = sides.bottomHeight = 1;
    panelSetVisible(&g_props, 1);
    panelSetVisible(&g_log, 0);
    // Read after the test's own dockNodeFree calls, so the difference counts only what the load
    // releases. The bottom is null and the right tree is kept, which leaves the single tab on the
    // left.
    int freedBefore = g_freed;
    StderrCapture capture;
    ASSERT_EQ(workspaceLoad("My layout-1_x", &sides), 0);
    EXPECT_EQ(capture.take(), "");
    EXPECT_EQ(g_freed, freedBefore + 1);  // the replaced left tree's one tab
    EXPECT_EQ(left.dragged, nullptr);
    EXPECT_EQ(json(left.root), leftJson);
    EXPECT_EQ(json(bottom.root), bottomJson);
    EXPECT_EQ(json(right.root), rightJson);
    EXPECT_FLOAT_EQ(sides.leftFraction, 0.2f);
    EXPECT_FLOAT_EQ(sides.rightFraction, 0.3f);
    EXPECT_FLOAT_EQ(sides.bottomFraction, 0.25f);
    EXPECT_FLOAT_EQ(sides.leftWidth, 240);
    EXPECT_FLOAT_EQ(sides.rightWidth, 0);
    EXPECT_FLOAT_EQ(sides.bottomHeight, 123.25f);
    EXPECT_EQ(panelIsVisible(&g_props), 0u);
    EXPECT_EQ(panelIsVisible(&g_log), 1u);
    EXPECT_EQ(panelIsVisible(&g_outliner), 1u);
    // Tabs read back carry no panel data yet.
    EXPECT_EQ(left.root->a->stack->tabs[0].data, nullptr);
    EXPECT_EQ(left.root->a->stack->active, 1);
}

TEST_F(WorkspaceTest, NamesAreChecked) {
    // The name becomes a file name, so a slash or dots could lead out of the workspace folder.
    // Control characters, colons and non-ASCII letters are refused as well, while letters, digits,
    // spaces, hyphens and underscores pass in the test above.
    for (const char* name : {"a/b", "a.b", "..", "", "p\xc3\xa4", "tab\tname", "x:y"}) {
        EXPECT_EQ(workspaceSave(name, &sides), -1) << name;
        EXPECT_EQ(workspaceLoad(name, &sides), -1) << name;
    }
    EXPECT_EQ(workspaceSave(nullptr, &sides), -1);
    EXPECT_EQ(workspaceLoad(nullptr, &sides), -1);
    EXPECT_EQ(workspaceSave("ok", nullptr), -1);
    EXPECT_EQ(workspaceLoad("ok", nullptr), -1);
    // The refused saves must not even create the folder, so the name and the sides have to be
    // checked first.
    EXPECT_FALSE(pathExists(dir.path + "/test_unit_app_workspace"));
    EXPECT_EQ(workspaceLoad("never saved", &sides), -1);
    // Plain letters throughout, so it is the length that makes the save fail.
    std::string longName(1200, 'n');
    EXPECT_EQ(workspaceSave(longName.c_str(), &sides), -1);
}

TEST_F(WorkspaceTest, BrokenPartsAreReportedAndSkipped) {
    left.root = leaf({{&g_outliner, "keep me"}});
    std::string leftJson = json(left.root);
    std::string path = file("broken");
    dirMakeAll((dir.path + "/test_unit_app_workspace/workspaces").c_str());
    // The quotes are escaped three levels deep: the source's \\\" is \" in the file, which TOML
    // reads as a plain JSON quote. The parts mix an unregistered panel, an index of 5 with a
    // single tab, sizes out of range and an integer where a bool belongs, with one valid entry
    // last to show that loading goes on.
    ASSERT_TRUE(writeFile(path,
                          "left = \"{\\\"tabs\\\":[{\\\"type\\\":\\\"unknown\\\",\\\"title\\\":\\\"x\\\"}],\\\"active\\\":0}\"\n"
                          "right = \"\"\n"
                          "bottom = \"{\\\"tabs\\\":[{\\\"type\\\":\\\"log\\\",\\\"title\\\":\\\"\\\"}],\\\"active\\\":5}\"\n"
                          "outer = \"{\\\"left\\\":1.5,\\\"bottom\\\":-2,\\\"leftW\\\":-3}\"\n"
                          "\n[[panel]]\ntype = \"nobody\"\nvisible = false\n"
                          "\n[[panel]]\ntype = \"outliner\"\nvisible = 0\n"
                          "\n[[panel]]\ntype = \"props\"\nvisible = false\n"));
    sides.rightFraction = 0.3f;
    sides.leftWidth = 50;
    StderrCapture capture;
    // The load still succeeds: a part that cannot be used is skipped and the others are applied.
    EXPECT_EQ(workspaceLoad("broken", &sides), 0);
    std::string log = capture.take();
    EXPECT_NE(log.find("[WARN]"), std::string::npos);
    EXPECT_NE(log.find("workspace: left in " + path + " could not be parsed"), std::string::npos) << log;
    // An empty title and a bad index are put right without a warning, unlike the unknown panel on
    // the left.
    EXPECT_EQ(log.find("workspace: bottom"), std::string::npos) << log;
    EXPECT_EQ(json(left.root), leftJson);
    EXPECT_EQ(right.root, nullptr);
    // The title falls back to the type, an active index out of range to 0.
    EXPECT_EQ(json(bottom.root), "{\"tabs\":[{\"type\":\"log\",\"title\":\"log\"}],\"active\":0}");
    // Fractions are clamped to the range 0 to 1, so 1.5 becomes 1 and -2 becomes 0.
    EXPECT_FLOAT_EQ(sides.leftFraction, 1);
    EXPECT_FLOAT_EQ(sides.bottomFraction, 0);
    EXPECT_FLOAT_EQ(sides.rightFraction, 0.3f);  // missing: kept
    EXPECT_FLOAT_EQ(sides.leftWidth, 0);          // not positive: not set
    EXPECT_EQ(panelIsVisible(&g_outliner), 1u);   // "0" is no bool
    EXPECT_EQ(panelIsVisible(&g_props), 0u);
}

TEST_F(WorkspaceTest, FailedSaveKeepsTheOldFile) {
    ASSERT_EQ(workspaceSave("w", &sides), 0);
    std::string path = file("w");
    std::string old = readFile(path);
    EXPECT_NE(old.find("left = \"null\""), std::string::npos);
    left.root = leaf({{&g_outliner, "new"}});
    // A directory in the place of the temporary file makes opening it for writing fail, before the
    // old workspace is touched.
    ASSERT_EQ(mkdir((path + ".tmp").c_str(), 0700), 0);
    StderrCapture capture;
    EXPECT_EQ(workspaceSave("w", &sides), -1);
    EXPECT_NE(capture.take().find("toml: cannot write " + path + ".tmp"), std::string::npos);
    EXPECT_EQ(readFile(path), old);
    rmdir((path + ".tmp").c_str());
    // Writes that fail part way.
    for (long limit : {0L, 10L, 100L, 300L}) {
        std::string err;
        // The lambda turns the expected failure into 0, so a status of 0 means that the save did
        // report -1. Each limit is smaller than the file, so the write breaks off at a different
        // point.
        int status = tomlRunWithFileSizeLimit(limit, [&]() { return workspaceSave("w", &sides) == -1 ? 0 : 1; }, &err);
        EXPECT_EQ(status, 0) << limit;
        EXPECT_NE(err.find("toml: failed to write " + path), std::string::npos) << err;
        EXPECT_EQ(readFile(path), old);
        // A leftover temporary file must not stay behind after a failed write.
        EXPECT_FALSE(pathExists(path + ".tmp"));
    }
    EXPECT_EQ(workspaceSave("w", &sides), 0);
    // The new tree does change the file, so the equal contents above really came from the failed
    // saves leaving it alone.
    EXPECT_NE(readFile(path), old);
}

}  // namespace
