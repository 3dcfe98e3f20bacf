/*
 * Answers service requests about named lists, the masters, kept in one XML file, and changes them.
 * Startup creates the file if it is missing, fills a session pool from it and only then goes
 * online. Handlers that read masters borrow a pooled copy through TMstReader and take what they
 * need before giving it back. Handlers that edit pass their change to WriteFrame, which checks the
 * caller's LastUpdate, stamps, saves and commits under the primary document's lock. The LastUpdate
 * text in the replies of GetMaster and ListAllMasters thus serves as the version a later change is
 * checked against.
 */
#include "Castra/data/MastersMod.h"

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>

#include "Castra/core/NVAppService.h"
#include "Castra/data/MasterFile.h"
#include "kovel/KovelNamespace.h"
#include "kovel/KovelTools.h"
#include "kovel/StringLists.h"

namespace castra {

namespace {

constexpr const char* kOK = "Success";
constexpr const char* kFail = "Fail";
constexpr const char* kErr = "ERR01001";
constexpr const char* kErrStamp = "ERR01002";

void Log(const std::string& Text) { SvcLogMsg("MASTERS", Text, 0); }

std::string MsgIdOf(const pugi::xml_document& doc) { return kovel::GetPathText(doc, "Header/MsgID"); }

// The first child of Document/Master named Name exactly.
pugi::xml_node FindMaster(const pugi::xml_document& doc, const std::string& Name) {
  // If the Master element is missing, the null node has no children, so the loop is skipped and
  // the result is an empty node. The name comparison is case-sensitive.
  pugi::xml_node masters = kovel::FindPath(doc, "Master");
  for (pugi::xml_node m = masters.first_child(); m; m = m.next_sibling()) {
    if (m.type() == pugi::node_element && Name == m.name()) return m;
  }
  return {};
}

// The subtree of an element as payload lines, one element per line,
// indented depth levels, with every text and attribute value escaped.
// Comments and processing instructions are left out; CDATA is written as
// text.
void TreeLines(const pugi::xml_node& node, unsigned depth, kovel::Lines& out) {
  // Two spaces per level: at depth 3 the element starts after 6 spaces and its child elements
  // after 8.
  std::string indent(depth * 2, ' ');
  std::string open = indent + "<" + node.name();
  for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute()) {
    open += std::string(" ") + a.name() + "=\"" + kovel::XmlEscape(a.value()) + "\"";
  }
  // This first pass decides the layout. Without child elements the direct text pieces are joined
  // and the element takes one line, even when it is empty. With child elements the joined text is
  // not used; the second pass writes each piece on its own line, in document order.
  bool elements = false;
  std::string text;
  for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_element) elements = true;
    if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) text += c.value();
  }
  std::string close = std::string("</") + node.name() + ">";
  if (!elements) {
    out.push_back(open + ">" + kovel::XmlEscape(text) + close);
    return;
  }
  out.push_back(open + ">");
  for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_element) {
      TreeLines(c, depth + 1, out);
    } else if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) {
      out.push_back(indent + "  " + kovel::XmlEscape(c.value()));
    }
  }
  out.push_back(indent + close);
}

// UTF-8 decoding of one code point at s[i]; advances i.
uint32_t NextCodePoint(const std::string& s, size_t& i) {
  // The lead byte gives the number of following bytes and the mask for its own bits. For E3 81 82,
  // more is 2 and the mask 0x0F, so cp goes 0x3, 0xC1, 0x3042. The caller must pass i below
  // s.size(); a sequence cut off by the end of the string stops there.
  unsigned char c = static_cast<unsigned char>(s[i++]);
  if (c < 0x80) return c;
  int more = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : 1;
  uint32_t cp = c & (0x3Fu >> more);
  while (more-- > 0 && i < s.size()) cp = (cp << 6) | (static_cast<unsigned char>(s[i++]) & 0x3Fu);
  return cp;
}

