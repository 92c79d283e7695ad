#pragma once
// The root of the device model: the board tree and the run-time state beside
// it. The composition root (app) constructs both and links them with
// linkModel; nothing here makes or keeps a process-wide model, so code below
// app is handed the run-time state and reaches the tree through it.

#include <string_view>

#include "model/ModelEffects.h"
#include "platform/Log.h"

class CDeviceSimulator;
class CDeviceSimulatorHelper;
class ICommandsModelView;
class IFpgaModelView;
class IFpgaWriteReactions;
class IJobsModelView;
class IMediaModelView;
class IProtocolModelView;
class IUpgradeModelView;
struct SHealthReadings;

// Makes the tree the state's board tree and the state the tree's run-time
// state (the link its boards and output groups reach the state through), and
// gives the state the preview board's HDMI applier. Both must outlive the
// link; the state's destructor undoes it. Loop thread (before the loop runs).
void linkModel(CDeviceSimulatorHelper& state, CDeviceSimulator& tree);

// The one-second health probes of the model, in their order: temperature,
// resource usage, fans, HDMI interface; returns the pushes they ask for. Loop
// thread: the housekeeping timer posts them there.
SModelEffects runDeviceHealthProbes(CDeviceSimulatorHelper& model, const SHealthReadings& readings);

// The model handed to code that runs on what it is given, or, when none was
// (a wiring fault), an empty one that no device state reaches: the error
// line "<who>: no model handed in, a blank one is used" is budgeted at the
// caller's site.
CDeviceSimulatorHelper& handedModel(CDeviceSimulatorHelper* handed, std::string_view who,
                                    logging::Site where = {__builtin_FILE(), __builtin_LINE()});
// The same for the FPGA driver's two parts of the model, its read view and
// the model's reactions to its writes: when none was handed, the blank
// model's, with the same line.
const IFpgaModelView& handedFpgaModelView(const IFpgaModelView* handed, std::string_view who,
                                          logging::Site where = {__builtin_FILE(), __builtin_LINE()});
IFpgaWriteReactions& handedFpgaWriteReactions(IFpgaWriteReactions* handed, std::string_view who,
                                              logging::Site where = {__builtin_FILE(), __builtin_LINE()});
// The same for the host protocol's view of the model.
IProtocolModelView& handedProtocolModelView(IProtocolModelView* handed, std::string_view who,
                                            logging::Site where = {__builtin_FILE(), __builtin_LINE()});
// The same for the upgrade code's view of the model.
IUpgradeModelView& handedUpgradeModelView(IUpgradeModelView* handed, std::string_view who,
                                          logging::Site where = {__builtin_FILE(), __builtin_LINE()});
// The same for the media jobs' view of the model.
IMediaModelView& handedMediaModelView(IMediaModelView* handed, std::string_view who,
                                      logging::Site where = {__builtin_FILE(), __builtin_LINE()});
// The same for the device jobs' view of the model.
IJobsModelView& handedJobsModelView(IJobsModelView* handed, std::string_view who,
                                    logging::Site where = {__builtin_FILE(), __builtin_LINE()});
// The same for the host commands' view of the model.
ICommandsModelView& handedCommandsModelView(ICommandsModelView* handed, std::string_view who,
                                            logging::Site where = {__builtin_FILE(), __builtin_LINE()});
