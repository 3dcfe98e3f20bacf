// The settings editor's two runs against one module, outside any window
// (TEditorFlows): Read takes the server module's serial number and then
// every parameter that applies to the device type; Write sends the changed
// parameters in their order, then WR. Each runs all its requests as the
// steps of one flow of the kit (castra::ui::TFlowSteps), in the wait of
// the window's communicating box (TConnectForm::RunFlow): it names each
// request as the flow's step and reports the text and "Done / Total"
// through Steps, stops at the step in flight when the cancel current on
// its thread is pressed, and leaves the kit's outcome in the steps.
//
// A request that fails ends the flow at its step, with the editor's
// failure code (ModifyOrtley, 014) as the outcome's Text, logged as the
// editor's exception ("ModifyOrtley:*EXCEPTION* NI failed"). A write that
// went out and got no reply may be on the module (MayHaveRun), Cancel or
// not. A stopped read, and a write stopped or left without a reply, log
// how far they came ("ModifyOrtley: writing cancelled after 0 of 1
// parameters written, NI was sent and may have been done, WR not sent").
#pragma once

#include <QString>

#include <functional>
#include <string>
#include <vector>

#include "Clients/RadioTools/ParamValues.h"
#include "Clients/RadioTools/RadioKind.h"
#include "Clients/common/RequestOutcome.h"
#include "Clients/common/ServerLink.h"

namespace castra::ui {
class TFlowSteps;
}

namespace radiotools {

// The editor's operation: its log lines and failure code.
inline constexpr const char* EditorPlace = "ModifyOrtley";
// The step of the server module's serial number.
inline constexpr const char* SelfSerialStep = "GetSelfSerialNumber";
// What a write stopped before WR leaves, when the user asked for it.
inline constexpr const char* NotStoredText = "変更は XBee デバイスの不揮発メモリに書き込まれていません。";

// A step of a flow, from the flow's thread: its text and, with Total > 0,
// how far the flow is.
using TStepSink = std::function<void(const QString& Text, int Done, int Total)>;

// What Read gives.
struct TEditorValues {
  // The server module's serial number ("" when its read did not succeed).
  std::string SelfSerial;
  // One per parameter of the table: Applies tells whether it applies to
  // the device type; the values of the reads done.
  std::vector<TKeptValue> Values;
};

class TEditorFlows {
 public:
  TEditorFlows(const TRadioKind& Kind, castra::client::TServerLink Link) : FKind(Kind), FLink(std::move(Link)) {}

  // GetSelfSerialNumber (no step text), then the parameters that apply to
  // DeviceType (TDeviceType bits; 0 = only those of every type) in the
  // table's order, each under "reading <name>" and its count among all the
  // readable parameters. Target is addressed by RemoteAddress unless it
  // is the server's own module. A failed read, or a reply that is no
  // value of the parameter, fails the flow at its AT letters; the reads
  // after it are not sent. A Cancel pressed as the last read ended still
  // stops it.
  TEditorValues Read(castra::ui::TFlowSteps& S, const std::string& Target, unsigned DeviceType,
                     const TStepSink& Steps) const;

  // The Writes in their order under "XBee デバイスを設定しています" and the
  // count of all the steps, then WR when NonVolatile and anything was
  // written. A failed write ends the flow at its AT letters and no later
  // write nor WR is sent; parameters written before stay written. A flow
  // that ended before WR went out, having changed the module (or maybe),
  // leaves NotStoredText when NonVolatile. Gives the parameters the module
  // took (WR not counted; a write that may have been done is not counted
  // but told by the outcome's MayHaveRun).
  int Write(castra::ui::TFlowSteps& S, const std::string& Target, const std::string& SelfSerial,
            const std::vector<TWriteItem>& Writes, bool NonVolatile, const TStepSink& Steps) const;

 private:
  // R, the request of the step in flight, checked as a read or a write.
  bool Checked(castra::ui::TFlowSteps& S, const castra::client::TRequestOutcome& R, bool Write) const;

  const TRadioKind& FKind;
  castra::client::TServerLink FLink;
};

}  // namespace radiotools
