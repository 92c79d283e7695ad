/*
 * Hands an answer to the output's sendRawFrame; a null one is skipped.
 */
#include "protocol/AnswerSink.h"

#include "core/FrameOutput.h"

void sendAnswerFrame(IFrameOutput& output, const FrameWrapperPtr& answer) {
    if (answer) output.sendRawFrame(answer);
}