// These are the ranges XML allows for the first character of a name, less the colon. Japanese
// names pass: 0x3042, for example, lies between 0x3001 and 0xD7FF.
bool NameStartChar(uint32_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' ||
         (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) ||
         (c >= 0x370 && c <= 0x37D) || (c >= 0x37F && c <= 0x1FFF) ||
         (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F) ||
         (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) ||
         (c >= 0xF900 && c <= 0xFDCF) || (c >= 0xFDF0 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0xEFFFF);
}

// Digits, the hyphen and the dot are allowed only after the first character, so "A1" is a valid
// name and "1A" is not.
bool NameChar(uint32_t c) {
  return NameStartChar(c) || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xB7 ||
         (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

// A master's name is its element name: an XML name without a namespace
// prefix (the file would not be read elsewhere with one undeclared).
bool ValidMasterName(const std::string& name) {
  // CreateMaster relies on this check before it uses the request's text as an element name. Spaces
  // and markup characters fall outside the ranges, so "a b" is refused.
  if (name.empty()) return false;
  size_t i = 0;
  if (!NameStartChar(NextCodePoint(name, i))) return false;
  while (i < name.size()) {
    if (!NameChar(NextCodePoint(name, i))) return false;
  }
  return true;
}

// A whole number, as IndexNo must be.
bool ParseIndex(const std::string& text, long long& value) {
  const char* b = text.data();
  const char* e = b + text.size();
  // from_chars takes a minus sign but no plus sign, so a leading plus is skipped by hand. "+3"
  // gives 3, while "3x" fails because p stops before e, and a number too large for long long fails
  // through ec. "-1" parses; the range check in DeleteMasterItem turns it down.
  if (b != e && *b == '+') b++;
  auto [p, ec] = std::from_chars(b, e, value);
  return ec == std::errc() && p == e && b != e;
}

// Element children only: comments in a hand-edited list are not items.
std::vector<pugi::xml_node> Items(const pugi::xml_node& list) {
  // Positions in this vector are what IndexNo counts, starting at 0. A null list gives an empty
  // vector.
  std::vector<pugi::xml_node> v;
  for (pugi::xml_node n = list.first_child(); n; n = n.next_sibling()) {
    if (n.type() == pugi::node_element) v.push_back(n);
  }
  return v;
}

// The text of an item's first child: its key.
bool FirstChildText(const pugi::xml_node& item, std::string& text) {
  for (pugi::xml_node c = item.first_child(); c; c = c.next_sibling()) {
    switch (c.type()) {
      // The first child that is not skipped decides, even if its text is empty. In the default
      // file's Sample master the item's key is "1", the text of Entry1; Entry2 and Entry3 are not
      // looked at.
      case pugi::node_element:
        text = c.text().get();
        return true;
      case pugi::node_pcdata:
      case pugi::node_cdata:
        text = c.value();
        return true;
      default:
        continue;  // comments and processing instructions are no children of note
    }
  }
  return false;
}

// False means the text is not a date and out is left unset. Only the conversion error is caught;
// other exceptions pass through.
bool ParseStamp(const std::string& s, std::time_t& out) {
  try {
    out = std::chrono::system_clock::to_time_t(kovel::XmtStrToDateTime(s));
    return true;
  } catch (const kovel::EConvertError&) {
    return false;
  }
}

// Writes a failure into a reply. The timestamp mismatch is the one caller that passes its own
// code, which lets a client tell a stale LastUpdate from other failures.
void Answer(kovel::Lines& Reply, const std::string& Text, const char* Code = kErr) {
  kovel::SetReplyResult(Reply, kFail, Text, Code);
}

}  // namespace

// The lambdas capture this, so the module has to outlive its registered handlers. The handlers
// return true even when the request fails; the outcome is in the reply. Those that only read let
// exceptions from Session or the pool pass to their caller, while the writing ones and
// ReloadMasters turn them into a failure reply.
TMastersMod::TMastersMod() : TServiceModule("MASTERS") {
  RegisterHandler("MasterExist", [this](auto& q, auto& r) { return MasterExist(q, r); });
  RegisterHandler("GetMaster", [this](auto& q, auto& r) { return GetMaster(q, r); });
  RegisterHandler("ListAllMasters", [this](auto& q, auto& r) { return ListAllMasters(q, r); });
  RegisterHandler("GetMasterFileName", [this](auto& q, auto& r) { return GetMasterFileName(q, r); });
  RegisterHandler("CreateMaster", [this](auto& q, auto& r) { return CreateMaster(q, r); });
  RegisterHandler("DeleteMaster", [this](auto& q, auto& r) { return DeleteMaster(q, r); });
  RegisterHandler("AddMasterItem", [this](auto& q, auto& r) { return AddMasterItem(q, r); });
  RegisterHandler("DeleteMasterItem", [this](auto& q, auto& r) { return DeleteMasterItem(q, r); });
  RegisterHandler("ReloadMasters", [this](auto& q, auto& r) { return ReloadMasters(q, r); });
}

TMastersMod::~TMastersMod() = default;

// ---------------------------------------------------------------- life

void TMastersMod::StartupFromConfig(TModuleHost& Host) {
  AttachHost(Host);
  const TConfigMod& cfg = Host.Config();
  Startup(cfg.Masters_MasterFile, cfg.Masters_XMLSessionPool, Host.OwnerName());
}

void TMastersMod::Startup(const std::string& MasterFile, int MaxSessions,
                          const std::string& OwnerName) {
  FOwnerName = OwnerName;
  FMasterFileName = MasterFile;

  std::error_code ec;
  // The file must exist before the pool is made, because InitPool parses it once per instance and
  // once more for the primary document.
  if (!std::filesystem::exists(MasterFile, ec)) {
    Log("CreateDefaultMasterFile: *WARNING* could not find the master file, creating default file..");
    try {
      CreateDefaultMasterFile(MasterFile);
    } catch (const std::exception& e) {
      Log(std::string("CreateDefaultMasterFile:*ERROR* ") + e.what());
      throw EMastersError("Initialaization failed.");
    }
  }

  std::shared_ptr<TXMLMstSessionPool> pool;
  try {
    pool = std::make_shared<TXMLMstSessionPool>(MaxSessions, OwnerName + "NVMstrs", MasterFile);
  } catch (const std::exception& e) {
    Log(std::string("Startup:*ERROR* session pool failed. msg =") + e.what());
    throw EMastersError("Initialaization failed.");
  }
  // The details of a failure go to the log; the exception carries only a general text. The new
  // pool is still local here, so a failed start leaves MastersSession as it was.
  if (!pool->InitPool()) {
    Log("Startup:*ERROR* initialization failed. msg =" + pool->LastErrorMessage());
    throw EMastersError("Initialaization failed.");
  }
  {
    std::lock_guard<std::mutex> lk(FSessionMutex);
    MastersSession = std::move(pool);
  }
  // The module goes online last, when Session can already supply the pool.
  SetOnline(true);
  Log("MASTERS startup...");
}

void TMastersMod::Shutdown() {
  // The order matters: go offline first, let running handlers finish, and only then drop the pool.
  SetOnline(false);
  WaitForHandlers();
  {
    std::lock_guard<std::mutex> lk(FSessionMutex);
    MastersSession.reset();
  }
  Log("MASTERS shutdown.");
}

// Returns a shared pointer copied under the mutex, so a caller's pool stays alive even if Shutdown
// resets the member. Before startup and after shutdown this throws.
std::shared_ptr<TXMLMstSessionPool> TMastersMod::Session() const {
  std::lock_guard<std::mutex> lk(FSessionMutex);
  if (!MastersSession) throw EMstCtrlError("MASTERS is not running");
  return MastersSession;
}

void TMastersMod::CreateDefaultMasterFile(const std::string& Path) {
  const kovel::Lines lines = {
      "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>",
      std::string("<Document xmlns=\"") + kovel::KOVEL_NAMESPACE + "\">",
      "  <Description>application master file</Description>",
      "  <!--                                                                -->",
      "  <!-- ** 注意 **                                                     -->",
      "  <!-- マスターファイルは Castra プログラムで管理されています。    -->",
      "  <!-- エディタ等で手動で修正した場合は、Castra を再起動するか、   -->",
      "  <!-- スクリプト中から master_reload() を実行して、                  -->",
      "  <!-- キャッシュの更新を行ってください。                             -->",
      "  <!--                                                                -->",
      "  <LastUpdate></LastUpdate>",
      "  <Master>",
      "    <Sample>",
      "      <Description>Sample master</Description>",
      "      <List>",
      "        <Item>",
      "          <Entry1>1</Entry1>",
      "          <Entry2>2</Entry2>",
      "          <Entry3>3</Entry3>",
      "        </Item>",
      "      </List>",
      "    </Sample>",
      "  </Master>",
      "</Document>",
  };
  pugi::xml_document doc;
  kovel::LoadLines(doc, lines);
  // The template's LastUpdate is empty and gets its first stamp here, so a new file already has a
  // version to compare with.
  kovel::SetPathText(doc, "LastUpdate", kovel::XmtDateTimeToStr(std::chrono::system_clock::now()));
  SaveMasterFile(Path, doc);
}

// Gives a stamp later than the stored one, even for several changes within one second or after the
// clock was set back. If 10:00:05 is stored and T is also 10:00:05, the result is 10:00:06;
// another change in that second gets 10:00:07. Without this, two versions could carry the same
// text and WriteFrame would miss a change.
std::string TMastersMod::NextLastUpdate(std::chrono::system_clock::time_point T,
                                        const std::string& Stored) {
  std::time_t t = std::chrono::system_clock::to_time_t(T);
  std::time_t stored;
  // stored has a value only if ParseStamp succeeds, so the order of the two tests matters. An
  // unreadable stamp leaves t at the time of T.
  if (ParseStamp(Stored, stored) && stored >= t) t = stored + 1;
  return kovel::XmtDateTimeToStr(std::chrono::system_clock::from_time_t(t));
}

// ---------------------------------------------------------------- readers

bool TMastersMod::MasterExist(pugi::xml_document& Request, kovel::Lines& Reply) {
  kovel::BuildReplySkel(MsgIdOf(Request), Reply);
  // The name is trimmed here and in GetMaster; the writing handlers take it as sent. A missing
  // name comes out empty, matches no element and is answered as not found.
  std::string name = kovel::XmtTrim(kovel::GetPathText(Request, "Request/MasterName"));
  auto pool = Session();
  bool found;
  {
    // The inner block gives the instance back before the reply is written, so it is on loan only
    // for the search.
    TMstReader reader(*pool);
    found = FindMaster(reader.Doc(), name);
  }
  if (found) {
    kovel::SetReplyResult(Reply, kOK, "", "");
  } else {
    Answer(Reply, "master not found., master = " + name);
  }
  return true;
}

bool TMastersMod::GetMaster(pugi::xml_document& Request, kovel::Lines& Reply) {
  kovel::BuildReplySkel(MsgIdOf(Request), Reply);
  std::string name = kovel::XmtTrim(kovel::GetPathText(Request, "Request/MasterName"));
  auto pool = Session();
  std::string lastUpdate;
  kovel::Lines payload;
  bool found = false;
  {
    TMstReader reader(*pool);
    const pugi::xml_document& doc = reader.Doc();
    // The stamp and the list come from the same instance, so they belong to the same version.
    // Everything is copied into strings inside this block, because the instance may be parsed
    // again once it is returned and its nodes would then be gone.
    lastUpdate = kovel::GetPathText(doc, "LastUpdate");
    if (pugi::xml_node master = FindMaster(doc, name)) {
      found = true;
      payload.push_back("  <Document>");
      payload.push_back("    <Master>");
      payload.push_back("      <Description>" + kovel::XmlEscape(master.child("Description").text().get()) +
                        "</Description>");
      if (pugi::xml_node list = master.child("List")) {
        // Depth 3 gives the 6 spaces also used for the empty List below. A master without a List
        // is answered with an empty one, so the payload keeps its shape.
        TreeLines(list, 3, payload);
      } else {
        payload.push_back("      <List>");
        payload.push_back("      </List>");
      }
      payload.push_back("    </Master>");
      payload.push_back("  </Document>");
    }
  }
  if (!found) {
    Answer(Reply, "could not find the master. search = " + name);
    return true;
  }
  kovel::SetReplyResult(Reply, kOK, "", "");
  kovel::AddReplyNode("LastUpdate", lastUpdate, Reply);
  kovel::AddReplyNode("MasterFileName", FMasterFileName, Reply);
  kovel::AppendXMLList(payload, Reply);
  return true;
}

bool TMastersMod::ListAllMasters(pugi::xml_document& Request, kovel::Lines& Reply) {
  kovel::BuildReplySkel(MsgIdOf(Request), Reply);
  auto pool = Session();
  std::string lastUpdate;
  kovel::Lines payload = {"  <List>", "    <Records>"};
  {
    TMstReader reader(*pool);
    const pugi::xml_document& doc = reader.Doc();
    lastUpdate = kovel::GetPathText(doc, "LastUpdate");
    pugi::xml_node masters = kovel::FindPath(doc, "Master");
    for (pugi::xml_node m = masters.first_child(); m; m = m.next_sibling()) {
      if (m.type() != pugi::node_element) continue;
      // The name needs no escaping: it was parsed as an element name, which cannot contain markup
      // characters.
      payload.push_back(std::string("      <MasterName>") + m.name() + "</MasterName>");
    }
  }
  payload.push_back("    </Records>");
  payload.push_back("  </List>");
  kovel::SetReplyResult(Reply, kOK, "", "");
  kovel::AddReplyNode("LastUpdate", lastUpdate, Reply);
  kovel::AppendXMLList(payload, Reply);
  return true;
}

bool TMastersMod::GetMasterFileName(pugi::xml_document& Request, kovel::Lines& Reply) {
  kovel::BuildReplySkel(MsgIdOf(Request), Reply);
  kovel::SetReplyResult(Reply, kOK, "", "");
  // Answered from the path remembered at Startup, so this handler needs neither the pool nor a
  // lock.
  kovel::AddReplyNode("MasterFileName", FMasterFileName, Reply);
  return true;
}

// ---------------------------------------------------------------- writers

template <class Work>
void TMastersMod::WriteFrame(kovel::Lines& Reply, const char* LogPrefix,
                             const std::string& LastUpdate,
                             std::chrono::system_clock::time_point T, Work&& DoWork) {
  // Common course of the editing handlers. DoWork either returns Answered, having filled the reply
  // itself and changed nothing, or returns Changed and leaves stamp, save and reply to this
  // method. Exceptions end up in the reply, and by then the writer's destructor has already run
  // and let go of the lock.
  try {
    auto pool = Session();
    TMstWriter writer(*pool);
    pugi::xml_document& doc = writer.Doc();
    // The compare and the write below happen under the primary document's
    // lock, so no other change can come between them.
    std::string current = kovel::GetPathText(doc, "LastUpdate");
    // An empty LastUpdate skips the check, so such a request is applied to whatever version is
    // current. Otherwise the texts must be identical; they are not compared as times.
    if (!LastUpdate.empty() && LastUpdate != current) {
      Answer(Reply, "timestamp mismatch error", kErrStamp);
      return;
    }
    // Returning without a commit makes the writer's destructor cancel, which releases the lock and
    // leaves the file unwritten.
    if (DoWork(writer, doc) == TWork::Answered) return;
    writer.Touch();
    // T was taken when the handler began, before any wait for the lock, so another change may have
    // stored a later stamp by now. NextLastUpdate allows for that.
    kovel::SetPathText(doc, "LastUpdate", NextLastUpdate(T, current));
    writer.SaveAndCommit();
    // Success is reported only after the save and the commit went through.
    kovel::SetReplyResult(Reply, kOK, "", "");
  } catch (const std::exception& e) {
    Log(std::string(LogPrefix) + e.what());
    Answer(Reply, e.what());
  }
}

bool TMastersMod::CreateMaster(pugi::xml_document& Request, kovel::Lines& Reply) {
  auto T = std::chrono::system_clock::now();
  kovel::BuildReplySkel(MsgIdOf(Request), Reply);
  std::string name = kovel::GetPathText(Request, "Request/MasterName");
  std::string description = kovel::GetPathText(Request, "Request/Description");
  std::string lastUpdate = kovel::GetPathText(Request, "Request/LastUpdate");
  if (name.empty()) {
    Answer(Reply, "MasterName parameter error");
    return true;
  }
  WriteFrame(Reply, "CreateMaster:*EXCEPTION* msg = ", lastUpdate, T,
             [&](TMstWriter& writer, pugi::xml_document& doc) {
               if (FindMaster(doc, name)) {
                 Answer(Reply, "master already exists, master = " + name);
                 return TWork::Answered;
               }
               // This throws before Touch and before any edit, so the document has nothing to
               // undo; WriteFrame logs the text and answers with it.
               if (!ValidMasterName(name)) {
                 throw EMastersError("invalid master name, master = " + name);
               }
               // Touch comes before the first edit: if a later step throws, the destructor then
               // reloads the primary document and the half-made master does not stay in memory.
               writer.Touch();
               pugi::xml_node master = kovel::EnsurePath(doc, "Master").append_child(name.c_str());
               pugi::xml_node desc = master.append_child("Description");
               if (!description.empty()) desc.text().set(description.c_str());
               // The new master starts with an empty List, ready for AddMasterItem.
               master.append_child("List");
               return TWork::Changed;
             });
  return true;
}

bool TMastersMod::DeleteMaster(pugi::xml_document& Request, kovel::Lines& Reply) {
  auto T = std::chrono::system_clock::now();
  kovel::BuildReplySkel(MsgIdOf(Request), Reply);
  std::string name = kovel::GetPathText(Request, "Request/MasterName");
  std::string lastUpdate = kovel::GetPathText(Request, "Request/LastUpdate");
  if (name.empty()) {
    Answer(Reply, "MasterName parameter error");
    return true;
  }
  WriteFrame(Reply, "DeleteMaster: exception received. msg = ", lastUpdate, T,
             [&](TMstWriter& writer, pugi::xml_document& doc) {
               pugi::xml_node master = FindMaster(doc, name);
               if (!master) {
                 Answer(Reply, "could not find master. master = " + name);
                 return TWork::Answered;
               }
               writer.Touch();
               // Removes the whole element, its Description and List included.
               master.parent().remove_child(master);
               return TWork::Changed;
             });
  return true;
}

bool TMastersMod::AddMasterItem(pugi::xml_document& Request, kovel::Lines& Reply) {
  auto T = std::chrono::system_clock::now();
  kovel::BuildReplySkel(MsgIdOf(Request), Reply);
  std::string name = kovel::GetPathText(Request, "Request/MasterName");
  std::string lastUpdate = kovel::GetPathText(Request, "Request/LastUpdate");
  if (name.empty()) {
    Answer(Reply, "MasterName parameter error");
    return true;
  }
  // This is a handle into Request, not a copy. It stays valid because WriteFrame runs the lambda
  // before this method returns.
  pugi::xml_node item = kovel::FindPath(Request, "Document/Item");
  WriteFrame(Reply, "AddMasterItem:*EXCEPTION* msg = ", lastUpdate, T,
             [&](TMstWriter& writer, pugi::xml_document& doc) {
               pugi::xml_node master = FindMaster(doc, name);
               if (!master) {
                 Answer(Reply, "could not find the master. master = " + name);
                 return TWork::Answered;
               }
               writer.Touch();
               pugi::xml_node list = master.child("List");
               if (!list) list = master.append_child("List");
               // A request without Document/Item adds an empty item.
               if (item) {
                 // append_copy makes a deep copy in the master document, so nothing there refers
                 // to the request afterwards. The item goes to the end, which leaves the index of
                 // existing items unchanged.
                 list.append_copy(item);
               } else {
                 list.append_child("Item");
               }
               return TWork::Changed;
             });
  return true;
}

bool TMastersMod::DeleteMasterItem(pugi::xml_document& Request, kovel::Lines& Reply) {
  auto T = std::chrono::system_clock::now();
  kovel::BuildReplySkel(MsgIdOf(Request), Reply);
  std::string name = kovel::GetPathText(Request, "Request/MasterName");
  std::string lastUpdate = kovel::GetPathText(Request, "Request/LastUpdate");
  std::string indexText = kovel::GetPathText(Request, "Request/IndexNo");
  std::string tagValue = kovel::GetPathText(Request, "Request/ItemFirstTagValue");
  pugi::xml_node cmd = kovel::FindPath(Request, "Request/Command");
  // Only the exact value "yes" counts. It affects just the case of an item that is not found; a
  // missing master is still a failure.
  bool silent = std::string(cmd.attribute("silent").value()) == "yes";
  if (name.empty()) {
    Answer(Reply, "MasterName parameter error");
    return true;
  }
  long long index = 0;
  // IndexNo takes precedence: when it is given, ItemFirstTagValue is ignored. The parameters are
  // checked before WriteFrame, so a bad request never waits for the lock.
  bool byIndex = !indexText.empty();
  if (byIndex && !ParseIndex(indexText, index)) {
    Answer(Reply, "IndexNo parameter error");
    return true;
  }
  if (!byIndex && tagValue.empty()) {
    Answer(Reply, "ItemFirstTagValue parameter error");
    return true;
  }
  WriteFrame(Reply, "DeleteMasterItem:*EXCEPTION* msg = ", lastUpdate, T,
             [&](TMstWriter& writer, pugi::xml_document& doc) {
               pugi::xml_node master = FindMaster(doc, name);
               if (!master) {
                 Answer(Reply, "could not find the master. master = " + name);
                 return TWork::Answered;
               }
               pugi::xml_node list = master.child("List");
               std::vector<pugi::xml_node> items = Items(list);
               pugi::xml_node victim;
               if (byIndex) {
                 // With three items the valid values are 0 to 2. Deleting item 0 moves the others
                 // down by one, so a client that deletes by index should send LastUpdate to be
                 // sure it means the same list.
                 if (index >= 0 && index < static_cast<long long>(items.size())) {
                   victim = items[static_cast<size_t>(index)];
                 }
               } else {
                 for (const pugi::xml_node& it : items) {
                   std::string key;
                   // The first match is taken and later items with the same key stay. An item
                   // without a usable first child is passed over.
                   if (FirstChildText(it, key) && key == tagValue) {
                     victim = it;
                     break;
                   }
                 }
               }
               if (!victim) {
                 if (silent) {
                   kovel::SetReplyResult(Reply, kOK, "", "");
                 } else {
                   Answer(Reply, byIndex ? "illegal master index" : "item tag not found.");
                 }
                 return TWork::Answered;
               }
               writer.Touch();
               list.remove_child(victim);
               return TWork::Changed;
             });
  return true;
}

bool TMastersMod::ReloadMasters(pugi::xml_document& Request, kovel::Lines& Reply) {
  kovel::BuildReplySkel(MsgIdOf(Request), Reply);
  try {
    auto pool = Session();
    TMstWriter writer(*pool);
    // Commits without saving, since the file is the source here and a save would add nothing. The
    // commit marks the pooled copies obsolete, so readers pick up a hand-edited file too. If the
    // file cannot be parsed, the error is answered and the old document stays in use.
    pool->ReloadOrgDocument();
    writer.Commit();
    kovel::SetReplyResult(Reply, kOK, "", "");
  } catch (const std::exception& e) {
    Log(std::string("ReloadMasters: exception received. msg = ") + e.what());
    Answer(Reply, e.what());
  }
  return true;
}

}  // namespace castra
