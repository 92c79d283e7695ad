#pragma once
// The base of every host command: reads the header, checks the frame against
// the bytes received and its 7-bit checksum, deciphers the payloads that carry
// secrets, decides from the target fields whether the frame is for this
// device, for the cascade behind it, or both, then runs the command's handler
// (localProcess) and the forwarding (NotLocalProcess). One object serves every
// frame of its class; it is driven by the host parser, one frame at a time.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/frames/BaseFrame.h"
#include "protocol/PostChangeServices.h"

class IProtocolServices;
struct SHostFrameHeader;

class CHostToArmBaseFrame : public CBaseFrame {
public:
    explicit CHostToArmBaseFrame(std::string className) : CBaseFrame(std::move(className)) {}

    void setFrame(const FrameWrapperPtr& frame) override;
    bool isComplete() override { return true; }
    std::vector<FrameWrapperPtr> process() override;
    void sendFrame(const FrameWrapperPtr& answer) override;
    virtual std::vector<FrameWrapperPtr> localProcess() { return {}; }
    virtual std::vector<FrameWrapperPtr> NotLocalProcess();

    // N payload bytes from payload offset `offset`, zero-filled past the frame.
    std::vector<uint8_t> getPayload(int size, int offset) const;
    // The same into a new array (release with delete[]), copying at most limit.
    uint8_t* getPayloadBuffer(int size, int offset, int limit) const;

    // The 36-byte immediate answer 0x00EF, or null when the host did not ask
    // for one (flag bit 2). It goes back on the request's channel and route.
    FrameWrapperPtr host_answer_immediately(int32_t status, int32_t value, const uint8_t* data, int length) const;

    uint16_t getHeaderLen() const { return m_headerLen; }
    uint16_t getRequestId() const { return m_requestId; }
    bool isLocal() const { return m_local; }
    bool isForward() const { return m_forward; }
    bool isChecksumOk() const { return m_checksumOk; }
    bool isCipherOk() const { return m_cipherOk; }
    bool allowsLargeAnswer() const { return m_largeAnswer; }
    // The payload bytes held (frame length minus header length).
    int payloadLength() const;

    // The services a host frame calls up through (the cascade state, the
    // quick files, the image library), handed by whoever made the object
    // (the router's frame set-up) before its first frame; none handed: the
    // unwired default.
    void handProtocolServices(IProtocolServices& services) { m_protocol = &services; }
    IProtocolServices& protocol() const;

protected:
    uint16_t m_headerLen = 0;
    uint16_t m_requestId = 0;
    uint8_t m_subCmdNum = 0;
    bool m_local = false;
    bool m_forward = false;
    bool m_cipherOk = true;
    bool m_checksumOk = true;
    bool m_immediateAnswer = false;
    bool m_largeAnswer = false;

private:
    void applyTargetRule(const SHostFrameHeader& head, const uint8_t* d);
    bool checkChecksum(const uint8_t* d, int length);
    bool checkCipher(uint8_t* d, int length);
    static bool decipherAndCheck(uint8_t* begin, int count);

    uint16_t m_mainType = 0;
    IProtocolServices* m_protocol = nullptr;
};

// The class bases between the host base and the command classes of classes
// 0x00, 0x01, 0x04, 0x0B and 0x10.
class CHostToArmFrame00 : public CHostToArmBaseFrame {
public:
    using CHostToArmBaseFrame::CHostToArmBaseFrame;
    std::vector<FrameWrapperPtr> process() override { return CHostToArmBaseFrame::process(); }
};

class CHostToArmFrame01 : public CHostToArmBaseFrame {
public:
    using CHostToArmBaseFrame::CHostToArmBaseFrame;
    std::vector<FrameWrapperPtr> process() override { return CHostToArmBaseFrame::process(); }
};

class CHostToArmFrame04 : public CHostToArmBaseFrame {
public:
    using CHostToArmBaseFrame::CHostToArmBaseFrame;
    std::vector<FrameWrapperPtr> process() override { return CHostToArmBaseFrame::process(); }
};

class CHostToArmFrame0b : public CHostToArmBaseFrame {
public:
    using CHostToArmBaseFrame::CHostToArmBaseFrame;
    std::vector<FrameWrapperPtr> process() override { return CHostToArmBaseFrame::process(); }
};

class CHostToArmFrame10 : public CHostToArmBaseFrame {
public:
    using CHostToArmBaseFrame::CHostToArmBaseFrame;
    std::vector<FrameWrapperPtr> process() override { return CHostToArmBaseFrame::process(); }
};
