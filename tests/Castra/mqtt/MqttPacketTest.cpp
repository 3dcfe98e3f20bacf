// The MQTT 3.1 packet layer: the published byte vectors of every builder,
// the remaining-length coding at its limits, the analyser on good packets
// and on packets that lie about their size or run past their end.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Castra/mqtt/MqttPacket.h"
#include "support/TestSupport.h"

using namespace castra::mqtt;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Takes ints so that hex values and character literals can stand side by side without a narrowing
// error in the braces; the cast keeps the low 8 bits.
Bytes B(std::initializer_list<int> v) {
  Bytes out;
  for (int x : v) out.push_back(static_cast<std::uint8_t>(x));
  return out;
}

Bytes Payload(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Callers pass temporaries and read PublishDataPtr from the returned packet afterwards, so these
// tests need a packet that keeps its own bytes.
TMQTTPacket Analyzed(const Bytes& b) {
  TMQTTPacket p(b.data(), b.size());
  p.Analyze();
  return p;
}

// Constructor and Analyze both run inside the guarded call, so an error from either is caught and
// the tables need not say which of the two refuses.
std::string CreateError(const Bytes& b) {
  return castra_test::ErrorOf([&] {
    TMQTTPacket p(b.data(), b.size());
    p.Analyze();
  });
}

}  // namespace

