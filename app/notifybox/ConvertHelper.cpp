/*
 * Shared tools for turning stored box messages into display cells: lenient readers for JSON
 * parameters, background work answered on the GUI thread, HTML links, localised text and the chat
 * buttons. A button block runs its lookup through runNotifyTask, leaves the result in a shared
 * slot and opens the chat from the completion. Both run functions pass through runThenAnswer,
 * which turns exceptions into errors; notifyFailureCode separates those from errors with a code of
 * their own. The current service comes from a replaceable source guarded by a mutex.
 */
#include "app/notifybox/ConvertHelper.h"

#include <QCoreApplication>
#include <mutex>

#include <nlohmann/json.hpp>

#include "app/services/NotifyBoxService.h"
#include "model/entity/ZuBMGroup.h"
#include "model/entity/ZuBMPerson.h"
#include "platform/ui/OnMain.h"
#include "runtime/base/ExceptionHelper.h"
#include "runtime/execution/ExecutionHelper.h"
#include "platform/foundation/OperationQueue.h"
#include "runtime/log/LogHelper.h"
#include "runtime/text/StringHelper.h"
#include "platform/ui/StringTable.h"

namespace quenda::app {

// ---- parameters and background work

int64_t notifyParamId(const nlohmann::json& param, const char* key) {
    // Ids may come as numbers or as decimal text; 0 stands for missing or unreadable, so callers
    // can't tell a stored 0 from an absent one.
    if (!param.is_object())
        return 0;
    auto it = param.find(key);
    if (it == param.end())
        return 0;
    if (it->is_number_integer())
        return it->get<int64_t>();
    // Drops the fraction: 12.9 gives 12.
    if (it->is_number_float())
        return static_cast<int64_t>(it->get<double>());
    if (it->is_string()) {
        const std::string& text = it->get_ref<const std::string&>();
        if (text.empty())
            return 0;
        try {
            size_t used = 0;
            const long long value = std::stoll(text, &used, 10);
            // stoll stops at the first character it can't use, so the whole text must have been
            // read: "12ab" uses 2 of 4 characters and gives 0.
            return used == text.size() ? value : 0;
        } catch (const std::exception&) {
            // Text without digits and values beyond the 64-bit range end here.
            return 0;
        }
    }
    return 0;
}

bool notifyParamFlag(const nlohmann::json& param, const char* key) {
    if (!param.is_object())
        return false;
    auto it = param.find(key);
    if (it == param.end())
        return false;
    if (it->is_boolean())
        return it->get<bool>();
    if (it->is_number())
        return it->get<double>() != 0;
    if (it->is_string()) {
        const std::string& text = it->get_ref<const std::string&>();
        // The match is exact: "TRUE" or "yes" count as false.
        return text == "1" || text == "true" || text == "YES";
    }
    return false;
}

std::string notifyParamText(const nlohmann::json& param, const char* key) {
    if (!param.is_object())
        return {};
    auto it = param.find(key);
    if (it == param.end())
        return {};
    if (it->is_string())
        return it->get<std::string>();
    if (it->is_number_integer())
        return std::to_string(it->get<int64_t>());
    return {};
}

namespace {

// Runs the work on the background queue and answers `done` on the GUI thread with what it
// failed with. The queued block is copyable, so the completion is shared: one that the queue or
// the hop drops (at shutdown) still answers, with its "lost" error.
void runThenAnswer(std::function<ErrorPtr()> work, Completion<void> done) {
    auto answer = std::make_shared<Completion<void>>(std::move(done));
    ExecutionHelper::invoke(
        [work = std::move(work), answer] {
            ErrorPtr error;
            // Nothing may escape the queued block, or the completion would not get the real cause.
            // A std::exception or an unknown one gets code 0 in the exception domain, which
            // notifyFailureCode reports as no code.
            try {
                error = work();
            } catch (const Exception& e) {
                error = ExceptionHelper::errorOf(e);
            } catch (const std::exception& e) {
                error = makeError(kExceptionErrorDomain, 0, e.what());
            } catch (...) {
                error = makeError(kExceptionErrorDomain, 0, "unknown exception");
            }
            ui::onMain(QCoreApplication::instance(), [answer, error] { (*answer)(error); });
        },
        ExecutionHelper::defaultQueue());
}

}  // namespace

// Returning normally counts as success; the work itself can fail only by throwing.
void runNotifyTask(std::function<void()> work, Completion<void> done) {
    runThenAnswer(
        [work = std::move(work)]() -> ErrorPtr {
            work();
            return nullptr;
        },
        std::move(done));
}

void runNotifyOperation(std::function<Result<void>()> operation, Completion<void> done) {
    runThenAnswer([operation = std::move(operation)] { return operation().errorOrNull(); },
                  std::move(done));
}

std::optional<int64_t> notifyFailureCode(const ErrorPtr& error) {
    // Errors of these two domains arise in the program itself, so their numbers must not be taken
    // for a code of the answer, such as the 401 the group converters test for.
    if (!error || error->domain == kExceptionErrorDomain || error->domain == kCompletionDomain)
        return std::nullopt;
    return error->code;
}

// ---- links and names

QString ConvertHelper::toContactLink(int64_t uid, const QString& name) {
    const QString shown = name.isEmpty() ? QString::number(uid) : name;
    const QString escaped =
        QString::fromStdString(StringHelper::stringByEncodingXMLEntities(shown.toStdString()));
    // Both values go into one arg() call, so a name holding "%1" is not filled in again.
    return QStringLiteral("<a href=\"zu://cid=%1\">%2</a>").arg(QString::number(uid), escaped);
}

QString ConvertHelper::toGroupLink(int64_t groupId, const QString& name, bool noaction) {
    const QString shown = name.isEmpty() ? QString::number(groupId) : name;
    const QString escaped =
        QString::fromStdString(StringHelper::stringByEncodingXMLEntities(shown.toStdString()));
    // For group 42 named Tea this gives gid=42 and the text Tea(42); with noaction the href has
    // gid=0 while the text still shows 42.
    return QStringLiteral("<a href=\"zu://gid=%1\">%2(%3)</a>")
        .arg(QString::number(noaction ? 0 : groupId), escaped, QString::number(groupId));
}

std::optional<QString> ConvertHelper::nameFromNotifyCache(int64_t uid,
                                                          const nlohmann::json* dict) {
    if (!dict || !dict->is_object())
        return std::nullopt;
    auto it = dict->find(std::to_string(uid));
    if (it == dict->end() || !it->is_string())
        return std::nullopt;
    return QString::fromStdString(it->get<std::string>());
}

QString ConvertHelper::text(const char* key) {
    return ui::localized(QString::fromLatin1(key));
}

QString ConvertHelper::format(const char* key, const QString& a) {
    return text(key).arg(a);
}

QString ConvertHelper::format(const char* key, const QString& a, const QString& b) {
    // One pass: a name holding "%2" stays as typed.
    return text(key).arg(a, b);
}

// ---- start-chat buttons

void ConvertHelper::addPersonChatButton(int64_t uid, NotifyCellData& cell,
                                        const NotifyBoxContext& context) {
    cell.button1Text = text("ConvertHelper_Conversation");
    // Weak pointers keep a button from holding the service or the actions alive; a click after
    // either is gone opens nothing.
    std::weak_ptr<INotifyBoxService> weakService = context.service;
    std::weak_ptr<NotifyBoxActions> weakActions = context.actions;
    cell.button1Block = [uid, weakService, weakActions] {
        auto service = weakService.lock();
        if (!service)
            return;
        // The outer pointer is a slot both blocks share: the background work fills it and the GUI
        // thread reads it only after the work has succeeded, so it needs no lock.
        auto person = std::make_shared<std::shared_ptr<ZuBMPerson>>();
        runNotifyTask([service, uid, person] { *person = service->fetchPerson(UserId(uid)); },
                      [weakActions, person](ErrorPtr failure) {
                          auto actions = weakActions.lock();
                          if (failure || !*person || !actions || !actions->startChat)
                              return;
                          actions->startChat(*person);
                      });
    };
}

void ConvertHelper::addGroupChatButton(int64_t groupId, NotifyCellData& cell,
                                       const NotifyBoxContext& context) {
    if (!context.service || !context.service->isMyGroup(GroupId(groupId)))
        return;
    cell.button1Text = text("ConvertHelper_Conversation");
    std::weak_ptr<INotifyBoxService> weakService = context.service;
    std::weak_ptr<NotifyBoxActions> weakActions = context.actions;
    cell.button1Block = [groupId, weakService, weakActions] {
        auto service = weakService.lock();
        if (!service || !service->isMyGroup(GroupId(groupId)))
            return;
        auto group = std::make_shared<std::shared_ptr<ZuBMGroup>>();
        runNotifyTask([service, groupId, group] { *group = service->fetchGroup(GroupId(groupId)); },
                      [weakActions, group](ErrorPtr failure) {
                          auto actions = weakActions.lock();
                          if (failure || !*group || !actions || !actions->startChat)
                              return;
                          actions->startChat(*group);
                      });
    };
}

}  // namespace quenda::app

