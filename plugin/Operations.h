// The six operations the plug-in adds to the host language. Each returns a new host
// string whose one reference passes to the caller, or null for a null `data`.
#pragma once

#include <cstdint>

#include "host/HostTypes.h"

HostString EncodeBase64(HostString data, std::int32_t lineWrap);
HostString DecodeBase64(HostString data, TextEncoding encoding);
HostString EncodeQuotedPrintable(HostString data);
HostString DecodeQuotedPrintable(HostString data, TextEncoding encoding);
HostString EncodeURLComponent(HostString data);
HostString DecodeURLComponent(HostString data, TextEncoding encoding);
