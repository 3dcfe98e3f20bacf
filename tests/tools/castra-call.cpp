// castra-call: sends one request to a server and prints its reply.
//
//   castra-call [--host HOST] [--port PORT] CLASS COMMAND [Element=value]...
//               [Element@attribute=value]... [--attr name=value]...
//               [--param key=value]... [--block FILE]...
//
// Element=value adds a Request child; Element@attribute=value sets an
// attribute of one (SerialData@encode=hex); --attr sets an attribute of
// Command (trailing_cr=yes); --param adds a List/Params item (the
// parameters of SCRIPT ExecuteScript); --block inserts a payload block
// (UTF-8 XML lines such as a Document or a List, read from FILE, or from
// standard input for "-") before the message's end, in the order given.
// The request goes encrypted, as the
// server accepts them. The reply document is printed as it came; the exit
// status is 0 for "Success", 1 for any other result, 2 when no reply came
// or the command line is wrong.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "kovel/KovelCall.h"
#include "kovel/KovelTools.h"
#include "kovel/XmlLines.h"

namespace {

int Usage(const std::string& Why) {
  if (!Why.empty()) std::cerr << "castra-call: " << Why << "\n";
  std::cerr << "usage: castra-call [--host HOST] [--port PORT] CLASS COMMAND [Element=value]...\n"
               "                   [Element@attribute=value]... [--attr name=value]... [--param key=value]...\n"
               "                   [--block FILE|-]...\n";
  return 2;
}

bool SplitAt(const std::string& Text, char Sep, std::string& Left, std::string& Right) {
  const size_t at = Text.find(Sep);
  if (at == std::string::npos || at == 0) return false;
  Left = Text.substr(0, at);
  Right = Text.substr(at + 1);
  return true;
}

// The lines of a payload block: FILE, or standard input for "-".
kovel::Lines ReadBlock(const std::string& From) {
  std::string text;
  if (From == "-") {
    text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  } else {
    std::ifstream in(From, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read block file " + From);
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  kovel::Lines lines;
  std::istringstream split(text);
  for (std::string line; std::getline(split, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) lines.push_back(line);
  }
  if (lines.empty()) throw std::runtime_error("the block " + From + " is empty");
  return lines;
}

}  // namespace

int main(int argc, char** argv) {
  std::string host = "127.0.0.1";
  int port = 27101;
  std::vector<std::string> positional;
  std::vector<std::pair<std::string, std::string>> attrs, params;
  std::vector<kovel::Lines> blocks;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) throw std::runtime_error(a + " needs a value");
      return argv[++i];
    };
    try {
      if (a == "--help" || a == "-h") {
        Usage("");
        return 0;
      }
      if (a == "--host") {
        host = next();
      } else if (a == "--port") {
        std::string p = next();
        char* end = nullptr;
        long v = std::strtol(p.c_str(), &end, 10);
        if (p.empty() || *end != '\0' || v < 1 || v > 65535) return Usage("bad port " + p);
        port = static_cast<int>(v);
      } else if (a == "--block") {
        blocks.push_back(ReadBlock(next()));
      } else if (a == "--attr" || a == "--param") {
        std::string kv = next(), k, v;
        if (!SplitAt(kv, '=', k, v)) return Usage(a + " wants name=value, not " + kv);
        (a == "--attr" ? attrs : params).emplace_back(k, v);
      } else {
        positional.push_back(a);
      }
    } catch (const std::exception& e) {
      return Usage(e.what());
    }
  }
  if (positional.size() < 2) return Usage("CLASS and COMMAND are needed");

  kovel::Lines request;
  try {
    kovel::Lines attrList;
    for (const auto& [k, v] : attrs) attrList.push_back(k + "=" + v);
    kovel::BuildCmdSkel2(positional[0], positional[1], request, attrList);
    pugi::xml_document doc;
    kovel::LoadLines(doc, request);
    for (size_t i = 2; i < positional.size(); i++) {
      std::string name, value, elem, attr;
      if (!SplitAt(positional[i], '=', name, value)) return Usage("Element=value expected, not " + positional[i]);
      if (SplitAt(name, '@', elem, attr)) {
        kovel::EnsurePath(doc, "Request/" + elem).append_attribute(attr.c_str()) = value.c_str();
      } else {
        kovel::SetPathText(doc, "Request/" + name, value);
      }
    }
    if (!params.empty()) {
      pugi::xml_node list = doc.document_element().append_child("List").append_child("Params");
      for (const auto& [k, v] : params) {
        pugi::xml_node item = list.append_child("Item");
        item.append_child("Key").text().set(k.c_str());
        item.append_child("Value").text().set(v.c_str());
      }
    }
    request = kovel::SaveLines(doc);
    for (const auto& block : blocks) kovel::AppendXMLList(block, request);
    if (!blocks.empty()) {
      pugi::xml_document check;
      try {
        kovel::LoadLines(check, request);
      } catch (const std::exception&) {
        return Usage("a --block is not well-formed XML");
      }
    }
  } catch (const std::exception& e) {
    return Usage(e.what());
  }

  kovel::Lines reply;
  std::string usedDB, errorText;
  bool ok = kovel::PerformKOVELCmd(nullptr, host, port, request, reply, usedDB, errorText, true);
  if (reply.empty()) {
    std::cerr << "castra-call: no reply from " << host << ":" << port << ": " << errorText << "\n";
    return 2;
  }
  for (const auto& line : reply) std::cout << line << "\n";
  return ok ? 0 : 1;
}
