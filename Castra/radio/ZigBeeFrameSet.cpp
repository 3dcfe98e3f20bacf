/*
 * Sorts the frames a ZB module sends into answers and events, learns addresses from them and
 * builds transmit requests. Classify and ExpectedAnswer must agree on the answer keys, while
 * Observe reads the same frames only to feed the address table through Learn.
 */
#include "Castra/radio/ZigBeeFrameSet.h"

#include "Castra/radio/ApiFrame.h"

namespace castra::devices {

namespace {

bool NodeDiscovery(std::string_view Letters) { return Letters == "ND"; }

// Frame offsets (from the start delimiter).
constexpr std::size_t kEventSource64 = 4, kEventSource16 = 12;
// A node discovery answer puts the 16-bit address before the 64-bit one, the reverse of the other
// two layouts.
constexpr std::size_t kNodeAnswer16 = 8, kNodeAnswer64 = 10;
constexpr std::size_t kRemoteSource64 = 5, kRemoteSource16 = 13;

}  // namespace

TZigBeeFrameSet::TZigBeeFrameSet(TZigBeeAddrTable& Table, bool LearnFromEvents,
                                 std::function<void(const std::string&)> Log)
    : FTable(Table), FLearnFromEvents(LearnFromEvents), FLog(std::move(Log)) {}

// Classify treats these ids as events and Observe reads their sender at offsets 4 and 12, so an id
// added here must have that layout.
bool TZigBeeFrameSet::IsAddressedEvent(unsigned char Id) {
  switch (Id) {
    case 0x90:
    case 0x91:
    case 0x92:
    case 0x94:
    case 0x95:
    case 0xA1:
    case 0xA2:
    case 0xA3:
    case 0xA4:
      return true;
    default:
      return false;
  }
}

TFrameClass TZigBeeFrameSet::Classify(std::string_view F) const {
  TFrameClass c;
  if (F.size() < 5) return c;
  const auto id = static_cast<unsigned char>(F[3]);
  // Modem status (0x8A) is an event without a sender address, hence the separate test.
  if (IsAddressedEvent(id) || id == 0x8A) {
    c.Kind = TFrameKind::Event;
    return c;
  }
  if (id == 0x8B) {  // frame id, 16-bit destination, retries, delivery status, discovery status
    // The length counts from the type byte at offset 3, so 6 bytes reach offset 8, the delivery
    // status.
    if (ApiLengthField(F) < 6) return c;
    c.Key = {id, ""};
    c.StatusOffset = 8;
    c.Kind = TFrameKind::Answer;
    return c;
  }
  return ClassifyATAnswer(F, NodeDiscovery);
}

TAnswerKey TZigBeeFrameSet::ExpectedAnswer(std::string_view F) const {
  if (F.size() < 5) return {};
  // The same key Classify gives a 0x8B frame; a transmit has no AT command letters to add.
  if (static_cast<unsigned char>(F[3]) == 0x10) return {0x8B, ""};
  return ATAnswerKey(F);
}

void TZigBeeFrameSet::Observe(std::string_view F) {
  if (F.size() < 5) return;
  const auto id = static_cast<unsigned char>(F[3]);
  if (IsAddressedEvent(id)) {
    // 15 bytes hold the 16-bit address at offsets 12 and 13 plus the checksum.
    if (FLearnFromEvents && F.size() >= kEventSource16 + 3) Learn(F, kEventSource64, kEventSource16);
    return;
  }
  const TFrameClass c = ClassifyATAnswer(F, NodeDiscovery);
  if (c.Kind == TFrameKind::Drop) return;
  if (id == 0x97) {
    Learn(F, kRemoteSource64, kRemoteSource16);
  } else if (c.Kind == TFrameKind::AnswerPart && F.size() >= kNodeAnswer64 + 9) {
    Learn(F, kNodeAnswer64, kNodeAnswer16);
  }
}

void TZigBeeFrameSet::Learn(std::string_view F, std::size_t At64, std::size_t At16) {
  try {
    FTable.UpdateEntry(Addr64At(F, At64), Addr16At(F, At16));
  } catch (const std::exception& e) {
    if (!FLog) return;
    // A full table refuses every new sender: one line a second at most.
    std::string line;
    {
      std::lock_guard<std::mutex> lk(FLogMutex);
      const auto now = std::chrono::steady_clock::now();
      // The default time point means nothing was logged yet, so the first refusal is always
      // written. If 30 more follow within a second, they are only counted, and the next refusal
      // after that second reports them.
      if (FLastLog != std::chrono::steady_clock::time_point{} && now - FLastLog < std::chrono::seconds(1)) {
        FSuppressed++;
        return;
      }
      FLastLog = now;
      line = "ComPortRxChar:*WARNING* address " + Addr64Hex(Addr64At(F, At64)) + " not learnt: " + e.what();
      if (FSuppressed > 0) line += " (" + std::to_string(FSuppressed) + " more such lines left out)";
      FSuppressed = 0;
    }
    // Called after FLogMutex is released, so a slow log does not hold up other threads in this
    // block.
    FLog(line);
  }
}

int TZigBeeFrameSet::TXDataAddr64(unsigned char FrameID, std::string_view Dest64, std::string_view Dest16,
                                  unsigned char BroadcastRadius, unsigned char TransmitOptions,
                                  std::string_view RFData, std::string& Frame) {
  // Lengths are in hex digits, two to a byte, so an odd RFData length is refused.
  if (Dest64.size() != 16 || Dest16.size() != 4 || RFData.size() % 2 != 0) return kApiLibParamError;
  if (RFData.size() > kRFDataHexMax) return kApiLibRFDataTooBig;
  TApiFrameBuilder b(0x10);
  b.Byte(FrameID).Hex(Dest64).Hex(Dest16).Byte(BroadcastRadius).Byte(TransmitOptions).Hex(RFData);
  Frame = b.Frame();
  return Frame.empty() ? kApiLibParamError : 0;
}

}  // namespace castra::devices
