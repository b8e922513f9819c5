/*
 * Turns a chat's outgoing contents into message parts of limited size, loads its history in pages
 * and relays the message service's news to a delegate. A send runs on the serial queue from
 * sendParts through buildParts and splitIntoParts to the service, whose answer reaches the part
 * callback. A page load reads stored rows first and asks the server only when they run short. The
 * services and the delegate are looked up at each use, so any of them may be missing. The peer
 * character should be set first, since it supplies the chat key and the addressee.
 */
#include "model/message/ZuBMChatContext.h"

#include <algorithm>

#include "model/entity/ChatTypeCodes.h"
#include "model/entity/ZuBMBaseCharacter.h"
#include "model/message/IChatMessageService.h"
#include "model/message/IMessageServices.h"
#include "platform/foundation/DispatchQueue.h"

namespace quenda {

namespace {

constexpr int32_t kAccepted = 200;
// "<msg></msg>", and the frame of a text element ("<text c=\"\" />").
constexpr size_t kBodyFrame = 11;
constexpr size_t kTextFrame = 13;

// Shared by starting, sending and paging, so a missing service looks the same to each caller.
ErrorPtr noServiceError() {
    return makeError("ZuBMChatContext", -1, "no message service");
}

// Length of the UTF-8 sequence at the start of text: 1 for a byte that begins no whole
// sequence, so a malformed text still moves on byte by byte (the writer leaves such bytes out).
size_t sequenceLength(std::string_view text) {
    // The text must not be empty. The callers only ask while bytes are left.
    const auto b = static_cast<unsigned char>(text[0]);
    size_t len = 1;
    if (b >= 0xF0 && b < 0xF8) {
        len = 4;
    } else if (b >= 0xE0 && b < 0xF0) {
        len = 3;
    } else if (b >= 0xC0 && b < 0xE0) {
        len = 2;
    }
    // A lead byte that announces more bytes than are left counts as one byte, which also keeps the
    // loop below inside the text. E2 82 at the end gives 1, while E2 82 AC gives 3.
    if (len > text.size()) {
        return 1;
    }
    for (size_t i = 1; i < len; ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            return 1;
        }
    }
    return len;
}

// An upper bound of the bytes a character takes in an attribute value once escaped.
size_t escapedCost(std::string_view ch) {
    const auto b = static_cast<unsigned char>(ch[0]);
    // Six bytes cover the longest named escape among these characters, the quote's: ampersand,
    // four letters, semicolon. The estimate may be too high but must not be too low, or a part
    // could outgrow its limit.
    if (ch.size() == 1 && (b < 0x20 || b == '&' || b == '<' || b == '>' || b == '"')) {
        return 6;
    }
    return ch.size();
}

std::shared_ptr<ZuBMMessageContentText> textOf(std::string_view text) {
    auto content = std::make_shared<ZuBMMessageContentText>();
    content->text = std::string(text);
    return content;
}

}  // namespace

// --- ZuBMChat ----------------------------------------------------------------------------------

ZuBMChat::ZuBMChat(std::weak_ptr<IMessageServices> bizFacadeImp)
    : bizFacadeImp_(std::move(bizFacadeImp)) {}

ZuBMChat::~ZuBMChat() = default;

void ZuBMChat::setChatCharacter(std::shared_ptr<ZuBMBaseCharacter> character) {
    std::lock_guard<std::mutex> lock(mutex_);
    character_ = std::move(character);
}

std::shared_ptr<ZuBMBaseCharacter> ZuBMChat::chatCharacter() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return character_;
}

ZUBMChatType ZuBMChat::chatType() const {
    // The copied pointer keeps the character alive after the lock is released, even if
    // setChatCharacter replaces it meanwhile.
    auto character = chatCharacter();
    return character ? ChatTypeCodes::getChatTypeByChatCharacterType(character->type())
                     : ZUBMChatType::None;
}

