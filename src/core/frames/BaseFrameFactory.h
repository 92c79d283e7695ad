#pragma once
// The factory of frame objects. Host commands are kept by number (class byte
// << 16 | command byte << 8 | sub-command), every other frame class by name;
// the name lookup the parsers use ("CHostToArmFrame" + six hex digits) is a
// thin layer over the numbers. A name registers once: a second, different
// creator for it is refused and logged, and a stub never replaces a real
// class (a real class does replace a stub: stubs only hold a name until its
// command is built). Registration happens once at start-up (each module's
// registration function, called before any frame is received); lookups
// afterwards only read. A mutex guards both, so the factory is thread-safe.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/frames/BaseFrame.h"

class CBaseFrameFactory {
public:
    using Creator = CObject* (*)(const std::string& className);

    // A name (or number) registered again with the same creator is a no-op
    // that succeeds; with another creator it is refused (false, logged).
    static bool registerClass(const char* className, Creator creator);
    static bool registerCommand(uint32_t number, Creator creator);
    // A placeholder for a command without a class; refused (false, logged)
    // when the number already has a real class.
    static bool registerStub(uint32_t number, Creator creator);

    // Null when no creator is registered under the name.
    static CObject* createObject(const std::string& className);
    static bool isRegistered(const std::string& className);
    // True when the name is held by a stub, not a real class.
    static bool isStub(const std::string& className);
    // "CHostToArmFrame" + class, command, sub-command for host channels,
    // "CFpgaToArmFrame" + byte 16 for FPGA-format channels, empty otherwise
    // (and for frames too short to hold the bytes named).
    static std::string getFrameClassName(const FrameWrapperPtr& frame);
    // Empty when no class of the frame's name is registered (or it is not a
    // CBaseFrame).
    static std::shared_ptr<CBaseFrame> createFrame(const FrameWrapperPtr& frame);
};

// "CHostToArmFrame" + "%02x%02x%02x" of the command number's three bytes.
std::string hostCommandName(uint32_t number);
// The number of a host command name; empty for any other name.
std::optional<uint32_t> hostCommandNumber(const std::string& className);

// A creator for class T, whose constructor takes the class name.
template <class T>
CObject* createFrameObject(const std::string& className) {
    return new T(className);
}