// One frame serves every builder here, and whole frames are compared, so a builder that appended
// to the old contents would fail. ASSERT_TRUE stops before a later f[11] or f[0] reads a frame
// that was not built.
TEST(MqttPacket, BuildersGiveThePublishedBytes) {
  TMQTTFrame f;
  ASSERT_TRUE(MQTT_BuildPacket_PINGREQ(f));
  EXPECT_EQ(f, B({0xC0, 0x00}));
  ASSERT_TRUE(MQTT_BuildPacket_DISCONNECT(f));
  EXPECT_EQ(f, B({0xE0, 0x00}));
  ASSERT_TRUE(MQTT_BuildPacket_PUBACK(f, 1));
  EXPECT_EQ(f, B({0x40, 0x02, 0x00, 0x01}));
  ASSERT_TRUE(MQTT_BuildPacket_PUBREC(f, 1));
  EXPECT_EQ(f, B({0x50, 0x02, 0x00, 0x01}));
  ASSERT_TRUE(MQTT_BuildPacket_PUBCOMP(f, 65535));
  EXPECT_EQ(f, B({0x70, 0x02, 0xFF, 0xFF}));
  // 0x6A is type 6 in the high nibble, 0x08 for DUP and 0x02 for QoS 1; without DUP it is 0x62. ID
  // 258 is 0x0102, which shows that the high byte goes first.
  ASSERT_TRUE(MQTT_BuildPacket_PUBREL(f, true, 258));
  EXPECT_EQ(f, B({0x6A, 0x02, 0x01, 0x02}));
  ASSERT_TRUE(MQTT_BuildPacket_PUBREL(f, false, 258));
  EXPECT_EQ(f, B({0x62, 0x02, 0x01, 0x02}));

  // The length 0x11 is 17: 2 + 6 for the protocol name, 1 for the version, 1 for the flags, 2 for
  // the keep-alive and 2 + 3 for "abc". The flag byte 0x02 is the clean session alone, and 60
  // seconds is 0x003C.
  ASSERT_TRUE(MQTT_BuildPacket_CONNECT(f, "abc", "", "", "", "", 0, false, true, 60));
  EXPECT_EQ(f, B({0x10, 0x11, 0x00, 0x06, 0x4D, 0x51, 0x49, 0x73, 0x64, 0x70, 0x03, 0x02, 0x00, 0x3C,
                  0x00, 0x03, 0x61, 0x62, 0x63}));
  // Will QoS and retain travel even without a will.
  ASSERT_TRUE(MQTT_BuildPacket_CONNECT(f, "abc", "", "", "", "", 1, true, true, 60));
  // Index 11 is the flag byte: 2 header bytes, 8 of protocol name and 1 of version come before it.
  // 0x2A is 0x20 (will retain) + 0x08 (will QoS 1) + 0x02 (clean session); the will flag 0x04
  // stays clear.
  EXPECT_EQ(f[11], 0x2A);

  const Bytes hi = Payload("hi");
  ASSERT_TRUE(MQTT_BuildPacket_PUBLISH(f, false, hi.data(), hi.size(), 0, "a/b", 0, false));
  EXPECT_EQ(f, B({0x30, 0x07, 0x00, 0x03, 0x61, 0x2F, 0x62, 0x68, 0x69}));
  // At QoS 1 the ID 0x000A goes between topic and payload, so the length grows from 7 to 9. The
  // first byte 0x33 is 0x30 + 0x02 (QoS 1) + 0x01 (retain).
  ASSERT_TRUE(MQTT_BuildPacket_PUBLISH(f, false, hi.data(), hi.size(), 10, "a/b", 1, true));
  EXPECT_EQ(f, B({0x33, 0x09, 0x00, 0x03, 0x61, 0x2F, 0x62, 0x00, 0x0A, 0x68, 0x69}));
  ASSERT_TRUE(MQTT_BuildPacket_PUBLISH(f, true, hi.data(), hi.size(), 10, "a/b", 2, false));
  EXPECT_EQ(f[0], 0x3C);

  // The QoS list comes before the topic list, and the two are paired by position. The length is 2
  // for the ID plus 2 + 1 + 1 for each of the two topics, 10 in all.
  ASSERT_TRUE(MQTT_BuildPacket_SUBSCRIBE(f, false, "0,1", "a,b", 1));
  EXPECT_EQ(f, B({0x82, 0x0A, 0x00, 0x01, 0x00, 0x01, 0x61, 0x00, 0x00, 0x01, 0x62, 0x01}));
  // A blank separates topics as a comma does.
  TMQTTFrame blank;
  ASSERT_TRUE(MQTT_BuildPacket_SUBSCRIBE(blank, false, "0,1", "a b", 1));
  EXPECT_EQ(blank, f);
  // Quotes keep the blank inside one topic and do not reach the wire: the length is 2 + 2 + 3 + 1
  // = 8.
  ASSERT_TRUE(MQTT_BuildPacket_SUBSCRIBE(f, true, "2", "\"x y\"", 7));
  EXPECT_EQ(f, B({0x8A, 0x08, 0x00, 0x07, 0x00, 0x03, 'x', ' ', 'y', 0x02}));
  ASSERT_TRUE(MQTT_BuildPacket_UNSUBSCRIBE(f, false, "a,bc", 3));
  EXPECT_EQ(f, B({0xA2, 0x09, 0x00, 0x03, 0x00, 0x01, 'a', 0x00, 0x02, 'b', 'c'}));
}

TEST(MqttPacket, ConnectCarriesWillUserAndPasswordInOrder) {
  TMQTTFrame f;
  // The arguments give user and password before the will, while the packet carries the will first,
  // so a builder that wrote them in argument order would give the analyser shifted fields. The
  // flags are user name 0x80, password 0x40, will QoS 2 as 0x10 and the will flag 0x04.
  ASSERT_TRUE(MQTT_BuildPacket_CONNECT(f, "id", "u", "p", "w/t", "bye", 2, false, false, 10));
  TMQTTPacket p = Analyzed(f);
  EXPECT_EQ(p.MessageType, MQTT_CONNECT);
  EXPECT_EQ(p.ConnectFlags, 0x80 | 0x40 | 0x10 | 0x04);
  EXPECT_EQ(p.KeepAliveTimer, 10);
  EXPECT_EQ(p.ClientID, "id");
  EXPECT_EQ(p.WillTopic, "w/t");
  EXPECT_EQ(p.WillMessage, "bye");
  EXPECT_EQ(p.UserName, "u");
  EXPECT_EQ(p.Password, "p");
  // A password without a user name is still sent.
  ASSERT_TRUE(MQTT_BuildPacket_CONNECT(f, "id", "", "p", "", "", 0, false, false, 10));
  EXPECT_EQ(Analyzed(f).ConnectFlags, 0x40);
}

