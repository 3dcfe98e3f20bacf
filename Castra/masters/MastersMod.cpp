#include "Castra/masters/MastersMod.h"

#include <atomic>
#include <cstdint>
#include <ctime>
#include <filesystem>

#include "Castra/core/AppConfig.h"
#include "Castra/core/MasterLookup.h"
#include "Castra/masters/MasterFile.h"
#include "Castra/data/XmlNames.h"
#include "kovel/KovelNamespace.h"
#include "kovel/KovelTools.h"
#include "kovel/StringLists.h"
#include "kovel/XmlLines.h"

namespace castra {

namespace {

// The writers whose failures the frame logs "<handler>:*EXCEPTION* msg = <text>".
constexpr THandlerLog kWriterLog{nullptr, 0, false, "msg = "};

// A request refused with an answer: "Fail" with the module's code and no
// log line.
[[noreturn]] void Refuse(const std::string& Text) { throw EJobAbort::Answered(Text, ErrorCode::General); }

// The first child of Document/Master named Name exactly.
pugi::xml_node FindMaster(const pugi::xml_document& doc, const std::string& Name) {
  pugi::xml_node masters = kovel::FindPath(doc, "Master");
  for (pugi::xml_node m = masters.first_child(); m; m = m.next_sibling()) {
    if (m.type() == pugi::node_element && Name == m.name()) return m;
  }
  return {};
}

bool Blank(const std::string& Text) {
  return Text.find_first_not_of(" \t\r\n") == std::string::npos;
}

// A text that is not blank, inserted before Before (or last when Before is
// empty); Text is emptied.
void PutText(pugi::xml_node Element, pugi::xml_node Before, std::string& Text) {
  if (!Blank(Text)) {
    pugi::xml_node t = Before ? Element.insert_child_before(pugi::node_pcdata, Before)
                              : Element.append_child(pugi::node_pcdata);
    t.set_value(Text.c_str());
  }
  Text.clear();
}

// A master's items as GetMaster has always served them: only elements and
// their texts. Comments and processing instructions are left out, CDATA
// sections become text, texts that meet become one and blank ones go.
// Documents are at most kovel::kMaxDocumentDepth deep, so the recursion is
// bounded.
void PlainTexts(pugi::xml_node Element) {
  std::string text;
  for (pugi::xml_node c = Element.first_child(); c;) {
    pugi::xml_node next = c.next_sibling();
    switch (c.type()) {
      case pugi::node_element:
        PutText(Element, c, text);
        PlainTexts(c);
        break;
      case pugi::node_pcdata:
      case pugi::node_cdata:
        text += c.value();
        Element.remove_child(c);
        break;
      default:
        Element.remove_child(c);
        break;
    }
    c = next;
  }
  PutText(Element, {}, text);
}

// Element children only: comments in a hand-edited list are not items.
std::vector<pugi::xml_node> Items(const pugi::xml_node& list) {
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

bool ParseStamp(const std::string& s, std::time_t& out) {
  try {
    out = std::chrono::system_clock::to_time_t(kovel::XmtStrToDateTime(s));
    return true;
  } catch (const kovel::EConvertError&) {
    return false;
  }
}

// What every writer reads first: the time the request came, the master's
// name as sent (writers do not trim it) and the stamp the client read. A
// request without a name is refused before anything is reserved.
struct TWriteRequest {
  explicit TWriteRequest(const TRequestView& Request)
      : T(std::chrono::system_clock::now()),
        Name(Request.Raw("MasterName")),
        LastUpdate(Request.Raw("LastUpdate")) {
    if (Name.empty()) Refuse("MasterName parameter error");
  }
  std::chrono::system_clock::time_point T;
  std::string Name;
  std::string LastUpdate;
};

// Runs Work, a step of the pool's writer side; a master file that does
// not load is refused as the pool found it (the pool has logged it).
template <class F>
void OnWriterSide(F Work) {
  try {
    Work();
  } catch (const EMstFileFault& e) {
    throw EJobAbort::Answered(e.what());
  }
}

// The primary document reserved for one change, with the pool held for as
// long; given back unchanged unless Save or Reload commits. A master file
// on disk that does not load is refused first, and stays as it is (the
// pool's CheckFileLoads). The optimistic update: a LastUpdate that is not
// the stamp the file has now is refused at once with "ERR01002" (an empty
// one is not checked).
class TChange {
 public:
  TChange(std::shared_ptr<TXMLMstSessionPool> Pool, const std::string& LastUpdate)
      : FPool(std::move(Pool)), FWriter(*FPool) {
    OnWriterSide([&] { FPool->CheckFileLoads(); });
    if (!LastUpdate.empty() && LastUpdate != kovel::GetPathText(Doc(), "LastUpdate")) {
      throw EJobAbort::Answered("timestamp mismatch error", ErrorCode::StaleStamp);
    }
  }
  // A reload takes the file as it is: nothing is checked.
  struct TReload {};
  TChange(std::shared_ptr<TXMLMstSessionPool> Pool, TReload) : FPool(std::move(Pool)), FWriter(*FPool) {}

  pugi::xml_document& Doc() { return FWriter.Doc(); }
  // The work is about to change the document: a failure from here on
  // brings it back to the file's content.
  void Touch() { FWriter.Touch(); }
  // Stamps the change made at T, saves the file and commits.
  void Save(std::chrono::system_clock::time_point T) {
    FWriter.Touch();
    pugi::xml_document& doc = FWriter.Doc();
    kovel::SetPathText(doc, "LastUpdate",
                       TMastersMod::NextLastUpdate(T, kovel::GetPathText(doc, "LastUpdate")));
    OnWriterSide([&] { FWriter.SaveAndCommit(); });
  }
  // Parses the file again and commits it as it is.
  void Reload() {
    FPool->ReloadOrgDocument();
    FWriter.Commit();
  }

 private:
  std::shared_ptr<TXMLMstSessionPool> FPool;
  TMstWriter FWriter;
};

// The text of Element as GetMaster serves it to an in-process caller: the
// texts of the element, comments and processing instructions left out (so
// texts on either side of one meet), gathered up to each child element;
// the first of those that the settled document keeps (any that is not
// empty once the characters XML forbids are gone).
std::string ServedText(const pugi::xml_node& Element) {
  std::string text;
  for (pugi::xml_node c = Element.first_child();; c = c.next_sibling()) {
    if (!c || c.type() == pugi::node_element) {
      std::string settled = kovel::SettledText(text);
      if (!settled.empty()) return settled;
      text.clear();
      if (!c) return "";
      continue;
    }
    if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) text += c.value();
  }
}

}  // namespace

class TMastersMod::TLookup : public TMasterLookup {
 public:
  explicit TLookup(TMastersMod& Mod) : FMod(&Mod) {}
  void Forget() { FMod = nullptr; }
  bool Online() const override {
    const TMastersMod* m = FMod.load();
    return m != nullptr && m->Online();
  }
  bool HasItem(const std::string& Master, const std::string& Child, const std::string& Text) override {
    const TMastersMod* m = FMod.load();
    if (m == nullptr) throw EMstCtrlError("MASTERS is not running");
    return m->HasItem(Master, Child, Text);
  }

