#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <set>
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
        "a\xE4\xB8" "b \xF0\x9F\x98" "c \xC3" "d \xE2\x80",  // cut short, the last at the end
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

// A change list as the page reads it: its shapes, its changes, each insert turned back into
// the description of its subtree (as pageElementTestDescription gives it), so that [insert,
// parent, description, before] stands for it, and the values in the order they were written
// new (whole or as an earlier one's new middle, counted in `middles`).
struct PageElementTestList {
    nlohmann::json shapes;
    nlohmann::json changes;
    std::vector<std::string> values;
    size_t middles = 0;
};

PageElementTestList pageElementTestRead(const std::string& list) {
    const std::string head = "quendaPage.apply(";
    EXPECT_EQ(list.rfind(head, 0), 0u) << list;
    EXPECT_EQ(list.substr(list.size() - 2), ");");
    const auto parsed =
        nlohmann::json::parse("[" + list.substr(head.size(), list.size() - head.size() - 2) + "]");
    PageElementTestList read{parsed.at(0), nlohmann::json::array(), {}, 0};
    for (const auto& change : parsed.at(1)) {
        if (change.at(0) != "insert") {
            read.changes.push_back(change);
            continue;
        }
        // ["insert", parent, before, first key, shape, values...]
        uint64_t key = change.at(3).get<uint64_t>();
        size_t value = 5;
        const auto next = [&]() -> std::string {
            const nlohmann::json& written = change.at(value++);
            if (written.is_number())
                return read.values.at(written.get<size_t>());
            if (written.is_string()) {
                read.values.push_back(written.get<std::string>());
            } else {
                const std::string& earlier = read.values.at(written.at(0).get<size_t>());
                const size_t kept = written.at(1).get<size_t>();
                const size_t tail = written.at(3).get<size_t>();
                EXPECT_LE(kept + tail, earlier.size());
                read.values.push_back(earlier.substr(0, kept) + written.at(2).get<std::string>() +
                                      earlier.substr(earlier.size() - tail));
                ++read.middles;
            }
            return read.values.back();
        };
        std::function<nlohmann::json(size_t)> expand = [&](size_t index) {
            const nlohmann::json& shape = read.shapes.at(index);
            nlohmann::json node = {{"tag", shape.at(0)}, {"key", key++}};
            if (shape.at(0) == "#text") {
                key += shape.at(1).get<uint64_t>();
                const std::string text = next();
                if (!text.empty())
                    node["text"] = text;
                return node;
            }
            const int flags = shape.at(3).get<int>();
            if (flags & 1)
                node["id"] = next();
            if (!shape.at(1).empty())
                node["classes"] = shape.at(1);
            for (const auto& name : shape.at(2))
                node["attributes"][name.get<std::string>()] = next();
            if (flags & 2)
                node["text"] = next();
            for (size_t c = 4; c < shape.size(); ++c) {
                // A shape names only shapes written before it.
                EXPECT_LT(shape.at(c).get<size_t>(), index);
                node["children"].push_back(expand(shape.at(c).get<size_t>()));
            }
            return node;
        };
        nlohmann::json description = expand(change.at(4).get<size_t>());
        EXPECT_EQ(value, change.size()) << "every value is used";
        read.changes.push_back(
            nlohmann::json::array({"insert", change.at(1), description, change.at(2)}));
    }
    return read;
}

