#pragma once
// The boards family of an output group: what it does by looking at the
// boards in the chassis. It lays out and binds the group's output ports,
// works out the current vsync, and marks its layers' sources present and
// over capacity. It holds no records of its own beside the tree whose ports
// it bound; it works on the ports and layers families through the
// references it is built with and reads the group's screen and canvas types
// from the group's identity. Loop thread, like the group.

#include <cstdint>

#include "model/output_group/OutputGroupTypes.h"

class CDeviceSimulator;
class COutputGroup;
class COutputGroupIdentity;
class COutputGroupLayers;
class COutputGroupPorts;

class COutputGroupBoards {
public:
    void outputGroupOutputInfoInit();
    void bindOutputPorts();
    bool calCurrentVsync();
    void updateLayerSourceState();
    bool judgeResourceCapacity();

    // Built, reset, copied and assigned only by the group that holds it.
    friend class COutputGroup;

protected:
    // Only as a part of COutputGroup; the owner is what the output ports are
    // bound to, never read through here. The families outlive this one.
    COutputGroupBoards(COutputGroup* owner, const COutputGroupIdentity& identity, COutputGroupPorts& ports,
                       COutputGroupLayers& layers)
        : m_owner(owner), m_identity(identity), m_portFamily(ports), m_layerFamily(layers) {}
    ~COutputGroupBoards() = default;
    COutputGroupBoards(const COutputGroupBoards&) = delete;
    COutputGroupBoards& operator=(const COutputGroupBoards&) = delete;

    // The first port of the first video input board, the default vsync
    // source; false when the chassis has none.
    bool defaultVsyncSource(SOGVsyncSourceVideo& out) const;

    // The tree whose ports this group bound; the group's destructor unbinds
    // them, so that no port keeps a pointer to a group that is gone.
    CDeviceSimulator* m_portTree = nullptr;

private:
    COutputGroup* const m_owner;
    const COutputGroupIdentity& m_identity;
    COutputGroupPorts& m_portFamily;
    COutputGroupLayers& m_layerFamily;
};
