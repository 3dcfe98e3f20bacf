// Pellam (XBee ZB, ZigBee) and Ortley (XBee 802.15.4): one program, set up
// by one table per program (TRadioKind) for everything in which the two
// differ: the request class and master, the window texts, the list
// columns, the parameters of the settings editor and its DIO pages, and
// the relayed TDCP commands of Ortley.
#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <string>
#include <vector>

#include "Clients/common/RadioRequests.h"
#include "Clients/common/ui/ReportList.h"

namespace radiotools {

// The device types a parameter applies to (bits); 0 = every device,
// whatever its type.
enum TDeviceType : unsigned {
  kCoordinator = 1,
  kRouter = 2,
  kEndDevice = 4,
};

// The device type of a list row's "Type" text ("coordinator", "router",
// "end device"); 0 for any other text.
unsigned DeviceTypeOf(const QString& TypeText);

enum class TControl {
  ReadOnlyEdit,  // shows the text read
  Edit,          // free text (the node identifier)
  HexEdit,       // upper-case hexadecimal edit
  KeyEdit,       // a key: never read, opens empty, written when typed
  RateEdit,      // the interface data rate: hex edit beside the "bps" group
  ReadOnlySpin,
  Spin,
  Radio,         // a radio group on its page
  PinConfig,     // a radio group on a DIO page
  PullUpMask,    // the pull-up check boxes of the DIO pages
  ChangeMask,    // the change-detect check boxes of the DIO pages
};

// How the reply text becomes the value kept.
enum class TReadAs {
  None,      // never read
  Text,      // shown as it is
  Escaped,   // a free text, escaped for the protocol (the request unescapes it)
  Hex,       // a hexadecimal number (spin value, list index, mask)
  Decimal,   // a decimal number (list index)
  Volt,      // hexadecimal half-millivolt steps, shown in mV
};

// How a changed value is written.
enum class TWriteAs {
  None,     // read only
  Text,     // the edit's text as it stands
  Escaped,  // escaped text with encode="ascii"
  Hex,      // upper-case hex of at least Digits digits
  Decimal,  // the list index in decimal
  Volt,     // mV back to half-millivolt steps, as Hex
  Key,      // the typed text, only when not empty
};

struct TParamDef {
  QString AT;          // the two AT letters, also the request's command
  std::string Element;  // request and reply element
  QString StepName;    // the busy box's "reading ..." name
  QString Page;        // "" for the Serial Number line and the DIO masks
  QString Caption;
  QString Unit;        // "( x100ms)" beside the caption, or ""
  unsigned Types = 0;  // TDeviceType bits; 0 = all
  TControl Control = TControl::ReadOnlyEdit;
  int Min = 0, Max = 0;  // spin range; Max of an edit = its length (0 = none)
  TReadAs Read = TReadAs::Text;
  TWriteAs Write = TWriteAs::None;
  int Digits = 2;       // for Hex and Volt writes
  QStringList Items;    // radio items
  int WriteRank = 0;    // order of the writes (1 first); 0 = never written
  // Masks: the bits of the value read that are kept (and compared), and
  // the bits that have a check box (the only ones written).
  std::uint64_t KeepBits = ~std::uint64_t{0};
  unsigned MaskBits = 0xFFFF;

  bool AppliesTo(unsigned Type) const { return Types == 0 || (Types & Type) != 0; }
};

// One page of the DIO page control.
struct TDioPage {
  QString Name;        // "DIO0", "DIN/CONFIG"
  QString PinCaption;  // "Pin(20) AD0/DIO0/Commision Btn"
  QString ConfigAT;    // the configuration parameter shown here, or ""
  int PullUpBit = -1;  // bit of the pull-up mask, -1: no box
  int ChangeBit = -1;  // bit of the change-detect mask, -1: no box
};

struct TRadioKind {
  QString Title;         // application title ("Pellam")
  std::string Module;    // event module and error-suffix name
  QString CaptionHead;   // the window caption before the version
  std::string Class;     // "ZB" or "XBEE"
  std::string Master;    // "ZBDevice" or "XBeeDevice"
  // The requests of the service named by Class.
  const castra::client::TRadioRequests* Requests = nullptr;
  bool ZigBee = false;   // device types, GetDeviceMaster, IsLocal
  QString PanelCaption;  // above the list
  std::vector<castra::ui::TReportList::TColumn> Columns;
  QString DeviceName;    // "XBee-ZB" / "XBee" in captions
  QString EditorTitle;   // "XBee-ZB デバイスの詳細設定"
  QString AtCaption, DataCaption, TdcpCaption;
  QString TdcpDestinationLabel;
  bool AtNoReplyBox = false;    // "リプライを受信しない" and the attributes
  bool NdDumpsFrameData = false;  // ND also dumps FrameData
  int TdcpMaxDestinations = 1;  // Ortley relays through up to two devices
  QString TooManyDestinations;  // the box text of too many destinations
  QString DiscoverQuestion;
  QString ChangedNotice;        // after a write
  std::vector<TParamDef> Params;  // in reading order
  std::vector<TDioPage> DioPages;
  QStringList Pages;     // the editor's pages, in order
  QString DioPageName;   // the page that holds the DIO page control

  // The index of AT in Params, -1 when none.
  int Find(const QString& AT) const;
  // Ortley refuses an empty hex edit too.
  bool EmptyHexInvalid() const { return !ZigBee; }
};

const TRadioKind& PellamKind();
const TRadioKind& OrtleyKind();

}  // namespace radiotools