// An inserted subtree travels as its shape and its values: read back, it is the subtree's
// description, whatever its fields hold. Every value is written once a list, script-safe.
TEST(PageElement, AnInsertReadsBackAsItsSubtreeWithEachValueOnceAndScriptSafe) {
    const std::vector<std::string> texts = {
        "",
        "plain",
        std::string("\x00\x01\x1f\x7f\n\"\\", 7),
        "</script> & <b>",
        "\xE4\xB8\xAD\xF0\x9F\x98\x80 \xE2\x80\xA8\xE2\x80\xA9",
        "a\xE4\xB8" "b \xC0\xAF \xED\xA0\x80 \xFF",  // cut short, overlong, surrogate, stray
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
        auto words = std::make_unique<PageElement>("#text");
        words->setText(text);
        row->appendChild(std::move(words));
        auto& list = page.body().appendChild(std::make_unique<PageElement>("div"));
        (void)page.takeChanges();
        PageElement& added = list.insertBefore(std::move(row), nullptr);
        const std::string changes = page.takeChanges();
        for (char c : {'<', '>', '&'})
            EXPECT_EQ(changes.find(c), std::string::npos) << c;
        EXPECT_EQ(changes.find("\xE2\x80\xA8"), std::string::npos);
        const PageElementTestList read = pageElementTestRead(changes);
        // The parser's replacement of bad bytes is the same in the tree's description.
        const nlohmann::json expected = nlohmann::json::parse(scriptValue(
            nlohmann::json::array({"insert", list.key(), pageElementTestDescription(added), 0})));
        ASSERT_EQ(read.changes.size(), 1u);
        EXPECT_EQ(read.changes[0], expected);
        std::set<std::string> distinct;
        for (const std::string& value : read.values)
            EXPECT_TRUE(distinct.insert(value).second) << value;
    }
}

// The lines of a long list share their shape, written once; every value is written once, however
// many lines carry it, and the ids and handlers of the lines as their middles; each list has its
// own shapes and values.
TEST(PageElement, ManyLinesOfOneKindShareTheirShapeAndEachValueIsWrittenOnce) {
    PageDocument page;
    auto& list = page.body().appendChild(std::make_unique<PageElement>("div"));
    (void)page.takeChanges();
    const auto line = [](int i) {
        const std::string id = "msg_" + std::to_string(1850736640000000000 + i * 1048576000LL);
        auto message = std::make_unique<PageElement>("div");
        message->setId(id);
        message->addClass("message");
        auto portrait = std::make_unique<PageElement>("img");
        portrait->setAttribute("src", "./same portrait.png");
        if (i % 2)
            portrait->setAttribute("onclick",
                                   "onClick(function(){onEvent(\"click\",\"" + id + "\")})");
        message->appendChild(std::move(portrait));
        auto words = std::make_unique<PageElement>("span");
        words->setText("line " + std::to_string(i) + " \xE4\xB8\xAD");
        message->appendChild(std::move(words));
        return message;
    };
    auto set = std::make_unique<PageElement>("div");
    for (int i = 0; i < 300; ++i)
        set->appendChild(line(i));
    PageElement& added = list.appendChild(std::move(set));
    const nlohmann::json inserted = pageElementTestDescription(added);
    added.children()[7]->setText("changed after");
    const std::string first = page.takeChanges();
    const PageElementTestList read = pageElementTestRead(first);
    // One shape for each kind of element: the set, two kinds of line and of portrait, the words.
    EXPECT_EQ(read.shapes.size(), 6u);
    // The lines' ids, handlers and words, and the one portrait.
    EXPECT_EQ(read.values.size(), 751u);
    // Most ids and handlers after the first of each (448) as new middles: those that share
    // little with the one before are written whole.
    EXPECT_GT(read.middles, 400u);
    ASSERT_EQ(read.changes.size(), 2u);
    EXPECT_TRUE(read.changes[0] == nlohmann::json::array({"insert", list.key(), inserted, 0}));
    EXPECT_EQ(read.changes[1],
              nlohmann::json::array({"setText", added.children()[7]->key(), "changed after"}));
    // Less than the lines' values written out.
    size_t whole = 0;
    for (const std::string& value : read.values)
        whole += scriptString(value).size() + 1;
    EXPECT_LT(first.size(), whole);
    // The next list writes what it needs again.
    list.appendChild(line(1001));
    const PageElementTestList next = pageElementTestRead(page.takeChanges());
    EXPECT_EQ(next.shapes.size(), 3u);
    EXPECT_EQ(next.middles, 0u);
    EXPECT_EQ(next.values.size(), 4u);
}

