/*
 * Both families queue their answers on the frame object's own output, answers(), and skip null
 * ones.
 */
#include "protocol/FrameClasses.h"

#include "protocol/AnswerSink.h"

void CFpgaToArmBaseFrame::sendFrame(const FrameWrapperPtr& answer) {
    if (answer) sendAnswerFrame(answers(), answer);
}

void CRcvCardToArmBaseFrame::sendFrame(const FrameWrapperPtr& answer) {
    if (answer) sendAnswerFrame(answers(), answer);
}
