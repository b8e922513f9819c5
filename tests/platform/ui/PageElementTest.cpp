#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/ui/PageElement.h"
#include "platform/ui/ScriptValue.h"

namespace quenda::ui {
namespace {

// Values that would break out of a script element, a string or a line if pasted.
TEST(ScriptValue, EveryValueIsJsonWithMarkupAndLineSeparatorsEscaped) {
    struct Case {
        const char* name;
        std::string text;
        std::string encoded;
    };
    const Case cases[] = {
        {"plain", "hello", R"("hello")"},
        {"quote and backslash", "a\"b\\c", R"("a\"b\\c")"},
        {"end of script", "</script><script>alert(1)</script>",
         R"("\u003c/script\u003e\u003cscript\u003ealert(1)\u003c/script\u003e")"},
        {"ampersand", "a&amp;b", R"("a\u0026amp;b")"},
        {"line separators", "a\u2028b\u2029c", R"("a\u2028b\u2029c")"},
        {"newline", "a\nb", R"("a\nb")"},
        {"not UTF-8", std::string("a\xff") + "b",
         "\"a\xEF\xBF\xBD"
         "b\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string encoded = scriptString(c.text);
        EXPECT_EQ(encoded, c.encoded);
        EXPECT_EQ(encoded.find('<'), std::string::npos);
        EXPECT_EQ(encoded.find('>'), std::string::npos);
        EXPECT_EQ(encoded.find('&'), std::string::npos);
        // A JSON reader (as the page's script is) gets the value back unchanged.
        if (std::string(c.name) != "not UTF-8") {
            EXPECT_EQ(nlohmann::json::parse(encoded).get<std::string>(), c.text);
        }
    }
}

// Strings are written in one pass of our own: they must come out as the JSON library writes
// them (with its replacement of bad bytes), plus the script-safe escapes, for every kind of byte
// sequence: control characters, each UTF-8 length, overlong and surrogate forms, sequences cut
// short in the middle and at the end, and stray continuation bytes.
TEST(ScriptValue, StringsAreWrittenAsTheJsonLibraryWritesThem) {
    auto reference = [](const std::string& text) {
        const std::string json =
            nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        std::string out;
        for (size_t i = 0; i < json.size(); ++i) {
            const char c = json[i];
            if (c == '<')
                out += "\\u003c";
            else if (c == '>')
                out += "\\u003e";
            else if (c == '&')
                out += "\\u0026";
            else if (c == '\xE2' && i + 2 < json.size() && json[i + 1] == '\x80' &&
                     (json[i + 2] == '\xA8' || json[i + 2] == '\xA9')) {
                out += json[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
                i += 2;
            } else
                out += c;
        }
        return out;
    };
    const std::vector<std::string> texts = {
        "",
        "plain text",
        std::string("\x00\x01\x08\x09\x0a\x0b\x0c\x0d\x1f\x20\x7f", 11),
        "\"quoted\" \\ back </script> & more",
        "\xC3\xA9t\xC3\xA9 \xE4\xB8\xAD\xE6\x96\x87 \xF0\x9F\x98\x80 \xE2\x80\xA8\xE2\x80\xA9\xE2\x80\xA7",
        "\xC0\xAF \xC1\xBF \xE0\x80\xAF \xE0\x9F\xBF \xF0\x80\x80\xAF \xF0\x8F\xBF\xBF",  // overlong
        "\xED\xA0\x80 \xED\xBF\xBF \xED\x9F\xBF",  // surrogates, and the last one before them
        "\xF4\x90\x80\x80 \xF4\x8F\xBF\xBF \xF5\x80\x80\x80 \xFF\xFE",  // above U+10FFFF
        "a\xE4\xB8b \xF0\x9F\x98c \xC3d \xE2\x80",  // cut short, the last at the end
        "\x80\xBF lone \xA9 continuation",
        "\xE2\x80\xE2\x80\xA8 \xC3\xC3\xA9",  // a cut sequence before a whole one
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(testing::PrintToString(text));
        EXPECT_EQ(scriptString(text), reference(text));
        EXPECT_EQ(scriptValue(nlohmann::json(text)), reference(text));
        EXPECT_TRUE(nlohmann::json::accept(scriptString(text)));
    }
}

// The description the page's insert takes, as the JSON library would hold it: what is empty
// left out.
nlohmann::json pageElementTestDescription(const PageElement& element) {
    nlohmann::json node = {{"tag", element.tag()}, {"key", element.key()}};
    if (!element.id().empty())
        node["id"] = element.id();
    if (!element.classes().empty())
        node["classes"] = element.classes();
    if (!element.attributes().empty())
        node["attributes"] = element.attributes();
    if (!element.text().empty())
        node["text"] = element.text();
    if (!element.children().empty()) {
        node["children"] = nlohmann::json::array();
        for (const auto& child : element.children())
            node["children"].push_back(pageElementTestDescription(*child));
    }
    return node;
}

// An inserted subtree is written straight as text: byte for byte what the JSON library writes
// of its description, whatever its fields hold.
TEST(PageElement, AnInsertIsWrittenAsTheJsonLibraryWritesItsDescription) {
    const std::vector<std::string> texts = {
        "",
        "plain",
        std::string("\x00\x01\x1f\x7f\n\"\\", 7),
        "</script> & <b>",
        "\xE4\xB8\xAD\xF0\x9F\x98\x80 \xE2\x80\xA8\xE2\x80\xA9",
        "a\xE4\xB8b \xC0\xAF \xED\xA0\x80 \xFF",  // cut short, overlong, surrogate, stray
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(testing::PrintToString(text));
        PageDocument page;
        auto row = std::make_unique<PageElement>("div");
        if (!text.empty())
            row->setId(text);
        row->addClass("row");
        row->addClass(text);
        row->setAttribute("title", text);
        row->setAttribute("data-a", "1");
        auto span = std::make_unique<PageElement>("span");
        span->setText(text);
        span->appendChild(std::make_unique<PageElement>("br"));
        row->appendChild(std::move(span));
        row->appendChild(std::make_unique<PageElement>("b"));
        auto& list = page.body().appendChild(std::make_unique<PageElement>("div"));
        (void)page.takeChanges();
        PageElement& added = list.insertBefore(std::move(row), nullptr);
        const std::string expected =
            "quendaPage.apply([" +
            scriptValue(nlohmann::json::array(
                {"insert", list.key(), pageElementTestDescription(added), 0})) +
            "]);";
        EXPECT_EQ(page.takeChanges(), expected);
    }
}

TEST(ScriptValue, ACallTakesOnlyAnApplicationFunctionName) {
    EXPECT_EQ(scriptCall("quendaPage.setText", {1, "x</p>"}),
              R"(quendaPage.setText(1,"x\u003c/p\u003e");)");
    for (const char* bad : {"", "a;b", "alert(1)//", ".a", "a.", "a..b", "1a", "a b"}) {
        EXPECT_EQ(scriptCall(bad, {1}), "") << bad;
    }
}

TEST(PageElement, TheTreeReadsBackWhatWasBuiltAndRecordsOneCallPerChange) {
    PageDocument page;
    auto row = std::make_unique<PageElement>("div");
    row->setId("msg-1");
    row->addClass("row");
    row->addClass("mine");
    row->addClass("row");  // once only
    row->setAttribute("data-status", "sent");
    auto text = std::make_unique<PageElement>("span");
    text->setText("<b>hi</b> & bye");
    row->appendChild(std::move(text));
    EXPECT_TRUE(page.takeScript().empty());  // nothing recorded before it is in the page

    PageElement& added = page.body().appendChild(std::move(row));
    ASSERT_EQ(page.findById("msg-1"), &added);
    EXPECT_EQ(added.classes(), (std::vector<std::string>{"row", "mine"}));
    ASSERT_NE(added.attribute("data-status"), nullptr);
    EXPECT_EQ(*added.attribute("data-status"), "sent");
    ASSERT_EQ(added.children().size(), 1u);
    EXPECT_EQ(added.children()[0]->text(), "<b>hi</b> & bye");
    EXPECT_NE(added.key(), 0u);

    auto script = page.takeScript();
    ASSERT_EQ(script.size(), 1u);
    const std::string prefix = "quendaPage.insert(" + std::to_string(page.body().key()) + ",";
    ASSERT_EQ(script[0].rfind(prefix, 0), 0u) << script[0];
    EXPECT_EQ(script[0].find('<'), std::string::npos);
    // The inserted subtree comes as one JSON value, the text inside it as text.
    const std::string args = script[0].substr(prefix.size(), script[0].size() - prefix.size() - 2);
    const auto parsed = nlohmann::json::parse("[" + args + "]");
    EXPECT_EQ(parsed[0]["id"], "msg-1");
    EXPECT_EQ(parsed[0]["children"][0]["text"], "<b>hi</b> & bye");
    EXPECT_EQ(parsed[0]["children"][0]["key"], added.children()[0]->key());
    // What is empty stays out of the description (the page reads it as empty).
    for (const char* empty : {"id", "classes", "attributes", "children"})
        EXPECT_FALSE(parsed[0]["children"][0].contains(empty)) << empty;
    EXPECT_EQ(parsed[0]["classes"], nlohmann::json::array({"row", "mine"}));
    EXPECT_EQ(parsed[1], 0);

    // Each later change is one call naming the element by its key.
    const std::string key = std::to_string(added.key());
    added.removeClass("mine");
    added.setAttribute("data-status", "failed\"");
    added.children()[0]->setText("\u2028");
    added.removeAttribute("data-status");
    added.removeAttribute("data-status");  // nothing to remove: no call
    auto first = std::make_unique<PageElement>("p");
    PageElement& inserted = added.insertBefore(std::move(first), added.children()[0].get());
    EXPECT_EQ(added.children()[0].get(), &inserted);
    const std::string spanKey = std::to_string(added.children()[1]->key());
    script = page.takeScript();
    ASSERT_EQ(script.size(), 5u);
    EXPECT_EQ(script[0], "quendaPage.removeClass(" + key + ",\"mine\");");
    EXPECT_EQ(script[1], "quendaPage.setAttribute(" + key + ",\"data-status\",\"failed\\\"\");");
    EXPECT_EQ(script[2], "quendaPage.setText(" + spanKey + ",\"\\u2028\");");
    EXPECT_EQ(script[3], "quendaPage.removeAttribute(" + key + ",\"data-status\");");
    EXPECT_NE(script[4].find(",\"tag\":\"p\""), std::string::npos);
    EXPECT_EQ(script[4].substr(script[4].size() - spanKey.size() - 3), "," + spanKey + ");");

    // A removed element leaves the page and records nothing more.
    auto removed = page.body().removeChild(&added);
    ASSERT_NE(removed, nullptr);
    EXPECT_EQ(page.findById("msg-1"), nullptr);
    removed->setText("gone");
    script = page.takeScript();
    ASSERT_EQ(script.size(), 1u);
    EXPECT_EQ(script[0], "quendaPage.remove(" + key + ");");
}

TEST(PageElement, TheChangesOfAStepTravelAsOneKeyedList) {
    PageDocument page;
    EXPECT_EQ(page.takeChanges(), "");
    auto& list = page.body().appendChild(std::make_unique<PageElement>("div"));
    list.setId("list");
    list.setAttribute("title", "</script>");
    const std::string changes = page.takeChanges();
    const std::string head = "quendaPage.apply(";
    ASSERT_EQ(changes.rfind(head, 0), 0u);
    EXPECT_EQ(changes.find('<'), std::string::npos);
    const auto parsed =
        nlohmann::json::parse(changes.substr(head.size(), changes.size() - head.size() - 2));
    ASSERT_EQ(parsed.size(), 3u);
    EXPECT_EQ(parsed[0][0], "insert");
    EXPECT_EQ(parsed[0][1], page.body().key());
    EXPECT_EQ(parsed[1], nlohmann::json::array({"setId", list.key(), "list"}));
    EXPECT_EQ(parsed[2], nlohmann::json::array({"setAttribute", list.key(), "title", "</script>"}));
    EXPECT_FALSE(page.hasChanges());
}

}  // namespace
}  // namespace quenda::ui