TEST(MqttPacket, BuildersRefuseWhatABrokerWouldMisread) {
  const Bytes hi = Payload("hi");
  // Filled beforehand, so that the empty frame at the end shows that a refusal clears what was
  // there.
  TMQTTFrame f{1, 2, 3};
  struct Case {
    const char* what;
    bool built;
  };
  // One byte more than a two-byte length field can state.
  const std::string big(65536, 'x');
  // The builders run while this table is initialised, in the order written; the loop below merely
  // reads the stored results.
  const Case cases[] = {
      {"CONNECT without ClientID", MQTT_BuildPacket_CONNECT(f, "", "", "", "", "", 0, false, true, 60)},
      {"will message without topic", MQTT_BuildPacket_CONNECT(f, "a", "", "", "", "m", 0, false, true, 60)},
      {"will topic without message", MQTT_BuildPacket_CONNECT(f, "a", "", "", "t", "", 0, false, true, 60)},
      {"keep-alive too big", MQTT_BuildPacket_CONNECT(f, "a", "", "", "", "", 0, false, true, 65536)},
      {"will QoS 3", MQTT_BuildPacket_CONNECT(f, "a", "", "", "t", "m", 3, false, true, 60)},
      {"will QoS -1", MQTT_BuildPacket_CONNECT(f, "a", "", "", "t", "m", -1, false, true, 60)},
      {"user name over 65535 bytes", MQTT_BuildPacket_CONNECT(f, "a", big, "", "", "", 0, false, true, 60)},
      {"PUBLISH without topic", MQTT_BuildPacket_PUBLISH(f, false, hi.data(), hi.size(), 0, "", 0, false)},
      {"PUBLISH without payload", MQTT_BuildPacket_PUBLISH(f, false, hi.data(), 0, 0, "t", 0, false)},
      {"QoS 1 without ID", MQTT_BuildPacket_PUBLISH(f, false, hi.data(), hi.size(), 0, "t", 1, false)},
      {"ID too big", MQTT_BuildPacket_PUBLISH(f, false, hi.data(), hi.size(), 65536, "t", 1, false)},
      {"negative ID", MQTT_BuildPacket_PUBLISH(f, false, hi.data(), hi.size(), -5, "t", 1, false)},
      {"negative ID at QoS 0", MQTT_BuildPacket_PUBLISH(f, false, hi.data(), hi.size(), -5, "t", 0, false)},
      {"PUBLISH QoS 3", MQTT_BuildPacket_PUBLISH(f, false, hi.data(), hi.size(), 1, "t", 3, false)},
      {"PUBLISH QoS -1", MQTT_BuildPacket_PUBLISH(f, false, hi.data(), hi.size(), 1, "t", -1, false)},
      {"topic over 65535 bytes", MQTT_BuildPacket_PUBLISH(f, false, hi.data(), hi.size(), 0, big, 0, false)},
      {"PUBACK ID 0", MQTT_BuildPacket_PUBACK(f, 0)},
      {"PUBACK ID too big", MQTT_BuildPacket_PUBACK(f, 65536)},
      {"PUBREL negative ID", MQTT_BuildPacket_PUBREL(f, false, -1)},
      {"topics and QoS counts differ", MQTT_BuildPacket_SUBSCRIBE(f, false, "0", "a,b", 1)},
      {"no topics", MQTT_BuildPacket_SUBSCRIBE(f, false, "", "", 1)},
      {"QoS not a number", MQTT_BuildPacket_SUBSCRIBE(f, false, "x", "a", 1)},
      {"subscribe QoS 3", MQTT_BuildPacket_SUBSCRIBE(f, false, "3", "a", 1)},
      {"subscribe QoS 257", MQTT_BuildPacket_SUBSCRIBE(f, false, "0,257", "a,b", 1)},
      {"subscribe ID 0", MQTT_BuildPacket_SUBSCRIBE(f, false, "0", "a", 0)},
      {"unsubscribe no topics", MQTT_BuildPacket_UNSUBSCRIBE(f, false, "", 1)},
      {"unsubscribe ID too big", MQTT_BuildPacket_UNSUBSCRIBE(f, false, "a", 70000)},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(c.built) << c.what;
  }
  EXPECT_TRUE(f.empty());
}

