#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/foundation/Dictionary.h"

namespace quenda {

// Receives what arrives at the real-time log port of this process: (text, message id, context).
// The context is always null.
using MsgPortCallBack =
    std::function<void(const std::string& text, int32_t msgId, const void* context)>;
// The process-wide receive callback ("callBackData"): empty unless a receiving process sets it.
void setCallBackData(MsgPortCallBack callBack);
MsgPortCallBack callBackData();

// Carries log lines to another process of the same user while they are written, so that a log
// viewer can follow the log live without reading the scrambled files.
//
// The port is a Unix-domain socket named after kPortName, in $XDG_RUNTIME_DIR when that is a
// folder of this user that nobody else may enter, else in "quenda-<uid>" under the temp folder
// (made with mode 0700; used only when it is this user's and private). Each line travels as one
// packet: the message id as 4 bytes little-endian, then the line's UTF-8 bytes. The sender
// connects anew for every line and never waits for the receiver.
//
// Beside the port there is a broadcast channel (the "notification" of the port name): every
// observer binds a datagram socket in the folder kPortName + ".notify", and a post goes to each
// of them as the JSON object {"msgId": id, "msg": text}.
class ProcessMsgPortCon {
  public:
    static constexpr const char* kPortName = "org.quenda.zucore.realtimelog";

    static ProcessMsgPortCon& sharedInstance();

    ProcessMsgPortCon();
    ~ProcessMsgPortCon();
    ProcessMsgPortCon(const ProcessMsgPortCon&) = delete;
    ProcessMsgPortCon& operator=(const ProcessMsgPortCon&) = delete;

    // True when the line was handed to a listening port; false when nobody listens, the
    // receiver is busy, or the send fails. Keeps no state; callable from any thread.
    bool sendMessage(std::string_view text, int32_t msgId);

    // Opens the port; while it is open, calling this again closes it (so a third call opens it
    // again). Received lines reach onRecvMessageCallBack on the port's own receive thread.
    void startListening();
    // Closes the port when one is held; otherwise nothing.
    void endLisening();
    // Whether the port is open (for diagnostics and tests).
    bool isListening() const;

    // What the receiving side does with one request: hands the text and id to callBackData
    // (when set) and answers "i have receive:<text>" (senders ask for no answer).
    static std::string onRecvMessageCallBack(int32_t msgId, std::string_view data);

    // The broadcast channel. Observing twice is the same as once.
    void addNotifyListening();
    // Called for each received notification; does nothing.
    void handleNotification(const Dictionary& userInfo);
    // Posts {"msgId", "msg"} to every observer; failures are ignored.
    void sentNotifyMessage(std::string_view text, int32_t msgId);
    void removeNotifyListening();
    bool isNotifyListening() const;

    // A lock for users of the port; none of the operations above takes it.
    std::shared_ptr<std::mutex> lock() const;
    void setLock(std::shared_ptr<std::mutex> lock);

    // The socket folder, or "" when no private folder can be used. With `create`, the fallback
    // folder under the temp folder is made when missing.
    static std::string socketFolder(bool create);
    // The port's socket path ("" when no folder can be used).
    static std::string portPath();

  private:
    class Receiver;

    mutable std::mutex listenMutex_;  // makes startListening and endLisening exclusive
    std::shared_ptr<Receiver> listener_;
    mutable std::mutex notifyMutex_;
    std::shared_ptr<Receiver> notifyObserver_;
    mutable std::mutex lockMutex_;
    std::shared_ptr<std::mutex> lock_;
};

}  // namespace quenda
