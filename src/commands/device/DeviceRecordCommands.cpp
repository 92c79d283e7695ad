// Identity and small records of the device: serial number, custom product
// type, a keyed entry and the device's output EDID. Main loop thread.
// Rows 0x001900 (serial number, 32 bytes), 0x001e01 (custom product type
// on or off) and 0x001e02 (its 17-byte name): stored as sent; a change is
// saved with the security parameters and uploaded (DB_VPMiscellaneous,
// DB_CustomProductType). No dump, no answer.
// Row 0x006200: a keyed 5-byte entry of the device record, stored only.
// Row 0x006500: the device EDID; block 21 of every output group is written
// and DB_OutputEDID saved and uploaded every time. No answer.

#include "commands/device/DeviceTables.h"

#include <cstring>

#include "platform/Log.h"

#include "model/state/BasicData.h"
#include "model/state/SecurityInfo.h"
#include "protocol/datablocks/DataBlockTypes.h"

namespace {


void setSerialNumber(CCommandCall& c) {
    char serial[32];
    std::memcpy(serial, c.p.data(), sizeof(serial));
    if (c.securityRecord().setSerialNumber(serial) != 0) c.securityParamChanged({DB_VPMiscellaneous});
}

void setCustomProductTypeEnable(CCommandCall& c) {
    if (c.securityRecord().setCustomProductTypeEnable(c.p[0]) != 0) {
        c.securityParamChanged({DB_CustomProductType});
    }
}

void setCustomProductTypeName(CCommandCall& c) {
    SCustomProductType block;
    std::memcpy(block.name, c.p.data(), sizeof(block.name));
    if (c.securityRecord().setCustomProductTypeName(block) != 0) {
        c.securityParamChanged({DB_CustomProductType});
    }
}

void setKeyedEntry(CCommandCall& c) {
    wire::ByteReader r = c.reader();
    const SKeyedEntry entry{.value = r.get16(4), .b0 = r.get8(6), .b1 = r.get8(7), .b2 = r.get8(8)};
    c.deviceRecord().setKeyedEntry(r.get8(0), entry);
}

void setDeviceEdid(CCommandCall& c) {
    logging::info("{}: SSetDeviceEDIDData", c.name());
    // Frequency, width, height and mode bits, two zero bytes, the EDID bytes.
    SEdidInfo edid;
    wire::ByteReader r = c.reader();
    edid.OGEDIDInfo_freq = r.get16(3);
    edid.OGEDIDInfo_width = r.get16(5);
    edid.OGEDIDInfo_height = r.get16(7);
    edid.OGEDIDInfo_flag = r.get16(9);
    std::memcpy(edid.OGEDIDInfo_data, c.p.data() + 13, sizeof(edid.OGEDIDInfo_data));
    c.deviceRecord().setEdidInfo(edid);
    // Written and uploaded even when unchanged.
    c.context.writeFpgaParams(SFpgaParamWrite{{EFpgaParamBlock::DeviceEdid}, c.groups().indices(), 0});
    c.basicParamChanged({DB_OutputEDID});
}

}  // namespace

std::span<const SCommandRow> deviceRecordRows() {
    static const SCommandRow kRows[] = {
        {.number = 0x001900, .payloadLen = 32, .refusals = kStoredHeldRefusals, .handler = setSerialNumber, .dump = EDump::None},
        {.number = 0x001e01, .payloadLen = 1, .refusals = kStoredHeldRefusals, .handler = setCustomProductTypeEnable, .dump = EDump::None},
        {.number = 0x001e02, .payloadLen = 17, .refusals = kStoredHeldRefusals, .handler = setCustomProductTypeName, .dump = EDump::None},
        {.number = 0x006200, .payloadLen = 9, .handler = setKeyedEntry},
        {.number = 0x006500, .payloadLen = 269, .refusals = kStoredHeldRefusals, .handler = setDeviceEdid, .dump = EDump::None},
    };
    return kRows;
}
