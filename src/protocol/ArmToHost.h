#pragma once
// Framing of frames to hosts: the 8-byte answer header with its checksum, and
// the framed upload 0x00FA that pushes lists to the client registered as
// communication object 7. Pure functions over bytes plus the send to that
// client; they run on the caller's thread and share no state.

#include <cstdint>
#include <list>
#include <memory>
#include <vector>

#include "core/frames/FrameWrapper.h"
#include "protocol/ProtocolServices.h"

class IFrameOutput;

// Writes the answer header (type, sub-type, length = size, zero) into the
// first 8 bytes of frame[0, size), then byte 7 = 8-bit sum of every byte
// (byte 7 as 0) with bit 7 set. size must be at least 8.
void finishArmToHostFrame(uint8_t* frame, size_t size, uint16_t type, uint8_t subType);

struct SUploadChunks {
    uint32_t totalLength = 0;                 // list length + 32 per fragment
    std::vector<std::vector<uint8_t>> chunks; // at least one, possibly empty
};

constexpr size_t kUploadFragmentHeaderLen = 32;
constexpr size_t kUploadChunkLimit = 1400;

// Cuts a list of entries into chunks of the largest multiple of entrySize
// not above 1400 bytes; the remainder forms a last shorter chunk.
SUploadChunks splitUploadChunks(const uint8_t* data, size_t length, size_t entrySize);
// One 0x00FA fragment per chunk, addressed to the given client (buffer
// event and connection number).
std::vector<FrameWrapperPtr> framingHeader(uint8_t subType, size_t entrySize, const SUploadChunks& chunks,
                                           const SFrameRoute& uploadClient);
// Posts the fragments, in order, to the client registered as communication
// object 7 (that connection only: once it is gone they are dropped, never
// written to a later client); nothing when there is none. The clients are
// those of the protocol services handed in (the main loop's client table).
void sendToUploadObject(IFrameOutput& output, const std::vector<FrameWrapperPtr>& fragments,
                        IProtocolServices& clients);
// Builds the fragments of a list and posts them.
void sendFramedUpload(IFrameOutput& output, uint8_t subType, const uint8_t* data, size_t length, size_t entrySize,
                      IProtocolServices& clients);
