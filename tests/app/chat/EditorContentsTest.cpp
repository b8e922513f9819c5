// The message contents of a typed text: text runs and links in order.
#include <gtest/gtest.h>

#include "app/chat/compose/EditorContents.h"

namespace quenda::app {
namespace {

// Each content as "t:<text>" or "a:<text>><ref>".
std::vector<std::string> describe(const std::vector<ZuBMMessageContentPtr>& contents) {
    std::vector<std::string> out;
    for (const auto& content : contents) {
        if (auto text = std::dynamic_pointer_cast<ZuBMMessageContentText>(content))
            out.push_back("t:" + text->text);
        else if (auto href = std::dynamic_pointer_cast<ZuBMMessageContentHref>(content))
            out.push_back("a:" + href->text + ">" + href->ref);
        else
            out.push_back("?");
    }
    return out;
}

TEST(EditorContentsTest, TextRunsAndLinksInOrder) {
    const struct {
        const char* typed;
        std::vector<std::string> contents;
    } cases[] = {
        {"", {}},
        {"hello", {"t:hello"}},
        {"hi http://a.example/x", {"t:hi ", "a:http://a.example/x>http://a.example/x"}},
        {"http://a.example", {"a:http://a.example>http://a.example"}},
        {"see www.b.example, ok", {"t:see ", "a:www.b.example>http://www.b.example", "t:, ok"}},
        {"mail bob@c.example.", {"t:mail ", "a:bob@c.example>mailto:bob@c.example", "t:."}},
        {"mailto:bob@c.example", {"a:bob@c.example>mailto:bob@c.example"}},
        {"a\nhttps://x.example/p?q=1 b", {"t:a\n", "a:https://x.example/p?q=1>https://x.example/p?q=1", "t: b"}},
        {"no link: a@b", {"t:no link: a@b"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(describe(contentsOfText(QString::fromUtf8(c.typed))), c.contents) << c.typed;
}

}  // namespace
}  // namespace quenda::app
