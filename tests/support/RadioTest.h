// What the radio module tests share: API frames written as hex, and
// requests to a service object with their replies read back.
#pragma once

#include <string>
#include <vector>

#include "Castra/core/NVAppService.h"
#include "Castra/devices/ApiFrame.h"
#include "Castra/devices/DeviceText.h"
#include "kovel/KovelTools.h"
#include "kovel/XmlLines.h"
#include "support/ModuleService.h"

namespace castra_test {

// The whole frame (start delimiter to checksum) of frame data given as
// hex, as hex.
inline std::string FrameHex(const std::string& DataHex) {
  const std::string data = castra::devices::HexToBytes(DataHex);
  std::string head = {static_cast<char>(0x7E), static_cast<char>(data.size() >> 8),
                      static_cast<char>(data.size() & 0xFF)};
  return castra::devices::HexForm(head + data +
                                  std::string(1, static_cast<char>(castra::devices::ApiChecksum(data))));
}

// A reply read back.
struct TRadioCall {
  bool Ok = false;
  pugi::xml_document Doc;
  std::string Node(const std::string& N) const { return kovel::GetPathText(Doc, "Reply/" + N); }
  std::string Error() const { return kovel::XmtReplaceXMLText(Node("ErrorText"), false); }
  std::vector<std::string> Texts(const std::string& Path, const char* Child) const {
    std::vector<std::string> out;
    for (pugi::xml_node n : kovel::FindPath(Doc, Path).children(Child)) out.push_back(n.text().get());
    return out;
  }
};

// One request of Class to the service object (see RequestWith).
inline TRadioCall CallRadio(castra::TNVAppService& Service, const std::string& Class, const std::string& Command,
                            const std::vector<castra::TNameValue>& Elements = {},
                            const std::vector<castra::TNameValue>& Attrs = {}, const TElemAttrs& ElemAttrs = {}) {
  kovel::Lines lines = RequestWith(Class, Command, Elements, Attrs, ElemAttrs);
  castra::TCallResult r = Service.Send("localhost", lines);
  TRadioCall c;
  c.Ok = r.Ok;
  if (!r.Reply.empty()) kovel::LoadLines(c.Doc, r.Reply);
  return c;
}

}  // namespace castra_test
