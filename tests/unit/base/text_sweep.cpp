// The launcher's user texts live in one table (base/text.cpp): a sweep of the
// launcher's sources finds no Finnish string literal (one with ä, ö or å) and
// no copy of a table entry anywhere else, comments aside. A few literals that
// are data, not user texts, are allowed by name.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/text.h"
#include "test_util.h"

namespace {

struct Literal {
    int line;
    std::string text;  // as written, escapes kept
};

bool identifierChar(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; }

// The R at "at" opens a raw string: alone, or after u8, u, U or L, as a token
// of its own.
bool rawPrefix(const std::string& src, size_t at) {
    size_t start = at;
    while (start > 0 && identifierChar(src[start - 1])) start--;
    std::string prefix = src.substr(start, at - start);
    return prefix.empty() || prefix == "u8" || prefix == "u" || prefix == "U" || prefix == "L";
}

// The quote at "at" sits inside a number (a digit separator, 1'000).
bool inNumber(const std::string& src, size_t at) {
    size_t start = at;
    while (start > 0 && (identifierChar(src[start - 1]) || src[start - 1] == '\'')) start--;
    return start < at && src[start] >= '0' && src[start] <= '9';
}

// The string literals of a C++ source outside its comments; a raw string's
// text is taken whole. Character literals are skipped, and so is a digit
// separator (1'000).
std::vector<Literal> stringLiterals(const std::string& src) {
    std::vector<Literal> out;
    size_t i = 0, n = src.size();
    int line = 1;
    auto advance = [&](size_t to) {
        for (; i < to && i < n; i++)
            if (src[i] == '\n') line++;
    };
    while (i < n) {
        char c = src[i];
        if (c == '/' && i + 1 < n && src[i + 1] == '/') {
            size_t end = src.find('\n', i);
            advance(end == std::string::npos ? n : end);
        } else if (c == '/' && i + 1 < n && src[i + 1] == '*') {
            size_t end = src.find("*/", i + 2);
            advance(end == std::string::npos ? n : end + 2);
        } else if (c == 'R' && i + 1 < n && src[i + 1] == '"' && rawPrefix(src, i)) {
            size_t open = src.find('(', i + 2);
            if (open == std::string::npos) break;
            std::string close = ")" + src.substr(i + 2, open - (i + 2)) + "\"";
            size_t end = src.find(close, open + 1);
            if (end == std::string::npos) end = n;
            out.push_back({line, src.substr(open + 1, end - open - 1)});
            advance(end + close.size());
        } else if (c == '"') {
            size_t j = i + 1;
            while (j < n && src[j] != '"' && src[j] != '\n') j += src[j] == '\\' ? 2 : 1;
            out.push_back({line, src.substr(i + 1, std::min(j, n) - i - 1)});
            advance(j + 1);
        } else if (c == '\'') {
            if (inNumber(src, i)) {
                i++;  // a digit separator
                continue;
            }
            size_t j = i + 1;
            while (j < n && src[j] != '\'' && src[j] != '\n') j += src[j] == '\\' ? 2 : 1;
            advance(j + 1);
        } else {
            advance(i + 1);
        }
    }
    return out;
}

bool finnishLetters(const std::string& text) {
    for (const char* letter : {"ä", "ö", "å", "Ä", "Ö", "Å"})
        if (text.find(letter) != std::string::npos) return true;
    return false;
}

// The framework's folders (its own texts are its own) and the table itself.
const char* const kFrameworkFolders[] = {"core", "asset", "gpu", "surface", "vk", "gl", "app", "ui", "controls", "extras"};
const char* const kTableFile = "base/text.cpp";

// Literals that read like user texts but are data: matched by the file's
// name (any folder) and the literal.
struct Allowance {
    const char* file;
    const char* text;
    const char* why;
};
const Allowance kAllowed[] = {
    {"catalog.cpp", "Moninpeli", "a game mode name as the service writes it"},
    {"catalog.cpp", "Yksinpeli", "a game mode name as the service writes it"},
    {"catalog.cpp", "Online", "a game mode name as the service writes it"},
    {"sound.cpp", "VNT Ruvva", "the program's name given to the sound server"},
    {"sound_capture.cpp", "VNT Ruvva", "the program's name given to the sound server"},
    {"start_wine.cpp", "VNT Ruvva", "the window manager name on the private X server"},
    {"main_window.cpp", "%d / %d", "the screenshot viewer's position, two numbers"},
};

bool launcherSource(const std::filesystem::path& relative) {
    std::string ext = relative.extension().string();
    if (ext != ".cpp" && ext != ".h" && ext != ".in") return false;
    if (relative.generic_string() == kTableFile) return false;
    auto first = relative.begin();
    if (std::next(first) == relative.end()) return false;  // src/talvo.*: the framework's umbrella
    for (const char* folder : kFrameworkFolders)
        if (first->string() == folder) return false;
    return true;
}

}  // namespace

