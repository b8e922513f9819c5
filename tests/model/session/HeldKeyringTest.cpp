// A Secret Service that holds its calls (as a keyring daemon did that asked for its password and
// then failed): the sign-in ends with the locked message within the keyring's limit, whatever
// the library does while it waits. The service is a small one of the test's own on the bus of
// scripts/with-test-keyring --no-secret-service, since a real keyring cannot be made to fail so:
// it answers a prompt's Prompt twice and never answers its Dismiss nor says it completed. Real
// sign-ins against the wire peer, real SQLCipher files.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>

#include "model/protocol/ZUIMSObject.h"
#include "model/session/SignInCodes.h"
#include "model/store/DBCipherKeyManager.h"
#include "platform/foundation/Keychain.h"
#include "runtime/files/ZuBMAppFileManager.h"
#include "tests/model/session/SessionTestSupport.h"

namespace quenda {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kPromptPath = "/org/freedesktop/secrets/prompt/p1";

// Owns the Secret Service's name on the session bus through a connection of its own and answers
// from that connection's filter: every item is locked, unlocking it takes a prompt, the prompt's
// Prompt is answered twice, and its Dismiss never.
class HeldSecretService {
  public:
    ~HeldSecretService() {
        if (bus_ != nullptr) {
            g_dbus_connection_remove_filter(bus_, filter_);
            g_dbus_connection_close_sync(bus_, nullptr, nullptr);
            g_object_unref(bus_);
        }
    }

    // Whether it owns the name.
    bool start() {
        const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        if (address == nullptr)
            return false;
        bus_ = g_dbus_connection_new_for_address_sync(
            address,
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        if (bus_ == nullptr)
            return false;
        filter_ = g_dbus_connection_add_filter(bus_, &HeldSecretService::filter, this, nullptr);
        GVariant* reply = g_dbus_connection_call_sync(
            bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "RequestName", g_variant_new("(su)", "org.freedesktop.secrets", 4u /* no queue */),
            G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        if (reply == nullptr)
            return false;
        guint32 outcome = 0;
        g_variant_get(reply, "(u)", &outcome);
        g_variant_unref(reply);
        return outcome == 1;  // the primary owner
    }

    // How often a method of that name was called.
    int calls(const std::string& member) {
        std::lock_guard lock(mutex_);
        return calls_[member];
    }

  private:
    static GDBusMessage* filter(GDBusConnection*, GDBusMessage* message, gboolean incoming,
                                gpointer data) {
        if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL)
            return message;
        static_cast<HeldSecretService*>(data)->answer(message);
        g_object_unref(message);
        return nullptr;
    }

    void send(GDBusMessage* call, GVariant* body) {
        GDBusMessage* reply = g_dbus_message_new_method_reply(call);
        g_dbus_message_set_body(reply, body);
        g_dbus_connection_send_message(bus_, reply, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr,
                                       nullptr);
        g_object_unref(reply);
    }
    void refuse(GDBusMessage* call, const char* name) {
        GDBusMessage* reply = g_dbus_message_new_method_error_literal(call, name, "not here");
        g_dbus_connection_send_message(bus_, reply, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr,
                                       nullptr);
        g_object_unref(reply);
    }
    static GVariant* paths(std::initializer_list<const char*> list) {
        GVariantBuilder builder;
        g_variant_builder_init(&builder, G_VARIANT_TYPE("ao"));
        for (const char* path : list)
            g_variant_builder_add(&builder, "o", path);
        return g_variant_builder_end(&builder);
    }

    void answer(GDBusMessage* call) {
        const std::string member = g_dbus_message_get_member(call);
        {
            std::lock_guard lock(mutex_);
            ++calls_[member];
        }
        if (member == "GetAll") {
            send(call, g_variant_new("(@a{sv})", g_variant_new_array(G_VARIANT_TYPE("{sv}"),
                                                                     nullptr, 0)));
        } else if (member == "OpenSession") {
            const gchar* algorithm = "";
            GVariant* body = g_dbus_message_get_body(call);
            if (body != nullptr && g_variant_is_of_type(body, G_VARIANT_TYPE("(sv)")))
                g_variant_get_child(body, 0, "&s", &algorithm);
            if (std::string(algorithm) != "plain") {
                refuse(call, "org.freedesktop.DBus.Error.NotSupported");
                return;
            }
            send(call, g_variant_new("(@vo)", g_variant_new_variant(g_variant_new_string("")),
                                     "/org/freedesktop/secrets/session/s1"));
        } else if (member == "SearchItems") {
            send(call, g_variant_new("(@ao@ao)", paths({}),
                                     paths({"/org/freedesktop/secrets/collection/login/1"})));
        } else if (member == "Unlock") {
            send(call, g_variant_new("(@aoo)", paths({}), kPromptPath));
        } else if (member == "ReadAlias") {
            send(call, g_variant_new("(o)", "/org/freedesktop/secrets/collection/login"));
        } else if (member == "CreateItem") {
            send(call, g_variant_new("(oo)", "/", kPromptPath));
        } else if (member == "Prompt") {
            // Answered twice; the prompt never completes.
            send(call, g_variant_new("()"));
            send(call, g_variant_new("()"));
        } else if (member == "Dismiss") {
            // Never answered.
        } else {
            refuse(call, "org.freedesktop.DBus.Error.UnknownMethod");
        }
    }

    GDBusConnection* bus_ = nullptr;
    guint filter_ = 0;
    std::mutex mutex_;
    std::map<std::string, int> calls_;
};

class HeldKeyringTest : public test::NoSecretServiceFixture {
  protected:
    void TearDown() override {
        SessionFixture::TearDown();
        Keychain::setTimeout(std::chrono::seconds(20));
        ZuServerManager::setSavedAccountTimeout(std::chrono::seconds(10));
    }