 private:
  std::atomic<const TMastersMod*> FMod;
};

bool TMastersMod::HasItem(const std::string& Master, const std::string& Child, const std::string& Text) const {
  bool found = false, listed = false;
  ReadMasters([&](const pugi::xml_document& Doc) {
    pugi::xml_node master = FindMaster(Doc, Master);
    if (!master) return;
    found = true;
    for (pugi::xml_node item : master.child("List").children()) {
      if (item.type() == pugi::node_element && ServedText(item.child(Child.c_str())) == Text) {
        listed = true;
        return;
      }
    }
  });
  if (!found) throw EMstCtrlError("could not find the master. search = " + Master);
  return listed;
}

void TMastersMod::AttachHost(TModuleHost& Host) {
  TServiceModule::AttachHost(Host);
  Host.OfferMasters(FLookup);
}

TMastersMod::TMastersMod() : TServiceModule("MASTERS"), FLookup(std::make_shared<TLookup>(*this)) {
  RegisterHandlers<TMastersMod>({
      {"MasterExist", &TMastersMod::MasterExist},
      {"GetMaster", &TMastersMod::GetMaster},
      {"ListAllMasters", &TMastersMod::ListAllMasters},
      {"GetMasterFileName", &TMastersMod::GetMasterFileName},
      {"CreateMaster", &TMastersMod::CreateMaster, kWriterLog},
      {"DeleteMaster", &TMastersMod::DeleteMaster},
      {"AddMasterItem", &TMastersMod::AddMasterItem, kWriterLog},
      {"DeleteMasterItem", &TMastersMod::DeleteMasterItem, kWriterLog},
      {"ReloadMasters", &TMastersMod::ReloadMasters},
  });
}

TMastersMod::~TMastersMod() { FLookup->Forget(); }

// ---------------------------------------------------------------- life

void TMastersMod::StartupFromConfig(TModuleHost& Host) {
  AttachHost(Host);
  Startup(Host.Config().Section<TMastersSettings>(), Host.OwnerName());
}

void TMastersMod::Startup(const TMastersSettings& Settings, const std::string& OwnerName) {
  FOwnerName = OwnerName;
  const std::string& MasterFile = Settings.MasterFile;
  const int MaxSessions = PoolSize("Class/Masters/XMLSessionPool", Settings.XMLSessionPool);
  FMasterFileName = MasterFile;

  std::error_code ec;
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
    pool = std::make_shared<TXMLMstSessionPool>(MaxSessions, OwnerName + "NVMstrs", MasterFile,
                                                PoolLog());
  } catch (const std::exception& e) {
    Log(std::string("Startup:*ERROR* session pool failed. msg =") + e.what());
    throw EMastersError("Initialaization failed.");
  }
  if (!pool->InitPool()) {
    Log("Startup:*ERROR* initialization failed. msg =" + pool->LastErrorMessage());
    throw EMastersError("Initialaization failed.");
  }
  {
    std::lock_guard<std::mutex> lk(FSessionMutex);
    MastersSession = std::move(pool);
  }
  SetOnline(true);
  Log("MASTERS startup...");
}

