#pragma once
// Registers every frame class with the factory (each object made by name is
// handed its services by the router's frame set-up, below). Called by
// wireAppServices before the loop runs; registering again is harmless. Main
// thread.

class CBaseFrame;
class ICommandContext;
class IFrameOutput;
class ILoopDoor;
class IModelServices;
class IParamsServices;
class IProtocolServices;

void installFrameClasses();

// What the composition root hands a frame object the router's parsers have
// just made (the factory makes them by name alone): every frame the router's
// send side its answers go to, the FPGA's report frames the params and model
// services and the door onto the model's loop, every host frame the protocol
// services and the host commands the command context.
struct SFrameServices {
    IParamsServices& params;
    IModelServices& model;
    IProtocolServices& protocol;
    ICommandContext& commands;
    ILoopDoor& loop;
    IFrameOutput& output;
};
void handFrameServices(CBaseFrame& frame, const SFrameServices& services);
