#pragma once
// Create, remove, rename and reorder output groups (screens). Only the
// create command answers; it sends its answer itself, before the new
// group's blocks are written.

#include "commands/output_group/OutputGroupCommand.h"

class CHostToArmFrame100c01 : public TOGCommand<0x100c01> {
public:
    using TOGCommand::TOGCommand;
    static constexpr int kPayloadLen = 84;

protected:
    void run(ICommandContext& context) override;
};

class CHostToArmFrame100c02 : public TOGCommand<0x100c02> {
public:
    using TOGCommand::TOGCommand;
    static constexpr int kPayloadLen = 1;

protected:
    void run(ICommandContext& context) override;
};

class CHostToArmFrame100c03 : public TOGCommand<0x100c03> {
public:
    using TOGCommand::TOGCommand;
    static constexpr int kPayloadLen = 65;

protected:
    void run(ICommandContext& context) override;
};

class CHostToArmFrame100c04 : public TOGCommand<0x100c04> {
public:
    using TOGCommand::TOGCommand;
    static constexpr int kPayloadLen = 2;

protected:
    void run(ICommandContext& context) override;
};
