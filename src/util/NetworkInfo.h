#pragma once
// The network block of the device parameter record, as the host sends it and
// the network set-up reads it. Kept in util, the lowest layer that reads it,
// so that both the network set-up and the device model can share one type.
// Plain value; no thread of its own.

#include <cstdint>

#pragma pack(push, 1)
struct SNetworkInfo {
    uint8_t nw_bdhcp;       // non-zero: address from DHCP
    uint8_t nw_ipAddr[4];   // first dotted number first
    uint8_t nw_mask[4];
    uint8_t nw_gateway[4];
    uint16_t nw_port;       // TCP port of the host server
    uint8_t reserved[17];   // carried as the host sent them
};
#pragma pack(pop)
static_assert(sizeof(SNetworkInfo) == 32, "SNetworkInfo is 32 bytes");
