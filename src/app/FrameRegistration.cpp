#include "app/FrameRegistration.h"

#include "commands/device/DeviceCommandRegistration.h"
#include "core/AppContext.h"
#include "core/FrameRouter.h"
#include "protocol/AnswerSink.h"
#include "protocol/ProtocolRegistration.h"

void installFrameClasses() {
    registerProtocolFrameClasses();
    registerDeviceCommandClasses();
    setAnswerSink([](const FrameWrapperPtr& answer) { getAppContext()->getFrameRouter()->sendRawFrame(answer); });
}
