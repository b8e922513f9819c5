#pragma once

// The peer as a process (quenda-peer, its state in a file) and users' clients as processes of
// their own (quenda-chat), all in a folder of the test's own that goes when the test ends.
// Needs QUENDA_PEER_BIN and QUENDA_CHAT_BIN.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "model/store/SqliteDatabase.h"
#include "tests/model/messaging/ChildProcess.h"

namespace quenda::test {

// What a peer's state file holds (the kept rows of one part, by key), read beside the running
// peer.
inline std::map<std::string, std::string> keptRows(const std::filesystem::path& file,
                                                   const std::string& part) {
    std::map<std::string, std::string> rows;
    SqliteDatabase db(file.string());
    if (!db.open())
        return rows;
    auto found = db.executeQuery("SELECT key, body FROM kept_rows WHERE part = ?", {part});
    while (found && found->next())
        rows[found->stringForColumn("key").value_or("")] =
            found->stringForColumn("body").value_or("");
    return rows;
}

class PeerProcessFixture : public ::testing::Test {
  protected:
    void TearDown() override {
        chats_.clear();
        peer_.reset();
        std::filesystem::remove_all(dir_);
    }

    // The test's folder, `name` under the temporary folder, made anew.
    void makeFolder(const std::string& name) {
        dir_ = std::filesystem::temp_directory_path() / name;
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }

    // Starts the peer with these arguments after its port (again on the same port when it ran
    // before) and keeps the port and root key it prints, waiting for each at most `wait`.
    void launchPeer(const std::vector<std::string>& arguments,
                    std::chrono::milliseconds wait = std::chrono::seconds(20)) {
        std::vector<std::string> argv = {QUENDA_PEER_BIN, std::to_string(port_)};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        peer_ = std::make_unique<ChildProcess>(argv);
        const auto port = peer_->waitLine("port ", wait);
        const auto key = peer_->waitLine("root_key ", wait);
        ASSERT_TRUE(port && key) << "the peer does not start";
        port_ = std::stoi(words(*port)[1]);
        key_ = words(*key)[1];
    }

    // Starts a client of `account` kept as `name` (in place of one kept so before), its store
    // in the folder `home` of the test's folder.
    ChildProcess& launchChat(const std::string& name, const std::string& account,
                             const std::string& home) {
        auto& chat = chats_[name];
        chat.reset();
        chat = std::make_unique<ChildProcess>(
            std::vector<std::string>{QUENDA_CHAT_BIN, "--port", std::to_string(port_), "--key",
                                     key_, "--account", account, "--home", (dir_ / home).string()});
        return *chat;
    }

    // A client of `account` (kept by that name, its store in "home-<account>"), signed in and
    // past its offline fetch; its id in `uid`.
    ChildProcess& startChat(const std::string& account, int64_t* uid = nullptr) {
        auto& chat = launchChat(account, account, "home-" + account);
        const auto signedIn = chat.waitLine("signed-in ");
        EXPECT_TRUE(signedIn);
        if (uid && signedIn)
            *uid = std::stoll(words(*signedIn)[1]);
        EXPECT_TRUE(chat.waitLine("ready"));
        return chat;
    }

    std::filesystem::path dir_;
    int port_ = 0;
    std::string key_;
    std::unique_ptr<ChildProcess> peer_;
    std::map<std::string, std::unique_ptr<ChildProcess>> chats_;
};

}  // namespace quenda::test