void TMastersMod::Shutdown() {
  GoOffline();
  {
    std::lock_guard<std::mutex> lk(FSessionMutex);
    MastersSession.reset();
  }
  Log("MASTERS shutdown.");
}

TXMLMstSessionPool::TLogFn TMastersMod::PoolLog() const {
  // Without a host (a module a test started) the pool writes to the
  // process log front itself.
  TModuleHost* host = Host();
  if (host == nullptr) return {};
  return [host](const std::string& Text) { host->Log(TXMLMstSessionPool::LogName, Text); };
}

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
  kovel::SetPathText(doc, "LastUpdate", kovel::XmtDateTimeToStr(std::chrono::system_clock::now()));
  SaveMasterFile(Path, doc);
}

std::string TMastersMod::NextLastUpdate(std::chrono::system_clock::time_point T,
                                        const std::string& Stored) {
  std::time_t t = std::chrono::system_clock::to_time_t(T);
  std::time_t stored;
  if (ParseStamp(Stored, stored) && stored >= t) t = stored + 1;
  return kovel::XmtDateTimeToStr(std::chrono::system_clock::from_time_t(t));
}

// ---------------------------------------------------------------- readers

void TMastersMod::ReadMasters(const std::function<void(const pugi::xml_document& Doc)>& Read) const {
  auto pool = Session();
  TMstReader reader(*pool);
  Read(reader.Doc());
}

void TMastersMod::MasterExist(const TRequestView& Request, TReplyWriter& Reply) {
  std::string name = Request.Text("MasterName");
  bool found = false;
  ReadMasters([&](const pugi::xml_document& Doc) { found = FindMaster(Doc, name); });
  if (!found) Refuse("master not found., master = " + name);
  Reply.Success();
}

void TMastersMod::GetMaster(const TRequestView& Request, TReplyWriter& Reply) {
  std::string name = Request.Text("MasterName");
  bool found = false;
  ReadMasters([&](const pugi::xml_document& Doc) {
    pugi::xml_node master = FindMaster(Doc, name);
    if (!master) return;
    found = true;
    Reply.Success();
    Reply.Node("LastUpdate", kovel::GetPathText(Doc, "LastUpdate"));
    Reply.Node("MasterFileName", FMasterFileName);
    // Document/Master holds the description and the items; the master's
    // own name is not repeated.
    TXmlElement out = Reply.Block("Document").Add("Master");
    // The description's first text; a blank one is served as none.
    std::string description = master.child("Description").text().get();
    TXmlElement desc = out.Add("Description");
    if (!Blank(description)) desc.SetText(description);
    if (pugi::xml_node list = master.child("List")) {
      PlainTexts(out.Copy(list).Node());
    } else {
      out.Add("List");
    }
  });
  if (!found) Refuse("could not find the master. search = " + name);
}

void TMastersMod::ListAllMasters(const TRequestView&, TReplyWriter& Reply) {
  ReadMasters([&](const pugi::xml_document& Doc) {
    Reply.Success();
    Reply.Node("LastUpdate", kovel::GetPathText(Doc, "LastUpdate"));
    TXmlElement records = Reply.Block("List").Add("Records");
    pugi::xml_node masters = kovel::FindPath(Doc, "Master");
    for (pugi::xml_node m = masters.first_child(); m; m = m.next_sibling()) {
      if (m.type() == pugi::node_element) records.Add("MasterName", m.name());
    }
  });
}

void TMastersMod::GetMasterFileName(const TRequestView&, TReplyWriter& Reply) {
  Reply.Success();
  Reply.Node("MasterFileName", FMasterFileName);
}

