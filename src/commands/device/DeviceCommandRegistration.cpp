// Registration of the host command classes of classes 0x00, 0x04 and 0x0B.
// Commands whose handlers are not built yet are registered as empty stubs,
// so that their frames are accepted (checked, forwarded, dropped) rather
// than refused as unknown; a family registers its own class over the stub.

#include "commands/device/DeviceCommandRegistration.h"

#include "commands/device/DataBlockRead.h"
#include "commands/device/DeviceProbeCommands.h"
#include "commands/device/HostCommand.h"
#include "core/BaseFrameFactory.h"

namespace {

// Class 0x00 (with the heartbeat of class 0x99, which shares its base) apart
// from the classes registered by name below.
const char* const kClass00Stubs[] = {
    "CHostToArmFrame000600", "CHostToArmFrame000700", "CHostToArmFrame000801", "CHostToArmFrame000802",
    "CHostToArmFrame000803", "CHostToArmFrame000804", "CHostToArmFrame001000", "CHostToArmFrame001100",
    "CHostToArmFrame001200", "CHostToArmFrame001300", "CHostToArmFrame001400", "CHostToArmFrame001501",
    "CHostToArmFrame001502", "CHostToArmFrame001503", "CHostToArmFrame001504", "CHostToArmFrame001505",
    "CHostToArmFrame001506", "CHostToArmFrame001507", "CHostToArmFrame001508", "CHostToArmFrame001509",
    "CHostToArmFrame00150a", "CHostToArmFrame001600", "CHostToArmFrame001900", "CHostToArmFrame001c01",
    "CHostToArmFrame001c02", "CHostToArmFrame001c03", "CHostToArmFrame001c04", "CHostToArmFrame001c05",
    "CHostToArmFrame001d01", "CHostToArmFrame001d02", "CHostToArmFrame001d10", "CHostToArmFrame001d11",
    "CHostToArmFrame001d12", "CHostToArmFrame001d13", "CHostToArmFrame001e01", "CHostToArmFrame001e02",
    "CHostToArmFrame001f00", "CHostToArmFrame002001", "CHostToArmFrame002002", "CHostToArmFrame002003",
    "CHostToArmFrame002004", "CHostToArmFrame002005", "CHostToArmFrame002101", "CHostToArmFrame004000",
    "CHostToArmFrame004100", "CHostToArmFrame004200", "CHostToArmFrame004300", "CHostToArmFrame004601",
    "CHostToArmFrame004c01", "CHostToArmFrame004c02", "CHostToArmFrame004d00", "CHostToArmFrame005000",
    "CHostToArmFrame005100", "CHostToArmFrame005200", "CHostToArmFrame005300", "CHostToArmFrame005400",
    "CHostToArmFrame005500", "CHostToArmFrame005600", "CHostToArmFrame005700", "CHostToArmFrame005800",
    "CHostToArmFrame005900", "CHostToArmFrame005a00", "CHostToArmFrame005c00", "CHostToArmFrame005d00",
    "CHostToArmFrame005e00", "CHostToArmFrame005f01", "CHostToArmFrame005f02", "CHostToArmFrame005f03",
    "CHostToArmFrame005f04", "CHostToArmFrame006000", "CHostToArmFrame006100", "CHostToArmFrame006200",
    "CHostToArmFrame006311", "CHostToArmFrame006500", "CHostToArmFrame006601", "CHostToArmFrame006602",
    "CHostToArmFrame006603", "CHostToArmFrame006604", "CHostToArmFrame006701", "CHostToArmFrame006702",
    "CHostToArmFrame006703", "CHostToArmFrame006704", "CHostToArmFrame006705", "CHostToArmFrame006706",
    "CHostToArmFrame006801", "CHostToArmFrame006802", "CHostToArmFrame006a01", "CHostToArmFrame006a02",
    "CHostToArmFrame006a03", "CHostToArmFrame006a04", "CHostToArmFrame006a05", "CHostToArmFrame008000",
    "CHostToArmFrame008101", "CHostToArmFrame008102", "CHostToArmFrame008103", "CHostToArmFrame008104",
    "CHostToArmFrame008105", "CHostToArmFrame008106", "CHostToArmFrame008107", "CHostToArmFrame008108",
    "CHostToArmFrame008109", "CHostToArmFrame00810a", "CHostToArmFrame00810b", "CHostToArmFrame00810c",
    "CHostToArmFrame008140", "CHostToArmFrame008200", "CHostToArmFrame008405", "CHostToArmFrame008406",
    "CHostToArmFrame008407", "CHostToArmFrame008601", "CHostToArmFrame008602", "CHostToArmFrame008603",
    "CHostToArmFrame008604", "CHostToArmFrame009e01", "CHostToArmFrame009e02", "CHostToArmFrame009e03",
    "CHostToArmFrame009e04", "CHostToArmFrame009e05", "CHostToArmFrame009e06", "CHostToArmFrame009e07",
    "CHostToArmFrame009f00", "CHostToArmFrame00a000", "CHostToArmFrame00a101", "CHostToArmFrame00a102",
    "CHostToArmFrame00a103", "CHostToArmFrame00a104", "CHostToArmFrame00a201", "CHostToArmFrame00a202",
    "CHostToArmFrame00a203", "CHostToArmFrame00a204", "CHostToArmFrame00a300", "CHostToArmFrame00a901",
    "CHostToArmFrame00a902", "CHostToArmFrame00a903", "CHostToArmFrame00cb00", "CHostToArmFrame00cd00",
    "CHostToArmFrame00ee00",
};

const char* const kClass04Stubs[] = {
    "CHostToArmFrame040100", "CHostToArmFrame040200", "CHostToArmFrame040300", "CHostToArmFrame040400",
    "CHostToArmFrame040500", "CHostToArmFrame040600", "CHostToArmFrame040701", "CHostToArmFrame040702",
    "CHostToArmFrame040703", "CHostToArmFrame040704", "CHostToArmFrame040705", "CHostToArmFrame042001",
    "CHostToArmFrame042002", "CHostToArmFrame042003", "CHostToArmFrame042004", "CHostToArmFrame042005",
    "CHostToArmFrame042006", "CHostToArmFrame042007", "CHostToArmFrame042008", "CHostToArmFrame044000",
    "CHostToArmFrame044100", "CHostToArmFrame044200", "CHostToArmFrame044300", "CHostToArmFrame044400",
    "CHostToArmFrame044500", "CHostToArmFrame044600", "CHostToArmFrame044700", "CHostToArmFrame044800",
    "CHostToArmFrame044900", "CHostToArmFrame044a00", "CHostToArmFrame044b01", "CHostToArmFrame044b02",
    "CHostToArmFrame044b03", "CHostToArmFrame044b04", "CHostToArmFrame044c01", "CHostToArmFrame044c02",
    "CHostToArmFrame044c03", "CHostToArmFrame044c04", "CHostToArmFrame044c05", "CHostToArmFrame044d01",
    "CHostToArmFrame044d02", "CHostToArmFrame044d03", "CHostToArmFrame044d04", "CHostToArmFrame044d05",
    "CHostToArmFrame044d06", "CHostToArmFrame044e00", "CHostToArmFrame044f00", "CHostToArmFrame046001",
    "CHostToArmFrame046002", "CHostToArmFrame046010", "CHostToArmFrame046101", "CHostToArmFrame046102",
    "CHostToArmFrame046103", "CHostToArmFrame048001", "CHostToArmFrame04e001", "CHostToArmFrame04e002",
    "CHostToArmFrame04e003", "CHostToArmFrame04e004", "CHostToArmFrame04e005",
};

const char* const kClass0bStubs[] = {
    "CHostToArmFrame0b0100", "CHostToArmFrame0b0200", "CHostToArmFrame0b3000", "CHostToArmFrame0b3100",
    "CHostToArmFrame0b3200", "CHostToArmFrame0b3300", "CHostToArmFrame0b3401", "CHostToArmFrame0b3402",
    "CHostToArmFrame0b3403", "CHostToArmFrame0b3601", "CHostToArmFrame0b3602", "CHostToArmFrame0b3701",
    "CHostToArmFrame0b3702", "CHostToArmFrame0bce00", "CHostToArmFrame0bed00",
};

template <class Base, size_t N>
void registerStubs(const char* const (&names)[N]) {
    for (const char* name : names) CBaseFrameFactory::registerClass(name, createFrameObject<CHostToArmEmptyStub<Base>>);
}

}  // namespace

void registerReadinessProbeClass() {
    CBaseFrameFactory::registerClass("CHostToArmFrame000200", createFrameObject<CHostToArmFrame000200>);
}

void registerDeviceCommandClasses00() {
    registerStubs<CHostToArmFrame00>(kClass00Stubs);
    CBaseFrameFactory::registerClass("CHostToArmFrame000100", createFrameObject<CHostToArmFrame000100>);
    CBaseFrameFactory::registerClass("CHostToArmFrame999900", createFrameObject<CHostToArmFrame999900>);
    CBaseFrameFactory::registerClass("CHostToArmFrame00eb00", createFrameObject<CHostToArmFrame00eb00>);
}

void registerDeviceCommandClasses04() { registerStubs<CHostToArmFrame04>(kClass04Stubs); }

void registerDeviceCommandClasses0b() { registerStubs<CHostToArmFrame0b>(kClass0bStubs); }

void registerDeviceCommandClasses() {
    registerReadinessProbeClass();
    registerDeviceCommandClasses00();
    registerDeviceCommandClasses04();
    registerDeviceCommandClasses0b();
}
