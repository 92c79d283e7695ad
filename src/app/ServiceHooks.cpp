/*
 * Builds the main loop's hooks and hands them over, then runs the other installers, so that one
 * call connects the whole process. The model must already be installed, because installModelHooks
 * fetches its helper once and keeps it.
 */
#include "app/ServiceHooks.h"

#include <memory>

#include "app/FrameRegistration.h"
#include "app/LinkHooks.h"
#include "app/HostLinkHooks.h"
#include "app/ModelHooks.h"
#include "app/PostChangeWiring.h"
#include "core/Libevent.h"
#include "fpga/BoardDetection.h"
#include "upgrade/ProcessInfoHandle.h"

void installServiceHooks() {
    CLibevent::Hooks hooks;
    hooks.onBoardDetectTick = [] {
        detectAllBoardInfo();
        detectOneBoardInfo(0);
    };
    // Each call makes a new handle, and the returned pointer is what keeps it alive; once it is
    // released, lock() gives null and the callback does nothing.
    hooks.makeStartupJob = []() -> std::shared_ptr<CBaseEvent> {
        auto handle = std::make_shared<CProcessInfoHandle>();
        // The callback holds the handle weakly: the job owns the callback.
        std::weak_ptr<CProcessInfoHandle> weak = handle;
        handle->setCallback(
            [weak] {
                if (auto self = weak.lock()) self->devicesStartingInfo();
            },
            SProcessInfoParam{});
        return handle;
    };
    // The hooks are moved out, so the local object must not be used after this line.
    getLibevent()->setHooks(std::move(hooks));
    installModelHooks();
    installLinkHooks();
    installFrameClasses();
    installHostLinkHooks();
    installPostChangeWiring();
}
