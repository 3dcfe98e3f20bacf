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
// master HostsEquiv, read through a MASTERS GetMaster request to this
// server. Any failure (MASTERS offline, no such master) is logged under
// LogModule (the calling service) and gives false; an empty TargetHost is
// never listed.
bool CheckInquireParmission(TModuleHost& Host, const std::string& TargetHost,
                            const std::string& LogModule);

}  // namespace castra
