#pragma once
// The two frame parsers: CHtaParser for host frames (it also joins sliced
// frames) and CFtaParser for FPGA-format frames. Each keeps one frame object
// per class name and drives it: setFrame, isReady, isComplete, process,
// sendFrame for each answer. Frames are routed on the main loop thread (UDP
// frames are posted there); a parse still takes the parser's lock, so a call
// from another thread cannot interleave with one in progress.

#include <functional>
#include <map>
#include "platform/Locks.h"
#include <string>

#include "core/frames/BaseFrame.h"
#include "core/router/SliceStore.h"

class CLogBudget;

class CAbstractParser {
public:
    CAbstractParser() = default;
    virtual ~CAbstractParser() = default;
    CAbstractParser(const CAbstractParser&) = delete;
    CAbstractParser& operator=(const CAbstractParser&) = delete;

    virtual void parse(const FrameWrapperPtr& frame);
    // The cached object of the frame's class, made by the factory on the
    // first frame of the class; null (logged) when the factory has none.
    BaseFramePtr getFrameObject(const FrameWrapperPtr& frame);
    // The budget of the "Failed to create frame" line (tests move its clock).
    static CLogBudget& createFailureLog();

    size_t cachedObjects() const { return m_frames.size(); }

    // Called once on each frame object the parser makes, before its first
    // frame: the composition root hands it the services of its family (the
    // factory makes objects by name alone). Set before the first frame.
    using FrameSetup = std::function<void(CBaseFrame&)>;
    void setFrameSetup(FrameSetup setup) { m_setup = std::move(setup); }

protected:
    static void processAndSend(const BaseFramePtr& object);

    // The parser's frame objects and slices, one frame at a time; held across
    // the frame's handler (which may route a frame again), so a claim and
    // not a lock.
    platform::BusyClaim m_frameClaim;
    std::map<std::string, BaseFramePtr> m_frames;
    FrameSetup m_setup;
    std::string m_name = "CAbstractParser";
};

class CFtaParser : public CAbstractParser {
public:
    void parse(const FrameWrapperPtr& frame) override;
};

class CHtaParser : public CAbstractParser {
public:
    ~CHtaParser() override;
    void parse(const FrameWrapperPtr& frame) override;

    // The sets of a route that went away (a closed TCP client).
    void forgetRoute(const SFrameRoute& key);

private:
    // A data-block read of the basic processor information over LAN, which
    // is answered even while the device is not ready.
    static bool isEarlyBasicInfoRead(const _stFrameWrapper& frame);

    CSliceStore m_slices;
};
