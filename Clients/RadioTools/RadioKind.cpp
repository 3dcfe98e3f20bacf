/*
 * Fills the two tables that make one shared program act as a ZigBee tool or as an 802.15.4 tool.
 * PellamKind() and OrtleyKind() each build their TRadioKind on the first call, taking parameter
 * rows and DIO pages from the helper functions above them, and then hand out the same constant
 * object. A row is made by P(), may get its mask bits in a loop, and gets its place in the write
 * sequence from SetWriteOrder(). The tables are joined by text only: AT names link rows, write
 * orders and DIO pages, and page names link rows to the list of editor pages, so a changed
 * spelling has to be changed in every table that uses it.
 */
#include "Clients/RadioTools/RadioKind.h"

#include "Clients/common/XbeeRequests.h"
#include "Clients/common/ZbRequests.h"

namespace radiotools {

namespace {

// AppliesTo() takes Types == 0 as no restriction, so this has to stay 0. It cannot be combined
// with the bits below: All | Ed is simply Ed. A row with Ed | Ro has Types 4 | 2 = 6, which
// accepts a router (2 & 6 = 2) and rejects a coordinator (1 & 6 = 0).
constexpr unsigned All = 0;
constexpr unsigned Co = kCoordinator;
constexpr unsigned Ro = kRouter;
constexpr unsigned Ed = kEndDevice;

using C = TControl;
using R = TReadAs;
using W = TWriteAs;

// Makes one table row from positional arguments. The first six are plain strings, so two of them
// swapped still compile; check their order when adding a row. Digits stands before Items, which is
// why rows with a list spell out the 2 that is the default anyway. An absent text is passed as "",
// not as a null pointer, because Element is a std::string and cannot be assigned from null.
TParamDef P(const char* AT, const char* Element, const char* Step, const char* Page, const char* Caption,
            const char* Unit, unsigned Types, C Control, int Min, int Max, R Read, W Write, int Digits = 2,
            QStringList Items = {}) {
  // Members not set below keep their defaults: WriteRank 0, which means never written, KeepBits
  // with all 64 bits set, and MaskBits 0xFFFF. The rank and the mask bits are filled in after the
  // whole table exists.
  TParamDef d;
  d.AT = QString::fromUtf8(AT);
  d.Element = Element;
  d.StepName = QString::fromUtf8(Step);
  d.Page = QString::fromUtf8(Page);
  d.Caption = QString::fromUtf8(Caption);
  d.Unit = QString::fromUtf8(Unit);
  d.Types = Types;
  d.Control = Control;
  d.Min = Min;
  d.Max = Max;
  d.Read = Read;
  d.Write = Write;
  d.Digits = Digits;
  // Items arrives by value, so a list shared by several rows is only shared data here, and moving
  // the parameter leaves the caller's list as it was.
  d.Items = std::move(Items);
  return d;
}

// Gives each parameter of Order its write rank.
void SetWriteOrder(std::vector<TParamDef>& Params, const QStringList& Order) {
  // indexOf() gives -1 for a name that is not in Order, and the + 1 turns that into 0, the rank of
  // a parameter that is never written. In Pellam's order "DH" is at index 2 and gets rank 3, while
  // "VR" is absent and gets 0. A writable row therefore needs both a Write mode and an entry in
  // Order; a misspelled entry raises no error and leaves its row at rank 0.
  for (TParamDef& d : Params) d.WriteRank = static_cast<int>(Order.indexOf(d.AT)) + 1;
}

// Shared by the on/off rows of PellamParams(). It is constructed during static initialisation, so
// PellamParams() must not run before that; the call from main() comes after it.
const QStringList kOffOn{"0  disabled", "1  enabled"};

// Rows stand in reading order, and an index into this vector is what Find() returns and
// TWriteItem::Param holds. Inserting a row shifts the indexes after it, so look parameters up by
// AT name instead of keeping fixed numbers.
std::vector<TParamDef> PellamParams() {
  // The position in the list is the value itself: a reply of "3" is read as the number 3 and
  // selects the fourth entry, "3 Digital input". The "(n/a)" entries keep the later ones at their
  // numbers, so they must not be dropped.
  const QStringList dio1{"0 Disabled", "1 (n/a)", "2 Analog input", "3 Digital input", "4 Digital output, low",
                         "5 Digital output, high"};
  // Kept apart from dio1 because the numbers differ in meaning: 0 is an unmonitored input here,
  // not a disabled pin, and 2 has no use.
  const QStringList dio11{"0 Unmonitored digital input", "1 (n/a)", "2 (n/a)", "3 Digital input, monitored",
                          "4 Digital output, default low", "5 Digital output, default high"};
  // Max depends on the control: for a spin it is the highest value, for an edit the longest text,
  // with 0 for no limit. Digits is the least width of a hex write, so NW, which goes up to 25855
  // (hex 64FF), uses 4. NK and KY have no step name because R::None rows are never read. The pin
  // rows all share the element "Config", so only the AT name tells them apart in a request.
  std::vector<TParamDef> p{
      P("VR", "FirmwareVersion", "FirmwareVersion", "Diagnostics", "Firmware Version", "", All, C::ReadOnlyEdit, 0, 0,
        R::Text, W::None),
      // The channel a ZigBee module operates on is its network's: it is
      // read, never written (the ZB service takes no value for CH).
      P("CH", "OperatingChannel", "OperatingChannel", "Networking(1/2)", "Operating Channel", "", All,
        C::ReadOnlyEdit, 0, 2, R::Text, W::None),
      P("ID", "PAN_ID", "PAN_ID", "Networking(1/2)", "Extended PAN ID", "", All, C::HexEdit, 0, 0, R::Text, W::Text),
      P("NI", "NodeIdentifier", "NodeIdentifer", "Addressing", "Node Identifier", "", All, C::Edit, 0, 20, R::Escaped,
        W::Escaped),
      P("MY", "NetworkAddress16", "NetworkAddress16", "Addressing", "16-bit Network Address", "", All, C::ReadOnlyEdit,
        0, 4, R::Text, W::None),
      P("DH", "DestinationAddressHigh", "DestinationAddressHigh", "Addressing", "Destination Address High", "", All,
        C::HexEdit, 0, 8, R::Text, W::Text),
      P("DL", "DestinationAddressLow", "DestinationAddressLow", "Addressing", "Low", "", All, C::HexEdit, 0, 8, R::Text,
        W::Text),
      P("MP", "ParentNetworkAddress", "ParentAddress", "Addressing", "16-bit Parent Network Address", "", Ed | Ro,
        C::ReadOnlyEdit, 0, 4, R::Text, W::None),
      P("NC", "NumberOfChildren", "RemainingChildren", "Addressing", "Number of Remaining Children", "", Co | Ro,
        C::ReadOnlySpin, 0, 65535, R::Hex, W::None),
      P("NP", "MaximumRFPayloadBytes", "PayloadBytes", "Addressing", "Maximum RF Payload Bytes", "", All,
        C::ReadOnlySpin, 0, 65535, R::Hex, W::None),
      P("DD", "DeviceTypeID", "DeviceTypeID", "Addressing", "Device Type Identifier", "", All, C::HexEdit, 0, 8,
        R::Text, W::Text),
      P("OP", "OperatingExtendedPAN_ID", "OperatingExtendedPAN_ID", "Networking(1/2)", "Operating Extended PAN ID", "",
        All, C::ReadOnlyEdit, 0, 0, R::Text, W::None),
      P("NH", "MaximumUnicastHops", "UnicastHops", "Networking(1/2)", "Maximum Unicast Hops", "", All, C::Spin, 0, 255,
        R::Hex, W::Hex),
      P("BH", "BroadcastHops", "BroadcastHops", "Networking(1/2)", "Broadcast Hops", "", All, C::Spin, 0, 30, R::Hex,
        W::Hex),
      P("OI", "Operating16BitPAN_ID", "Operating16BitPAN_ID", "Networking(1/2)", "Operating 16-bit PAN ID", "", All,
        C::ReadOnlyEdit, 0, 4, R::Text, W::None),
      P("NT", "NodeDiscoveryTimeout", "NodeDiscoveryTimeout", "Networking(1/2)", "Node Discovery Timeout", "( x100ms)",
        All, C::Spin, 32, 255, R::Hex, W::Hex),
      P("NO", "NetworkDiscoveryOptions", "NetworkDiscoveryOptions", "Networking(1/2)", "Network Discovery options", "",
        All, C::HexEdit, 0, 2, R::Text, W::Text),
      P("SC", "ScanChannels", "ScanChannels", "Networking(1/2)", "Scan Channels", "", All, C::HexEdit, 0, 2, R::Text,
        W::Text),
      P("SD", "ScanDuration", "ScanDuration", "Networking(1/2)", "Scan Duration", "(exponent)", All, C::Spin, 0, 7,
        R::Hex, W::Hex),
      P("ZS", "ZigBeeStackProfile", "ZigBeeStackProfile", "Networking(1/2)", "ZigBee Stack Profile", "", All, C::Spin, 0,
        2, R::Hex, W::Hex),
      P("NJ", "NodeJoinTime", "NodeJoinTime", "Networking(2/2)", "Node Join Time", "( x1s)", All, C::Spin, 0, 255,
        R::Hex, W::Hex),
      P("JV", "ChannelVerification", "ChannelVerification", "Networking(2/2)", "Channel Verification", "", Ro, C::Radio,
        0, 0, R::Hex, W::Hex, 2, kOffOn),
      P("NW", "NetworkWatchdogTimeout", "NetworkWatchdogTimeout", "Networking(2/2)", "Network Watchdog Timeout.",
        "( x1minute)", Ro, C::Spin, 0, 25855, R::Hex, W::Hex, 4),
      P("JN", "JoinNotification", "JoinNotification", "Networking(2/2)", "Join Notification", "", Ed | Ro, C::Radio, 0,
        0, R::Hex, W::Hex, 2, kOffOn),
      P("AR", "AggregateRoutingNotification", "AggregateRoutingNotification", "Networking(2/2)",
        "Aggregate Routing Notification", "( x10s)", Co | Ro, C::Spin, 0, 255, R::Hex, W::Hex),
      P("DJ", "DisableJoining", "DisableJoining", "Networking(2/2)", "Disable Joining", "", Ed | Ro, C::Radio, 0, 0,
        R::Hex, W::Hex, 2, kOffOn),
      P("II", "InitialID", "InitialID", "Networking(2/2)", "Initial ID", "", Co, C::HexEdit, 0, 2, R::Text, W::Text),
      P("EE", "EncryptionEnable", "EncryptionEnable", "Security", "Encryption Enable", "", All, C::Radio, 0, 0, R::Hex,
        W::Hex, 2, kOffOn),
      P("EO", "EncryptionOptions", "EncryptionOptions", "Security", "Encryption Options", "", All, C::HexEdit, 0, 2,
        R::Text, W::Text),
      // 128-bit keys: 32 hexadecimal digits.
      P("NK", "NetworkEncryptionKey", "", "Security", "Network Encryption Key", "", Co, C::KeyEdit, 0, 32, R::None,
        W::Key),
      P("KY", "LinkKey", "", "Security", "Link Key", "", All, C::KeyEdit, 0, 32, R::None, W::Key),
      P("PL", "PowerLevel", "PowerLevel", "RF", "Power Level", "", All, C::Radio, 0, 0, R::Hex, W::Hex, 2,
        {"0  -8dBm(S2), 2dBm(S2B)", "1  -4dBm(S2), 4dBm(S2B)", "2  -2dBm(S2), 6dBm(S2B)", "3   0dBm(S2), 8dBm(S2B)",
         "4  +2dBm(S2), 10dBm(S2B), 10dBm(XBee-PRO S2)"}),
      P("PM", "PowerMode", "PowerMode", "RF", "Power Mode", "", All, C::Radio, 0, 0, R::Hex, W::Hex, 2,
        {"0  boost mode disabled", "1  boost mode enabled"}),
      P("DB", "ReceivedSignalStrength", "ReceivedSignalStrength", "RF", "Received Signal Strength", "( -dBm)", All,
        C::Spin, 0, 255, R::Hex, W::Hex),
      P("PP", "PeakPower", "PeakPower", "RF", "Peak Power", "( dBm)", All, C::ReadOnlySpin, 0, 65535, R::Hex, W::None),
      P("AP", "APIEnable", "APIEnable", "Serial", "API Enable", "", All, C::Radio, 0, 0, R::Hex, W::Hex, 2,
        {"0  (n/a)", "1  API-enabled", "2  API-enabled w/escaped control characters "}),
      P("AO", "APIOptions", "APIOptions", "Serial", "API Options", "", All, C::HexEdit, 0, 2, R::Text, W::Text),
      P("BD", "InterfaceDataRate", "InterfaceDataRate", "Serial", "Interface Data Rate", "", All, C::RateEdit, 0, 8,
        R::Text, W::Text, 8,
        {"0  1200", "1  2400", "2  4800", "3  9600", "4  19200", "5  38400", "6  57600", "7  115200"}),
      P("NB", "SerialParity", "SerialParity", "Serial", "Serial Parity", "", All, C::Radio, 0, 0, R::Hex, W::Hex, 2,
        {"0  no", "1  even", "2  odd", "3  mark"}),
      P("SB", "StopBits", "StopBits", "Serial", "Stop Bits", "", All, C::Radio, 0, 0, R::Hex, W::Hex, 2,
        {"0  1 stop bit", "1  2 stop bit"}),
      P("IR", "IOSampleRate", "SampleRate", "I/O", "IO Sample Rate", "( x1ms)", All, C::Spin, 0, 65535, R::Hex, W::Hex,
        4),
      P("LT", "AssocLEDBlinkTime", "AssocLEDBlinkTime", "I/O", "Assoc LED Blink Time", "( x10ms)", All, C::Spin, 0,
        65535, R::Hex, W::Hex),
      P("RP", "RSSIPWMTimer", "RSSIPWMTimer", "I/O", "RSSI PWM Timer", "( x100ms)", All, C::Spin, 0, 65535, R::Hex,
        W::Hex),
      P("%V", "SupplyVoltage", "SupplyVoltage", "I/O", "Supply Voltage", "( mV)", All, C::ReadOnlySpin, 0, 65535,
        R::Volt, W::None),
      P("V+", "VoltageSupplyMonitoring", "VoltageSupplyMonitoring", "I/O", "Voltage Supply Monitoring", "( mV)", All,
        C::Spin, 0, 65535, R::Volt, W::Volt, 4),
      P("HV", "HardwareVersion", "HardwareVersion", "Diagnostics", "Hardware Version", "", All, C::ReadOnlyEdit, 0, 0,
        R::Text, W::None),
      P("AI", "AssociationIndication", "AssociationIndication", "Diagnostics", "Association Indication", "", All,
        C::ReadOnlyEdit, 0, 0, R::Text, W::None),
      P("SM", "SleepMode", "SleepMode", "Sleep", "Sleep Mode ", "", Ed | Ro, C::Radio, 0, 0, R::Hex, W::Hex, 2,
        {"0  Sleep disabled", "1  Pin sleep enabled", "2  (n/a)", "3  (n/a)", "4  Cyclic sleep enabled",
         "5  Cyclic sleep, pin wake"}),
      P("SN", "NumberOfSleepPeriods", "NumberOfSleepPeriods", "Sleep", "Number of Sleep Periods", "", All, C::Spin, 1,
        65535, R::Hex, W::Hex, 4),
      P("SP", "SleepPeriod", "SleepPeriod", "Sleep", "Sleep Period", "( x10ms)", All, C::Spin, 32, 2800, R::Hex, W::Hex,
        4),
      P("ST", "TimeBeforeSleep", "TimeBeforeSleep", "Sleep", "Time Before Sleep", "( x1ms)", Ed, C::Spin, 1, 65534,
        R::Hex, W::Hex, 4),
      P("SO", "SleepOptions", "SleepOptions", "Sleep", "Sleep Options", "", Ed, C::HexEdit, 0, 2, R::Text, W::Text),
      P("WH", "WakeHost", "WakeHost", "Sleep", "Wake Host", "( x1ms)", Ed, C::Spin, 0, 65535, R::Hex, W::Hex, 4),
      P("PO", "PollingRate", "PollingRate", "Sleep", "Polling Rate", "( x1ms)", Ed, C::Spin, 0, 1000, R::Hex, W::Hex,
        4),
      P("PR", "PullupResistor", "PullupResisterEnable", "", "Pullup Register Enable", "", All, C::PullUpMask, 0, 0,
        R::Hex, W::Hex, 4),
      P("IC", "IODigitalChangeDetection", "ChangeDetect", "", "Change Detect", "", All, C::ChangeMask, 0, 0, R::Hex,
        W::Hex, 4),
      P("D0", "Config", "DIO0", "", "", "", All, C::PinConfig, 0, 0, R::Hex, W::Hex, 2,
        {"0 (n/a)", "1 Commissioning button enabled", "2 Analog input", "3 Digital input", "4 Digital output, low",
         "5 Digital output, high"}),
      P("D1", "Config", "DIO1", "", "", "", All, C::PinConfig, 0, 0, R::Hex, W::Hex, 2, dio1),
      P("D2", "Config", "DIO2", "", "", "", All, C::PinConfig, 0, 0, R::Hex, W::Hex, 2, dio1),
      P("D3", "Config", "DIO3", "", "", "", All, C::PinConfig, 0, 0, R::Hex, W::Hex, 2, dio1),
      P("D4", "Config", "DIO4", "", "", "", All, C::PinConfig, 0, 0, R::Hex, W::Hex, 2,
        {"0 Disabled", "1 (n/a)", "2 (n/a)", "3 Digital input", "4 Digital output, low", "5 Digital output, high"}),
      P("D5", "Config", "DIO5", "", "", "", All, C::PinConfig, 0, 0, R::Hex, W::Hex, 2,
        {"0 Disabled", "1 Associated Indicator", "2 (n/a)", "3 Digital input", "4 Digital output, low",
         "5 Digital output, high"}),
      P("D6", "Config", "DIO6", "", "", "", All, C::PinConfig, 0, 0, R::Hex, W::Hex, 2,
        {"0 Disabled", "1 RTS Flow Control", "2 (n/a)", "3 Digital input", "4 Digital output, low",
         "5 Digital output, high"}),
      P("D7", "Config", "DIO7", "", "", "", All, C::PinConfig, 0, 0, R::Hex, W::Hex, 2,
        {"0 Disabled", "1 CTS Flow Control", "2 (n/a)", "3 Digital input", "4 Digital output, low",
         "5 Digital output, high", "6 RS485 TX Enable Low", "7 RS485 TX Enable High"}),
      P("P0", "Config", "DIO10", "", "", "", All, C::PinConfig, 0, 0, R::Hex, W::Hex, 2,
        {"0 Disabled", "1 RSSI PWM", "2 (n/a)", "3 Digital input, monitored", "4 Digital output, low",
         "5 Digital output, high"}),
      P("P1", "Config", "DIO11", "", "", "", All, C::PinConfig, 0, 0, R::Hex, W::Hex, 2, dio11),
      P("P2", "Config", "DIO12", "", "", "", All, C::PinConfig, 0, 0, R::Hex, W::Hex, 2, dio11),
  };
  // Bits 14 and 15 of the pull-up mask have no box.
  for (TParamDef& d : p) {
    // The comma operator puts both assignments under the one condition. KeptFromReply() ands the
    // reply with KeepBits, so a reply of "1FFFF" is kept as FFFF. MaskBits covers bits 0 to 13,
    // exactly the PullUpBit values used in PellamDioPages(); a page with a new bit needs a wider
    // mask here.
    if (d.AT == "PR") d.KeepBits = 0xFFFF, d.MaskBits = 0x3FFF;
    // Bits 0 to 12, one for each ChangeBit in PellamDioPages(). The DIN/CONFIG page has none,
    // which makes this mask one bit shorter than the pull-up mask.
    if (d.AT == "IC") d.KeepBits = 0xFFFF, d.MaskBits = 0x1FFF;
  }
  // Has to run before the table is returned, since without it each rank stays 0 and no parameter
  // counts as writable. The rows with W::None are left out on purpose. The names follow the
  // reading order of the table with those rows skipped, from "ID" with rank 1 to "P2" with rank
  // 55.
  SetWriteOrder(p, {"ID", "NI", "DH", "DL", "DD", "NH", "BH", "NT", "NO", "SC", "SD", "ZS", "NJ",
                    "JV", "NW", "JN", "AR", "DJ", "II", "EE", "EO", "NK", "KY", "PL", "PM", "DB", "AP",
                    "AO", "BD", "NB", "SB", "IR", "LT", "RP", "V+", "SM", "SN", "SP", "ST", "SO", "WH",
                    "PO", "PR", "IC", "D0", "D1", "D2", "D3", "D4", "D5", "D6", "D7", "P0", "P1", "P2"});
  return p;
}

// Ties each pin page to its configuration row and its two mask bits. The pull-up bits do not
// follow the pin numbers: DIO0 to DIO4 use bits 4 down to 0, and DIO7 uses bit 13 (0x2000) in the
// pull-up mask but bit 7 (0x0080) in the change-detect mask. No bit may appear twice in the same
// column, or two boxes would stand for one bit. An empty AT name marks a page without a
// configuration parameter, which may still have boxes.
std::vector<TDioPage> PellamDioPages() {
  return {
      {"DIO0", "Pin(20) AD0/DIO0/Commision Btn", "D0", 4, 0},
      {"DIO1", "Pin(19) AD1/DIO1", "D1", 3, 1},
      {"DIO2", "Pin(18) AD2/DIO2", "D2", 2, 2},
      {"DIO3", "Pin(17) AD3/DIO3", "D3", 1, 3},
      {"DIO4", "Pin(11) DIO4", "D4", 0, 4},
      {"DIO5", "Pin(15) Associate/DIO5", "D5", 8, 5},
      {"DIO6", "Pin(16) RTS/DIO6", "D6", 5, 6},
      {"DIO7", "Pin(12) CTS/DIO7", "D7", 13, 7},
      {"DIO8", "Pin(9) DTR/SLEEP_RQ/DIO8", "", 6, 8},
      {"DIO9", "Pin(13) ON/SLEEP", "", 9, 9},
      {"DIO10", "Pin(6) RSSI PWM/DIO10", "P0", 11, 10},
      {"DIO11", "Pin(7) DIO11", "P1", 12, 11},
      {"DIO12", "Pin(4) DIO12", "P2", 10, 12},
      {"DIN/CONFIG", "Pin(3) DIN/CONFIG", "", 7, -1},
  };
}

// Unlike in Pellam's table, CH and MY can be written here, and every row applies to all devices,
// so the device type plays no part. The pin rows use decimal instead of hex: item 5 is written as
// "5", where Pellam's two-digit hex gives "05".
std::vector<TParamDef> OrtleyParams() {
  // Used by D0 to D4. As in Pellam's lists the position is the value, so "1 (n/a)" holds a place
  // that later entries depend on. The pins from D5 on have functions of their own and carry their
  // own lists.
  const QStringList dio{"0 Disabled", "1 (n/a)", "2 ADC", "3 DI", "4 DO Low", "5 DO High"};
  const QStringList pwm{"0 Disabled", "1 RSSI", "2 PWM Output"};
  std::vector<TParamDef> p{
      P("VR", "FirmwareVersion", "FirmwareVersion", "Addressing", "Firmware Version", "", All, C::ReadOnlyEdit, 0, 0,
        R::Text, W::None),
      P("CH", "Channel", "Channel", "Addressing", "Channel", "", All, C::HexEdit, 0, 2, R::Text, W::Text),
      P("ID", "PAN_ID", "PAN_ID", "Addressing", "PAN ID", "", All, C::HexEdit, 0, 4, R::Text, W::Text),
      P("NI", "NodeIdentifier", "NodeIdentifer", "Addressing", "Node Identifier", "", All, C::Edit, 0, 20, R::Escaped,
        W::Escaped),
      P("MY", "MyAddress16", "MyAddress16", "Addressing", "16bit Source Address", "", All, C::HexEdit, 0, 4, R::Text,
        W::Text),
      P("DH", "DestinationAddressHigh", "DestinationAddressHigh", "Addressing", "Destination Address High", "", All,
        C::HexEdit, 0, 8, R::Text, W::Text),
      P("DL", "DestinationAddressLow", "DestinationAddressLow", "Addressing", "Low", "", All, C::HexEdit, 0, 8, R::Text,
        W::Text),
      P("IT", "SamplesBeforeTX", "SamplesBeforeTX", "I/O", "Sample Before TX", "", All, C::Spin, 1, 255, R::Hex, W::Hex),
      P("IR", "SampleRate", "SampleRate", "I/O", "Sample Rate( x1ms)", "", All, C::Spin, 0, 65535, R::Hex, W::Hex, 4),
      P("PR", "PullupResisterEnable", "PullupResisterEnable", "", "Pullup Register Enable", "", All, C::PullUpMask, 0,
        0, R::Hex, W::Hex),
      P("IC", "ChangeDetect", "ChangeDetect", "", "Change Detect", "", All, C::ChangeMask, 0, 0, R::Hex, W::Hex),
      P("D0", "Config", "DIO0", "", "", "", All, C::PinConfig, 0, 0, R::Decimal, W::Decimal, 2, dio),
      P("D1", "Config", "DIO1", "", "", "", All, C::PinConfig, 0, 0, R::Decimal, W::Decimal, 2, dio),
      P("D2", "Config", "DIO2", "", "", "", All, C::PinConfig, 0, 0, R::Decimal, W::Decimal, 2, dio),
      P("D3", "Config", "DIO3", "", "", "", All, C::PinConfig, 0, 0, R::Decimal, W::Decimal, 2, dio),
      P("D4", "Config", "DIO4", "", "", "", All, C::PinConfig, 0, 0, R::Decimal, W::Decimal, 2, dio),
      P("D5", "Config", "DIO5", "", "", "", All, C::PinConfig, 0, 0, R::Decimal, W::Decimal, 2,
        {"0 Disabled", "1 Associated Indicator", "2 ADC", "3 DI", "4 DO Low", "5 DO High"}),
      P("D6", "Config", "DIO6", "", "", "", All, C::PinConfig, 0, 0, R::Decimal, W::Decimal, 2,
        {"0 Disabled", "1 RTS Flow Control", "2 (n/a)", "3 DI", "4 DO Low", "5 DO High"}),
      P("D7", "Config", "DIO7", "", "", "", All, C::PinConfig, 0, 0, R::Decimal, W::Decimal, 2,
        {"0 Disabled", "1 CTS Flow Control", "2 (n/a)", "3 DI", "4 DO Low", "5 DO High", "6 RS485 TX Enable Low",
         "7 RS485 TX Enable High"}),
      P("D8", "Config", "DIO8", "", "", "", All, C::PinConfig, 0, 0, R::Decimal, W::Decimal, 2,
        {"0 Disabled", "1 (n/a)", "2 (n/a)", "3 DI", "4 (n/a)", "5 (n/a)"}),
      P("P0", "Config", "PWM0", "", "", "", All, C::PinConfig, 0, 0, R::Decimal, W::Decimal, 2, pwm),
      P("P1", "Config", "PWM1", "", "", "", All, C::PinConfig, 0, 0, R::Decimal, W::Decimal, 2, pwm),
  };
  // Here the kept bits and the bits with a box are the same eight, so no bit is kept that the
  // pages cannot show. A reply of "1FF" is reduced to FF.
  for (TParamDef& d : p) {
    // Only the low 8 bits of the masks are kept.
    if (d.AT == "PR" || d.AT == "IC") d.KeepBits = 0xFF, d.MaskBits = 0xFF;
  }
  // Ranks run from 1 for "CH" to 21 for "P1". Only "VR" is missing, so it gets rank 0 and stays
  // read only.
  SetWriteOrder(p, {"CH", "ID", "NI", "MY", "DH", "DL", "IT", "IR", "PR", "IC", "D0", "D1", "D2", "D3", "D4", "D5",
                    "D6", "D7", "D8", "P0", "P1"});
  return p;
}

// The two masks are used differently here: DIO5 and DIO7 have a change-detect bit but no pull-up
// bit, while DIO8 and DIN/CONFIG have only a pull-up bit (6 and 7). The PWM pages have neither and
// show just their configuration list. Together the pages use bits 0 to 7 of both masks, which
// matches the 0xFF set in OrtleyParams().
std::vector<TDioPage> OrtleyDioPages() {
  return {
      {"DIO0", "DIO0", "D0", 4, 0},  {"DIO1", "DIO1", "D1", 3, 1},   {"DIO2", "DIO2", "D2", 2, 2},
      {"DIO3", "DIO3", "D3", 1, 3},  {"DIO4", "DIO4", "D4", 0, 4},   {"DIO5", "DIO5", "D5", -1, 5},
      {"DIO6", "DIO6", "D6", 5, 6},  {"DIO7", "DIO7", "D7", -1, 7},  {"DIO8", "DIO8", "D8", 6, -1},
      {"DIN/CONFIG", "DIN/CONFIG", "", 7, -1}, {"PWM0", "PWM0", "P0", -1, -1}, {"PWM1", "PWM1", "P1", -1, -1},
  };
}

// Pads the caption heads, so the gap before the opening parenthesis can be given as a count.
QString Blanks(int N) { return QString(N, ' '); }

}  // namespace

// The comparison is exact and case-sensitive, so "Router" gives 0 just as an empty text does. With
// type 0, AppliesTo() accepts only the rows marked All, and parameters limited to certain device
// types are left out.
unsigned DeviceTypeOf(const QString& TypeText) {
  if (TypeText == "coordinator") return kCoordinator;
  if (TypeText == "router") return kRouter;
  if (TypeText == "end device") return kEndDevice;
  return 0;
}

// Searches from the front with an exact, case-sensitive match; should a name occur twice, the
// first row wins. Check for -1 before using the result as an index into Params.
int TRadioKind::Find(const QString& AT) const {
  for (std::size_t i = 0; i < Params.size(); ++i) {
    if (Params[i].AT == AT) return static_cast<int>(i);
  }
  return -1;
}

// The static is built once, on the first call, and C++ makes that safe when threads call at the
// same time. As the object is const and lives until the program ends, callers may keep the
// reference and indexes into Params.
const TRadioKind& PellamKind() {
  static const TRadioKind kind = [] {
    TRadioKind k;
    k.Title = "Pellam";
    k.Module = "Pellam";
    k.CaptionHead = QStringLiteral("XBee-ZB (Series2) デバイス管理") + Blanks(8) + "(Pellam ver";
    k.Class = "ZB";
    k.Master = "ZBDevice";
    // Only the address is stored and nothing is owned, so the service object has to outlive this
    // table, which lasts until exit. It must be the service that Class names.
    k.Requests = &castra::client::zb::ZbService();
    // Also decides how empty hex edits are treated: EmptyHexInvalid() is the negation of this
    // flag, so they are accepted here and refused in Ortley.
    k.ZigBee = true;
    k.PanelCaption = QStringLiteral("XBee-ZB デバイス一覧");
    k.Columns = {{"No", 44},          {"Serial Number", 140}, {"Network addr", 90}, {"Node Identifier", 150},
                 {"Type", 90},        {"Local", 44},          {"Parent addr", 80},  {"DeviceTypeID", 100},
                 {"Status", 60}};
    k.DeviceName = "XBee-ZB";
    k.EditorTitle = QStringLiteral("XBee-ZB デバイスの詳細設定");
    k.AtCaption = QStringLiteral("XBee-ZB デバイスにAT コマンド送信(API フレーム使用)");
    k.DataCaption = QStringLiteral("XBee-ZB デバイスにデータ送信(API フレーム使用)");
    k.TdcpCaption = QStringLiteral("XBee-ZB デバイスにTDCPコマンド送信(API フレーム使用)");
    k.TdcpDestinationLabel = "Node Identifier";
    k.AtNoReplyBox = true;
    k.NdDumpsFrameData = false;
    k.TdcpMaxDestinations = 1;
    k.TooManyDestinations =
        QStringLiteral("XBee-ZB を使用した TDCPZB デバイスでは、ルータアドレス指定はできません");
    k.DiscoverQuestion =
        QStringLiteral("Node Discover コマンドを実行して、見つけた新規 XBee デバイスをマスターに登録します。\r\n\r\n"
                       "Node Discover コマンドで周辺のデバイスを探索するには10秒程度時間がかかります。"
                       "この間、別のコマンドやデータ送信はできません。\r\n\r\n"
                       "既にマスターに登録済みの既存XBeeデバイスは最新の情報に更新されます。続けますか?");
    // The text quotes a button by its caption, as Ortley's notice does. If that caption is
    // renamed, both notices need the same change.
    k.ChangedNotice = QStringLiteral(
        "XBeeデバイスの設定内容を変更しました。\r\n必要に応じて \"探索＆登録\" ボタンを使用して、"
        "最新の XBeeデバイス情報をマスタに反映してください。");
    k.Params = PellamParams();
    k.DioPages = PellamDioPages();
    // These names repeat the Page texts of the rows in PellamParams() character for character, so
    // rename a page in both places. Rows with an empty Page, such as the pins and the two masks,
    // belong to none of them.
    k.Pages = {"Addressing", "Networking(1/2)", "Networking(2/2)", "Security", "RF", "Serial", "I/O",
               "Diagnostics", "Sleep"};
    // Not part of Pages, because no row names this page; the pin rows are reached through the
    // ConfigAT names in DioPages.
    k.DioPageName = "DIO Config";
    return k;
  }();
  return kind;
}

// Built the same way as Pellam's table but independent of it. Each program's main() calls only one
// of the two functions, so the other table is never constructed there.
const TRadioKind& OrtleyKind() {
  static const TRadioKind kind = [] {
    TRadioKind k;
    k.Title = "Ortley";
    k.Module = "Ortley";
    k.CaptionHead = QStringLiteral("XBee デバイス管理") + Blanks(11) + "(Ortley ver";
    k.Class = "XBEE";
    k.Master = "XBeeDevice";
    k.Requests = &castra::client::xbee::XbeeService();
    k.ZigBee = false;
    k.PanelCaption = QStringLiteral("XBee デバイス一覧");
    // There is no "Type" column as in Pellam's list. Nothing is lost by that, since all rows of
    // OrtleyParams() apply to any type, including 0.
    k.Columns = {{"No", 44},        {"Serial Number (64bit address)", 200}, {"16bit address", 100},
                 {"Node Identifier", 160}, {"RSSI", 60}, {"Local", 44}};
    k.DeviceName = "XBee";
    k.EditorTitle = QStringLiteral("XBee デバイスの詳細設定");
    k.AtCaption = QStringLiteral("XBee デバイスにAT コマンド送信(API フレーム使用)");
    k.DataCaption = QStringLiteral("XBee デバイスにデータ送信(API フレーム使用)");
    k.TdcpCaption = QStringLiteral("XBee デバイスにTDCPコマンド送信(API フレーム使用)");
    k.TdcpDestinationLabel = "Node Identifier(list)";
    k.AtNoReplyBox = false;
    k.NdDumpsFrameData = true;
    // One target plus up to two relaying devices. The message below states the limit of 3 in its
    // text, so the two have to be changed together.
    k.TdcpMaxDestinations = 3;
    k.TooManyDestinations = QStringLiteral("送信先とルータ指定されたデバイスが多すぎます(3 以内)");
    k.DiscoverQuestion = QStringLiteral(
        "\"Node Discover\" AT コマンドを実行して、見つけた新規 XBee デバイスをマスターに登録します。\r\n\r\n"
        "マスターに登録済みの XBeeデバイスは最新の情報に更新されます。続けますか?");
    k.ChangedNotice = QStringLiteral(
        "XBeeデバイスの設定内容を変更しました。\r\n\"探索＆登録\" ボタンを押して、"
        "XBee デバイスから最新の情報を取得してマスタを更新してください。");
    k.Params = OrtleyParams();
    k.DioPages = OrtleyDioPages();
    // Only two names, as the rows of OrtleyParams() use no other Page text apart from the empty
    // one of the pins and masks.
    k.Pages = {"Addressing", "I/O"};
    k.DioPageName = "DIO/PWM  Config";
    return k;
  }();
  return kind;
}

}  // namespace radiotools
