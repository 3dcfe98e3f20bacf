// This host's identity as the documents' headers carry it: the host name
// and the hardware address of the first network interface that has one.
#pragma once

#include <string>

namespace platform {

// The host name (gethostname), "" when the system gives none.
std::string HostName();

// The hardware address of the first interface that is not loopback and has
// a six-byte address other than all zeros, preferring interfaces that are
// up, as six upper-case hexadecimal pairs joined by "-"
// ("00-1A-2B-3C-4D-5E"); "" when there is none.
std::string MacAddress();

// Formats six bytes as MacAddress does.
std::string FormatMacAddress(const unsigned char bytes[6]);

}  // namespace platform
