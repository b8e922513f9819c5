#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "runtime/files/KREXTFileConfiguration.h"
#include "runtime/files/PropertyList.h"
#include "tests/support/TempDir.h"

namespace quenda {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void writeText(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

TEST(PropertyList, ValuesSurviveARoundTrip) {
    const json values[] = {
        json::object(),
        json::array(),
        json("plain"),
        json(""),
        json("  spaces only  "),
        json("   "),
        json("line\r\nbreaks\tand <tags> & \"quotes\" 'apostrophes' ]]>"),
        json("中文 ✓"),
        json(int64_t{-9223372036854775807LL - 1}),
        json(uint64_t{18446744073709551615ULL}),
        json(0),
        json(0.1),
        json(-2.5e-300),
        json(true),
        json(false),
        json::parse(R"({"a": {"b": [1, "two", 3.5, false, {"c": []}]}, "": "empty key"})"),
    };
    for (const json& value : values) {
        SCOPED_TRACE(value.dump());
        const std::string xml = PropertyList::serialize(value);
        const auto back = PropertyList::parse(xml);
        ASSERT_TRUE(back.ok()) << xml;
        EXPECT_EQ(*back, value) << xml;
        EXPECT_EQ(back->type(), value.type());
    }
    // Nulls have no property-list form and are left out.
    EXPECT_EQ(*PropertyList::parse(PropertyList::serialize(json{{"k", nullptr}, {"n", 1}})),
              (json{{"n", 1}}));
}

TEST(PropertyList, ReadsTheCommonFormAndSkipsWhatItDoesNotTake) {
    const std::string xml = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Example//DTD PLIST 1.0//EN" "PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
	<key>name</key>
	<string>value</string>
	<key>when</key>
	<date>2020-01-01T00:00:00Z</date>
	<key>blob</key>
	<data>AAEC</data>
	<key>count</key>
	<integer> 12 </integer>
	<key>bad</key>
	<integer>twelve</integer>
	<key>ratio</key>
	<real>1.5</real>
	<key>flag</key>
	<true/>
</dict>
</plist>
)";
    const auto value = PropertyList::parse(xml);
    ASSERT_TRUE(value.ok());
    EXPECT_EQ(*value, (json{{"name", "value"}, {"count", 12}, {"ratio", 1.5}, {"flag", true}}));

    for (const char* bad : {"", "not xml", "<plist>", "<dict></dict>", "<plist version=\"1.0\"/>",
                            "<plist><date>x</date></plist>"}) {
        const auto refused = PropertyList::parse(bad);
        ASSERT_FALSE(refused.ok()) << bad;
        EXPECT_EQ(refused.error()->code, PropertyList::kErrorNotAPropertyList) << bad;
    }
}

// Nesting is bounded, so a hostile file cannot exhaust the stack: up to the bound is read,
// one more level (or ten thousand) is refused as a whole with an error that says why.
TEST(PropertyList, DeepNestingIsRefusedNotRecursedInto) {
    // `depth` levels of `open`, a true value, and the closing tags.
    const auto nested = [](int depth, const std::string& open, const std::string& close) {
        std::string xml;
        for (int i = 0; i < depth; ++i) {
            xml += open;
        }
        xml += "<true/>";
        for (int i = 0; i < depth; ++i) {
            xml += close;
        }
        return xml;
    };
    const auto plist = [](const std::string& value) { return "<plist>" + value + "</plist>"; };

    const auto atBound =
        PropertyList::parse(plist(nested(PropertyList::kMaxDepth, "<array>", "</array>")));
    ASSERT_TRUE(atBound.ok());
    const json* inner = &*atBound;
    for (int i = 0; i < PropertyList::kMaxDepth; ++i) {
        ASSERT_TRUE(inner->is_array() && inner->size() == 1u) << i;
        inner = &(*inner)[0];
    }
    EXPECT_EQ(*inner, json(true));

    const std::string deepArrays = nested(10000, "<array>", "</array>");
    for (const auto& deep :
         {plist(nested(PropertyList::kMaxDepth + 1, "<array>", "</array>")), plist(deepArrays),
          plist(nested(10000, "<dict><key>k</key>", "</dict>")),
          // Deep inside an otherwise good dictionary: refused whole, no partial value.
          plist("<dict><key>ok</key><true/><key>deep</key>" + deepArrays + "</dict>")}) {
        const auto refused = PropertyList::parse(deep);
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(refused.error()->code, PropertyList::kErrorTooDeep);
        EXPECT_NE(refused.error()->description.find("nested deeper than"), std::string::npos);
    }
}

TEST(PropertyList, FilesAreReplacedWholeOrNotAtAll) {
    test::TempDir dir;
    const fs::path file = dir.path() / "x.plist";
    EXPECT_FALSE(PropertyList::readFile(file.string()).ok());
    ASSERT_TRUE(PropertyList::writeFile(file.string(), json{{"a", 1}}));
    EXPECT_EQ(*PropertyList::readFile(file.string()), (json{{"a", 1}}));
    EXPECT_NE(readText(file).find("<plist version=\"1.0\">"), std::string::npos);

    // A folder that does not exist: the write fails and leaves nothing behind.
    const fs::path missing = dir.path() / "no" / "x.plist";
    EXPECT_FALSE(PropertyList::writeFile(missing.string(), json{{"a", 2}}));
    // A target that cannot be replaced (a folder in its place): the old content stays, and no
    // temporary file is left.
    const fs::path blocked = dir.path() / "blocked.plist";
    fs::create_directories(blocked / "inside");
    EXPECT_FALSE(PropertyList::writeFile(blocked.string(), json{{"a", 3}}));
    size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.path())) {
        ++entries;
    }
    EXPECT_EQ(entries, 2u);  // x.plist and the blocking folder
    EXPECT_EQ(*PropertyList::readFile(file.string()), (json{{"a", 1}}));
}

