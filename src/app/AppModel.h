#pragma once
// The service's model: the board tree and the run-time state beside it,
// linked to each other (linkModel). The application context builds it before
// anything that uses it and frees it after everything that did (its first
// member). Built and freed while no other thread runs; the model's own rule
// (the loop thread) holds in between.

#include <memory>

class CDeviceSimulator;
class CDeviceSimulatorHelper;

class CAppModel {
public:
    // The tree first (its boards' constructors see no state yet), then the
    // state, linked to it.
    CAppModel();
    // The state (its output groups refer to the tree's ports), then the tree.
    ~CAppModel();
    CAppModel(const CAppModel&) = delete;
    CAppModel& operator=(const CAppModel&) = delete;

    CDeviceSimulatorHelper& state() const { return *m_state; }
    CDeviceSimulator& tree() const { return *m_tree; }

private:
    std::unique_ptr<CDeviceSimulator> m_tree;
    std::unique_ptr<CDeviceSimulatorHelper> m_state;
};
