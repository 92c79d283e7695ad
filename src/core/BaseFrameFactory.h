#pragma once
// The name-keyed factory of frame objects. Registration happens once at
// start-up (each module's explicit registration function, called before any
// frame is received); lookups afterwards only read. Registering concurrently
// with lookups is guarded by a mutex, so the factory is thread-safe.

#include <memory>
#include <string>

#include "core/BaseFrame.h"

class CBaseFrameFactory {
public:
    using Creator = CObject* (*)(const std::string& className);

    // A name already present gets the new creator.
    static void registerClass(const char* className, Creator creator);
    // Null when no creator is registered under the name.
    static CObject* createObject(const std::string& className);
    static bool isRegistered(const std::string& className);
    // "CHostToArmFrame" + class, command, sub-command for host channels,
    // "CFpgaToArmFrame" + byte 16 for FPGA-format channels, empty otherwise
    // (and for frames too short to hold the bytes named).
    static std::string getFrameClassName(const FrameWrapperPtr& frame);
    // Empty when no class of the frame's name is registered (or it is not a
    // CBaseFrame).
    static std::shared_ptr<CBaseFrame> createFrame(const FrameWrapperPtr& frame);
};

// A creator for class T, whose constructor takes the class name.
template <class T>
CObject* createFrameObject(const std::string& className) {
    return new T(className);
}
