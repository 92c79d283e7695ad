#pragma once
// The builder of the data blocks hosts read and receive as uploads: one
// sorted table of (code, builder) merged from the block families' tables,
// the block names from the one block list, and the run of one builder into
// the caller's buffer. A builder gets the request as a value and writes
// through the checked block writer, so a block that did not fit is seen and
// not sent. Also here: the brightness broadcast to cascaded devices and the
// quick-file fragments 0x00FB.
//
// Threads: builders read the model, so they run on the main loop thread; the
// tables are built once and only read afterwards.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/frames/FrameWrapper.h"
#include "protocol/datablocks/BlockRequest.h"
#include "protocol/datablocks/BlockWriter.h"
#include "protocol/datablocks/DataBlockTypes.h"

// Writes one block through w; returns its length, 0 when there is nothing
// to send.
using BlockBuilder = uint32_t (*)(CBlockWriter& w, const CBlockRequest& request);

class CDeviceSimulator;
class IFrameOutput;

struct SBlockBuilderEntry {
    uint16_t code;
    BlockBuilder build;
};

// The block families' tables (one per family file).
std::span<const SBlockBuilderEntry> deviceBlockBuilders();
std::span<const SBlockBuilderEntry> settingBlockBuilders();
std::span<const SBlockBuilderEntry> inputVideoBlockBuilders();
std::span<const SBlockBuilderEntry> outputGroupBlockBuilders();
std::span<const SBlockBuilderEntry> outputGroupSceneBlockBuilders();
std::span<const SBlockBuilderEntry> fileListBlockBuilders();
std::span<const SBlockBuilderEntry> bindBlockBuilders();
std::span<const SBlockBuilderEntry> outputBoardBlockBuilders();
std::span<const SBlockBuilderEntry> previewImageBlockBuilders();

// The port-brightness block the active uploads send; it has no name and no
// table entry, so a host read of its code gets the default builder.
constexpr uint16_t kOutputPortBrightBlock = 0x0094;
uint32_t buildOutputPortBrightBlock(CBlockWriter& w, const CBlockRequest& request);
// A named block with nothing to report: answered empty.
uint32_t buildNothing(CBlockWriter& w, const CBlockRequest& request);

class CArmToHostAnswer {
public:
    // ---- the code tables ----
    // The code's builder; codes without one get the default builder (logs
    // the code at debug level, sends nothing); null for 0xFFFF, the one code
    // outside the table.
    static BlockBuilder getDataBlockHandler(uint16_t code);
    // "Unknown Command" for codes without a name, empty for 0xFFFF.
    static std::string getDataBlockName(uint16_t code);
    // Every code with a builder of its own, in order.
    static std::vector<uint16_t> builtCodes();

    // Runs the request's builder into [data, data + capacity): the block
    // length, 0 when there is nothing to send, no builder, or the block did
    // not fit (logged).
    static uint32_t buildDataBlock(const CBlockRequest& request, uint8_t* data, uint32_t capacity);
    // The same with the builder given.
    static uint32_t runBuilder(BlockBuilder builder, const CBlockRequest& request, uint8_t* data, uint32_t capacity);

    // ---- frames built outside the read command ----
    // Each goes to the router's send side the caller hands in.
    // Sets the checksum of a host-format frame and posts it to the cascade
    // microcontroller line.
    static void sendHostFrameToCascade(IFrameOutput& output, const uint8_t* frame, size_t length,
                                       const std::string& debugName);
    // A device frame as given (its own checksum set) to the cascade or the
    // front-panel microcontroller's line.
    static void sendFrameToCascade(IFrameOutput& output, const uint8_t* frame, size_t length,
                                   const std::string& debugName);
    static void sendFrameToFrontPanel(IFrameOutput& output, const uint8_t* frame, size_t length,
                                      const std::string& debugName);
    // Broadcasts the automatic-brightness word of the tree's main board as
    // frame 0x0056.
    static void sendAutoBright(IFrameOutput& output, const CDeviceSimulator& tree);

    // Fragments of an answer of `length` bytes: how many, and what the whole
    // answer puts on the wire with their heads.
    static constexpr size_t kFragmentChunkLen = 1400;
    static constexpr size_t kFragmentHeadLen = 26;
    static size_t fragmentCount(size_t length) { return length == 0 ? 0 : (length + kFragmentChunkLen - 1) / kFragmentChunkLen; }
    static size_t fragmentedSize(size_t length) { return length + kFragmentHeadLen * fragmentCount(length); }
    // Fragment `index` of `count` (total as in every fragment's head) with
    // the chunk's bytes, addressed along the route.
    static FrameWrapperPtr fragmentFrame(uint8_t subCmd, const uint8_t* chunk, size_t length, size_t index,
                                         size_t count, uint32_t total, uint16_t requestId, const SFrameRoute& route);
};
