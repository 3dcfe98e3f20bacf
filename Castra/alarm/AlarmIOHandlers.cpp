// ALARM digital I/O and A/D commands.

#include <array>

#include "Castra/alarm/AlarmMod.h"
#include "Castra/alarm/AlarmValues.h"
#include "kovel/IntText.h"
#include "kovel/NamedLockGuard.h"

namespace castra {

namespace {

using Lock = kovel::NamedLockGuard;

// The range-check flag elements in request and reply order, with the
// channel and limit byte each addresses.
struct TRangeFlag {
  // Serves as the element name both in the update request and in the reply of
  // GetADRangeCheckRunFlag.
  const char* Name;
  int Channel;
  // 0 stands for the low limit and 1 for the high one; the value is sent to the device as it is
  // and also enters the index into its flag list.
  int LowHigh;
};
constexpr std::array<TRangeFlag, 8> kRangeFlags = {{
    {"AD1_LOW", 1, 0},
    {"AD2_LOW", 2, 0},
    {"AD3_LOW", 3, 0},
    {"AD4_LOW", 4, 0},
    {"AD1_HIGH", 1, 1},
    {"AD2_HIGH", 2, 1},
    {"AD3_HIGH", 3, 1},
    {"AD4_HIGH", 4, 1},
}};

// The output bits a request sets and clears (DOUTPUT_0 .. DOUTPUT_7, each
// "ON", "OFF" or empty), checked before any device is touched.
struct TOutputChange {
  // A bit is in at most one of the two masks, so it makes no difference whether Set or Clear is
  // applied first.
  std::uint8_t Set = 0;
  std::uint8_t Clear = 0;
};

// DOUTPUT_0 "ON" with DOUTPUT_3 "OFF" gives Set 01 and Clear 08. An empty element leaves its bit
// out of both masks, which means that the output keeps its present state.
TOutputChange OutputChange(const TRequestView& Request) {
  TOutputChange c;
  for (int bit = 0; bit < 8; ++bit) {
    const std::string text = Request.Raw("DOUTPUT_" + std::to_string(bit));
    if (text.empty()) continue;
    const auto mask = static_cast<std::uint8_t>(1u << bit);
    if (alarm::ValidateSWVal(text)) {
      c.Set |= mask;
    } else {
      c.Clear |= mask;
    }
  }
  return c;
}

// Expects a channel that CalcADBuffSummary has already worked on, since it only copies the summary
// fields. Buffer is a handle to the node, so elements added through this copy appear in the
// caller's document.
void AddChannel(TXmlElement Buffer, int No, const alarm::TADChannel& c, bool WithData) {
  TXmlElement ch = Buffer.Add("CH" + std::to_string(No));
  ch.Add("Overflow", static_cast<std::int64_t>(c.overflow));
  ch.Add("NextWritePointer", static_cast<std::int64_t>(c.next_wr_ptr));
  ch.Add("TransferPointer", static_cast<std::int64_t>(c.trans_ptr));
  ch.Add("Sample", static_cast<std::int64_t>(c.sample));
  ch.Add("MeanValue", static_cast<std::int64_t>(alarm::MeanValueOf(c)));
  ch.Add("MaxValue", static_cast<std::int64_t>(c.max));
  ch.Add("MinValue", static_cast<std::int64_t>(c.min));
  ch.Add("LastValue", static_cast<std::int64_t>(c.last));
  if (WithData) ch.Add("Data", alarm::DataText(c));
}

}  // namespace

// Sends one exchange for each flag that has a text, all within a single RunSingleDevice call.
// Flags with empty text are left as the device has them, and a request without any text sends no
// flag at all.
void TAlarmMod::UpdateADRangeCheckRunFlag(const TRequestView& Request, TReplyWriter& Reply) {
  std::array<std::string, 8> texts;
  for (std::size_t i = 0; i < kRangeFlags.size(); ++i) texts[i] = Request.Raw(kRangeFlags[i].Name);
  const alarm::TAlarmProtocol protocol = Protocol();
  RunSingleDevice(
      Request,
      {"UpdateADRangeCheckRunFlag", "SendRangeCheckRunFlagsToDevice", "UpdateADRangeCheckRunFlag failed",
       false, false},
      [&](const TAlarmTarget& t) {
        for (std::size_t i = 0; i < kRangeFlags.size(); ++i) {
          if (texts[i].empty()) continue;
          protocol.SendRangeCheckRunFlagsToDevice(t.Address, kRangeFlags[i].Channel,
                                                  kRangeFlags[i].LowHigh, texts[i] == "ON" ? 1 : 0);
        }
      },
      [](TOutcome) {});
  Reply.Success();
}

void TAlarmMod::GetADRangeCheckRunFlag(const TRequestView& Request, TReplyWriter& Reply) {
  const alarm::TAlarmProtocol protocol = Protocol();
  std::array<bool, 8> flags{};
  RunSingleDevice(
      Request,
      {"GetADRangeCheckRunFlag", "ReceiveRangeCheckRunFlagsFromDevice", "GetADRangeCheckRunFlag failed",
       false, false},
      [&](const TAlarmTarget& t) { flags = protocol.ReceiveRangeCheckRunFlagsFromDevice(t.Address); },
      [](TOutcome) {});
  Reply.Success();
  Reply.Node("UID", Request.Text("UID"));
  // The device lists AD1 low, AD1 high, AD2 low, ...
  for (const auto& f : kRangeFlags) {
    // The index turns table order into device order: AD3_HIGH has channel 3 and LowHigh 1, so it
    // reads flag 2 * 2 + 1 = 5.
    Reply.Node(f.Name, alarm::SwitchText(flags[static_cast<std::size_t>(2 * (f.Channel - 1) + f.LowHigh)]));
  }
}

void TAlarmMod::PutDOUTPUT(const TRequestView& Request, TReplyWriter& Reply) {
  // A value that is not one byte is refused before any device is
  // touched: writing its low byte would set outputs nobody asked for.
  const std::int32_t value = kovel::ReadHexInt32Or<EJobAbort>(Request.Text("DOUTPUT"));
  // The number is signed, so the lower bound needs its own test. FF is 255 and passes; 100 is 256
  // and is refused.
  if (value < 0 || value > 0xFF) throw EJobAbort("DOUTPUT out of range (00 to FF)");
  const auto outputs = static_cast<std::uint8_t>(value);
  const alarm::TAlarmProtocol protocol = Protocol();
  RunSingleDevice(
      Request,
      {"PutDOUTPUT", "SendDOUTPUTToDevice", "SendDOUTPUTToDevice failed", true, Request.Option("silent")},
      [&](const TAlarmTarget& t) { protocol.SendDOUTPUTToDevice(t.Address, outputs); },
      [](TOutcome) {});
  Reply.Success();
}

// Common body of GetDOUTPUT and GetDINPUT, which differ only in the names and in the protocol
// method passed as Read. The byte and the outcome are carried out of the two functions in local
// variables, and the reply is written from them afterwards.
void TAlarmMod::ReadIOByte(const TRequestView& Request, TReplyWriter& Reply, const char* LogName,
                           const char* OpName, const char* Element, TByteRead Read) {
  const alarm::TAlarmProtocol protocol = Protocol();
  // The text is kept in a variable because RunSingleDevice is given only a pointer to its
  // characters, which must last through the call.
  const std::string failText = std::string(OpName) + " failed";
  std::uint8_t value = 0;
  // Starts as Skipped, so that value counts as read only once the outcome function has reported
  // Done.
  TOutcome outcome = TOutcome::Skipped;
  RunSingleDevice(
      Request, {LogName, OpName, failText.c_str(), true, Request.Option("silent")},
      [&](const TAlarmTarget& t) { value = (protocol.*Read)(t.Address); },
      [&](TOutcome o) { outcome = o; });
  Reply.Success();
  Reply.Node("UID", Request.Text("UID"));
  TXmlElement doc = Reply.Block("Document");
  // Without a completed read the Document stays empty; a 00 here would look like a real reading
  // with every bit off.
  if (outcome == TOutcome::Done) doc.Add(Element, kovel::HexText2(value));
}

void TAlarmMod::GetDOUTPUT(const TRequestView& Request, TReplyWriter& Reply) {
  ReadIOByte(Request, Reply, "GetDOUTPUT", "ReceiveDOUTPUTFromDevice", "DOUTPUT",
             &alarm::TAlarmProtocol::ReceiveDOUTPUTFromDevice);
}

void TAlarmMod::GetDINPUT(const TRequestView& Request, TReplyWriter& Reply) {
  ReadIOByte(Request, Reply, "GetDINPUT", "ReceiveDINPUTFromDevice", "DINPUT",
             &alarm::TAlarmProtocol::ReceiveDINPUTFromDevice);
}

void TAlarmMod::GetADBuffer(const TRequestView& Request, TReplyWriter& Reply) {
  const alarm::TAlarmProtocol protocol = Protocol();
  // The option only drops the sample text. The samples are still fetched, since the summary is
  // computed from them.
  const bool withData = !Request.Option("summary_only");
  // The store is shared by every device: it is read, summarised and
  // written out under one hold of the device lock.
  pugi::xml_document block;
  // The channels are collected in a document of their own, because they are written during the
  // exchange while the reply's success mark comes only after it. The finished block is then copied
  // into the reply.
  TXmlElement buffer(block.append_child("Document").append_child("ADBuffer"));
  RunSingleDevice(
      Request,
      {"ReceiveADBuffFromDevice", "ReceiveADBuffFromDevice", "ReceiveADBuffFromDevice failed", true,
       Request.Option("silent")},
      [&](const TAlarmTarget& t) {
        protocol.ReceiveADBuffFromDevice(t.Address, FADStore);
        // Has to follow the read at once: the summary fields still belong to the samples that were
        // in the store before.
        for (auto& c : FADStore.ch) alarm::CalcADBuffSummary(c);
      },
      [&](TOutcome o) {
        // After a skipped exchange the store holds whatever an earlier read left, perhaps from
        // another device, so no channel is written and the reply carries an empty ADBuffer.
        if (o == TOutcome::Skipped) return;
        for (int i = 0; i < alarm::kADChannels; ++i) {
          AddChannel(buffer, i + 1, FADStore.ch[static_cast<std::size_t>(i)], withData);
        }
      });
  Reply.Success();
  Reply.Node("UID", Request.Text("UID"));
  Reply.CopyBlock(block.document_element());
}

// Changes single outputs on each target and leaves the others as they are. The request is checked
// first, then the targets are taken from the table and handled one after another; failures are
// collected on the way and handed to FinishTargets at the end.
void TAlarmMod::UpdateDOUTPUT(const TRequestView& Request, TReplyWriter& Reply) {
  const bool silent = Request.Option("silent");
  const TOutputChange change = OutputChange(Request);
  // Holding this reference makes sure that TakeTargets and FinishTargets work on the same table,
  // even when the module stops in between.
  TTable table = Table();
  std::vector<TAlarmTarget> targets = TakeTargets(*table, Request, silent);
  const alarm::TAlarmProtocol protocol = Protocol();
  std::vector<std::string> failed;
  for (const auto& t : targets) {
    // Targets of other types are passed over in silence: they are neither contacted nor counted as
    // failed.
    if (t.DeviceType != "PULSOR" && t.DeviceType != "VUROVURE") continue;
    try {
      // One hold covers the read and the write, or another command using this lock could change
      // the outputs in between and have its change overwritten. It is taken anew for each device,
      // so other commands can get in between two targets.
      Lock lock(FAlarmMutexHandle, ALARM_OP_TIMEOUT);
      const std::uint8_t outputs = protocol.ReceiveDOUTPUTFromDevice(t.Address);
      // Outputs 0C with Set 01 and Clear 08 become 0D and then 05. The cast is needed because the
      // bit operators work in int.
      protocol.SendDOUTPUTToDevice(t.Address,
                                   static_cast<std::uint8_t>((outputs | change.Set) & ~change.Clear));
      lock.Leave();
    } catch (const std::exception& e) {
      LogDeviceFailure("UpdateDOUTPUT", "*WARNING*", "ReceiveDOUTPUTFromDevice", e.what(), t.UID);
      failed.push_back(t.UID);
    }
  }
  FinishTargets(*table, failed, silent);
  Reply.Success();
}

}  // namespace castra
