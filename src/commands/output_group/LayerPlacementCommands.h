#pragma once
// Layer placement: move a layer in the stacking order, replace whole layer
// records, clear layer sources, set window rectangles and the aspect-ratio
// lock. No command of the family answers the host.

#include "commands/output_group/OutputGroupCommand.h"

class CHostToArmFrame102704 : public TOGCommand<0x102704> {
public:
    using TOGCommand::TOGCommand;

protected:
    void run(ICommandContext& context) override;
};

class CHostToArmFrame102705 : public TOGCommand<0x102705> {
public:
    using TOGCommand::TOGCommand;
    static constexpr size_t kEntryLen = 132;

protected:
    void run(ICommandContext& context) override;
};

class CHostToArmFrame102706 : public TOGCommand<0x102706> {
public:
    using TOGCommand::TOGCommand;
    static constexpr size_t kEntryLen = 4;

protected:
    void run(ICommandContext& context) override;
};

class CHostToArmFrame102710 : public TOGCommand<0x102710> {
public:
    using TOGCommand::TOGCommand;
    static constexpr size_t kEntryLen = 52;

protected:
    void run(ICommandContext& context) override;
};

class CHostToArmFrame102713 : public TOGCommand<0x102713> {
public:
    using TOGCommand::TOGCommand;
    static constexpr size_t kEntryLen = 20;

protected:
    void run(ICommandContext& context) override;
};