int64_t ZuBMChat::oppositeId() const {
    auto character = chatCharacter();
    return character ? character->uid() : 0;
}

ChatKey ZuBMChat::chatKey() const {
    return ChatKey{chatType(), oppositeId()};
}

// --- ZuBMChatContext ---------------------------------------------------------------------------

ZuBMChatContext::ZuBMChatContext(std::weak_ptr<IMessageServices> bizFacadeImp)
    : ZuBMChat(std::move(bizFacadeImp)), queue_(DispatchQueue::create("chat_context_queue")) {}

ZuBMChatContext::~ZuBMChatContext() = default;

void ZuBMChatContext::setDelegate(std::weak_ptr<ZuBMChatContextDelegate> delegate) {
    // This mutex_ is the context's own and guards delegate_; the private one in ZuBMChat guards
    // the character.
    std::lock_guard<std::mutex> lock(mutex_);
    delegate_ = std::move(delegate);
}

std::shared_ptr<ZuBMChatContextDelegate> ZuBMChatContext::delegate() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Callers get a strong reference and call the delegate without the lock, so a delegate may
    // call setDelegate from inside its callback without deadlock.
    return delegate_.lock();
}

std::shared_ptr<IChatMessageService> ZuBMChatContext::messageService() const {
    // Nothing is cached: a facade that has no service yet gives null now and may give one on a
    // later call.
    auto s = services();
    return s ? s->messageService() : nullptr;
}

void ZuBMChatContext::start(bool syncRead, Completion<void> callback) {
    auto service = messageService();
    if (!service) {
        callback.fail(noServiceError());
        return;
    }
    // The listener is added before the read acknowledgements are synchronised, so news that
    // arrives during the synchronisation already finds the chat. shared_from_this needs the
    // context to be owned by a shared_ptr.
    service->addChatListener(shared_from_this());
    if (!syncRead) {
        callback.succeed();
        return;
    }
    service->syncReadAck(chatKey(), std::move(callback));
}

void ZuBMChatContext::close() {
    // The delegate goes first, so news delivered while the chat is leaving the service no longer
    // looks up the closed window.
    setDelegate({});
    if (auto service = messageService()) {
        service->syncReadAck(chatKey(), Completion<void>([](ErrorPtr) {}));
        service->removeChatListener(this);
    }
}

// Fills parts greedily in content order. `used` is the estimated body size of the part being
// filled, frame included. With a limit of 30, a fresh part has 30 - 11 - 13 = 6 bytes of room for
// text, so "abcdefgh" becomes "abcdef" and "gh".
std::vector<std::vector<ZuBMMessageContentPtr>> ZuBMChatContext::splitIntoParts(
    const std::vector<ZuBMMessageContentPtr>& contents, size_t maxBodyBytes) {
    std::vector<std::vector<ZuBMMessageContentPtr>> parts;
    std::vector<ZuBMMessageContentPtr> current;
    size_t used = kBodyFrame;
    auto flush = [&] {
        if (!current.empty()) {
            parts.push_back(std::move(current));
            // A moved-from vector has an unspecified content, so it is cleared before the next
            // part is collected in it.
            current.clear();
        }
        used = kBodyFrame;
    };
    for (const auto& content : contents) {
        if (!content) {
            continue;
        }
        const auto* text = dynamic_cast<const ZuBMMessageContentText*>(content.get());
        if (text == nullptr) {
            // The content is written alone to measure it, and the frame is taken off because
            // `used` has counted it already: a 51 byte body adds 40.
            const size_t size = MessageBodyXml::write({content}).size() - kBodyFrame;
            // A content that is no text cannot be cut. When it is too large even for an empty part
            // it is still added, which pushes `used` past the limit, so the next non-empty text
            // starts a new part.
            if (used + size > maxBodyBytes && !current.empty()) {
                flush();
            }
            current.push_back(content);
            used += size;
            continue;
        }
        std::string_view rest = text->text;
        for (;;) {
            // The sizes are unsigned, so the comparison comes first; a plain subtraction would
            // wrap to a huge room once the part is nearly full.
            const size_t room =
                maxBodyBytes > used + kTextFrame ? maxBodyBytes - used - kTextFrame : 0;
            size_t taken = 0;
            size_t cost = 0;
            while (taken < rest.size()) {
                // Whole sequences are measured and taken together, so a cut cannot fall inside a
                // character.
                const size_t len = sequenceLength(rest.substr(taken));
                const size_t charCost = escapedCost(rest.substr(taken, len));
                if (cost + charCost > room) {
                    break;
                }
                cost += charCost;
                taken += len;
            }
            if (taken == rest.size()) {
                // A text that fits uncut keeps its original content object; only the tail of a cut
                // text needs a new one. An empty text also ends here on the first pass, with
                // nothing taken.
                current.push_back(taken == text->text.size() ? content : textOf(rest));
                used += kTextFrame + cost;
                break;
            }
            // Not even one character fits beside what the part already holds. The part is closed
            // and the same text is tried again with the room of a fresh one.
            if (taken == 0) {
                if (!current.empty()) {
                    flush();
                    continue;
                }
                // A limit below one character: one character a part, so the send ends.
                taken = sequenceLength(rest);
            }
            current.push_back(textOf(rest.substr(0, taken)));
            rest.remove_prefix(taken);
            // The part is full, so it is closed at once and the remaining text starts with only
            // the frame counted.
            flush();
        }
    }
    // Closes the last part. Without contents nothing is pushed, and the result has no parts.
    flush();
    return parts;
}