// Every element of an inserted subtree joins the document with a key in document order, the
// children of a text node too (the page builds none for them, but the keys after them follow
// theirs): the page's keys and the tree's stay the same.
TEST(PageElement, AnInsertedSubtreeTakesItsKeysInDocumentOrder) {
    PageDocument page;
    auto& list = page.body().appendChild(std::make_unique<PageElement>("div"));
    (void)page.takeChanges();
    auto row = std::make_unique<PageElement>("div");
    auto& words = row->appendChild(std::make_unique<PageElement>("#text"));
    words.setText("words");
    auto& below = words.appendChild(std::make_unique<PageElement>("b"));
    auto& after = row->appendChild(std::make_unique<PageElement>("span"));
    after.appendChild(std::make_unique<PageElement>("i"));
    PageElement& added = list.appendChild(std::move(row));
    const std::vector<uint64_t> keys = {added.key(), words.key(), below.key(), after.key(),
                                        after.children()[0]->key()};
    EXPECT_EQ(keys, (std::vector<uint64_t>{list.key() + 1, list.key() + 2, list.key() + 3,
                                           list.key() + 4, list.key() + 5}));
    below.setAttribute("title", "x");
    const PageElementTestList read = pageElementTestRead(page.takeChanges());
    ASSERT_EQ(read.changes.size(), 2u);
    const nlohmann::json& inserted = read.changes[0].at(2);
    EXPECT_EQ(inserted.at("children").at(1).at("key"), after.key());
    EXPECT_EQ(inserted.at("children").at(1).at("children").at(0).at("key"),
              after.children()[0]->key());
    EXPECT_EQ(read.changes[1], nlohmann::json::array({"setAttribute", below.key(), "title", "x"}));
}

// A list keeps its own copy of what it numbered: an element changed or gone before the list is
// taken still lends its values to later inserts, by number and as an earlier value's middle.
TEST(PageElement, AListOutlivesTheElementsItNumbered) {
    PageDocument page;
    auto& list = page.body().appendChild(std::make_unique<PageElement>("div"));
    (void)page.takeChanges();
    const auto line = [](const std::string& id, const std::string& words) {
        auto row = std::make_unique<PageElement>("div");
        row->setId(id);
        row->setAttribute("title", words);
        auto text = std::make_unique<PageElement>("#text");
        text->setText(words);
        row->appendChild(std::move(text));
        return row;
    };
    const std::string gone = "msg_1850736640000000001_a_long_enough_tail";
    const std::string kept = "msg_1850736640000000002_a_long_enough_tail";
    const std::string words = "the words of a line, long enough to be on the heap";
    PageElement& first = list.appendChild(line(gone, words));
    first.setId("msg_changed_before_the_take");
    first.children()[0]->setText("changed words of the first line, also on the heap");
    list.removeChild(&first);
    PageElement& second = list.appendChild(line(kept, words));
    const nlohmann::json expected = pageElementTestDescription(second);
    const PageElementTestList read = pageElementTestRead(page.takeChanges());
    // insert, setId, setText, remove, insert.
    ASSERT_EQ(read.changes.size(), 5u);
    EXPECT_EQ(read.changes[4], nlohmann::json::array({"insert", list.key(), expected, 0}));
    // The second line's words by number, its id as the first one's new middle.
    EXPECT_EQ(read.values, (std::vector<std::string>{gone, words, kept}));
    EXPECT_EQ(read.middles, 1u);
}

TEST(ScriptValue, ACallTakesOnlyAnApplicationFunctionName) {
    EXPECT_EQ(scriptCall("quendaPage.setText", {1, "x</p>"}),
              R"(quendaPage.setText(1,"x\u003c/p\u003e");)");
    for (const char* bad : {"", "a;b", "alert(1)//", ".a", "a.", "a..b", "1a", "a b"}) {
        EXPECT_EQ(scriptCall(bad, {1}), "") << bad;
    }
}

