#pragma once

// The real chat page (offscreen, real web engine) as the benchmark programs that drive it set
// it up.
#include <QTest>
#include <QtGlobal>

#include <cstdio>
#include <memory>
#include <utility>

#include "app/chatpage/StoredPictureScheme.h"
#include "app/chatpage/V2ChatMessageViewController.h"
#include "app/chatpage/ZuWebView.h"
#include "app/messageobjects/ChatPageContext.h"
#include "model/entity/ZuBMGroup.h"

namespace quenda::bench {

// Before the QApplication is made: the web engine without its sandbox and GPU, offscreen
// unless a platform is set, and the stored pictures' scheme (which must be registered first).
inline void prepareChatPageProcess() {
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox --disable-gpu");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    app::registerStoredPictureScheme();
}

// The page context of group 77's chat, with these services.
inline std::shared_ptr<app::ChatPageContext> groupPageContext(
    std::shared_ptr<app::IChatPageServices> services,
    std::shared_ptr<app::IMessageContentServices> contents) {
    auto group = std::make_shared<ZuBMGroup>();
    group->setUid(77);
    group->setType(ZuBMCharacterType::Group);
    auto context = std::make_shared<app::ChatPageContext>();
    context->chatType = ZUBMChatType::Group;
    context->target = group;
    context->uid = 77;
    context->services = std::move(services);
    context->contents = std::move(contents);
    return context;
}

// A chat page of the context, shown at `width` by `height` once its page loaded (said when it
// did not within waitMs).
inline std::unique_ptr<app::V2ChatMessageViewController> openChatPage(
    const std::shared_ptr<app::ChatPageContext>& context, int width, int height, int waitMs) {
    auto controller = std::make_unique<app::V2ChatMessageViewController>();
    controller->setContext(context);
    controller->messageView()->resize(width, height);
    controller->messageView()->show();
    if (!QTest::qWaitFor([&] { return controller->htmlLoaded(); }, waitMs))
        std::printf("the chat page did not load\n");
    return controller;
}

}  // namespace quenda::bench