TEST(MqttPacket, RemainingLengthAtItsLimits) {
  struct Case {
    std::size_t len;
    Bytes digits;
  };
  // A digit holds 7 bits, lowest first, and bit 7 says that another follows. So 128 is 0x80 0x01
  // (0 + 1 * 128) and 16383 is 0xFF 0x7F (127 + 127 * 128). The rows sit on both sides of the
  // steps in digit count, up to 128^4 - 1 = 268435455.
  const Case cases[] = {{0, B({0x00})},
                        {127, B({0x7F})},
                        {128, B({0x80, 0x01})},
                        {16383, B({0xFF, 0x7F})},
                        {16384, B({0x80, 0x80, 0x01})},
                        {2097152, B({0x80, 0x80, 0x80, 0x01})},
                        {268435455, B({0xFF, 0xFF, 0xFF, 0x7F})}};
  for (const Case& c : cases) {
    std::uint8_t out[5];
    const std::size_t n = MQTT_EncodeRemainLen(out, c.len);
    EXPECT_EQ(Bytes(out, out + n), c.digits) << c.len;
    std::size_t used = 0;
    EXPECT_EQ(MQTT_DecodeRemainLen(c.digits.data(), c.digits.size(), used), c.len);
    EXPECT_EQ(used, c.digits.size());
  }
  std::uint8_t out[5];
  // 128^4 would need a fifth digit, and the field has room for four.
  EXPECT_EQ(castra_test::ErrorOf([&] { MQTT_EncodeRemainLen(out, 268435456); }),
            "RemainLength encode error");
  std::size_t used = 0;
  const Bytes fiveDigits = B({0xFF, 0xFF, 0xFF, 0xFF, 0x01});
  // The fourth digit still has its continuation bit set, which is already an error; the fifth
  // digit cannot rescue it.
  EXPECT_EQ(castra_test::ErrorOf([&] { MQTT_DecodeRemainLen(fiveDigits.data(), 5, used); }),
            "RemainLength decode error");
  // A field cut short is no value either.
  EXPECT_EQ(castra_test::ErrorOf([&] { MQTT_DecodeRemainLen(fiveDigits.data(), 2, used); }),
            "RemainLength decode error");

  // The completeness test looks at the length bytes only.
  EXPECT_FALSE(MQTT_RemainLenRecordExists(B({0x30}).data(), 1));
  // The buffer starts at the fixed header byte, unlike the one given to the decoder. The length 5
  // promises a body that is not there, and the answer is still true.
  EXPECT_TRUE(MQTT_RemainLenRecordExists(B({0x30, 0x05}).data(), 2));
  EXPECT_FALSE(MQTT_RemainLenRecordExists(B({0x30, 0x80}).data(), 2));
  EXPECT_TRUE(MQTT_RemainLenRecordExists(B({0x30, 0x80, 0x01}).data(), 3));
  EXPECT_FALSE(MQTT_RemainLenRecordExists(B({0x30, 0x80, 0x80, 0x80}).data(), 4));
  // Four digits are enough even though the last one asks for more. Answering false would leave a
  // reader waiting for bytes that cannot make the length valid; this way the decoder gets to
  // refuse it.
  EXPECT_TRUE(MQTT_RemainLenRecordExists(B({0x30, 0x80, 0x80, 0x80, 0x80}).data(), 5));
}

