// The clipboard's text conversions: uri lists and copied-files lists to
// paths, and UTF-16 HTML to UTF-8. No compositor needed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/platform_wayland_internal.h"

namespace {

std::string paths(const std::string& list) {
    int length = -1;
    char* out = uriListPaths(list.data(), (int)list.size(), &length);
    if (!out) return "<none>";
    std::string result(out, (size_t)length);
    EXPECT_EQ(strlen(out), (size_t)length);
    free(out);
    return result;
}

TEST(UriListPaths, Cases) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"copy\nfile:///home/a%20b/x.txt", "/home/a b/x.txt\n"},
        {"file://host/path", "/path\n"},
        {"# comment\nhttp://example.com/x\nfile:///a\r\n", "/a\n"},
        {"  /plain/path   \n", "/plain/path\n"},
        {"file:///100%\nfile:///p%4", "/100%\n/p%4\n"},
        {"file:///a\nfile:///b\nfile:///c\n", "/a\n/b\n/c\n"},
        {"file://nohost", "<none>"},
        {"# only\n\n", "<none>"},
        {"", "<none>"},
    };
    for (const Case& c : cases) EXPECT_EQ(paths(c.in), c.out) << c.in;
}

std::string html(const std::string& bytes) {
    int length = (int)bytes.size();
    uint8_t* copy = (uint8_t*)malloc(bytes.size() + 1);
    memcpy(copy, bytes.data(), bytes.size());
    copy[bytes.size()] = 0;
    uint8_t* out = offerHtmlUtf8(copy, &length);
    std::string result((const char*)out, (size_t)length);
    free(out);
    return result;
}

TEST(OfferHtmlUtf8, ConvertsOnlyWithAByteOrderMark) {
    EXPECT_EQ(html(std::string("\xFF\xFEh\0i\0", 6)), "hi");
    EXPECT_EQ(html(std::string("\xFE\xFF\0h\0i", 6)), "hi");
    EXPECT_EQ(html("<b>plain</b>"), "<b>plain</b>");
    EXPECT_EQ(html("x"), "x");
    // U+00E4 and a surrogate pair (U+1F600).
    EXPECT_EQ(html(std::string("\xFF\xFE\xE4\x00\x3D\xD8\x00\xDE", 8)), "\xC3\xA4\xF0\x9F\x98\x80");
    // A lone high surrogate at the end and a lone low one keep their own value.
    EXPECT_EQ(html(std::string("\xFF\xFE\x00\xDC" "\x3D\xD8", 6)), "\xED\xB0\x80\xED\xA0\xBD");
}

}  // namespace
