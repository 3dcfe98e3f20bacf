/*
 * Carries one radio request from its data element to the reply. A single status runs through all
 * steps: the builder sets it, the port exchange replaces it, a tolerated time-out may turn it into
 * success, and its final value picks the success or failure reply.
 */
#include "Castra/radio/ApiFrameCommand.h"

#include "Castra/radio/DeviceMaster.h"
#include "Castra/devices/DeviceText.h"
#include "kovel/IntText.h"
#include "kovel/KovelTools.h"
#include "kovel/StringLists.h"

namespace castra::devices {

unsigned char HexByte(const std::string& Text) {
  const std::string t = kovel::XmtTrim(Text);
  std::uint64_t v = 0;
  if (!kovel::ReadHexDigits(t, 2, v)) throw kovel::EConvertError(kovel::NotIntegerText("$" + t));
  return static_cast<unsigned char>(v);
}

void RunFrameCommand(const TFrameCommandEnv& Env, const TFrameCommandSpec& Spec, const TRequestView& Request,
                     TReplyWriter& Reply, const TFrameBuild& Build,
                     const std::function<void(const TApiAnswer& Answer)>& AfterValid) {
  Env.UnderDeviceLock([&] {
    const std::string data = Request.Raw(Spec.DataElement);
    const std::string hex = Request.ElementAttr(Spec.DataElement, "encode") == "ascii"
                                ? HexForm(kovel::XmtReplaceXMLText(data, false))
                                : data;
    const bool noResult = Spec.NoResult && Request.Option("no_result");
    std::string frame;
    TApiAnswer answer;
    int status = Build(Request, hex, frame);
    // The port is fetched even when the builder refused, because the failure text below needs its
    // Caption. A closed port therefore raises here before any refusal is replied.
    TApiComOperation& port = Env.Port();
    if (status == 0) {
      if (noResult) {
        port.Send(frame);
        // Nothing is read in this mode, so the status is set by hand and the answer stays empty;
        // AfterValid and the answer nodes are skipped below.
        status = kApiFrameValid;
      } else {
        status = port.SendAndRecv(frame, answer);
      }
    }
    if (status == kApiWaitTimeout && Spec.IgnoreTimeout && Request.Option("ignore_timeout")) {
      // The nodes that answered in time are the answer; the closing frame
      // did not come.
      status = kApiFrameValid;
      answer.Frame.clear();
    }
    answer.Status = status;
    auto writeAnswer = [&] {
      Reply.Node("FrameData", HexForm(answer.Frame));
      if (!Spec.AT) return;
      TXmlElement records = Reply.Block("List").Add("Records");
      for (const std::string& f : answer.MultiFrames) records.Add("MultiFrameData", HexForm(f));
    };
    if (status == kApiFrameValid) {
      // This runs before Success so that a raise leaves before the reply is marked successful.
      if (AfterValid && !noResult) AfterValid(answer);
      Reply.Success();
      if (!noResult) writeAnswer();
    } else {
      const std::string text = std::string(Spec.BuilderName) + "() failed. result = " + port.Caption(status);
      Env.Log(std::string(Spec.Name) + ":*ERROR* " + text);
      Reply.Fail(text);
      if (Spec.AT && status == kApiFrameStatusError) writeAnswer();
    }
    // The dump covers failed commands too, and its pauses between lines fall inside the work run
    // under the device lock.
    if (Request.Option("frame_log_dump")) DumpApiAnswer(answer, Env.PortLog);
  });
}

}  // namespace castra::devices
