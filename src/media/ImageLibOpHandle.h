#pragma once
// An image-library job: operation 1 (a host read) reads a thumbnail and
// answers the host itself, in 0x00F9 fragments along the route it came by;
// operation 2 (the closing piece of a host import) writes the collected image,
// operation 8 updates the library's storage capacity, operation 9 (a
// connection registering as the image-library peer) brings the library up to
// date. Made on the main loop thread (a host's thumbnail read
// reaches it through protocolServices().readImageLibThumbnail), run by the
// worker pool (job type 11).

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "core/Worker.h"
#include "model/state/ImageLibInfo.h"
#include "protocol/datablocks/BlockRequest.h"

class CImageLibOpHandle : public CBaseEvent {
public:
    static constexpr int32_t kJobType = 11;
    static constexpr uint8_t kReadFile = 1;
    static constexpr uint8_t kOpImportFile = 2;
    static constexpr uint8_t kOpUpdateCapacity = 8;
    static constexpr uint8_t kOpUpdate = 9;  // bring the image library up to date with the peer

    CImageLibOpHandle(uint8_t operation, const std::array<uint8_t, 12>& request, uint16_t requestId,
                      const RouteHead& route, int32_t channel)
        : CBaseEvent(kJobType, nullptr),
          m_operation(operation),
          m_request(request),
          m_requestId(requestId),
          m_route(route),
          m_channel(channel) {}

    uint8_t operation() const { return m_operation; }
    const std::array<uint8_t, 12>& request() const { return m_request; }
    // The image the request names (request bytes 8-11).
    uint32_t imageId() const {
        return static_cast<uint32_t>(m_request[8]) | (static_cast<uint32_t>(m_request[9]) << 8) |
               (static_cast<uint32_t>(m_request[10]) << 16) | (static_cast<uint32_t>(m_request[11]) << 24);
    }
    uint16_t requestId() const { return m_requestId; }
    const RouteHead& route() const { return m_route; }
    int32_t channel() const { return m_channel; }

    // The closing piece of an import (head and the data bytes it carried)
    // and the import's collected bytes, which the job now owns.
    void setImport(std::vector<uint8_t> piece, SImageLibImport collected) {
        m_piece = std::move(piece);
        m_collected = std::move(collected);
    }
    const std::vector<uint8_t>& piece() const { return m_piece; }
    SImageLibImport& collected() { return m_collected; }

private:
    uint8_t m_operation;
    std::array<uint8_t, 12> m_request;
    uint16_t m_requestId;
    RouteHead m_route;
    int32_t m_channel;
    std::vector<uint8_t> m_piece;
    SImageLibImport m_collected;
};