std::vector<ZuBMMessagePtr> ZuBMChatContext::buildParts(
    const std::vector<ZuBMMessageContentPtr>& contents, Date serverTime) const {
    const auto partContents = splitIntoParts(contents);
    const auto peer = chatCharacter();
    const ZUBMChatType type = chatType();
    std::shared_ptr<ZuBMBaseCharacter> self;
    if (auto s = services()) {
        // The user's own character is wanted as a sender. When the facade knows none, a bare one
        // with the user's uid stands in; without a facade the addresser stays null.
        self = s->getCharacterById(s->currentUserId(), ZUBMChatType::Person, true);
        if (!self) {
            self = std::make_shared<ZuBMBaseCharacter>();
            self->setUid(s->currentUserId());
            self->setType(ZuBMCharacterType::User);
        }
    }
    const size_t n = partContents.size();
    uint64_t base = provisionalBaseMsgId(serverTime);
    if (auto service = messageService()) {
        // The service may move the base up so that ids used before do not return. Room for n ids
        // is asked for because the parts take base to base + n - 1.
        base = service->reserveClientIds(MessageId(base), n).value();
    }
    std::vector<ZuBMMessagePtr> parts;
    for (size_t i = 0; i < n; ++i) {
        auto part = std::make_shared<ZuBMMessage>(bizFacadeImp_);
        part->setupMessage(0);
        part->setSendTime(serverTime);
        part->setChatType(type);
        part->setAddresser(self);
        part->setAddressee(peer);
        part->setOpposite(peer);
        // The server id starts out equal to the client's provisional base. All parts of one send
        // share that base and differ in c_msgid.
        part->setS_basemsgid(base);
        part->setC_basemsgid(base);
        part->setC_msgid(base + i);
        // Sub ids count from 1 and each part names its successor, with 0 ending the chain: three
        // parts get (1, 2), (2, 3) and (3, 0). A single part is not numbered.
        if (n > 1) {
            part->setSubId(static_cast<int64_t>(i + 1));
            part->setNextSubId(i + 1 < n ? static_cast<int64_t>(i + 2) : 0);
        }
        part->setContents(partContents[i]);
        parts.push_back(std::move(part));
    }
    return parts;
}

