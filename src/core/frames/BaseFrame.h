#pragma once
// Roots of the frame class tree: every received frame is handled by a
// CBaseFrame subclass found by name (CBaseFrameFactory). They live here, below
// the protocol module, because the core parsers drive them. A frame object is
// used by the thread that parses its frames (the main loop thread).

#include <memory>
#include <string>
#include <vector>

#include "core/frames/FrameWrapper.h"

class IFrameOutput;

class CObject {
public:
    explicit CObject(std::string className) : m_className(std::move(className)) {}
    virtual ~CObject() = default;
    virtual std::string getClassName() const { return m_className; }

private:
    std::string m_className;
};

class CBaseFrame : public CObject {
public:
    explicit CBaseFrame(std::string className) : CObject(std::move(className)) {}

    // Keeps the wrapper as the current frame (subclasses also parse it here).
    virtual void setFrame(const FrameWrapperPtr& frame) { m_frame = frame; }
    // All parts of the frame are present.
    virtual bool isComplete() { return true; }
    // The object may process now.
    virtual bool isReady() { return true; }
    // The answer frames, in sending order.
    virtual std::vector<FrameWrapperPtr> process() { return {}; }
    // Posts one answer for output.
    virtual void sendFrame(const FrameWrapperPtr& answer) { (void)answer; }

    const FrameWrapperPtr& getFrame() const { return m_frame; }

    // Where the object's answers go: the router's send side its owner
    // handed it (app's set-up of each object the router's parsers make);
    // none: the unwired default, which counts them.
    void handAnswers(IFrameOutput& output) { m_answers = &output; }
    IFrameOutput& answers() const;  // core/FrameOutput.cpp

protected:
    FrameWrapperPtr m_frame;

private:
    IFrameOutput* m_answers = nullptr;
};

using BaseFramePtr = std::shared_ptr<CBaseFrame>;
