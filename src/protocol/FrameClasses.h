/*
 * Gives three frame families their default reactions on top of CBaseFrame. In the FPGA and
 * receiving-card bases, process() passes control to handleFrame(), which returns no answers until
 * a subclass overrides it. The concrete host frame classes return none from process() itself.
 */
#pragma once
// The registered frame families without behaviour of their own: frames to
// the host, the FPGA frame base and frames from receiving cards. Used on the
// thread that parses their frames.

#include "core/frames/BaseFrame.h"

class CArmToHostBaseFrame : public CBaseFrame {
public:
    using CBaseFrame::CBaseFrame;
};

class CArmToHostFrame00 : public CArmToHostBaseFrame {
public:
    using CArmToHostBaseFrame::CArmToHostBaseFrame;
    // The classes derived below inherit this, so processing one of their frames yields nothing to
    // send.
    std::vector<FrameWrapperPtr> process() override { return {}; }
};

// 0x00EF, 0x00F1 to 0x00F5: registered names with no behaviour.
class CArmToHostFrame00ef : public CArmToHostFrame00 { public: using CArmToHostFrame00::CArmToHostFrame00; };
class CArmToHostFrame00F1 : public CArmToHostFrame00 { public: using CArmToHostFrame00::CArmToHostFrame00; };
class CArmToHostFrame00F2 : public CArmToHostFrame00 { public: using CArmToHostFrame00::CArmToHostFrame00; };
class CArmToHostFrame00F3 : public CArmToHostFrame00 { public: using CArmToHostFrame00::CArmToHostFrame00; };
class CArmToHostFrame00F4 : public CArmToHostFrame00 { public: using CArmToHostFrame00::CArmToHostFrame00; };
class CArmToHostFrame00F5 : public CArmToHostFrame00 { public: using CArmToHostFrame00::CArmToHostFrame00; };

class CFpgaToArmBaseFrame : public CBaseFrame {
public:
    using CBaseFrame::CBaseFrame;
    // Reports complete whatever the frame holds, without looking at its length or at earlier
    // frames.
    bool isComplete() override { return true; }
    std::vector<FrameWrapperPtr> process() override { return handleFrame(); }
    void sendFrame(const FrameWrapperPtr& answer) override;
    // The qualified call goes straight to the base version, so a setFrame overridden in a subclass
    // is not run from here.
    virtual void storeFrame(const FrameWrapperPtr& frame) { CBaseFrame::setFrame(frame); }
    virtual std::vector<FrameWrapperPtr> handleFrame() { return {}; }
};

class CRcvCardToArmBaseFrame : public CBaseFrame {
public:
    using CBaseFrame::CBaseFrame;
    void setFrame(const FrameWrapperPtr& frame) override { CBaseFrame::setFrame(frame); }
    std::vector<FrameWrapperPtr> process() override { return handleFrame(); }
    void sendFrame(const FrameWrapperPtr& answer) override;
    virtual std::vector<FrameWrapperPtr> handleFrame() { return {}; }
};

class CRcvCardToArmFrame08 : public CRcvCardToArmBaseFrame {
public:
    using CRcvCardToArmBaseFrame::CRcvCardToArmBaseFrame;
    // Returns at once instead of calling handleFrame(), so a subclass that overrides only
    // handleFrame() would not be reached through process().
    std::vector<FrameWrapperPtr> process() override { return {}; }
};
