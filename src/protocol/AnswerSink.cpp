#include "protocol/AnswerSink.h"

#include "protocol/ProtocolServices.h"

void sendAnswerFrame(const FrameWrapperPtr& answer) {
    if (answer) protocolServices().sendAnswer(answer);
}
