// The host permission check: a request whose Command carries
// inquire_permission="yes" is accepted only from a sender listed in the
// master HostsEquiv. One function for every service that checks.
#pragma once

#include <string>

#include <pugixml.hpp>

namespace castra {

// The sender as the checks compare it: Header/Sender/MACAddr when the
// configuration's UseMACProtection is set, else Header/Sender/HostName.
std::string RequestSender(const pugi::xml_document& Request);

// True when the request's Command carries inquire_permission="yes".
bool InquirePermissionAsked(const pugi::xml_document& Request);

// True when TargetHost equals (exactly) the HostName of an item of the
// master HostsEquiv, read through an in-process MASTERS GetMaster. Any
// failure (MASTERS offline, no such master) is logged under LogModule (the
// calling service) and gives false; an empty TargetHost is never listed.
bool CheckInquireParmission(const std::string& TargetHost, const std::string& LogModule = "BASIC");

// The whole check as handlers use it: true when the request does not ask
// for it or its sender is listed.
bool SenderPermitted(const pugi::xml_document& Request, const std::string& LogModule = "BASIC");

}  // namespace castra
