/*
 * Checks how a notification center chooses observers by name and sender, and that a callback may
 * unregister itself. Results are read right after each post, so delivery has to finish before post
 * returns.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/foundation/NotificationCenter.h"

namespace quenda {
namespace {

TEST(NotificationCenter, DeliversByNameAndSenderIdentity) {
    NotificationCenter center;
    int senderA = 0;
    int senderB = 0;
    std::vector<std::string> heard;
    const int observer = 0;
    center.addObserver(&observer, "EVENT", &senderA, [&](const auto& n) {
        heard.push_back("a:" + n.name + ":" + *dictionaryValue<std::string>(n.userInfo, "k"));
    });
    center.addObserver(&observer, "EVENT", nullptr, [&](const auto&) { heard.push_back("any"); });

    // senderB reaches only the null-sender registration ("any"); senderA reaches both, in
    // registration order; "OTHER" reaches neither.
    center.post("EVENT", &senderB, {{"k", std::string("1")}});
    center.post("EVENT", &senderA, {{"k", std::string("2")}});
    center.post("OTHER", &senderA);
    EXPECT_EQ(heard, (std::vector<std::string>{"any", "a:EVENT:2", "any"}));

    heard.clear();
    center.removeObserver(&observer, "EVENT", &senderA);
    center.post("EVENT", &senderA, {{"k", std::string("3")}});
    EXPECT_EQ(heard, (std::vector<std::string>{"any"}));
}

TEST(NotificationCenter, AnObserverMayRemoveItselfWhileBeingCalled) {
    NotificationCenter center;
    int calls = 0;
    // Declared first and captured by reference, because the callback needs the value that
    // addObserver returns only after the lambda is built.
    NotificationCenter::Token token = 0;
    token = center.addObserver(nullptr, "N", nullptr, [&](const auto&) {
        ++calls;
        center.removeObserver(token);
    });
    center.post("N");
    center.post("N");
    EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace quenda
