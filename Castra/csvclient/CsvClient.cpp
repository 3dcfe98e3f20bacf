/*
 * Connects with retries, then trades one packet for one reply on that socket. The exchange runs in
 * a fixed order: write the encoded request, wait, read the header, then read as many title and
 * data bytes as it announces. A failing step ends it with a result code, so the reply strings
 * count as complete only on CSVIFC_SUCCESS.
 */
#include "Castra/csvclient/CsvClient.h"

#include <chrono>
#include <limits>
#include <thread>

namespace castra::csvif {

TCSVIFClient::TCSVIFClient(const std::string& HostName, int Port, TCsvClientTimings Timings)
    : FTimings(Timings) {
  for (int attempt = 0; attempt < FTimings.ConnectAttempts; ++attempt) {
    FSocket = kovel::TKOVELSocket::Connect(HostName, Port, FTimings.ConnectTimeoutMs);
    if (FSocket.IsOpen()) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(FTimings.RetryPauseMs));
  }
  throw ECSVIFClientError("could not open socket(client)");
}

int TCSVIFClient::SendAndReceive(const std::string& Signature, const std::string& Version,
                                 const std::string& PacketType, const std::string& TitleLine,
                                 const std::string& DataLine, std::string& ReplyPacketType,
                                 std::string& ReplyTitleLine, std::string& ReplyDataLine) {
  if (!FSocket.IsOpen()) return CSVIFC_SOCKET_NOT_READY;
  try {
    constexpr auto kMaxCount = std::numeric_limits<std::uint32_t>::max();
    // EncodePacket narrows both sizes to 32 bits; a larger line would announce a wrong length.
    if (TitleLine.size() > kMaxCount || DataLine.size() > kMaxCount) return CSVIFC_FAIL;
    FSocket.SetIOTimeout(FTimings.IOTimeoutMs);
    // The difference from this mark shows how far a failed write got: 20 bytes give CSVIFC_FAIL,
    // 36 or more CSVIFC_MSG_SEND_ERROR.
    const std::uint64_t before = FSocket.BytesMoved();
    if (!FSocket.WriteAll(EncodePacket(Signature, Version, PacketType, TitleLine, DataLine)))
      return FSocket.BytesMoved() - before < kHeaderSize ? CSVIFC_FAIL : CSVIFC_MSG_SEND_ERROR;

    char header[kHeaderSize];
    if (!FSocket.WaitReadable(FTimings.ReplyWaitMs) || !FSocket.ReadExact(header, kHeaderSize))
      return CSVIFC_MSG_RECV_ERROR;
    const TCsvPacketHeader h = DecodeHeader(header);
    // Set before the length checks, so the caller has the type even when the lines are refused.
    ReplyPacketType = h.PacketType;
    if (h.TitleLength > FTimings.MaxLineBytes || h.DataLength > FTimings.MaxLineBytes)
      return CSVIFC_MSG_RECV_ERROR;
    if (!FSocket.ReadExact(ReplyTitleLine, h.TitleLength) || !FSocket.ReadExact(ReplyDataLine, h.DataLength))
      return CSVIFC_MSG_RECV_ERROR;
    return CSVIFC_SUCCESS;
  } catch (...) {
    return CSVIFC_FAIL;
  }
}

}  // namespace castra::csvif
