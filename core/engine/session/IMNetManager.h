#pragma once

#include <chrono>

namespace quenda::engine {

class ZuServerManager;

// The process-wide holder of the engine's one server manager, created on first use.
class IMNetManager {
  public:
    static IMNetManager& instance();
    ZuServerManager* GetZuServer() const { return server_; }
    // Tears the server manager down and deletes it with the holder; the next instance()
    // creates both anew.
    static void DestoryZuServer();

    // The length of the socket's "second" for server managers created from now on (tests
    // shorten it); one second by default.
    static void setSocketSecond(std::chrono::milliseconds second);
    static std::chrono::milliseconds socketSecond();

  private:
    IMNetManager();
    ~IMNetManager();
    void DoDestoryZuServer();

    ZuServerManager* server_ = nullptr;
};

}  // namespace quenda::engine