void ZuBMChatContext::sendParts(std::vector<ZuBMMessageContentPtr> contents,
                                std::optional<SecurityVerification> vcode, PartCallback callback) {
    // The chat is held until its parts are handed to the message service: a chat closed right
    // after a send (a window opening the chat anew after a sign-in) still sends what it took.
    queue_->async([self = shared_from_this(), contents = std::move(contents),
                   vcode = std::move(vcode), callback = std::move(callback)] {
        auto s = self->services();
        // One time is read for the whole send, so its parts carry the same send time and ids
        // derived from it.
        const Date now = s ? s->serverTime() : Date::now();
        auto service = self->messageService();
        for (const ZuBMMessagePtr& part : self->buildParts(contents, now)) {
            // The provisional id is copied before the part is handed over, because the service
            // later overwrites s_basemsgid. The caller can still match the answer to what it
            // showed at first.
            const MessageId provisional(part->s_basemsgid());
            if (!service) {
                part->setStatus(ZuBMMessageStatus::Failed);
                if (callback) {
                    callback(part, provisional, noServiceError());
                }
                continue;
            }
            // The message service and its send manager own the part's status and server ids
            // from here on; the outcome is only passed on.
            service->sendMessage(part, vcode,
                                 Completion<MsgRequestAck>([part, provisional, callback](
                                                               MsgRequestAck ack, ErrorPtr error) {
                                     // An answer that arrived but carries a code other than 200
                                     // becomes an error with that code, so the callback needs to
                                     // check only the error. An error already given is kept.
                                     if (!error && ack.code != kAccepted) {
                                         error = makeError("ZuBMChatContext", ack.code,
                                                           "the server did not accept the message");
                                     }
                                     if (callback) {
                                         callback(part, provisional, std::move(error));
                                     }
                                 }));
        }
    });
}

void ZuBMChatContext::sendMessage(std::vector<ZuBMMessageContentPtr> contents,
                                  PartCallback callback) {
    sendParts(std::move(contents), std::nullopt, std::move(callback));
}

void ZuBMChatContext::sendTempMessage(std::vector<ZuBMMessageContentPtr> contents,
                                      SecurityVerification vcode) {
    sendParts(std::move(contents), std::move(vcode), nullptr);
}

void ZuBMChatContext::resetSyncFlags() {
    std::weak_ptr<ZuBMChatContext> weak = weak_from_this();
    // The flag is touched on the queue only, hence the detour. Unlike a send, a reset is not worth
    // keeping the chat alive for.
    queue_->async([weak] {
        if (auto self = weak.lock()) {
            self->historySynchronised_ = false;
        }
    });
}

ZuBMMessagePtr ZuBMChatContext::messageFromRow(const ZuBMDAOMessage& row) const {
    auto message = std::make_shared<ZuBMMessage>(bizFacadeImp_);
    // A body that does not read leaves a message without contents; it is still listed.
    message->updateWithDAOMessage(row, Completion<void>([](ErrorPtr) {}));
    return message;
}

