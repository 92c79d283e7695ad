/*
 * Decides when the device counts as ready and builds the replies to heartbeats and searches. Both
 * replies are made from the held frame and sent back on its route; with no frame held, nothing is
 * returned. The search reply mixes the stored network record with the live state of the bridge
 * interface.
 */
#include "commands/device/DeviceProbeCommands.h"

#include "platform/Log.h"

#include "commands/base/HostCommand.h"
#include "model/state/BasicData.h"
#include "util/Network.h"
#include "util/Wire.h"

bool CHostToArmFrame000200::isReady() {
    return handedContext().modelView().paramsReady();
}

std::vector<FrameWrapperPtr> CHostToArmFrame999900::localProcess() {
    if (!m_frame) return {};
    return {makeAnswerOnRoute(*m_frame, kAnswer, sizeof(kAnswer), getClassName())};
}

// The static local makes every command object draw on one budget, created at the first call.
CLogBudget& CHostToArmFrame00eb00::logBudget() {
    static CLogBudget budget(kLogLinesPerSecond);
    return budget;
}

std::vector<FrameWrapperPtr> CHostToArmFrame00eb00::localProcess() {
    if (!m_frame) return {};
    const SNetworkInfo stored = handedContext().modelView().deviceRecord().getNetworkInfo();
    SNetworkState live{};
    getNetworkState(live, "br0");  // what it could not read stays 0

    // The writer fills 24 of the 47 bytes; the initialiser leaves the other 23 at zero.
    uint8_t answer[kAnswerLen] = {};
    wire::ByteWriter w(answer, sizeof(answer));
    w.u8(0xEA).u8(0).u8(static_cast<uint8_t>(kAnswerLen)).u8(0);
    w.u8(1).u8(1).u8(stored.nw_bdhcp).u16(stored.nw_port);
    w.bytes(live.address, 4).bytes(live.netmask, 4).bytes(live.broadcast, 4);
    w.u8(1).u8(2).u8(kProductType);

    // A flood of searches writes a few lines a second and one count, not a
    // line per search.
    const CLogBudget::SGrant grant = logBudget().take();
    if (grant.unlogged > 0) logging::info("{}: {} more searches not logged", getClassName(), grant.unlogged);
    if (grant.log) {
        logging::info("{}", getClassName());
        logFrameDump(answer, sizeof(answer));
    }
    return {makeAnswerOnRoute(*m_frame, answer, sizeof(answer), getClassName())};
}