TEST(MqttPacket, StringsAndWords) {
  std::uint8_t buf[16];
  EXPECT_EQ(MQTT_UTF8StringToFrame(buf, "ab"), 4u);
  EXPECT_EQ(Bytes(buf, buf + 4), B({0x00, 0x02, 'a', 'b'}));
  // Larger than the 65538 bytes the string would take with its length field, so the refusal comes
  // from the length and not from a short buffer.
  std::vector<std::uint8_t> big(70000);
  EXPECT_EQ(castra_test::ErrorOf([&] { MQTT_UTF8StringToFrame(big.data(), std::string(65536, 'x')); }),
            "utf8str too big");
  // A word keeps the low 16 bits without an error, so 0x12345 reads back as 0x2345. Range checks
  // on IDs therefore have to come earlier, in the builders.
  MQTT_WordDataToFrame(buf, 0x12345);
  EXPECT_EQ(MQTT_FrameToWordData(buf), 0x2345);

  std::size_t used = 0;
  // Text ends at a zero byte; the length field still counts every byte.
  const Bytes zero = B({0x00, 0x04, 'a', 'b', 0x00, 'c'});
  EXPECT_EQ(MQTT_FrameToString(zero.data(), zero.size(), used), "ab");
  // 2 length bytes + 4 counted bytes, although the text has two characters; the next field would
  // otherwise be looked for inside this one.
  EXPECT_EQ(used, 6u);
  // Bytes that are not UTF-8 become U+FFFD; real UTF-8 stays.
  const Bytes bad = B({0x00, 0x05, 0xE3, 0x81, 0x82, 0xFF, 'z'});
  EXPECT_EQ(MQTT_FrameToString(bad.data(), bad.size(), used), "\xE3\x81\x82\xEF\xBF\xBDz");
  // A length beyond the bytes at hand is refused, not read.
  const Bytes lying = B({0xFF, 0xFF, 'a'});
  EXPECT_EQ(castra_test::ErrorOf([&] { MQTT_FrameToString(lying.data(), lying.size(), used); }),
            "malformed MQTT packet");
}

TEST(MqttPacket, AnalyserReadsEveryReceivedType) {
  TMQTTPacket connack = Analyzed(B({0x20, 0x02, 0x00, 0x05}));
  EXPECT_EQ(connack.MessageType, MQTT_CONNACK);
  EXPECT_EQ(connack.ConnectReturnCode, 5);
  EXPECT_EQ(connack.MessageID, 0);

  TMQTTPacket suback = Analyzed(B({0x90, 0x05, 0x00, 0x09, 0x00, 0x01, 0x02}));
  EXPECT_EQ(suback.MessageID, 9);
  EXPECT_EQ(suback.SubackGrantedQoSList, "0,1,2");
  // The key is the message type and the ID in decimal, here SUBACK 9 with ID 9. A type without an
  // ID gives 0, as in "13_0" below.
  EXPECT_EQ(suback.Key(), "9_9");

  TMQTTPacket puback = Analyzed(B({0x40, 0x02, 0x00, 0x11}));
  EXPECT_EQ(puback.Key(), "4_17");
  EXPECT_EQ(Analyzed(B({0xD0, 0x00})).Key(), "13_0");

  // 0x3B is 0x30 + 0x08 (DUP) + 0x02 (QoS 1) + 0x01 (retain). The length 9 is 2 + 3 for the topic,
  // 2 for the ID and 2 for "hi".
  TMQTTPacket pub = Analyzed(B({0x3B, 0x09, 0x00, 0x03, 'a', '/', 'b', 0x01, 0x02, 'h', 'i'}));
  EXPECT_EQ(pub.MessageType, MQTT_PUBLISH);
  EXPECT_TRUE(pub.FixedDup);
  EXPECT_EQ(pub.FixedQos, 1);
  EXPECT_TRUE(pub.FixedRetain);
  EXPECT_EQ(pub.MessageID, 258);
  EXPECT_EQ(pub.PublishTopic, "a/b");
  EXPECT_EQ(std::string(pub.PublishDataPtr(), pub.PublishDataPtr() + pub.PublishDataSize), "hi");

  // QoS 0 has no ID; an empty payload is a payload of 0 bytes.
  TMQTTPacket pub0 = Analyzed(B({0x30, 0x03, 0x00, 0x01, 't'}));
  EXPECT_EQ(pub0.MessageID, 0);
  EXPECT_EQ(pub0.PublishDataSize, 0u);

  // Our own builders read back.
  TMQTTFrame f;
  // The topic with a blank must come back quoted, or the list that is read would split it into two
  // topics when used again.
  ASSERT_TRUE(MQTT_BuildPacket_SUBSCRIBE(f, false, "0,2", "a/#,\"b c\"", 4));
  TMQTTPacket sub = Analyzed(f);
  EXPECT_EQ(sub.SubscribeTopicList, "a/#,\"b c\"");
  EXPECT_EQ(sub.SubscribeReqQoSList, "0,2");
  ASSERT_TRUE(MQTT_BuildPacket_UNSUBSCRIBE(f, false, "a,b", 4));
  EXPECT_EQ(Analyzed(f).UnsubscribeTopicList, "a,b");

  // Remaining length of two bytes is read through.
  Bytes longPub = B({0x30, 0x80, 0x01, 0x00, 0x01, 't'});
  // 0x80 0x01 is 128, so the packet is 3 header bytes + 128. Taking off 2 + 1 for the topic leaves
  // 125 bytes of payload.
  longPub.resize(3 + 128, 'x');
  EXPECT_EQ(Analyzed(longPub).PublishDataSize, 125u);
}

