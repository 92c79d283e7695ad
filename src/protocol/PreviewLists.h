#pragma once
// The preview board's lists, pushed as framed uploads (0x00FA) to the client
// registered as communication object 7: the board-ordered window list
// (sub-type 0x20), the signal-ordered window list (1), the source list (6)
// and the output record (13). Each does nothing without a valid preview
// board. Run on the caller's thread (main loop or a worker); they read the
// preview board of the board tree they are handed, find the client among those
// of the protocol services they are handed, send through the router's send
// side they are handed, and share no state of their own.

#include <cstdint>
#include <vector>

class CDeviceSimulator;
class IProtocolServices;
class IFrameOutput;

void sendPreviewInputList(IFrameOutput& output, const CDeviceSimulator& tree, IProtocolServices& clients);
void sendPreviewLayerInfo(IFrameOutput& output, const CDeviceSimulator& tree, IProtocolServices& clients);
void sendPreviewSourceInfo(IFrameOutput& output, const CDeviceSimulator& tree, IProtocolServices& clients);
void sendPreviewOutputInfo(IFrameOutput& output, const CDeviceSimulator& tree, IProtocolServices& clients);

// The list bytes as sent (for the checks of their layout).
std::vector<uint8_t> buildPreviewInputList(const CDeviceSimulator& tree);
std::vector<uint8_t> buildPreviewLayerInfo(const CDeviceSimulator& tree);
std::vector<uint8_t> buildPreviewSourceInfo(const CDeviceSimulator& tree);
std::vector<uint8_t> buildPreviewOutputInfo(const CDeviceSimulator& tree);