void ZuBMChatContext::messageListBeforeBaseMessage(ZuBMMessagePtr baseMessage, int64_t num,
                                                   int32_t loadWay,
                                                   Completion<MessagePage> result) {
    // A page load does not hold the chat: if it is released before the work runs, the request
    // fails with code -2.
    std::weak_ptr<ZuBMChatContext> weak = weak_from_this();
    queue_->async([weak, baseMessage, num, loadWay, result = std::move(result)]() mutable {
        auto self = weak.lock();
        if (!self) {
            result.fail(makeError("ZuBMChatContext", -2, "the chat context is gone"));
            return;
        }
        auto service = self->messageService();
        if (!service) {
            result.fail(noServiceError());
            return;
        }
        // Without a base message the load starts at 0, the newest end of the history.
        const uint64_t before = baseMessage ? baseMessage->s_basemsgid() : 0;
        auto rows = service->getLocalMessagesBefore(self->chatKey(), MessageId(before), num);
        if (!rows.ok()) {
            result.fail(rows.error());
            return;
        }
        MessagePage page;
        for (const ZuBMDAOMessage& row : *rows) {
            page.push_back(self->messageFromRow(row));
        }
        // The server fills the gap only while the local history runs short and the chat's
        // history has not been fetched since the last reset.
        const bool needServer =
            !self->historySynchronised_ && static_cast<int64_t>(page.size()) < num;
        if (!needServer) {
            result(page, nullptr);
            if (auto delegate = self->delegate()) {
                delegate->onMessageSyncFinish(false, self, baseMessage, page, num, {});
            }
            return;
        }
        // Rows come newest first, so the last one is the oldest and the server continues below it.
        // For 20 wanted and 12 found, 8 are fetched from there; with no local rows the original
        // base is used.
        const uint64_t oldest = page.empty() ? before : page.back()->s_basemsgid();
        const int64_t missing = num - static_cast<int64_t>(page.size());
        service->fetchServerMessagesBefore(
            self->chatKey(), MessageId(oldest), missing, loadWay,
            Completion<std::vector<ZuBMDAOMessage>>([weak, baseMessage, num,
                                                     result = std::move(result),
                                                     page](std::vector<ZuBMDAOMessage> fetched,
                                                           ErrorPtr error) mutable {
                auto self = weak.lock();
                if (!self) {
                    result.fail(makeError("ZuBMChatContext", -2, "the chat context is gone"));
                    return;
                }
                // The answer may come on another thread, so the work goes back to the queue before
                // the flag is set. From here a strong reference keeps the chat alive until the
                // page is delivered.
                self->queue_->async([self, baseMessage, num, result = std::move(result), page,
                                     fetched = std::move(fetched), error]() mutable {
                    // A failed fetch fails the whole request, and the flag stays unset, so a later
                    // short page asks the server again.
                    if (error) {
                        result.fail(error);
                        return;
                    }
                    // Set for the chat as a whole, not for this page: until resetSyncFlags, later
                    // pages are served from the store even when they are short.
                    self->historySynchronised_ = true;
                    for (const ZuBMDAOMessage& row : fetched) {
                        page.push_back(self->messageFromRow(row));
                    }
                    // Local and fetched rows are merged newest first. Parts of one message can
                    // share a base id, and the stable sort keeps such rows in the order they came.
                    std::stable_sort(page.begin(), page.end(), [](const auto& a, const auto& b) {
                        return a->s_basemsgid() > b->s_basemsgid();
                    });
                    if (auto delegate = self->delegate()) {
                        // The delegate now holds the result and has to call it; without a delegate
                        // it is called here directly.
                        delegate->onMessageSyncFinish(true, self, baseMessage, page, num,
                                                      std::move(result));
                    } else {
                        result(page, nullptr);
                    }
                });
            }));
    });
}

size_t ZuBMChatContext::getBodyLength(const std::vector<ZuBMMessageContentPtr>& contents) {
    if (contents.empty()) {
        return 0;
    }
    // The writer leaves out whatever is not UTF-8, so the text always encodes.
    return MessageBodyXml::write(contents).size();
}

bool ZuBMChatContext::onNewMessageReceived(const ZuBMMessagePtr& message, int64_t afterMessageId,
                                           const std::string& source) {
    auto d = delegate();
    // Without a delegate the answer is false.
    return d ? d->onNewMessageReceived(message, afterMessageId, source) : false;
}

void ZuBMChatContext::onMessageChanged(const ZuBMMessagePtr& message, const MessageChange& change) {
    if (auto d = delegate()) {
        d->onMessageChangedWithMessage(message, change);
    }
}

void ZuBMChatContext::onStoredMessageChanged(const ZuBMDAOMessage& row,
                                             const MessageChange& change) {
    if (auto d = delegate()) {
        // The delegate gets a new message object built from the row, so it has to find its own
        // copy by the ids and not by the pointer.
        d->onMessageChangedWithMessage(messageFromRow(row), change);
    }
}

}  // namespace quenda