TEST(PageElement, TheTreeReadsBackWhatWasBuiltAndRecordsOneChangePerChange) {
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
    EXPECT_FALSE(page.hasChanges());  // nothing recorded before it is in the page

    PageElement& added = page.body().appendChild(std::move(row));
    ASSERT_EQ(page.findById("msg-1"), &added);
    EXPECT_EQ(added.classes(), (std::vector<std::string>{"row", "mine"}));
    ASSERT_NE(added.attribute("data-status"), nullptr);
    EXPECT_EQ(*added.attribute("data-status"), "sent");
    ASSERT_EQ(added.children().size(), 1u);
    EXPECT_EQ(added.children()[0]->text(), "<b>hi</b> & bye");
    EXPECT_NE(added.key(), 0u);

    const std::string inserted = page.takeChanges();
    EXPECT_EQ(inserted.find('<'), std::string::npos);
    auto read = pageElementTestRead(inserted);
    ASSERT_EQ(read.changes.size(), 1u);
    // The inserted subtree, the text inside it as text.
    const nlohmann::json& description = read.changes[0][2];
    EXPECT_EQ(read.changes[0][0], "insert");
    EXPECT_EQ(read.changes[0][1], page.body().key());
    EXPECT_EQ(description["id"], "msg-1");
    EXPECT_EQ(description["children"][0]["text"], "<b>hi</b> & bye");
    EXPECT_EQ(description["children"][0]["key"], added.children()[0]->key());
    // What is empty stays out of the description (the page reads it as empty).
    for (const char* empty : {"id", "classes", "attributes", "children"})
        EXPECT_FALSE(description["children"][0].contains(empty)) << empty;
    EXPECT_EQ(description["classes"], nlohmann::json::array({"row", "mine"}));
    EXPECT_EQ(read.changes[0][3], 0);

    // Each later change is one entry naming the element by its key.
    const uint64_t key = added.key();
    added.removeClass("mine");
    added.setAttribute("data-status", "failed\"");
    added.children()[0]->setText("\u2028");
    added.removeAttribute("data-status");
    added.removeAttribute("data-status");  // nothing to remove: no change
    auto first = std::make_unique<PageElement>("p");
    PageElement& put = added.insertBefore(std::move(first), added.children()[0].get());
    EXPECT_EQ(added.children()[0].get(), &put);
    const uint64_t spanKey = added.children()[1]->key();
    const std::string changes = page.takeChanges();
    EXPECT_NE(changes.find(R"(["setText",)" + std::to_string(spanKey) + R"(,"\u2028"])"),
              std::string::npos);
    read = pageElementTestRead(changes);
    ASSERT_EQ(read.changes.size(), 5u);
    EXPECT_EQ(read.changes[0], nlohmann::json::array({"removeClass", key, "mine"}));
    EXPECT_EQ(read.changes[1],
              nlohmann::json::array({"setAttribute", key, "data-status", "failed\""}));
    EXPECT_EQ(read.changes[2], nlohmann::json::array({"setText", spanKey, "\u2028"}));
    EXPECT_EQ(read.changes[3], nlohmann::json::array({"removeAttribute", key, "data-status"}));
    EXPECT_EQ(read.changes[4],
              nlohmann::json::array({"insert", key, pageElementTestDescription(put), spanKey}));

    // A removed element leaves the page and records nothing more.
    auto removed = page.body().removeChild(&added);
    ASSERT_NE(removed, nullptr);
    EXPECT_EQ(page.findById("msg-1"), nullptr);
    removed->setText("gone");
    removed->setAttribute("title", "gone");
    read = pageElementTestRead(page.takeChanges());
    ASSERT_EQ(read.changes.size(), 1u);
    EXPECT_EQ(read.changes[0], nlohmann::json::array({"remove", key}));
}

TEST(PageElement, TheChangesOfAStepTravelAsOneKeyedList) {
    PageDocument page;
    EXPECT_EQ(page.takeChanges(), "");
    auto& list = page.body().appendChild(std::make_unique<PageElement>("div"));
    list.setId("list");
    list.setAttribute("title", "</script>");
    const std::string changes = page.takeChanges();
    EXPECT_EQ(changes.find('<'), std::string::npos);
    const auto read = pageElementTestRead(changes);
    ASSERT_EQ(read.changes.size(), 3u);
    EXPECT_EQ(read.changes[0],
              nlohmann::json::array({"insert", page.body().key(),
                                     nlohmann::json{{"tag", "div"}, {"key", list.key()}}, 0}));
    EXPECT_EQ(read.changes[1], nlohmann::json::array({"setId", list.key(), "list"}));
    EXPECT_EQ(read.changes[2],
              nlohmann::json::array({"setAttribute", list.key(), "title", "</script>"}));
    EXPECT_FALSE(page.hasChanges());
}

}  // namespace
}  // namespace quenda::ui