TEST(KREXTFileConfiguration, SharedStoreLivesInTheShareAppFolder) {
    KREXTFileConfiguration& shared = KREXTFileConfiguration::sharedConfiguration();
    EXPECT_EQ(&shared, &KREXTFileConfiguration::sharedConfiguration());
    const fs::path path = shared.path();
    EXPECT_EQ(path.filename(), "AppConfig.plist");
    EXPECT_EQ(path.parent_path().filename(), "App");
    EXPECT_EQ(path.parent_path().parent_path().filename(), "Share");
    const std::string home = std::getenv("HOME");
    EXPECT_EQ(path.string().rfind(home, 0), 0u) << path;  // under the test's own folders
    EXPECT_TRUE(fs::is_directory(path.parent_path()));

    shared.setStringValue("v", "sharedKey");
    EXPECT_EQ(shared.getStringValueWithKey("sharedKey"), "v");
    // The file is a property list that another reader sees at once.
    EXPECT_EQ(PropertyList::readFile(path.string())->at("sharedKey"), "v");
    EXPECT_EQ(KREXTFileConfiguration(path.string()).getStringValueWithKey("sharedKey"), "v");
}

TEST(KREXTFileConfiguration, TypedValues) {
    test::TempDir dir;
    KREXTFileConfiguration config((dir.path() / "AppConfig.plist").string());
    using Number = KREXTConfiguration::Number;

    // Nothing stored yet (not even a file).
    EXPECT_EQ(config.getStringValueWithKey("k"), std::nullopt);
    EXPECT_EQ(config.getNumberValueWithKey("k"), std::nullopt);
    EXPECT_TRUE(config.getBoolValueWithKey("k", true));
    EXPECT_FALSE(config.getBoolValueWithKey("k", false));

    config.setStringValue("text", "s");
    config.setNumberValue(Number(int64_t{9007199254740993}), "big");
    config.setNumberValue(Number(0.25), "real");
    config.setBoolValue(true, "flag");
    EXPECT_EQ(config.getStringValueWithKey("s"), "text");
    EXPECT_EQ(config.getNumberValueWithKey("big"), Number(int64_t{9007199254740993}));
    EXPECT_EQ(config.getNumberValueWithKey("real"), Number(0.25));
    EXPECT_EQ(config.getNumberValueWithKey("flag"), Number(int64_t{1}));  // a boolean number
    EXPECT_TRUE(config.getBoolValueWithKey("flag", false));
    config.setBoolValue(false, "flag");
    EXPECT_FALSE(config.getBoolValueWithKey("flag", true));
    EXPECT_TRUE(config.getBoolValueWithKey("big", false));  // a number's truth

    // Values of another kind are not read as this kind.
    EXPECT_TRUE(config.getBoolValueWithKey("s", true));  // a text: the default
    EXPECT_FALSE(config.getBoolValueWithKey("s", false));
    EXPECT_EQ(config.getNumberValueWithKey("s"), std::nullopt);
    EXPECT_EQ(config.getStringValueWithKey("big"), std::nullopt);

    // A null value keeps the key; the file is still rewritten.
    fs::remove(config.path());
    config.setStringValue(std::nullopt, "s");
    EXPECT_TRUE(fs::exists(config.path()));
    EXPECT_EQ(config.getStringValueWithKey("s"), std::nullopt);  // the file was gone
    config.setStringValue("again", "s");
    config.setNumberValue(std::nullopt, "s");
    EXPECT_EQ(config.getStringValueWithKey("s"), "again");
}

TEST(KREXTFileConfiguration, AnUnreadableFileReadsAsEmptyAndIsReplacedOnWrite) {
    test::TempDir dir;
    const fs::path file = dir.path() / "AppConfig.plist";
    KREXTFileConfiguration config(file.string());
    for (const std::string& content :
         {std::string("garbage \x01\xff"), std::string("<plist><array/></plist>")}) {
        writeText(file, content);
        EXPECT_EQ(config.getStringValueWithKey("a"), std::nullopt);
        EXPECT_TRUE(config.getBoolValueWithKey("a", true));
        config.setStringValue("b", "a");
        EXPECT_EQ(config.getStringValueWithKey("a"), "b");
    }
    // A value written by another program in a form this store does not take is skipped.
    writeText(file,
              "<plist version=\"1.0\"><dict><key>d</key><date>2020-01-01T00:00:00Z</date>"
              "<key>n</key><integer>3</integer></dict></plist>");
    EXPECT_EQ(config.getNumberValueWithKey("n"), KREXTConfiguration::Number(int64_t{3}));
    EXPECT_EQ(config.getStringValueWithKey("d"), std::nullopt);
}

}  // namespace
}  // namespace quenda