    static fs::path dbFolder(int64_t uid) {
        return ZuBMAppFileManager(uid).createUserDirectoryIfNotExitsWithPath("/db").valueOr("");
    }
};

TEST_F(HeldKeyringTest, ASecretServiceThatHoldsItsCallsEndsTheSignInLockedWithinTheLimit) {
    const int64_t uid = 74001;
    // A store of the account's own key, as a keyring once kept it: made where no Secret Service
    // was there, then given a key of its own and a store id.
    useUser(uid);
    startFacade();
    {
        const auto first = signIn(alice("secret"));
        ASSERT_TRUE(first);
        ASSERT_FALSE(first->error);
    }
    stopFacade();
    const std::string path = (dbFolder(uid) / "KorvaZuDatabaseV5.sqlite").string();
    const auto key = StoreKeyring::newKey();
    ASSERT_TRUE(key);
    ASSERT_TRUE(test::rekeyStore(path, databaseCipherKeyForUser(uid), "'" + *key + "'"));
    std::ofstream(dbFolder(uid) / kStoreIdFileName) << "00112233445566778899aabbccddeeff\n";
    const auto files = test::filesIn(dbFolder(uid));

    const auto limit = std::chrono::seconds(3);
    Keychain::setTimeout(limit);
    ZuServerManager::setSavedAccountTimeout(std::chrono::seconds(2));
    useUser(uid);
    startFacade();
    HeldSecretService service;
    ASSERT_TRUE(service.start());

    auto outcome = std::make_shared<test::Collected<test::SignInOutcome>>();
    const auto start = Clock::now();
    login()->login(alice("secret"), ZuServerManager::LoginCompletion(
                                        [outcome](ZuServerLoginReply reply, ErrorPtr error) {
                                            outcome->add({std::move(reply), std::move(error)});
                                        }));
    ASSERT_TRUE(outcome->waitFor(1, std::chrono::seconds(90)));
    const auto answered = Clock::now() - start;
    // Every keyring call of the sign-in (the saved password's on its own queue) has ended.
    const bool saved = ZuServerManager::waitForSavedAccounts(std::chrono::seconds(90));
    const auto ended = Clock::now() - start;
    const auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
    std::cout << "signed in after " << seconds(answered) << " s, keyring calls ended after "
              << seconds(ended) << " s; Prompt " << service.calls("Prompt") << ", Dismiss "
              << service.calls("Dismiss") << "\n";

    const ErrorPtr error = outcome->values().front().error;
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain, std::string(kLibraryErrorDomain) + ".login");
    EXPECT_EQ(error->code, kSignInLocalStoreLockedCode) << error->description;
    EXPECT_TRUE(saved);
    // The keyring's limit, and a margin for the sign-in's own work on a loaded machine.
    const auto margin = std::chrono::seconds(4);
    EXPECT_LT(answered, limit + margin);
    EXPECT_LT(ended, limit + margin);
    // The held road was taken: a prompt was asked for, and dismissed when the time was up.
    EXPECT_GE(service.calls("Prompt"), 1);
    EXPECT_GE(service.calls("Dismiss"), 1);
    EXPECT_EQ(test::filesIn(dbFolder(uid)), files);
}

}  // namespace
}  // namespace quenda
