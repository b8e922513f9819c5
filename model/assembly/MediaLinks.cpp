// The media links: the image-server workers of chat pictures and the media manager's store.
#include "model/assembly/LinkHelpers.h"
#include "model/assembly/SubsystemWiring.h"
#include "model/entity/ZuBMUser.h"
#include "model/media/KRZuImageWorker.h"
#include "model/media/MediaManager.h"
#include "model/protocol/ZUIMSClient.h"
#include "model/protocol/ZUIMSMediaServerModules.h"

namespace quenda::assembly {

void wireMedia(const SessionWiring& wiring) {
    const auto& facade = wiring.facade;
    const auto& server = wiring.server;
    const auto& weakServer = wiring.weakServer;
    const auto& porch = wiring.porch;
    // Chat pictures travel through image-server workers of this user; voice flags and
    // recognised texts are kept in the user's store.
    if (auto client = server->zuIMSServer()) {
        client->imageSvrModule().setTaskRunner(
            KRZuImageWorker::taskRunner([weakServer]() -> KRZuImageWorker::Options {
                KRZuImageWorker::Options options;
                auto s = weakServer.lock();
                auto user = s ? s->loginUser() : nullptr;
                options.userId = user ? user->uid() : 0;
                return options;
            }));
    }
    if (auto media = managerOf<MediaManager>(facade, "MediaManager")) {
        media->setPorchProvider(porch);
    }
}

}  // namespace quenda::assembly
