// The frame commands of the radio services: one request, one API frame
// through the port object under the service's device lock, and the answer
// replied as FrameData (the whole answer frame in hex) and, for AT
// commands, List/Records/MultiFrameData (the gathered node answers).
//
// Shared steps: the data element's encode="ascii" turns its text (escaping
// undone) into hex; a builder refusal or a status other than 1 fails with
// "<Builder>() failed. result = <caption>" (logged "<Name>:*ERROR* ..."),
// an AT answer with an error status keeps its frames beside the failure;
// frame_log_dump="yes" dumps the answer to the port's log afterwards; every
// exception is raised to the handler frame, whose entries for these
// commands log it "<Name>:*EXCEPTION* msg = <text>" (kFrameCommandLog).
#pragma once

#include <functional>
#include <string>

#include "Castra/core/ReplyWriter.h"
#include "Castra/core/RequestView.h"
#include "Castra/core/ServiceModule.h"
#include "Castra/radio/ApiComOperation.h"

namespace castra::devices {

struct TFrameCommandEnv {
  std::function<TApiComOperation&()> Port;  // raises when the port is not open
  std::function<void(const std::function<void()>& Work)> UnderDeviceLock;
  std::function<void(const std::string&)> Log;      // the module's log
  std::function<void(const std::string&)> PortLog;  // the port's log (frame dumps)
};

struct TFrameCommandSpec {
  const char* Name;         // "RequestATCommand"
  const char* BuilderName;  // "ATCommand"
  const char* DataElement;  // "ParameterValue", "RFData"
  bool AT = false;          // replies the gathered node answers
  bool NoResult = false;    // no_result="yes" writes the frame and answers at once
  bool IgnoreTimeout = false;  // ignore_timeout="yes": a time-out ends a node list
};

// Makes the frame from the request (the data already hex): 0 or the
// builder's refusal.
using TFrameBuild = std::function<int(const TRequestView& Request, const std::string& DataHex, std::string& Frame)>;

// After a valid answer: Answer is the answer read (a raise fails the command).
void RunFrameCommand(const TFrameCommandEnv& Env, const TFrameCommandSpec& Spec, const TRequestView& Request,
                     TReplyWriter& Reply, const TFrameBuild& Build,
                     const std::function<void(const TApiAnswer& Answer)>& AfterValid = {});

// The handler-table entry of the commands that reach the port or the
// address table: their failures are logged "<Name>:*EXCEPTION* msg = <text>".
inline constexpr THandlerLog kFrameCommandLog{nullptr, 0, false, "msg = "};

// A byte given as 1 or 2 hex digits ("01"); raises kovel::EConvertError
// "'$<text>' is not a valid integer value" otherwise.
unsigned char HexByte(const std::string& Text);

}  // namespace castra::devices
