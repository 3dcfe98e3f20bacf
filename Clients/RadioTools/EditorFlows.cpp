/*
 * Carries out the editor's reads and writes as chains of single requests, each begun as a named
 * step and judged by Checked when its reply is in. The parameter table of FKind drives both
 * directions: Read walks it and fills a result of the same length, Write looks up each changed
 * item in it by index. Both methods keep their requests in a lambda, so that an early return ends
 * the chain but still reaches the closing log lines.
 */
#include "Clients/RadioTools/EditorFlows.h"

#include "Clients/common/ErrorCodeSuffix.h"
#include "Clients/common/ui/FlowRun.h"
#include "kovel/KOVELCancel.h"

namespace radiotools {

namespace {

using castra::client::TRequestOutcome;
using castra::ui::TFlowSteps;

bool CancelPressed() { return kovel::CurrentKOVELCancelled(); }

}  // namespace

// Hands the reply to the flow's own read or write judgement; false tells the caller to send
// nothing more. The exception line is added for a plain failure only: a request that may have run
// gets no such line here.
bool TEditorFlows::Checked(TFlowSteps& S, const TRequestOutcome& R, bool Write) const {
  const std::string text = castra::client::NVErrorCodeSuffix(FKind.Module, EditorPlace, "014");
  if (Write ? S.Write(R, text) : S.Read(R, text)) return true;
  if (S.Outcome().Failed() && !S.Outcome().MayHaveRun)
    S.Outcome().LogLines.push_back(std::string(EditorPlace) + ":*EXCEPTION* " + S.Step() + " failed");
  return false;
}

TEditorValues TEditorFlows::Read(TFlowSteps& S, const std::string& Target, unsigned DeviceType,
                                 const TStepSink& Steps) const {
  const castra::client::TRadioRequests& service = *FKind.Requests;
  TEditorValues out;
  const std::vector<TParamDef>& params = FKind.Params;
  // Sized to the whole table before the first request, so that an index means the same parameter
  // in both, even when the run ends early.
  out.Values.resize(params.size());
  [&] {
    S.Begin(SelfSerialStep);
    const auto self = service.GetSelfSerialNumber(FLink);
    if (!Checked(S, self, false)) return;
    out.SelfSerial = self.Value;
    const std::string remote = Target != self.Value ? Target : std::string();

    int total = 0;
    for (const TParamDef& d : params) total += d.Read != TReadAs::None ? 1 : 0;
    int n = 0;
    for (std::size_t i = 0; i < params.size(); ++i) {
      const TParamDef& d = params[i];
      out.Values[i].Applies = d.AppliesTo(DeviceType);
      if (d.Read == TReadAs::None) continue;
      S.Begin(d.AT.toStdString());
      if (CancelPressed()) return S.Cancel();
      // Counted before the device type is looked at: with three readable parameters of which the
      // second does not apply, the box still goes 1/3, 2/3, 3/3.
      Steps("reading " + d.StepName, ++n, total);
      if (!out.Values[i].Applies) continue;
      auto value = service.ReadParameter(FLink, RadioParam(d), remote);
      // A reply whose text is no value of the parameter fails like a
      // failed request.
      if (value.Ok && !KeptFromReply(d, value.Value, out.Values[i])) {
        value.Ok = false;
        value.Error = "no value of " + S.Step() + ": " + value.Value;
      }
      if (!Checked(S, value, false)) return;
    }
    if (CancelPressed()) S.Cancel();
  }();
  if (S.Outcome().Cancelled()) S.Outcome().LogLines.push_back(std::string(EditorPlace) + ": reading cancelled, nothing written");
  return out;
}

int TEditorFlows::Write(TFlowSteps& S, const std::string& Target, const std::string& SelfSerial,
                        const std::vector<TWriteItem>& Writes, bool NonVolatile, const TStepSink& Steps) const {
  const castra::client::TRadioRequests& service = *FKind.Requests;
  const std::string remote = Target != SelfSerial ? Target : std::string();
  // Three changes with WR make 4 steps: the writes show 1/4 to 3/4 and WR shows 4/4.
  const int steps = static_cast<int>(Writes.size()) + (NonVolatile ? 1 : 0);
  const QString text = QStringLiteral("XBee デバイスを設定しています");
  int written = 0;
  [&] {
    for (const TWriteItem& w : Writes) {
      const TParamDef& d = FKind.Params[static_cast<std::size_t>(w.Param)];
      S.Begin(d.AT.toStdString());
      if (CancelPressed()) return S.Cancel();
      Steps(text, written + 1, steps);
      castra::client::TRadioParam param = RadioParam(d);
      param.Ascii = w.Ascii;
      if (!Checked(S, service.WriteParameter(FLink, param, w.Value, remote), true)) return;
      ++written;
    }
    if (!NonVolatile || written == 0) return;
    S.Begin("WR");
    if (CancelPressed()) return S.Cancel();
    Steps(text, steps, steps);
    Checked(S, service.WriteToMemory(FLink, remote), true);
  }();
  const castra::client::TFlowOutcome& o = S.Outcome();
  // Stopped, or the step in flight left without a reply: what may be on the
  // module, and whether the changes are kept.
  const bool wrMissing = NonVolatile && !(o.Step == "WR" && o.MayHaveRun);
  if (!castra::ui::LogStopped(S.Outcome(), EditorPlace, "writing",
                              std::to_string(written) + " of " + std::to_string(Writes.size()) + " parameters written",
                              wrMissing ? ", WR not sent" : ""))
    return written;
  if (wrMissing && o.MayHaveChanged()) S.Leave(NotStoredText);
  return written;
}

}  // namespace radiotools
