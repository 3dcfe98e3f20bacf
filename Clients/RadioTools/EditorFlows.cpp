#include "Clients/RadioTools/EditorFlows.h"

#include "kovel/KOVELCancel.h"

namespace radiotools {

namespace {

bool CancelPressed() { return kovel::CurrentKOVELCancelled(); }

TFlowOutcome Cancelled(std::string Step) {
  TFlowOutcome o;
  o.State = TFlowOutcome::TState::Cancelled;
  o.Step = std::move(Step);
  return o;
}

// The outcome of a request that did not succeed at Step: a request the
// user stopped is a cancel, anything else a failure.
TFlowOutcome Stopped(const castra::client::TRequestOutcome& Request, std::string Step) {
  TFlowOutcome o;
  if (Request.Cancelled() || CancelPressed()) {
    o = Cancelled(std::move(Step));
  } else {
    o.State = TFlowOutcome::TState::Failed;
    o.Error = Step + " failed";
    o.Reason = Request.Error;
    o.Step = std::move(Step);
  }
  o.MayHaveRun = Request.MayHaveRun();
  return o;
}

}  // namespace

TEditorRead TEditorFlows::Read(const std::string& Target, unsigned DeviceType, const TStepSink& Steps) const {
  const castra::client::TRadioRequests& service = *FKind.Requests;
  TEditorRead out;
  const std::vector<TParamDef>& params = FKind.Params;
  out.Values.resize(params.size());
  if (CancelPressed()) {
    out.Outcome = Cancelled("GetSelfSerialNumber");
    return out;
  }
  const auto self = service.GetSelfSerialNumber(FLink);
  if (!self.Ok) {
    out.Outcome = Stopped(self, "GetSelfSerialNumber");
    return out;
  }
  out.SelfSerial = self.Value;
  const std::string remote = Target != self.Value ? Target : std::string();

  int total = 0;
  for (const TParamDef& d : params) total += d.Read != TReadAs::None ? 1 : 0;
  int n = 0;
  for (std::size_t i = 0; i < params.size(); ++i) {
    const TParamDef& d = params[i];
    out.Values[i].Applies = d.AppliesTo(DeviceType);
    if (d.Read == TReadAs::None) continue;
    const std::string at = d.AT.toStdString();
    if (CancelPressed()) {
      out.Outcome = Cancelled(at);
      return out;
    }
    Steps("reading " + d.StepName, ++n, total);
    if (!out.Values[i].Applies) continue;
    auto value = service.ReadParameter(FLink, RadioParam(d), remote);
    // A reply whose text is no value of the parameter fails like a
    // failed request.
    if (value.Ok && !KeptFromReply(d, value.Value, out.Values[i])) {
      value.Ok = false;
      value.Error = "no value of " + at + ": " + value.Value;
    }
    if (!value.Ok) {
      out.Outcome = Stopped(value, at);
      return out;
    }
  }
  return out;
}

TEditorWrite TEditorFlows::Write(const std::string& Target, const std::string& SelfSerial,
                                 const std::vector<TWriteItem>& Writes, bool NonVolatile,
                                 const TStepSink& Steps) const {
  const castra::client::TRadioRequests& service = *FKind.Requests;
  TEditorWrite out;
  const std::string remote = Target != SelfSerial ? Target : std::string();
  const int steps = static_cast<int>(Writes.size()) + (NonVolatile ? 1 : 0);
  const QString text = QStringLiteral("XBee デバイスを設定しています");
  for (const TWriteItem& w : Writes) {
    const TParamDef& d = FKind.Params[static_cast<std::size_t>(w.Param)];
    const std::string at = d.AT.toStdString();
    if (CancelPressed()) {
      out.Outcome = Cancelled(at);
      return out;
    }
    Steps(text, out.Written + 1, steps);
    castra::client::TRadioParam param = RadioParam(d);
    param.Ascii = w.Ascii;
    const castra::client::TRequestOutcome o = service.WriteParameter(FLink, param, w.Value, remote);
    if (!o.Ok) {
      out.Outcome = Stopped(o, at);
      return out;
    }
    ++out.Written;
  }
  if (!NonVolatile || out.Written == 0) return out;
  if (CancelPressed()) {
    out.Outcome = Cancelled("WR");
    return out;
  }
  Steps(text, steps, steps);
  const castra::client::TRequestOutcome wr = service.WriteToMemory(FLink, remote);
  if (!wr.Ok) out.Outcome = Stopped(wr, "WR");
  return out;
}

}  // namespace radiotools
