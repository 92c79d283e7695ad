#pragma once
// Layer attributes: lock, transparency, source, hide or show, and the
// scaler capacity of listed layers. No command of the family answers the
// host.

#include "commands/output_group/OutputGroupCommand.h"

class CHostToArmFrame102712 : public TOGCommand<0x102712> {
public:
    using TOGCommand::TOGCommand;
    static constexpr size_t kEntryLen = 12;

protected:
    void run(ICommandContext& context) override;
};

class CHostToArmFrame102714 : public TOGCommand<0x102714> {
public:
    using TOGCommand::TOGCommand;
    static constexpr size_t kEntryLen = 12;

protected:
    void run(ICommandContext& context) override;
};

class CHostToArmFrame102715 : public TOGCommand<0x102715> {
public:
    using TOGCommand::TOGCommand;
    static constexpr size_t kEntryLen = 60;

protected:
    void run(ICommandContext& context) override;
};

class CHostToArmFrame102716 : public TOGCommand<0x102716> {
public:
    using TOGCommand::TOGCommand;
    static constexpr size_t kEntryLen = 12;

protected:
    void run(ICommandContext& context) override;
};

class CHostToArmFrame102717 : public TOGCommand<0x102717> {
public:
    using TOGCommand::TOGCommand;
    static constexpr size_t kEntryLen = 12;

protected:
    void run(ICommandContext& context) override;
};
