/*
 * Checks the typed settings that a character keeps through its local configuration. Flags and
 * numbers are turned into text by the configuration object, which reads and writes through the
 * character's services; here those pass each call on to ConfigDAO over a test database. The
 * remaining tests need no database: they list how texts are read as flags and integers, and what
 * happens without services or a character.
 */
#include <gtest/gtest.h>

#include <limits>

#include "model/entity/ZuBMConfig.h"
#include "model/entity/ZuBMPerson.h"
#include "model/store/ConfigDAO.h"
#include "model/store/KRDatabaseUpdater.h"
#include "model/store/ZuBMDbPorch.h"
#include "tests/model/entity/FakeEntityServices.h"
#include "tests/support/ResultTesting.h"

namespace quenda {
namespace {

// The configuration manager over the configuration table of a real encrypted database.
class ConfigTableServices : public FakeEntityServices {
  public:
    // Filled in by the fixture before a test runs. Both overrides use it unchecked, so no setting
    // may be read or written after TearDown.
    std::shared_ptr<ZuBMDbPorch> porch;
    std::optional<std::string> getConfigValueByCharId(int64_t charId, int32_t type,
                                                      const std::string& key) override {
        // A failed query is turned into "no value", so callers see it just like a key that was
        // never stored.
        return ConfigDAO(*porch)
            .getConfigValueByCharId(charId, static_cast<ZuBMCharacterType>(type), key)
            .valueOr(std::optional<std::string>());
    }
    bool updateConfigByCharId(int64_t charId, int32_t type, const std::string& key,
                              const std::optional<std::string>& value) override {
        // Only success or failure is passed on; the error itself is dropped.
        return ConfigDAO(*porch)
            .updateConfigByCharId(charId, static_cast<ZuBMCharacterType>(type), key, value)
            .ok();
    }
};

class ConfigEntityTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Goes up with each test, so tests in one run do not share a user id.
        static int64_t nextUser = 9300;
        updater_ = std::make_unique<KRDatabaseUpdater>(nextUser++);
        services_->porch = std::make_shared<ZuBMDbPorch>(updater_->databasePool());
        // Cut to 32 bits this id would be 1, so a narrowing would store the values under another
        // character.
        character_->setUid(0x500000001LL);  // beyond 32 bits
    }
    void TearDown() override {
        // The porch is built on the updater's pool, so it is released first.
        services_->porch.reset();
        updater_.reset();
    }
    // Must stay declared before character_, whose initializer uses it: members are initialized in
    // the order of their declaration.
    std::shared_ptr<ConfigTableServices> services_ = std::make_shared<ConfigTableServices>();
    std::unique_ptr<KRDatabaseUpdater> updater_;
    std::shared_ptr<ZuBMPerson> character_ = std::make_shared<ZuBMPerson>(services_);
};

TEST_F(ConfigEntityTest, TypedValuesGoThroughTheConfigurationTable) {
    const auto config = character_->localConfiguration();
    ASSERT_EQ(config->character(), character_);

    // A number never written is 0, not nothing; a flag never written is the default.
    EXPECT_EQ(config->getNumberValueWithKey("count"), KREXTConfiguration::Number(int64_t{0}));
    EXPECT_TRUE(config->getBoolValueWithKey("flag", true));
    EXPECT_FALSE(config->getBoolValueWithKey("flag", false));
    EXPECT_FALSE(config->getStringValueWithKey("name").has_value());

    // The setters take the value first and the key second. A true flag is stored as the text "1",
    // as the string read below shows.
    config->setBoolValue(true, "flag");
    EXPECT_TRUE(config->getBoolValueWithKey("flag", false));
    EXPECT_EQ(config->getStringValueWithKey("flag"), "1");
    config->setBoolValue(false, "flag");
    EXPECT_FALSE(config->getBoolValueWithKey("flag", true));

    // Fractions are cut toward zero: 3.9 is stored as "3" and -3.9 as "-3", not "-4".
    config->setNumberValue(KREXTConfiguration::Number(3.9), "count");
    EXPECT_EQ(config->getStringValueWithKey("count"), "3");
    config->setNumberValue(KREXTConfiguration::Number(-3.9), "count");
    EXPECT_EQ(config->getStringValueWithKey("count"), "-3");
    // This number needs 63 bits, more than the 53 a double keeps exactly. Passing it through a
    // double would lose the final 1.
    config->setNumberValue(KREXTConfiguration::Number(int64_t{-0x7000000000000001LL}), "count");
    EXPECT_EQ(config->getNumberValueWithKey("count"),
              KREXTConfiguration::Number(int64_t{-0x7000000000000001LL}));
    // Setting no number does not erase the key; the last number stays.
    config->setNumberValue(std::nullopt, "count");
    EXPECT_EQ(config->getNumberValueWithKey("count"),
              KREXTConfiguration::Number(int64_t{-0x7000000000000001LL}));

    config->setStringValue("名字", "name");
    EXPECT_EQ(config->getStringValueWithKey("name"), "名字");
    EXPECT_EQ(config->getDataWithKey("name"), "名字");
    // Neither setData nor a missing string replaces the text already stored under the key.
    config->setData("other", "name");
    EXPECT_EQ(config->getStringValueWithKey("name"), "名字");
    config->setStringValue(std::nullopt, "name");
    EXPECT_EQ(config->getStringValueWithKey("name"), "名字");
    // Stored as (id, character type, key) in the table.
    EXPECT_EQ(test::valueOf(
                  ConfigDAO(*services_->porch)
                      .getConfigValueByCharId(0x500000001LL, ZuBMCharacterType::Person, "name")),
              "名字");
}

