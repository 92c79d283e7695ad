#include "protocol/AnswerSink.h"

#include <mutex>

#include "core/AppContext.h"
#include "core/FrameRouter.h"

namespace {

std::mutex g_mutex;
std::function<void(const FrameWrapperPtr&)> g_sink;

}  // namespace

void setAnswerSink(std::function<void(const FrameWrapperPtr&)> sink) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_sink = std::move(sink);
}

void sendAnswerFrame(const FrameWrapperPtr& answer) {
    if (!answer) return;
    std::function<void(const FrameWrapperPtr&)> sink;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        sink = g_sink;
    }
    if (sink) {
        sink(answer);
        return;
    }
    getAppContext()->getFrameRouter()->sendRawFrame(answer);
}
