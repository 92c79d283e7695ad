#pragma once
// Batches of a group's FPGA writes, the canvas lock and the canvas switch of
// a double canvas. Only the canvas switch answers, and only while a switch
// is already running (status 13).

#include "commands/output_group/OutputGroupCommand.h"

class CHostToArmFrame101700 : public TOGCommand<0x101700> {
public:
    using TOGCommand::TOGCommand;
    static constexpr int kPayloadLen = 2;

protected:
    void run(ICommandContext& context) override;
};

class CHostToArmFrame101900 : public TOGCommand<0x101900> {
public:
    using TOGCommand::TOGCommand;
    static constexpr int kPayloadLen = 2;

protected:
    void run(ICommandContext& context) override;
};

class CHostToArmFrame101a00 : public THostCommand<0x101a00, CHostToArmFrame10> {
public:
    using THostCommand::THostCommand;
    static constexpr int kPayloadLen = 2;

    std::vector<FrameWrapperPtr> localProcess() override;
};