// The character's type is part of the key. Were it left out, the group's write would overwrite the
// person's value, as both have the same id.
TEST_F(ConfigEntityTest, EqualIdsOfDifferentTypesKeepSeparateValues) {
    auto group = std::make_shared<ZuBMBaseCharacter>(services_);
    group->setUid(character_->uid());
    group->setType(ZuBMCharacterType::Group);
    character_->localConfiguration()->setStringValue("person", "key");
    group->localConfiguration()->setStringValue("group", "key");
    EXPECT_EQ(character_->localConfiguration()->getStringValueWithKey("key"), "person");
    EXPECT_EQ(group->localConfiguration()->getStringValueWithKey("key"), "group");
}

// The rows fit one reading: skip blanks, then one sign, then zeros, and look at the next
// character, where 1 to 9, Y, y, T or t means true. "0Y" is therefore true, while "--1" stops at
// its second sign and is false.
TEST(ConfigTextTest, TruthAndIntegerValuesOfTexts) {
    const std::pair<const char*, bool> truths[] = {
        {"1", true},     {"0", false},   {"", false},      {"  7", true},  {"-1", true},
        {"+0001", true}, {"000", false}, {"YES", true},    {"y", true},    {"True", true},
        {"t", true},     {"no", false},  {"false", false}, {" \tY", true}, {"0Y", true},
        {"-", false},    {"x1", false},  {"--1", false},
    };
    for (const auto& [text, truth] : truths)
        EXPECT_EQ(ZuBMConfig::textTruthValue(text), truth) << '"' << text << '"';

    // Reading stops at the first character that is not a digit, so "3.9" gives 3. Values out of
    // range are held at the limits: 9223372036854775808 is one above the maximum and gives the
    // maximum.
    const std::pair<const char*, int64_t> numbers[] = {
        {"42", 42},
        {"  -12abc", -12},
        {"+7", 7},
        {"abc", 0},
        {"", 0},
        {"3.9", 3},
        {"9223372036854775807", std::numeric_limits<int64_t>::max()},
        {"9223372036854775808", std::numeric_limits<int64_t>::max()},
        {"-9223372036854775808", std::numeric_limits<int64_t>::min()},
        {"-99999999999999999999", std::numeric_limits<int64_t>::min()},
        {"4294967297", 4294967297LL},
    };
    for (const auto& [text, number] : numbers)
        EXPECT_EQ(ZuBMConfig::textIntegerValue(text), number) << '"' << text << '"';
}

// With nothing to go through, a write is dropped without an error, and a flag read gives the
// caller's default.
TEST(ConfigTextTest, WithoutFacadeOrCharacterNothingIsReadOrStored) {
    ZuBMConfig config({});
    config.setStringValue("x", "k");
    EXPECT_FALSE(config.getStringValueWithKey("k").has_value());
    EXPECT_TRUE(config.getBoolValueWithKey("k", true));
    // A character not owned by a shared pointer cannot be bound.
    ZuBMPerson stack;
    // localConfiguration() still gives a configuration object, but one without a character.
    EXPECT_EQ(stack.localConfiguration()->character(), nullptr);
}

}  // namespace
}  // namespace quenda
