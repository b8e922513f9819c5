// The application's two string tables against the code that reads them: every key the code
// passes to the string table, literal or built from a prefix and a code, has a text in English
// and in Simplified Chinese; the language follows the locale.
#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <cstdlib>
#include <optional>
#include <string>

#include "app/sheets/ErrorInfo.h"
#include "app/toolkit/AppStrings.h"
#include "platform/ui/StringTable.h"
#include "tests/platform/ui/QtTestApplication.h"

namespace quenda::app {
namespace {

const QStringList kLanguages = {QStringLiteral("en"), QStringLiteral("zh_CN")};

// The keys in the application's sources: the string literals shaped like the table's keys (a
// lower-camel-case owner with a capital inside, or "global", then '_' and a name), from every
// source file of the application and of the UI platform layer. Image and JSON field names
// ("login_null", "error_code") have no capital in their first word and stay out.
QSet<QString> keysInSources() {
    static const QRegularExpression literal(
        QStringLiteral(R"re("((?:[a-z]+[A-Z][A-Za-z0-9]*|global)_[A-Za-z0-9_]+)")re"));
    QSet<QString> keys;
    for (const char* folder : {"app", "platform/ui"}) {
        QDirIterator files(QStringLiteral(QUENDA_SOURCE_DIR "/") + QLatin1String(folder),
                           {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files,
                           QDirIterator::Subdirectories);
        while (files.hasNext()) {
            QFile file(files.next());
            EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
            const QString text = QString::fromUtf8(file.readAll());
            for (const auto& match : literal.globalMatch(text)) {
                keys.insert(match.captured(1));
            }
        }
    }
    return keys;
}

TEST(AppStrings, EveryKeyTheCodeUsesHasATextInBothTables) {
    QSet<QString> keys = keysInSources();
    // The scan finds the keys of the shell, the sign-in window and the toolkit.
    for (const char* known : {"statusBar_Open", "statusBar_Quit", "global_OK",
                              "crashModalWindow_Title", "loginWindowController_InputAccountTip",
                              "commonUtilManager_Today", "uiManager_ForceKick"}) {
        EXPECT_TRUE(keys.contains(QLatin1String(known))) << known;
    }
    // Keys built from a prefix and a code.
    for (const QString& key : ErrorInfo::keys()) {
        keys.insert(key);
    }
    EXPECT_TRUE(keys.contains(QStringLiteral("errorInfo_errorDict_CloudFile_30024")));
    for (const QString& language : kLanguages) {
        for (const QString& key : keys) {
            EXPECT_FALSE(appStringIn(language, key).trimmed().isEmpty())
                << language.toStdString() << " has no text for " << key.toStdString();
        }
    }
}

TEST(AppStrings, BothTablesHaveTheSameKeysAndTheSamePlaceholders) {
    const QStringList english = appStringKeys(QStringLiteral("en"));
    const QStringList chinese = appStringKeys(QStringLiteral("zh_CN"));
    ASSERT_FALSE(english.isEmpty());
    EXPECT_EQ(english, chinese);
    // A placeholder that one language has and the other lacks would drop the account or the
    // number it stands for.
    static const QRegularExpression placeholder(QStringLiteral("%@|%[0-9]"));
    for (const QString& key : english) {
        QStringList marks[2];
        for (int i = 0; i < 2; ++i) {
            for (const auto& m : placeholder.globalMatch(appStringIn(kLanguages[i], key)))
                marks[i] << m.captured(0);
            marks[i].sort();
        }
        EXPECT_EQ(marks[0], marks[1]) << key.toStdString();
    }
}

TEST(AppStrings, TheLanguageFollowsTheLocale) {
    struct Case {
        const char* locale;
        const char* language;
    };
    for (const Case& c : {Case{"zh_CN.UTF-8", "zh_CN"}, Case{"zh_CN", "zh_CN"}, Case{"zh", "zh_CN"},
                          Case{"zh_SG.UTF-8", "zh_CN"}, Case{"en_US.UTF-8", "en"},
                          Case{"de_DE.UTF-8", "en"}, Case{"C", "en"}, Case{"C.UTF-8", "en"},
                          Case{"POSIX", "en"}, Case{"", "en"}, Case{"zhx_YY", "en"}}) {
        EXPECT_EQ(uiLanguageForLocale(QString::fromLatin1(c.locale)), c.language) << c.locale;
    }

    // LC_ALL over LC_MESSAGES over LANG; an empty variable counts as unset.
    struct Env {
        const char* lcAll;
        const char* lcMessages;
        const char* lang;
        const char* language;
    };
    const auto keep = [](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        return value ? std::optional<std::string>(value) : std::nullopt;
    };
    const auto saved = {std::pair{"LC_ALL", keep("LC_ALL")},
                        std::pair{"LC_MESSAGES", keep("LC_MESSAGES")},
                        std::pair{"LANG", keep("LANG")}};
    const auto put = [](const char* name, const char* value) {
        if (value == nullptr)
            ::unsetenv(name);
        else
            ::setenv(name, value, 1);
    };
    for (const Env& e :
         {Env{nullptr, nullptr, "zh_CN.UTF-8", "zh_CN"},
          Env{nullptr, "en_US.UTF-8", "zh_CN.UTF-8", "en"},
          Env{"zh_CN.UTF-8", "en_US.UTF-8", "en_US.UTF-8", "zh_CN"},
          Env{"", "zh_CN.UTF-8", "", "zh_CN"}, Env{nullptr, nullptr, nullptr, "en"}}) {
        put("LC_ALL", e.lcAll);
        put("LC_MESSAGES", e.lcMessages);
        put("LANG", e.lang);
        EXPECT_EQ(uiLanguageFromEnvironment(), e.language)
            << (e.lcAll ? e.lcAll : "-") << " " << (e.lcMessages ? e.lcMessages : "-") << " "
            << (e.lang ? e.lang : "-");
    }
    for (const auto& [name, value] : saved)
        put(name, value ? value->c_str() : nullptr);
}

TEST(AppStrings, TheTableShowsTheLanguageThenEnglishThenTheKey) {
    auto& strings = ui::StringTable::main();
    strings.clear();
    ASSERT_TRUE(installAppStrings(QStringLiteral("zh_CN")));
    EXPECT_EQ(ui::localized(QStringLiteral("statusBar_Quit")), QStringLiteral("退出 Quenda"));
    EXPECT_EQ(ui::localized(QStringLiteral("global_OK")), QStringLiteral("确定"));
    EXPECT_EQ(ui::localized(QStringLiteral("nowhere_Key")), QStringLiteral("nowhere_Key"));
    strings.clear();
    // A language without a table of its own reads English.
    ASSERT_TRUE(installAppStrings(QStringLiteral("fr")));
    EXPECT_EQ(ui::localized(QStringLiteral("statusBar_Quit")), QStringLiteral("Quit Quenda"));
    strings.clear();
    ASSERT_TRUE(installAppStrings(QStringLiteral("en")));
    EXPECT_EQ(ui::localized(QStringLiteral("statusBar_NoNewMsg")),
              QStringLiteral("No new messages"));
    strings.clear();
}

}  // namespace
}  // namespace quenda::app
