#pragma once

#include "core/discovery/WireFormat.h"

#include <cstdint>
#include <string>

// A module whose DeviceId starts with keyByte, with one Ethernet interface at
// 192.168.1.keyByte whose MAC ends in keyByte, interfaceByte.
inline WireFormat::ReplyFields Module(std::uint8_t keyByte, std::uint8_t interfaceByte = 1) {
    WireFormat::ReplyFields fields;
    fields.deviceId = {keyByte, 0, 0, 0, 0, 1};
    fields.interfaceMac = {0x02, 0x57, 0x4C, 0x00, keyByte, interfaceByte};
    fields.configuredAddress = Ipv4Address(192, 168, 1, keyByte);
    fields.name = "M" + std::to_string(keyByte);
    fields.application = "App";
    return fields;
}
