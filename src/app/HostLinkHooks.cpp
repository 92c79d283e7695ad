/*
 * Gives the output thread a query that looks up the upgrade manager at each call; with no manager
 * the answer is "not locked".
 */
#include "app/HostLinkHooks.h"

#include "core/AppContext.h"
#include "core/OutputThread.h"
#include "upgrade/UpgradeManager.h"

void installHostLinkHooks() {
    CBaseOutputThread::setSerialIOLockedQuery([] {
        CUpgradeManager* upgrade = getAppContext()->getUpgradeManager();
        return upgrade != nullptr && upgrade->isSerialIOLocked();
    });
}
