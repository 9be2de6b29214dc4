// The material document reader: nodes, values, properties, blocks, the
// discard mark, spacing rules and the exact line:column of each error.
#include "surface/reader.h"

#include <gtest/gtest.h>

#include <string>

#include "test_util.h"

namespace {

// Checks surfaceDocParse by feeding it short texts and comparing the node tree, the return code
// and the error string. Doc ties one parse to a scope: the constructor parses and keeps the result
// in rc, the tests read doc, and the destructor frees it. A failed parse gives -1 and leaves
// "line:column: reason" in doc.error, while the nodes read so far stay readable. References into
// the tree, such as a DocNode taken from doc.nodes, are good only while their Doc lives. The
// allocation test also arms a failure counter outside Doc, which must be set back to 0 before the
// next ordinary parse.
struct Doc {
    SurfaceDoc doc{};
    int rc;
    // Many tests pass a literal, so the temporary string is gone once the constructor returns. The
    // names and values read later therefore cannot point into the caller's text.
    explicit Doc(const std::string& text) { rc = surfaceDocParse(&doc, text.data(), text.size()); }
    // Runs after failed parses too, so surfaceDocFree has to cope with a partly built tree.
    ~Doc() { surfaceDocFree(&doc); }
};

TEST(SurfaceReader, NodesValuesAndProperties) {
    Doc d("material marble extends=stone {\n"
          "\tparam scale 1.5 min=-2 max=4e1\n"
          "\tmath tone \"a \\\"b\\\" \\\\ \\n\" ; blur soft radius=2\n"
          "}\n");
    ASSERT_EQ(d.rc, 0) << d.doc.error;
    ASSERT_EQ(d.doc.count, 1);
    const DocNode& m = d.doc.nodes[0];
    EXPECT_STREQ(m.name, "material");
    ASSERT_EQ(m.argCount, 1);
    EXPECT_STREQ(m.args[0].text, "marble");
    EXPECT_EQ(m.args[0].kind, DOC_BARE);
    ASSERT_EQ(m.propCount, 1);
    EXPECT_STREQ(m.props[0].name, "extends");
    EXPECT_STREQ(surfaceDocProperty(&m, "extends")->text, "stone");
    EXPECT_EQ(surfaceDocProperty(&m, "missing"), nullptr);
    // Offsets count bytes from 0. The '{' of the first line is byte 30, and blockStart is the byte
    // just after it.
    EXPECT_EQ(m.blockStart, 31);
    ASSERT_EQ(m.childCount, 3);
    const DocNode& param = m.children[0];
    EXPECT_EQ(param.line, 2);
    // A tab counts as one column, so the name after it stands in column 2.
    EXPECT_EQ(param.column, 2);
    ASSERT_EQ(param.argCount, 2);
    EXPECT_EQ(param.args[1].kind, DOC_NUMBER);
    EXPECT_DOUBLE_EQ(param.args[1].number, 1.5);
    // The first line takes 32 bytes with its newline; the tab, "param", "scale" and two spaces
    // take 13 more, which puts 1.5 at byte 45.
    EXPECT_EQ(param.args[1].start, 45);
    EXPECT_EQ(param.args[1].length, 3);
    EXPECT_DOUBLE_EQ(surfaceDocProperty(&param, "min")->number, -2);
    EXPECT_DOUBLE_EQ(surfaceDocProperty(&param, "max")->number, 40);
    const DocNode& math = m.children[1];
    ASSERT_EQ(math.argCount, 2);
    EXPECT_EQ(math.args[1].kind, DOC_STRING);
    EXPECT_STREQ(math.args[1].text, "a \"b\" \\ \n");
    // The length is that of the source, with quotes and backslashes: 15 bytes here, though the
    // decoded text has only 9 characters.
    EXPECT_EQ(math.args[1].length, 15);
    EXPECT_STREQ(m.children[2].name, "blur");
    EXPECT_EQ(m.children[2].line, 3);
}

TEST(SurfaceReader, EndOffsetsAndBlocksOnOneLine) {
    std::string text = "material a extends=b   // note\nmaterial c { coord; output o color=1 }\n";
    Doc d(text);
    ASSERT_EQ(d.rc, 0) << d.doc.error;
    ASSERT_EQ(d.doc.count, 2);
    // The end is exclusive and leaves out trailing spaces and the comment: the first node covers
    // bytes 0 to 19, so its end is 20.
    EXPECT_EQ(d.doc.nodes[0].end, (int32_t)text.find("   //"));
    // -1 marks a node without a block, as 0 or more would be an offset.
    EXPECT_EQ(d.doc.nodes[0].blockStart, -1);
    ASSERT_EQ(d.doc.nodes[1].childCount, 2);
    EXPECT_STREQ(d.doc.nodes[1].children[1].name, "output");
    // A node with a block ends just past its '}', which here is the offset of the final newline.
    EXPECT_EQ(d.doc.nodes[1].end, (int32_t)text.size() - 1);
}

TEST(SurfaceReader, CommentsContinuationsAndDiscards) {
    struct Case {
        const char* text;
        int count;
        int children;  // of the first node, -1 to skip
        int args;      // of the first node
    } cases[] = {
        {"", 0, -1, 0},
        {"// only\n\n/* a /* nested */ still comment */\r\n;;\r", 0, -1, 0},
        {"a 1 \\\n  2 \\ // continued\n 3", 1, -1, 3},
        {"a 1 \\   ", 1, -1, 1},
        {"/-a { b }\nc", 1, -1, 0},
        {"a /-{ b } 1 /-2 /-k=3 4", 1, 0, 2},
        {"a; b; c", 3, -1, 0},
        {"a { b }", 1, 1, 0},
        {"a { b; c }", 1, 2, 0},
        {"a {\n /- b\n c\n}", 1, 1, 0},
        {"a 1\0 garbage {{{", 1, -1, 1},
    };
    for (const Case& c : cases) {
        std::string text = c.text;
        // The table holds plain C strings, so the last case arrives here cut at its NUL. It is
        // rebuilt with its full 16 bytes to show that the parser stops at the NUL; otherwise the
        // three open braces would be an error.
        if (text == "a 1") text = std::string("a 1\0 garbage {{{", 16);
        Doc d(text);
        EXPECT_EQ(d.rc, 0) << c.text << ": " << d.doc.error;
        ASSERT_EQ(d.doc.count, c.count) << c.text;
        // Without a node there is no nodes[0] to look at.
        if (c.count == 0) continue;
        if (c.children >= 0) EXPECT_EQ(d.doc.nodes[0].childCount, c.children) << c.text;
        EXPECT_EQ(d.doc.nodes[0].argCount, c.args) << c.text;
    }
}

TEST(SurfaceReader, NumbersAndNames) {
    Doc d("n -1 +.5 -.5e2 0x10 -x .25 1e3");
    ASSERT_EQ(d.rc, 0) << d.doc.error;
    const DocNode& n = d.doc.nodes[0];
    ASSERT_EQ(n.argCount, 7);
    // The fifth entry only fills its place: "-x" starts like a number but is read as a bare word,
    // so the loop checks its text instead.
    const double want[] = {-1, 0.5, -50, 16, 0, 0.25, 1000};
    for (int i = 0; i < 7; i++) {
        if (i == 4) {
            EXPECT_EQ(n.args[i].kind, DOC_BARE);
            EXPECT_STREQ(n.args[i].text, "-x");
            continue;
        }
        EXPECT_EQ(n.args[i].kind, DOC_NUMBER) << i;
        EXPECT_DOUBLE_EQ(n.args[i].number, want[i]) << i;
    }
}

TEST(SurfaceReader, ByteOrderMarkKeepsColumns) {
    // The literal is split because 'a' is a hex digit and would be taken into the \xBF escape.
    Doc d("\xEF\xBB\xBF" "a x\nb \"");
    EXPECT_EQ(d.rc, -1);
    ASSERT_GE(d.doc.count, 1);
    EXPECT_EQ(d.doc.nodes[0].column, 1);
    // The mark's three bytes count in byte offsets but not in columns, so the first node has
    // column 1 and start 3.
    EXPECT_EQ(d.doc.nodes[0].start, 3);
    EXPECT_STREQ(d.doc.error, "2:4: unterminated string");
    Doc e("\xEF\xBB\xBF" "a =");
    EXPECT_STREQ(e.doc.error, "1:3: expected a name or value");
}

TEST(SurfaceReader, ErrorsWithLineAndColumn) {
    // The column shows where reading stopped, not always where the item began. An unterminated
    // string or comment is reported at the line's or the input's end, as in 1:7 for a
    // six-character text, but a malformed number at its first character. A bad escape points at
    // the character after the backslash. "\r\n" counts as one line break.
    struct Case {
        const char* text;
        const char* error;
    } cases[] = {
        {"a { b", "1:6: missing '}'"},
        {"a {\n  b\n", "3:1: missing '}'"},
        {"a\n}", "2:1: unexpected '}'"},
        {"a /* open", "1:10: unterminated block comment"},
        {"a \\ b", "1:5: a line continuation must end the line"},
        {"a \"x\\q\"", "1:6: unknown escape in string"},
        {"a \"x\nb\"", "1:5: unterminated string"},
        {"a \"abc", "1:7: unterminated string"},
        {"a (int)5", "1:3: type annotations are not supported"},
        {"a 12px", "1:3: malformed number"},
        {"a 1.2.3", "1:3: malformed number"},
        {"a k =5", "1:5: expected a name or value"},
        {"a k= 5", "1:5: expected a name or value"},
        {"a { b } c", "1:9: nothing may follow a child block on the same line"},
        {"a ,", "1:3: expected a name or value"},
        {"x\n  y [", "2:5: expected a name or value"},
        {"a\r\nb\r\n  c k=\"\\", "3:9: unknown escape in string"},
    };
    for (const Case& c : cases) {
        Doc d(c.text);
        EXPECT_EQ(d.rc, -1) << c.text;
        EXPECT_STREQ(d.doc.error, c.error) << c.text;
    }
}

TEST(SurfaceReader, NodesBeforeAnErrorStay) {
    Doc d("a 1\nb 2\nc 3px\n");
    EXPECT_EQ(d.rc, -1);
    // The node whose argument failed is counted as well: "c" is the third.
    ASSERT_EQ(d.doc.count, 3);
    EXPECT_STREQ(d.doc.nodes[1].name, "b");
    EXPECT_STREQ(d.doc.error, "3:3: malformed number");
}

TEST(SurfaceReader, EveryAllocationFailureIsReported) {
    const std::string text = readFile(std::string(RUVVA_FIXTURE_DIR) + "/surface/builtin.txt");
    ASSERT_FALSE(text.empty());
    int failures = 0;
    // Fails the first allocation, then the second, and so on, until a parse gets through with the
    // counter unused. The upper bound only keeps a broken parser from looping forever.
    for (int n = 1; n < 100000; n++) {
        surfaceDocTestFailAlloc(n);
        Doc d(text);
        // Disarmed before the checks, so that the next parse does not inherit a pending failure.
        surfaceDocTestFailAlloc(0);
        if (d.rc == 0) break;  // n is past the last allocation
        failures++;
        EXPECT_NE(std::string(d.doc.error).find(": out of memory"), std::string::npos) << n << ": " << d.doc.error;
    }
    // Guards against a loop that ends early and so proves little.
    EXPECT_GT(failures, 50);
    Doc whole(text);
    EXPECT_EQ(whole.rc, 0);
}

TEST(SurfaceReader, DeepNestingIsRefusedNotCrashed) {
    std::string text;
    // The blocks are never closed, so the depth limit has to be reported before the end of the
    // text is found.
    for (int i = 0; i < 5000; i++) text += "a {";
    Doc d(text);
    EXPECT_EQ(d.rc, -1);
    EXPECT_NE(std::string(d.doc.error).find("nested too deeply"), std::string::npos) << d.doc.error;
    // Freeing a null document must do nothing.
    surfaceDocFree(nullptr);
}

}  // namespace
