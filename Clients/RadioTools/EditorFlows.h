// The settings editor's two runs against one module, outside any window
// (TEditorFlows): Read takes the server module's serial number and then
// every parameter that applies to the device type; Write sends the changed
// parameters in their order, then WR. Each runs all its requests in one
// call, made on the worker thread of the window's box: it names each step
// through Steps (the text and "Done / Total"), stops at the step in flight
// when the cancel current on its thread (kovel::TKOVELCancelScope, as the
// box makes it) is pressed, and gives one outcome.
#pragma once

#include <QString>

#include <functional>
#include <string>
#include <vector>

#include "Clients/RadioTools/ParamValues.h"
#include "Clients/RadioTools/RadioKind.h"
#include "Clients/common/ServerLink.h"

namespace radiotools {

// A step of a flow, from the flow's thread: its text and, with Total > 0,
// how far the flow is.
using TStepSink = std::function<void(const QString& Text, int Done, int Total)>;

struct TFlowOutcome {
  enum class TState { Ok, Cancelled, Failed };
  TState State = TState::Ok;
  // Failed: the text of the log line ("NI failed", "GetSelfSerialNumber
  // failed", "WR failed").
  std::string Error;
  // Failed: why the request failed, as the server link gave it.
  std::string Reason;
  // The request the flow ended at ("GetSelfSerialNumber", "NI", "WR");
  // "" when it ran to its end.
  std::string Step;
  // Cancelled or failed with no reply although the request at Step had
  // gone out whole: the module may have done it (a write may be on it).
  bool MayHaveRun = false;

  bool Ok() const { return State == TState::Ok; }
  bool Cancelled() const { return State == TState::Cancelled; }
  bool Failed() const { return State == TState::Failed; }
};

struct TEditorRead {
  TFlowOutcome Outcome;
  // The server module's serial number ("" when its read did not succeed).
  std::string SelfSerial;
  // One per parameter of the table: Applies tells whether it applies to
  // the device type; the values of the reads done.
  std::vector<TKeptValue> Values;
};

struct TEditorWrite {
  TFlowOutcome Outcome;
  // Parameters the module took (WR not counted); a stopped write that may
  // have been done is not counted but told by Outcome.MayHaveRun.
  int Written = 0;
};

class TEditorFlows {
 public:
  TEditorFlows(const TRadioKind& Kind, castra::client::TServerLink Link) : FKind(Kind), FLink(std::move(Link)) {}

  // GetSelfSerialNumber (no step text), then the parameters that apply to
  // DeviceType (TDeviceType bits; 0 = only those of every type) in the
  // table's order, each under "reading <name>" and its count among all the
  // readable parameters. Target is addressed by RemoteAddress unless it
  // is the server's own module. A failed read, or a reply that is no
  // value of the parameter, fails with "<AT> failed"; the reads after it
  // are not sent.
  TEditorRead Read(const std::string& Target, unsigned DeviceType, const TStepSink& Steps) const;

  // The Writes in their order under "XBee デバイスを設定しています" and the
  // count of all the steps, then WR when NonVolatile and anything was
  // written. A failed write fails with "<AT> failed" and no later write
  // nor WR is sent; parameters written before stay written.
  TEditorWrite Write(const std::string& Target, const std::string& SelfSerial, const std::vector<TWriteItem>& Writes,
                     bool NonVolatile, const TStepSink& Steps) const;

 private:
  const TRadioKind& FKind;
  castra::client::TServerLink FLink;
};

}  // namespace radiotools