namespace quenda::app {
namespace {

std::mutex sourceMutex;
std::function<std::shared_ptr<INotifyBoxService>()>& serviceSource() {
    // Built at first use, so it exists even when a source is set during static initialisation.
    static std::function<std::shared_ptr<INotifyBoxService>()> source;
    return source;
}

}  // namespace

void setNotifyBoxServiceSource(std::function<std::shared_ptr<INotifyBoxService>()> source) {
    std::lock_guard lock(sourceMutex);
    serviceSource() = std::move(source);
}

std::shared_ptr<INotifyBoxService> currentNotifyBoxService() {
    std::function<std::shared_ptr<INotifyBoxService>()> source;
    {
        // Only the copy is made under the lock. The source runs outside it, so it may take its
        // time or call setNotifyBoxServiceSource without a deadlock.
        std::lock_guard lock(sourceMutex);
        source = serviceSource();
    }
    return source ? source() : nullptr;
}

std::string fillSentence(std::string_view format, std::initializer_list<std::string> values) {
    std::string out;
    auto next = values.begin();
    for (size_t i = 0; i < format.size();) {
        // compare() clips at the end of the format, so a lone final % is copied as it stands.
        // Inserted values are not scanned again. "%@ has %lld" with Ann and 3 gives "Ann has 3"; a
        // marker without a value vanishes and extra values are ignored.
        if (format.compare(i, 2, "%@") == 0) {
            if (next != values.end())
                out += *next++;
            i += 2;
        } else if (format.compare(i, 4, "%lld") == 0) {
            if (next != values.end())
                out += *next++;
            i += 4;
        } else {
            out += format[i++];
        }
    }
    return out;
}

QString optionalText(const std::optional<std::string>& text) {
    return text ? QString::fromStdString(*text) : QString();
}

}  // namespace quenda::app