// ---------------------------------------------------------------- writers
//
// A writer reads its request and refuses what it cannot do before it
// reserves anything (TWriteRequest), then reserves the primary document
// and checks the request's stamp (TChange), changes the document and saves
// it with a new stamp. Every path that does not save gives the document
// back unchanged.

void TMastersMod::LogFailure(const char* LogPrefix, const std::function<void()>& Work) const {
  try {
    Work();
  } catch (const EJobAbort&) {
    throw;
  } catch (const std::exception& e) {
    Log(std::string(LogPrefix) + e.what());
    throw EJobAbort::Answered(e.what());
  }
}

void TMastersMod::CreateMaster(const TRequestView& Request, TReplyWriter& Reply) {
  TWriteRequest w(Request);
  std::string description = Request.Raw("Description");
  TChange change(Session(), w.LastUpdate);
  pugi::xml_document& doc = change.Doc();
  if (FindMaster(doc, w.Name)) Refuse("master already exists, master = " + w.Name);
  if (!IsXmlLocalName(w.Name)) throw EMastersError("invalid master name, master = " + w.Name);
  change.Touch();
  pugi::xml_node master = kovel::EnsurePath(doc, "Master").append_child(w.Name.c_str());
  pugi::xml_node desc = master.append_child("Description");
  if (!description.empty()) desc.text().set(description.c_str());
  master.append_child("List");
  change.Save(w.T);
  Reply.Success();
}

void TMastersMod::DeleteMaster(const TRequestView& Request, TReplyWriter& Reply) {
  TWriteRequest w(Request);
  LogFailure("DeleteMaster: exception received. msg = ", [&] {
    TChange change(Session(), w.LastUpdate);
    pugi::xml_node master = FindMaster(change.Doc(), w.Name);
    if (!master) Refuse("could not find master. master = " + w.Name);
    change.Touch();
    master.parent().remove_child(master);
    change.Save(w.T);
  });
  Reply.Success();
}

void TMastersMod::AddMasterItem(const TRequestView& Request, TReplyWriter& Reply) {
  TWriteRequest w(Request);
  pugi::xml_node item = Request.Node("Document/Item");
  TChange change(Session(), w.LastUpdate);
  pugi::xml_node master = FindMaster(change.Doc(), w.Name);
  if (!master) Refuse("could not find the master. master = " + w.Name);
  change.Touch();
  pugi::xml_node list = master.child("List");
  if (!list) list = master.append_child("List");
  // A request without Document/Item adds an empty item.
  if (item) {
    list.append_copy(item);
  } else {
    list.append_child("Item");
  }
  change.Save(w.T);
  Reply.Success();
}

void TMastersMod::DeleteMasterItem(const TRequestView& Request, TReplyWriter& Reply) {
  TWriteRequest w(Request);
  std::string indexText = Request.Raw("IndexNo");
  std::string tagValue = Request.Raw("ItemFirstTagValue");
  bool silent = Request.Option("silent");
  // IndexNo wins over ItemFirstTagValue.
  std::int64_t index = 0;
  bool byIndex = !indexText.empty();
  if (byIndex) {
    try {
      index = TRequestView::ParseInt(indexText, INT64_MIN, INT64_MAX, "IndexNo");
    } catch (const ERequestValue&) {
      Refuse("IndexNo parameter error");
    }
  } else if (tagValue.empty()) {
    Refuse("ItemFirstTagValue parameter error");
  }
  TChange change(Session(), w.LastUpdate);
  pugi::xml_node master = FindMaster(change.Doc(), w.Name);
  if (!master) Refuse("could not find the master. master = " + w.Name);
  pugi::xml_node list = master.child("List");
  std::vector<pugi::xml_node> items = Items(list);
  pugi::xml_node victim;
  if (byIndex) {
    if (index >= 0 && index < static_cast<std::int64_t>(items.size())) {
      victim = items[static_cast<size_t>(index)];
    }
  } else {
    for (const pugi::xml_node& it : items) {
      std::string key;
      if (FirstChildText(it, key) && key == tagValue) {
        victim = it;
        break;
      }
    }
  }
  if (!victim) {
    // Nothing to delete: a silent request is content with that.
    if (!silent) Refuse(byIndex ? "illegal master index" : "item tag not found.");
  } else {
    change.Touch();
    list.remove_child(victim);
    change.Save(w.T);
  }
  Reply.Success();
}

void TMastersMod::ReloadMasters(const TRequestView&, TReplyWriter& Reply) {
  LogFailure("ReloadMasters: exception received. msg = ", [&] {
    // A reload takes the file as it is: no stamp to compare, and a file
    // that did not load before is what it mends.
    TChange change(Session(), TChange::TReload{});
    change.Reload();
  });
  Reply.Success();
}

}  // namespace castra
