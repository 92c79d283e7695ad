#include "protocol/AnswerSink.h"

#include "core/FrameOutput.h"

void sendAnswerFrame(const FrameWrapperPtr& answer) {
    if (answer) frameOutput().sendRawFrame(answer);
}