TEST(MqttPacket, AnalyserRefusesBadPackets) {
  struct Case {
    const char* what;
    Bytes bytes;
    const char* error;
  };
  // The total size must match the stated length exactly, in both directions. The later rows are
  // consistent in size and go wrong inside: for PUBLISH at QoS 1 the topic uses up the 3 body
  // bytes, so nothing is left for the ID.
  const Case cases[] = {
      {"size above its length", B({0x40, 0x02, 0x00, 0x01, 0x00}), "frame size error"},
      {"size below its length", B({0x40, 0x03, 0x00, 0x01}), "frame size error"},
      {"one byte", B({0xC0}), "frame size error"},
      {"type 15", B({0xF0, 0x00}), "unknown MQTT message"},
      {"type 0", B({0x00, 0x00}), "unknown MQTT message"},
      {"length of five bytes", B({0x30, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}), "RemainLength decode error"},
      {"SUBSCRIBE QoS bits 0", B({0x80, 0x02, 0x00, 0x01}), "SUBSCRIBE FixedHeaderQoS is not 1"},
      {"UNSUBSCRIBE QoS bits 2", B({0xA4, 0x02, 0x00, 0x01}), "UNSUBSCRIBE FixedHeaderQoS is not 1"},
      {"PUBACK without ID", B({0x40, 0x00}), "malformed MQTT packet"},
      {"PUBLISH topic past the end", B({0x30, 0x03, 0x00, 0x09, 'a'}), "malformed MQTT packet"},
      {"PUBLISH QoS 1 without ID", B({0x32, 0x03, 0x00, 0x01, 'a'}), "malformed MQTT packet"},
      {"PUBLISH without topic length", B({0x30, 0x01, 0x00}), "malformed MQTT packet"},
      {"CONNACK too short", B({0x20, 0x01, 0x00}), "malformed MQTT packet"},
      {"CONNECT too short", B({0x10, 0x02, 0x00, 0x06}), "malformed MQTT packet"},
      {"SUBSCRIBE topic without QoS", B({0x82, 0x05, 0x00, 0x01, 0x00, 0x01, 'a'}), "malformed MQTT packet"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CreateError(c.bytes), c.error) << c.what;
  }
}
