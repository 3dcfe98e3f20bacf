/*
 * Turns MQTT 3.1 arguments into frames and received frames back into fields. Builders refuse bad
 * arguments first, work out the body size, then let Assemble size the frame and run the code that
 * fills it, so the size sum and the writing code must agree byte for byte. Reading takes two steps
 * on one object: the constructor checks and copies the frame and finds the message ID, which is
 * enough for Key; Analyze then decodes the other fields from that copy, and PublishDataPtr needs
 * it to have run on a PUBLISH. Both directions share the word, string and remaining-length coding.
 */
#include "Castra/mqtt/MqttPacket.h"

#include <charconv>
#include <cstring>

#include "Castra/devices/DeviceText.h"
#include "kovel/StringLists.h"

namespace castra::mqtt {

namespace {

const char* const kMalformed = "malformed MQTT packet";

// The protocol name and level of MQTT 3.1.
const std::uint8_t kProtocolHeader[] = {0x00, 0x06, 'M', 'Q', 'I', 's', 'd', 'p', 0x03};

// Both tests take long long, so an oversized argument is seen at full width before anything
// narrows it to the bits on the wire.
bool ValidQoS(long long QoS) { return QoS >= 0 && QoS <= 2; }
bool ValidID(long long MessageID) { return MessageID >= 1 && MessageID <= 65535; }

// Builds a frame: the first byte, the remaining-length digits, then Fill
// writes exactly Remain bytes at the pointer it is given. False when the
// length cannot be coded.
template <class F>
bool Assemble(TMQTTFrame& Frame, std::uint8_t First, std::size_t Remain, F Fill) {
  // Clearing first leaves Frame empty on refusal. Inputs that Fill copies must not point into
  // Frame, because its bytes are cleared and resized before they are read.
  Frame.clear();
  if (Remain > MQTT_MaxRemainLen) return false;
  std::uint8_t digits[5];
  const std::size_t n = MQTT_EncodeRemainLen(digits, Remain);
  // Fill gets a bare pointer with no bound, so this size is all the room it has: a body of 17
  // bytes gives 1 + 1 + 17 = 19.
  Frame.resize(1 + n + Remain);
  Frame[0] = First;
  std::memcpy(Frame.data() + 1, digits, n);
  Fill(Frame.data() + 1 + n);
  return true;
}

// A packet of a message ID alone (PUBACK, PUBREC, PUBREL, PUBCOMP).
bool BuildIDPacket(TMQTTFrame& Frame, std::uint8_t First, long long MessageID) {
  // Assemble also clears, but a refused ID returns before reaching it, and the frame must be empty
  // then too.
  Frame.clear();
  if (!ValidID(MessageID)) return false;
  return Assemble(Frame, First, 2, [&](std::uint8_t* p) { MQTT_WordDataToFrame(p, MessageID); });
}

// Accepts one optional plus sign and then a number that fills the whole text: "+1" gives 1, while
// "", "1x" and "3" are refused.
bool ParseQoS(const std::string& Text, long long& QoS) {
  std::string_view t = Text;
  if (!t.empty() && t[0] == '+') t.remove_prefix(1);
  long long v = 0;
  auto r = std::from_chars(t.data(), t.data() + t.size(), v);
  if (t.empty() || r.ec != std::errc() || r.ptr != t.data() + t.size()) return false;
  QoS = v;
  return ValidQoS(v);
}

}  // namespace

// --- coding ---------------------------------------------------------------

std::size_t MQTT_EncodeRemainLen(std::uint8_t (&Target)[5], std::size_t Len) {
  std::size_t x = Len, n = 0;
  // Seven bits go out per digit, lowest first, with the top bit marking that more follow: 321 is
  // 65 + 2 * 128, written as 0xC1 0x02. Testing at the end makes length 0 still produce one digit.
  do {
    std::uint8_t digit = x % 128;
    x /= 128;
    if (x > 0) digit |= 0x80;
    Target[n++] = digit;
    // Reaching a fifth digit means the length is above the four-digit limit; raising here also
    // stops the loop before it could write past Target.
    if (n == 5) throw EMQTTPacketError("RemainLength encode error");
  } while (x > 0);
  return n;
}

std::size_t MQTT_DecodeRemainLen(const std::uint8_t* Data, std::size_t Available, std::size_t& Used) {
  std::size_t value = 0, multiplier = 1;
  // Four digits at most, so the value cannot exceed MQTT_MaxRemainLen. 0xC1 0x02 reads as 65 + 2 *
  // 128 = 321 with Used = 2. Used is left untouched when this raises.
  for (std::size_t i = 0; i < 4; ++i) {
    if (i >= Available) break;
    value += (Data[i] & 0x7F) * multiplier;
    multiplier *= 128;
    if ((Data[i] & 0x80) == 0) {
      Used = i + 1;
      return value;
    }
  }
  throw EMQTTPacketError("RemainLength decode error");
}

bool MQTT_RemainLenRecordExists(const std::uint8_t* Buffer, std::size_t Count) {
  // A clear top bit ends the field, so the test looks for the first such byte among those present.
  // With 0x30 0xC1 alone the answer is false, and one more byte, 0x02, makes it true.
  if (Count >= 2 && (Buffer[1] & 0x80) == 0) return true;
  if (Count >= 3 && (Buffer[2] & 0x80) == 0) return true;
  if (Count >= 4 && (Buffer[3] & 0x80) == 0) return true;
  return Count >= 5;
}

std::size_t MQTT_UTF8StringToFrame(std::uint8_t* Target, std::string_view Utf8) {
  if (Utf8.size() > MQTT_MaxStringLen) throw EMQTTPacketError("utf8str too big");
  MQTT_WordDataToFrame(Target, static_cast<long long>(Utf8.size()));
  std::memcpy(Target + 2, Utf8.data(), Utf8.size());
  return 2 + Utf8.size();
}

std::string MQTT_FrameToString(const std::uint8_t* Source, std::size_t Available, std::size_t& Used) {
  if (Available < 2) throw EMQTTPacketError(kMalformed);
  const std::size_t len = static_cast<std::size_t>(MQTT_FrameToWordData(Source));
  // Subtracting from Available, which is at least 2 here, keeps the comparison free of wraparound.
  if (len > Available - 2) throw EMQTTPacketError(kMalformed);
  // Used counts the bytes on the wire, not the size of the returned text, which can differ after
  // conversion. Callers must advance by Used.
  Used = 2 + len;
  return devices::LineText(std::string_view(reinterpret_cast<const char*>(Source + 2), len));
}

void MQTT_WordDataToFrame(std::uint8_t* Target, long long Value) {
  // 300 is 0x012C and goes out as 0x01 0x2C.
  Target[0] = static_cast<std::uint8_t>((Value >> 8) & 0xFF);
  Target[1] = static_cast<std::uint8_t>(Value & 0xFF);
}

int MQTT_FrameToWordData(const std::uint8_t* Source) { return (Source[0] << 8) | Source[1]; }

std::string MQTT_PacketKey(int MessageType, int MessageID) {
  return std::to_string(MessageType) + "_" + std::to_string(MessageID);
}

// --- builders -------------------------------------------------------------

bool MQTT_BuildPacket_CONNECT(TMQTTFrame& Frame, std::string_view ClientID, std::string_view UserName,
                              std::string_view Password, std::string_view WillTopic,
                              std::string_view WillMessage, long long WillQoS, bool WillRetain,
                              bool CleanSession, long long KeepAliveTimer) {
  Frame.clear();
  if (ClientID.empty()) return false;                     // "ClientID not found"
  if (!WillMessage.empty() && WillTopic.empty()) return false;  // "WillTopic not found"
  if (!WillTopic.empty() && WillMessage.empty()) return false;  // "WillMessage not found"
  if (KeepAliveTimer > 65535 || KeepAliveTimer < 0) return false;
  if (!ValidQoS(WillQoS)) return false;
  // Checking every length here keeps MQTT_UTF8StringToFrame from raising later, inside the fill
  // step.
  for (std::string_view s : {ClientID, UserName, Password, WillTopic, WillMessage}) {
    if (s.size() > MQTT_MaxStringLen) return false;
  }
  // The checks above let through only both will texts or neither, so the flag and the two strings
  // always go together.
  const bool will = !WillTopic.empty() || !WillMessage.empty();
  int flags = 0;
  if (!UserName.empty()) flags |= 0x80;
  if (!Password.empty()) flags |= 0x40;
  if (WillRetain) flags |= 0x20;
  // The will QoS sits in bits 3 and 4. User name, password, a will at QoS 1 and a clean session
  // together give 0x80 + 0x40 + 0x08 + 0x04 + 0x02 = 0xCE.
  flags |= static_cast<int>(WillQoS & 3) * 8;
  if (will) flags |= 0x04;
  if (CleanSession) flags |= 0x02;

  // Nine header bytes, one of flags, two of keep-alive, then the length-prefixed client ID, which
  // is always present. For "abc" and no other text that is 9 + 3 + 2 + 3 = 17.
  std::size_t remain = sizeof kProtocolHeader + 3 + 2 + ClientID.size();
  for (std::string_view s : {WillTopic, WillMessage, UserName, Password}) {
    if (!s.empty()) remain += 2 + s.size();
  }
  return Assemble(Frame, 0x10, remain, [&](std::uint8_t* p) {
    std::memcpy(p, kProtocolHeader, sizeof kProtocolHeader);
    p += sizeof kProtocolHeader;
    *p++ = static_cast<std::uint8_t>(flags);
    MQTT_WordDataToFrame(p, KeepAliveTimer);
    p += 2;
    p += MQTT_UTF8StringToFrame(p, ClientID);
    // The order of these strings is fixed by the protocol, since only the flag bits tell a reader
    // which of them are there.
    if (will) {
      p += MQTT_UTF8StringToFrame(p, WillTopic);
      p += MQTT_UTF8StringToFrame(p, WillMessage);
    }
    if (flags & 0x80) p += MQTT_UTF8StringToFrame(p, UserName);
    if (flags & 0x40) p += MQTT_UTF8StringToFrame(p, Password);
  });
}

bool MQTT_BuildPacket_PUBLISH(TMQTTFrame& Frame, bool Dup, const std::uint8_t* PublishDataPtr,
                              std::size_t PublishDataSize, long long MessageID, std::string_view Topic,
                              long long QoS, bool Retain) {
  Frame.clear();
  if (Topic.empty() || Topic.size() > MQTT_MaxStringLen) return false;  // "Topic not found"
  if (PublishDataSize == 0 || PublishDataPtr == nullptr) return false;  // "PublishData empty"
  if (!ValidQoS(QoS)) return false;
  if (QoS > 0 && !ValidID(MessageID)) return false;  // "MessageID not specified at QoS > 0"
  // At QoS 0 the ID is not written, and 0 is accepted, but a value out of range is still refused.
  if (MessageID < 0 || MessageID > 65535) return false;  // "MessageID too big"
  // Bounds the data size before the sum below, so the addition cannot wrap; Assemble then checks
  // the complete length.
  if (PublishDataSize > MQTT_MaxRemainLen) return false;
  const std::size_t remain = PublishDataSize + 2 + Topic.size() + (QoS > 0 ? 2 : 0);
  // DUP is bit 3, QoS bits 1 and 2, RETAIN bit 0: a repeated, retained publish at QoS 1 starts
  // with 0x3B.
  const std::uint8_t first = static_cast<std::uint8_t>(0x30 | (Dup ? 0x08 : 0) | (QoS << 1) | (Retain ? 1 : 0));
  return Assemble(Frame, first, remain, [&](std::uint8_t* p) {
    p += MQTT_UTF8StringToFrame(p, Topic);
    if (QoS > 0) {
      MQTT_WordDataToFrame(p, MessageID);
      p += 2;
    }
    std::memcpy(p, PublishDataPtr, PublishDataSize);
  });
}

bool MQTT_BuildPacket_PUBACK(TMQTTFrame& Frame, long long MessageID) {
  return BuildIDPacket(Frame, 0x40, MessageID);
}

bool MQTT_BuildPacket_PUBREC(TMQTTFrame& Frame, long long MessageID) {
  return BuildIDPacket(Frame, 0x50, MessageID);
}

bool MQTT_BuildPacket_PUBREL(TMQTTFrame& Frame, bool Dup, long long MessageID) {
  // The low bits hold QoS 1 (0x02), plus 0x08 when DUP is set.
  return BuildIDPacket(Frame, Dup ? 0x6A : 0x62, MessageID);
}

bool MQTT_BuildPacket_PUBCOMP(TMQTTFrame& Frame, long long MessageID) {
  return BuildIDPacket(Frame, 0x70, MessageID);
}

bool MQTT_BuildPacket_SUBSCRIBE(TMQTTFrame& Frame, bool Dup, std::string_view SubscribeReqQoSList,
                                std::string_view SubscribeTopicList, long long MessageID) {
  Frame.clear();
  if (!ValidID(MessageID)) return false;
  const kovel::Lines topics = kovel::XmtSplitCommaText(SubscribeTopicList);
  const kovel::Lines qosTexts = kovel::XmtSplitCommaText(SubscribeReqQoSList);
  // Topics and QoS texts are paired by position, so unequal counts cannot be matched up.
  if (topics.empty() || topics.size() != qosTexts.size()) return false;  // "topic parameter error"
  std::vector<std::uint8_t> qos;
  std::size_t remain = 2;
  for (std::size_t i = 0; i < topics.size(); ++i) {
    long long q = 0;
    if (!ParseQoS(qosTexts[i], q)) return false;
    if (topics[i].size() > MQTT_MaxStringLen) return false;
    qos.push_back(static_cast<std::uint8_t>(q));
    // Two length bytes and one QoS byte surround each topic: "a/b" adds 6, making the remaining
    // length 8 with the message ID.
    remain += topics[i].size() + 3;
  }
  return Assemble(Frame, Dup ? 0x8A : 0x82, remain, [&](std::uint8_t* p) {
    MQTT_WordDataToFrame(p, MessageID);
    p += 2;
    for (std::size_t i = 0; i < topics.size(); ++i) {
      p += MQTT_UTF8StringToFrame(p, topics[i]);
      *p++ = qos[i];
    }
  });
}

bool MQTT_BuildPacket_UNSUBSCRIBE(TMQTTFrame& Frame, bool Dup, std::string_view UnsubscribeTopicList,
                                  long long MessageID) {
  Frame.clear();
  if (!ValidID(MessageID)) return false;
  const kovel::Lines topics = kovel::XmtSplitCommaText(UnsubscribeTopicList);
  if (topics.empty()) return false;  // "topic parameter error"
  std::size_t remain = 2;
  for (const auto& t : topics) {
    if (t.size() > MQTT_MaxStringLen) return false;
    // No QoS byte follows a topic here, so the overhead is 2 instead of the 3 in SUBSCRIBE.
    remain += t.size() + 2;
  }
  return Assemble(Frame, Dup ? 0xAA : 0xA2, remain, [&](std::uint8_t* p) {
    MQTT_WordDataToFrame(p, MessageID);
    p += 2;
    for (const auto& t : topics) p += MQTT_UTF8StringToFrame(p, t);
  });
}

bool MQTT_BuildPacket_PINGREQ(TMQTTFrame& Frame) {
  // No body: the frame is the two bytes 0xC0 0x00.
  return Assemble(Frame, 0xC0, 0, [](std::uint8_t*) {});
}

bool MQTT_BuildPacket_DISCONNECT(TMQTTFrame& Frame) {
  return Assemble(Frame, 0xE0, 0, [](std::uint8_t*) {});
}

// --- analyser -------------------------------------------------------------

TMQTTPacket::TMQTTPacket(const std::uint8_t* FrameData, std::size_t FrameSize) {
  if (FrameSize < 2) throw EMQTTPacketError("frame size error");
  MessageType = FrameData[0] >> 4;
  std::size_t used = 0;
  const std::size_t remain = MQTT_DecodeRemainLen(FrameData + 1, FrameSize - 1, used);
  RemainLenSize = static_cast<int>(used);
  // The size must match exactly, so the caller has to cut the stream into single packets first;
  // trailing bytes are refused as well as missing ones.
  if (FrameSize != 1 + used + remain) throw EMQTTPacketError("frame size error");
  if (MessageType == 0 || MessageType > 14) throw EMQTTPacketError("unknown MQTT message");
  // Masking with 3 drops the DUP bit, so 0x82 and 0x8A both give QoS 1.
  const int qos = (FrameData[0] >> 1) & 3;
  if (MessageType == MQTT_SUBSCRIBE && qos != 1) {
    throw EMQTTPacketError("SUBSCRIBE FixedHeaderQoS is not 1");
  }
  if (MessageType == MQTT_UNSUBSCRIBE && qos != 1) {
    throw EMQTTPacketError("UNSUBSCRIBE FixedHeaderQoS is not 1");
  }
  FFrame.assign(FrameData, FrameData + FrameSize);
  // Body relies on RemainLenSize, which has been set above.
  const std::size_t body = Body();
  switch (MessageType) {
    case MQTT_PUBACK:
    case MQTT_PUBREC:
    case MQTT_PUBREL:
    case MQTT_PUBCOMP:
    case MQTT_SUBSCRIBE:
    case MQTT_SUBACK:
    case MQTT_UNSUBSCRIBE:
    case MQTT_UNSUBACK:
      if (remain < 2) throw EMQTTPacketError(kMalformed);
      MessageID = MQTT_FrameToWordData(FFrame.data() + body);
      break;
    case MQTT_PUBLISH:
      // The ID follows the topic, so the topic length is read to step over it. At QoS 0 there is
      // no ID and MessageID stays 0.
      if (qos > 0) {
        if (remain < 2) throw EMQTTPacketError(kMalformed);
        const std::size_t topicLen = static_cast<std::size_t>(MQTT_FrameToWordData(FFrame.data() + body));
        if (remain < 2 + topicLen + 2) throw EMQTTPacketError(kMalformed);
        MessageID = MQTT_FrameToWordData(FFrame.data() + body + 2 + topicLen);
      }
      break;
    default:
      break;
  }
}

void TMQTTPacket::Analyze() {
  const std::uint8_t* f = FFrame.data();
  const std::size_t body = Body();
  const std::size_t end = FFrame.size();
  const std::size_t remain = end - body;
  FixedDup = (f[0] & 0x08) != 0;
  FixedQos = (f[0] >> 1) & 3;
  FixedRetain = (f[0] & 0x01) != 0;
  auto need = [&](std::size_t pos, std::size_t n) {
    // The first test guards the subtraction in the second, which would wrap if pos were past the
    // end.
    if (pos > end || n > end - pos) throw EMQTTPacketError(kMalformed);
  };
  auto str = [&](std::size_t& pos) {
    std::size_t used = 0;
    if (pos > end) throw EMQTTPacketError(kMalformed);
    std::string s = MQTT_FrameToString(f + pos, end - pos, used);
    pos += used;
    return s;
  };
  switch (MessageType) {
    case MQTT_CONNECT: {
      // The nine header bytes, the flags byte and the two keep-alive bytes make 12.
      need(body, 12);
      ConnectFlags = f[body + 9];
      KeepAliveTimer = MQTT_FrameToWordData(f + body + 10);
      std::size_t pos = body + 12;
      ClientID = str(pos);
      if (ConnectFlags & 0x04) {
        WillTopic = str(pos);
        WillMessage = str(pos);
      }
      if (ConnectFlags & 0x80) UserName = str(pos);
      if (ConnectFlags & 0x40) Password = str(pos);
      break;
    }
    case MQTT_CONNACK:
      need(body, 2);
      ConnectReturnCode = f[body + 1];
      break;
    case MQTT_PUBLISH: {
      std::size_t pos = body;
      PublishTopic = str(pos);
      // Measured from the position, not from PublishTopic.size(), because the decoded text may
      // differ in length from its bytes.
      const std::size_t topicBytes = pos - body;
      const std::size_t idBytes = FixedQos > 0 ? 2 : 0;
      // Keeps the unsigned subtraction below from wrapping. With remain 10, topic "a/b" (5 bytes)
      // and QoS 1, the data is 10 - 5 - 2 = 3 bytes.
      if (remain < topicBytes + idBytes) throw EMQTTPacketError(kMalformed);
      PublishDataSize = remain - topicBytes - idBytes;
      FPublishDataOffset = pos + idBytes;
      break;
    }
    case MQTT_SUBSCRIBE: {
      // The constructor has made sure the two ID bytes are there, so this start never lies past
      // the end.
      std::size_t pos = body + 2;
      kovel::Lines topics, qos;
      while (pos < end) {
        topics.push_back(str(pos));
        // A topic may end exactly at the packet's end, which would leave no QoS byte to read.
        need(pos, 1);
        qos.push_back(std::to_string(f[pos++]));
      }
      SubscribeTopicList = kovel::XmtJoinCommaText(topics);
      SubscribeReqQoSList = kovel::XmtJoinCommaText(qos);
      break;
    }
    case MQTT_SUBACK: {
      kovel::Lines granted;
      for (std::size_t pos = body + 2; pos < end; ++pos) granted.push_back(std::to_string(f[pos]));
      SubackGrantedQoSList = kovel::XmtJoinCommaText(granted);
      break;
    }
    case MQTT_UNSUBSCRIBE: {
      std::size_t pos = body + 2;
      kovel::Lines topics;
      while (pos < end) topics.push_back(str(pos));
      UnsubscribeTopicList = kovel::XmtJoinCommaText(topics);
      break;
    }
    default:
      break;
  }
}

std::string TMQTTPacket::Key() const { return MQTT_PacketKey(MessageType, MessageID); }

}  // namespace castra::mqtt
