// The MQTT 3.1 packet layer of the server's MQTT client: a builder for
// every packet the client sends, the analyser for every packet it
// receives, the remaining-length coding with the test that cuts packets
// out of a byte stream, and the string and word coding.
//
// Everything here is a plain function over byte buffers (or a packet
// object that owns its own copy), holds no state and may run on any
// thread. Texts are UTF-8 inside the server, as on the wire.
//
// Builders never raise: they give true and exactly one packet in Frame, or
// false and an empty Frame when an argument is refused. Beyond the protocol's
// own checks they refuse every QoS outside 0..2 and every message ID outside
// the 16 bits a packet carries, so nothing the broker would misread is sent.
//
// The analyser reads nothing beyond the packet it was given: a packet whose
// fields run past its end is refused ("malformed MQTT packet").
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace castra::mqtt {

// Packet types, as the first byte's upper four bits carry them.
enum TMQTTMessageType : int {
  MQTT_CONNECT = 1,
  MQTT_CONNACK = 2,
  MQTT_PUBLISH = 3,
  MQTT_PUBACK = 4,
  MQTT_PUBREC = 5,
  MQTT_PUBREL = 6,
  MQTT_PUBCOMP = 7,
  MQTT_SUBSCRIBE = 8,
  MQTT_SUBACK = 9,
  MQTT_UNSUBSCRIBE = 10,
  MQTT_UNSUBACK = 11,
  MQTT_PINGREQ = 12,
  MQTT_PINGRESP = 13,
  MQTT_DISCONNECT = 14,
};

// The largest remaining length four length bytes can carry.
inline constexpr std::size_t MQTT_MaxRemainLen = 268435455;
// The longest string a two-byte length can announce.
inline constexpr std::size_t MQTT_MaxStringLen = 65535;

using TMQTTFrame = std::vector<std::uint8_t>;

// A packet or a coding that cannot be read or written.
class EMQTTPacketError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// --- builders -------------------------------------------------------------

bool MQTT_BuildPacket_CONNECT(TMQTTFrame& Frame, std::string_view ClientID, std::string_view UserName,
                              std::string_view Password, std::string_view WillTopic,
                              std::string_view WillMessage, long long WillQoS, bool WillRetain,
                              bool CleanSession, long long KeepAliveTimer);
bool MQTT_BuildPacket_PUBLISH(TMQTTFrame& Frame, bool Dup, const std::uint8_t* PublishDataPtr,
                              std::size_t PublishDataSize, long long MessageID, std::string_view Topic,
                              long long QoS, bool Retain);
bool MQTT_BuildPacket_PUBACK(TMQTTFrame& Frame, long long MessageID);
bool MQTT_BuildPacket_PUBREC(TMQTTFrame& Frame, long long MessageID);
bool MQTT_BuildPacket_PUBREL(TMQTTFrame& Frame, bool Dup, long long MessageID);
bool MQTT_BuildPacket_PUBCOMP(TMQTTFrame& Frame, long long MessageID);
// Both lists are comma texts (kovel/StringLists.h) of equal, non-zero length.
bool MQTT_BuildPacket_SUBSCRIBE(TMQTTFrame& Frame, bool Dup, std::string_view SubscribeReqQoSList,
                                std::string_view SubscribeTopicList, long long MessageID);
bool MQTT_BuildPacket_UNSUBSCRIBE(TMQTTFrame& Frame, bool Dup, std::string_view UnsubscribeTopicList,
                                  long long MessageID);
bool MQTT_BuildPacket_PINGREQ(TMQTTFrame& Frame);
bool MQTT_BuildPacket_DISCONNECT(TMQTTFrame& Frame);

// --- coding ---------------------------------------------------------------

// Writes Len as remaining-length digits into Target; the count of digits.
// Raises "RemainLength encode error" for a length of 268,435,456 or more.
std::size_t MQTT_EncodeRemainLen(std::uint8_t (&Target)[5], std::size_t Len);
// Reads the remaining length from Data (the bytes after the first byte),
// of which Available are present; Used gets the count of length bytes.
// Raises "RemainLength decode error" when the fourth byte still continues
// or the field runs past Available.
std::size_t MQTT_DecodeRemainLen(const std::uint8_t* Data, std::size_t Available, std::size_t& Used);
// Whether Buffer, which begins with a packet's first byte, holds that
// packet's whole remaining-length field (or four bytes of it, which the
// decoding then refuses if they all continue).
bool MQTT_RemainLenRecordExists(const std::uint8_t* Buffer, std::size_t Count);
// A two-byte length and the bytes; the count written (2 + length). Target
// must hold them. Raises "utf8str too big" above 65,535 bytes.
std::size_t MQTT_UTF8StringToFrame(std::uint8_t* Target, std::string_view Utf8);
// The string at Source, of which Available bytes are present: its bytes up
// to the first zero byte, with bytes that are not UTF-8 replaced by U+FFFD;
// Used gets 2 + the length field. Raises "malformed MQTT packet" when the
// string runs past Available.
std::string MQTT_FrameToString(const std::uint8_t* Source, std::size_t Available, std::size_t& Used);
// Two bytes, high byte first; a value is written as its low 16 bits.
void MQTT_WordDataToFrame(std::uint8_t* Target, long long Value);
int MQTT_FrameToWordData(const std::uint8_t* Source);

// --- analyser -------------------------------------------------------------

// One received packet with its own copy of the bytes.
class TMQTTPacket {
 public:
  // Copies one whole packet and checks it: its size agrees with its
  // remaining length ("frame size error"), its type is 1 to 14 ("unknown
  // MQTT message"), SUBSCRIBE and UNSUBSCRIBE carry QoS bits 1 ("SUBSCRIBE
  // FixedHeaderQoS is not 1", "UNSUBSCRIBE FixedHeaderQoS is not 1"), and
  // its message ID lies inside it. Sets MessageType, RemainLenSize and
  // MessageID. Raises EMQTTPacketError.
  TMQTTPacket(const std::uint8_t* FrameData, std::size_t FrameSize);

  // Sets the flags and the fields of the packet's type. Raises
  // "malformed MQTT packet" for a field that runs past the packet.
  void Analyze();

  // The queue key: decimal type, "_", decimal message ID ("4_17").
  std::string Key() const;

  // The first payload byte of a PUBLISH inside the packet's own copy.
  const std::uint8_t* PublishDataPtr() const { return FFrame.data() + FPublishDataOffset; }

  int RemainLenSize = 0;
  int MessageID = 0;
  int MessageType = 0;
  bool FixedDup = false;
  int FixedQos = 0;
  bool FixedRetain = false;
  int ConnectFlags = 0;
  int KeepAliveTimer = 0;
  std::string ClientID;
  std::string WillTopic;
  std::string WillMessage;
  std::string UserName;
  std::string Password;
  int ConnectReturnCode = 0;
  std::string PublishTopic;
  std::size_t PublishDataSize = 0;
  std::string SubscribeTopicList;
  std::string SubscribeReqQoSList;
  std::string SubackGrantedQoSList;
  std::string UnsubscribeTopicList;

 private:
  // The variable header's first byte and the packet's end.
  std::size_t Body() const { return 1 + static_cast<std::size_t>(RemainLenSize); }

  TMQTTFrame FFrame;
  std::size_t FPublishDataOffset = 0;
};

// The queue key of a packet type and message ID.
std::string MQTT_PacketKey(int MessageType, int MessageID);

}  // namespace castra::mqtt
