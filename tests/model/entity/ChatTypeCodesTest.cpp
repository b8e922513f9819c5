/*
 * Pins down the number tables that convert between character types, chat types and wire chat
 * types, along with the log and QR-code numbers. One helper drives each conversion over a shared
 * list of inputs and compares the result with the listed rows or a default. The other tests go
 * over special values by name and check the forms that take a character object.
 */
#include <gtest/gtest.h>

#include <map>

#include "model/entity/ChatTypeCodes.h"
#include "model/entity/ZuBMPerson.h"
#include "model/entity/ZuBMSystem.h"
#include "model/entity/ZuBMUser.h"

namespace quenda {
namespace {

using CT = ZuBMCharacterType;
using LT = ZUBMChatType;
using WT = EChatType;

// Every listed row plus the values around them; anything unlisted must give the default.
const int kProbe[] = {-5, -1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 99, 100, 101, 1000};

// Feeds each probe value to the conversion as a From and compares the result as an int. An input
// without a row must give the fallback: in the first table 9 has no row, so 0 is expected. Only
// probe values are tried, so a new row has an effect only if its input is in kProbe too.
template <typename From, typename To, typename F>
void expectTable(F convert, const std::map<int, int>& rows, int fallback, const char* name) {
    for (int input : kProbe) {
        const auto found = rows.find(input);
        const int expected = found != rows.end() ? found->second : fallback;
        EXPECT_EQ(static_cast<int>(convert(static_cast<From>(input))), expected)
            << name << " of " << input;
    }
}

// The tables are not inverses of each other. Wire 4 becomes chat 2, but chat 2 goes back out as
// wire 1. Rows that equal the fallback, such as {2, 0}, are written out although leaving them out
// would check the same.
TEST(ChatTypeCodesTest, EveryConversionTable) {
    expectTable<CT, LT>(ChatTypeCodes::getChatTypeByChatCharacterType,
                        {{1, 1}, {2, 0}, {3, 2}, {4, 3}, {5, 4}, {6, 5}, {7, 6}, {8, 7}}, 0,
                        "character -> chat");
    expectTable<LT, CT>(ChatTypeCodes::getCharacterTypeByCharacterType,
                        {{1, 1}, {2, 3}, {3, 4}, {4, 5}, {5, 0}, {6, 0}, {7, 8}}, 0,
                        "chat -> character");
    expectTable<WT, LT>(ChatTypeCodes::getChatTypeByEChatType,
                        {{1, 2}, {2, 3}, {3, 0}, {4, 2}, {5, 0}, {6, 4}, {7, 7}, {100, 1}}, 0,
                        "wire -> chat");
    // The lambda settles on the form that takes a type, since the same name also accepts a
    // character object.
    expectTable<CT, WT>([](CT t) { return ChatTypeCodes::getEChatTypeByByCharacter(t); },
                        {{3, 1}, {4, 2}, {5, 6}, {6, 0}, {7, 0}, {8, 7}}, 0, "character -> wire");
    expectTable<LT, WT>(ChatTypeCodes::ZUBMChatTypeToEChatType, {{2, 1}, {3, 2}, {4, 6}}, 0,
                        "chat -> wire, short");
    // Differs from the short table at chat types 7 and 8, which give 7 and 100 here and 0 there.
    expectTable<LT, WT>(ChatTypeCodes::getEChatTypeFromChatType,
                        {{2, 1}, {3, 2}, {4, 6}, {5, 0}, {6, 0}, {7, 7}, {8, 100}}, 0,
                        "chat -> wire, long");
    expectTable<LT, int>(ChatTypeCodes::logTypeFromChatType,
                         {{2, 1}, {3, 2}, {4, 6}, {5, 0}, {6, 0}, {7, 7}, {8, 100}}, 0, "log type");
    // Knows only wire 1 and 2. Wire 4, which the newer table turns into chat 2, gives 0 here.
    expectTable<WT, LT>(ChatTypeCodes::getZuBMChatTypeByEChatType, {{1, 2}, {2, 3}}, 0,
                        "pre-V5 wire -> chat");
    // The fallback is -1 in this table, because 0 is not its value for "no code".
    expectTable<CT, int>(ChatTypeCodes::getQRCodeTypeByCharacterType,
                         {{2, 1}, {3, 1}, {4, 2}, {5, -1}, {6, -1}, {7, -1}, {8, 4}}, -1,
                         "QR-code type");
}

TEST(ChatTypeCodesTest, EdgeCases) {
    // 2 has a row that gives 0; the others reach the same answer through the default.
    for (int t : {0, 2, 9, -1, -100}) {
        EXPECT_EQ(ChatTypeCodes::getChatTypeByChatCharacterType(static_cast<CT>(t)), LT::None);
    }
    EXPECT_EQ(ChatTypeCodes::getChatTypeByEChatType(WT::Stranger), LT::Person);
    EXPECT_EQ(ChatTypeCodes::getChatTypeByEChatType(WT::System), LT::System);
    // 99 and 101 lie on either side of the listed 100, so a range check in place of an exact match
    // would fail.
    for (int t : {3, 5, 99, 101}) {
        EXPECT_EQ(ChatTypeCodes::getChatTypeByEChatType(static_cast<WT>(t)), LT::None);
    }
    // The short and the long conversion answer differently for the same chat type.
    EXPECT_EQ(ChatTypeCodes::ZUBMChatTypeToEChatType(LT::PublicAccount), WT::None);
    EXPECT_EQ(ChatTypeCodes::getEChatTypeFromChatType(LT::PublicAccount), WT::PublicAccount);
    EXPECT_EQ(ChatTypeCodes::getEChatTypeFromChatType(LT::WireSystem), WT::System);
    for (int t : {5, 6, 8}) {
        EXPECT_EQ(ChatTypeCodes::getCharacterTypeByCharacterType(static_cast<LT>(t)), CT::None);
    }
    for (int t : {1, 9, 0}) {
        EXPECT_EQ(ChatTypeCodes::getQRCodeTypeByCharacterType(static_cast<CT>(t)), -1);
    }
}

TEST(ChatTypeCodesTest, CharacterFormsReadTheType) {
    const auto system = std::make_shared<ZuBMSystem>();
    const auto user = std::make_shared<ZuBMUser>();
    const auto person = std::make_shared<ZuBMPerson>();
    EXPECT_EQ(ChatTypeCodes::getEChatTypeByByCharacter(*system), WT::None);
    EXPECT_EQ(ChatTypeCodes::getEChatTypeByByCharacter(*user), WT::None);
    EXPECT_EQ(ChatTypeCodes::getSyncEChatTypeByByCharacter(*person), WT::Person);
    // The object is still of the person class, yet the result follows the new type: these forms
    // read the type, not the class.
    person->setType(CT::PublicAccount);
    EXPECT_EQ(ChatTypeCodes::getEChatTypeByByCharacter(*person), WT::PublicAccount);
    // A received stranger chat goes back out as a plain person chat.
    EXPECT_EQ(ChatTypeCodes::getEChatTypeFromChatType(
                  ChatTypeCodes::getChatTypeByEChatType(WT::Stranger)),
              WT::Person);
}

}  // namespace
}  // namespace quenda
