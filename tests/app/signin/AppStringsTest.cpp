// The application's two string tables against the code that reads them: every key the code
// passes to the string table, literal or built from a prefix and a code, has a text in English
// and in Simplified Chinese; the language follows the locale.
#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QStringView>
#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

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

// A string literal of a source, with where it starts and the statement it stands in.
struct SourceLiteral {
    QString text;
    int line = 0;
    QString statement;  // the code from the statement's start up to the literal, comments blanked
};

// The string literals of a C++ source (raw literals included); comments are no literals.
std::vector<SourceLiteral> literalsOf(const QString& source) {
    std::vector<SourceLiteral> found;
    QString code;  // the source with comments and literals blanked
    qsizetype statementStart = 0;  // in `code`, after the last ';', '{' or '}'
    int line = 1;
    for (qsizetype i = 0; i < source.size();) {
        const QChar c = source[i];
        const QChar next = i + 1 < source.size() ? source[i + 1] : QChar();
        if (c == QLatin1Char('/') && next == QLatin1Char('/')) {
            while (i < source.size() && source[i] != QLatin1Char('\n'))
                ++i;
            continue;
        }
        if (c == QLatin1Char('/') && next == QLatin1Char('*')) {
            const qsizetype end = source.indexOf(QLatin1String("*/"), i + 2);
            const qsizetype stop = end < 0 ? source.size() : end + 2;
            line += int(QStringView(source).mid(i, stop - i).count(QLatin1Char('\n')));
            i = stop;
            continue;
        }
        if (c == QLatin1Char('\'')) {  // a character literal
            qsizetype j = i + 1;
            while (j < source.size() && source[j] != QLatin1Char('\''))
                j += source[j] == QLatin1Char('\\') ? 2 : 1;
            code += QLatin1Char(' ');
            i = j + 1;
            continue;
        }
        if (c == QLatin1Char('"')) {
            const bool raw = i > 0 && source[i - 1] == QLatin1Char('R');
            SourceLiteral literal;
            literal.line = line;
            literal.statement = code.mid(statementStart);
            qsizetype j = i + 1;
            if (raw) {
                const qsizetype open = source.indexOf(QLatin1Char('('), j);
                const QString close = QLatin1Char(')') + source.mid(j, open - j) + QLatin1Char('"');
                const qsizetype end = source.indexOf(close, open);
                literal.text = source.mid(open + 1, end - open - 1);
                j = end + close.size();
            } else {
                while (j < source.size() && source[j] != QLatin1Char('"')) {
                    literal.text += source[j];
                    if (source[j] == QLatin1Char('\\') && j + 1 < source.size())
                        literal.text += source[++j];
                    ++j;
                }
                ++j;
            }
            line += int(QStringView(source).mid(i, j - i).count(QLatin1Char('\n')));
            found.push_back(std::move(literal));
            code += QLatin1Char(' ');
            i = j;
            continue;
        }
        if (c == QLatin1Char('\n'))
            ++line;
        code += c;
        if (c == QLatin1Char(';') || c == QLatin1Char('{') || c == QLatin1Char('}'))
            statementStart = code.size();
        ++i;
    }
    return found;
}

// The Chinese texts that stay in the application's sources because they are data, not display:
// stored, sent to a server or compared with what a server sends. An empty text stands for every
// literal of its file.
struct KeptText {
    const char* file;
    const char* text;
    const char* why;
};
const KeptText kKeptTexts[] = {
    {"app/cloudfiles/CloudFileAgent.cpp", "文档", "a folder of the personal cloud store, on its server"},
    {"app/cloudfiles/CloudFileAgent.cpp", "视频", "a folder of the personal cloud store, on its server"},
    {"app/cloudfiles/CloudFileAgent.cpp", "音乐", "a folder of the personal cloud store, on its server"},
    {"app/cloudfiles/CloudFileAgent.cpp", "图片", "a folder of the personal cloud store, on its server"},
    {"app/cloudfiles/CloudFileAgent.cpp", "其他", "a folder of the personal cloud store, on its server"},
    {"app/lists/TeamTitle.cpp", "服务号", "the model's name of the service-account team, compared"},
    {"app/groups/V2SelectContactViewController.cpp", "我的联系人",
     "the model's name of the default team (drawn through its team title)"},
    {"app/profiles/ContactCardRows.cpp", "工位", "a directory attribute's name, compared"},
    {"app/profiles/ContactCardRows.cpp", "座机", "a directory attribute's name, compared"},
    {"app/groups/DiscussGroupWindowController.cpp", "、",
     "joins the names into a new discussion group's name, sent to the server"},
    {"app/chat/panes/AppCenterViewController.cpp", "待办",
     "the core's name of a built-in app, compared to show the app's name from the table"},
    {"app/chat/panes/AppCenterViewController.cpp", "文件互传助手",
     "the core's name of a built-in app, compared to show the app's name from the table"},
};

TEST(AppStrings, TheApplicationsChineseTextsAreDataOrLogLinesAndTheRestGoesThroughTheTable) {
    // A text in Chinese (CJK ideographs, CJK and full-width punctuation) shown to the user must
    // come from the string table, so that the English interface shows English. Log lines and
    // statistics keys are no display; data texts are kept as listed above.
    static const QRegularExpression chinese(
        QStringLiteral("[\\x{3000}-\\x{303f}\\x{4e00}-\\x{9fff}\\x{ff00}-\\x{ffef}]"));
    static const QRegularExpression logOrStatistic(QStringLiteral(
        R"re(LogHelper::|QUENDA_LOG|\blog\s*\(|\bsendStatistic|\bstatistic\s*\()re"));
    std::set<std::pair<std::string, std::string>> keptSeen;
    QStringList shown;
    QDirIterator files(QStringLiteral(QUENDA_SOURCE_DIR "/app"),
                       {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files,
                       QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
        const QString path = file.fileName().mid(QStringLiteral(QUENDA_SOURCE_DIR "/").size());
        for (const SourceLiteral& literal : literalsOf(QString::fromUtf8(file.readAll()))) {
            if (!chinese.match(literal.text).hasMatch() ||
                logOrStatistic.match(literal.statement).hasMatch())
                continue;
            const auto kept = std::find_if(std::begin(kKeptTexts), std::end(kKeptTexts),
                                           [&](const KeptText& k) {
                                               return path == QLatin1String(k.file) &&
                                                      (k.text[0] == '\0' ||
                                                       literal.text == QString::fromUtf8(k.text));
                                           });
            if (kept != std::end(kKeptTexts)) {
                keptSeen.insert({kept->file, kept->text});
                continue;
            }
            shown << QStringLiteral("%1:%2: \"%3\"").arg(path).arg(literal.line).arg(literal.text);
        }
    }
    EXPECT_TRUE(shown.isEmpty()) << "texts in Chinese outside the string table:\n"
                                 << shown.join(QLatin1Char('\n')).toStdString();
    // The list of kept texts names only texts that are there.
    for (const KeptText& k : kKeptTexts)
        EXPECT_TRUE(keptSeen.count({k.file, k.text})) << k.file << " no longer has " << k.text;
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
