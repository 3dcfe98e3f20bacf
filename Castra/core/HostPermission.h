// The host permission check: a request whose Command carries
// inquire_permission="yes" is accepted only from a sender listed in the
// master HostsEquiv. One check for every service that makes it; modules
// reach it through TServiceModule (SenderPermitted, CheckInquireParmission).
#pragma once

#include <string>

#include "Castra/core/ModuleHost.h"
#include "Castra/core/RequestView.h"

namespace castra {

// The sender as the checks compare it: Header/Sender/MACAddr when the
// configuration's UseMACProtection is set, else Header/Sender/HostName.
std::string RequestSender(const TModuleHost& Host, const TRequestView& Request);

// True when TargetHost equals (exactly) the HostName of an item of the
// master HostsEquiv as a MASTERS GetMaster request to this server serves
// it: read in-process through the host's masters while MASTERS serves,
// through the request otherwise (an offline MASTERS, a repeater). Any
// failure (no such master, MASTERS offline) is logged under LogModule (the
// calling service) as "CheckInquireParmission:*EXCEPTION* master(HostsEquiv)
// not found." and gives false; an empty TargetHost is never listed.
//
// "Parmission" is the name the event log has always shown for this check
// ("CheckInquireParmission:*EXCEPTION* ..."), misspelt; sites and tools
// look for that text, so keep the spelling here and in the modules.
bool CheckInquireParmission(TModuleHost& Host, const std::string& TargetHost,
                            const std::string& LogModule);

// True when Address (an address as a listener reports it) lies on the
// loopback network: 127.0.0.0/8, ::1, or 127.0.0.0/8 mapped into IPv6.
// Names and anything else that is not an address give false.
bool IsLoopbackAddress(const std::string& Address);

// True when the request comes from this machine: it was made inside the
// server (no peer recorded in Header/PeerIPAddr) or its peer is on the
// loopback network. A document relayed from outside (by the HTTP gateway
// or a repeater) carries the outside peer its relay saw, so it is not.
// The commands that hand out or end other people's sessions and tasks
// are answered only for such requests.
bool FromLoopbackPeer(const TRequestView& Request);

}  // namespace castra