TEST(TextSweep, LiteralsAreReadAsTheCompilerSeesThem) {
    struct Case {
        const char* what;
        const char* source;
        std::vector<std::string> literals;
    } cases[] = {
        {"plain and escaped quote", "f(\"a\", \"b\\\"c\");", {"a", "b\\\"c"}},
        {"line comment", "// \"Poista\"\nx = \"y\";", {"y"}},
        {"block comment over lines", "/* \"Poista\"\n \"Jatka\" */ \"z\"", {"z"}},
        {"comment marks inside a literal", "s = \"// no /* comment\";", {"// no /* comment"}},
        {"character literals", "c = '\"'; d = '\\''; e = \"w\";", {"w"}},
        {"digit separator", "n = 1'000; m = \"v\";", {"v"}},
        {"raw string", "r = R\"x(a \" b)x\"; q = \"after\";", {"a \" b", "after"}},
        {"prefixed raw string", "u8R\"(ä)\" L'x' \"t\"", {"ä", "t"}},
        {"character literal after an identifier", "f(u'\"', \"k\")", {"k"}},
        {"hex digits apart", "0xFF'FF, \"h\"", {"h"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> got;
        for (const Literal& l : stringLiterals(c.source)) got.push_back(l.text);
        EXPECT_EQ(got, c.literals) << c.what;
    }
    std::vector<Literal> lines = stringLiterals("a\n/* x\n */ \"one\"\n\"two\"");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].line, 3);
    EXPECT_EQ(lines[1].line, 4);
}

TEST(TextSweep, NoUserTextOutsideTheTable) {
    std::vector<std::string> table;
    for (int32_t id = 0; id < UI_TEXT_COUNT; id++) table.push_back(uiTextFinnish(id));

    const std::filesystem::path root = std::filesystem::path(RUVVA_SOURCE_DIR) / "src";
    ASSERT_TRUE(std::filesystem::is_directory(root)) << root;
    std::vector<bool> allowanceUsed(sizeof kAllowed / sizeof kAllowed[0], false);
    std::vector<std::string> found;
    int swept = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        std::filesystem::path relative = entry.path().lexically_relative(root);
        if (!launcherSource(relative)) continue;
        swept++;
        std::string name = relative.filename().string();
        for (const Literal& l : stringLiterals(readFile(entry.path().string()))) {
            bool copy = std::find(table.begin(), table.end(), l.text) != table.end();
            if (!copy && !finnishLetters(l.text)) continue;
            bool allowed = false;
            for (size_t a = 0; a < allowanceUsed.size(); a++) {
                if (name == kAllowed[a].file && l.text == kAllowed[a].text) {
                    allowanceUsed[a] = true;
                    allowed = true;
                }
            }
            if (!allowed) {
                found.push_back(relative.generic_string() + ":" + std::to_string(l.line) + ": \"" + l.text + "\"" +
                                (copy ? " (a copy of a table entry)" : ""));
            }
        }
    }
    EXPECT_GT(swept, 0) << "no launcher source under " << root;
    std::string list;
    for (const std::string& f : found) list += "\n  " + f;
    EXPECT_TRUE(found.empty()) << "user texts outside base/text.cpp; read them with uiText(id):" << list;
    for (size_t a = 0; a < allowanceUsed.size(); a++)
        EXPECT_TRUE(allowanceUsed[a]) << "allowance no longer needed: " << kAllowed[a].file << " \"" << kAllowed[a].text
                                      << "\"";
}
