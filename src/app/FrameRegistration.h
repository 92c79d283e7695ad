#pragma once
// Registers every frame class with the factory (their answers go out through
// the protocol service). Called by installAppServices before the loop runs;
// registering again is harmless. Main thread.

class CBaseFrame;
class ICommandContext;
class ILoopDoor;
class IParamsServices;
class IProtocolServices;

void installFrameClasses();

// What the composition root hands a frame object the router's parsers have
// just made (the factory makes them by name alone): the FPGA's report frames
// get the params services and the door onto the model's loop, every host
// frame the protocol services and the host commands the command context.
// Other frames are left as they are.
struct SFrameServices {
    IParamsServices& params;
    IProtocolServices& protocol;
    ICommandContext& commands;
    ILoopDoor& loop;
};
void handFrameServices(CBaseFrame& frame, const SFrameServices& services);
