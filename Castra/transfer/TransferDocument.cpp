// The transfer of one replication target from the source server to the
// destination server, with the public requests of the services that own
// the data. A failure raises with the failing step's text; a text holding
// "parameter error" is never retried by the job loop.

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "Castra/transfer/TransferLinks.h"
#include "Castra/transfer/TransferSvcMod.h"
#include "kovel/FileUtils.h"
#include "kovel/KovelTools.h"

namespace castra {

namespace {

// A temporary file that is removed on every path out of its scope.
class TTempFile {
 public:
  // The path comes from XmtGetTempFilePath, and an empty one raises in the constructor, where no
  // destructor runs, so unlink never sees an empty name.
  TTempFile() : FPath(kovel::XmtGetTempFilePath()) {
    if (FPath.empty()) throw EJobAbort("temporary file create error");
  }
  ~TTempFile() { ::unlink(FPath.c_str()); }
  TTempFile(const TTempFile&) = delete;
  TTempFile& operator=(const TTempFile&) = delete;
  const std::string& Path() const { return FPath; }

 private:
  std::string FPath;
};

// The IPv4 addresses a name resolves to ("" list when it does not).
std::vector<in_addr_t> Resolve(const std::string& Host) {
  std::vector<in_addr_t> out;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  // One socket type, because without the hint getaddrinfo may list the same address once for each
  // type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (getaddrinfo(Host.c_str(), nullptr, &hints, &res) != 0) return out;
  for (addrinfo* a = res; a != nullptr; a = a->ai_next) {
    out.push_back(reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr.s_addr);
  }
  freeaddrinfo(res);
  return out;
}

bool IsInterfaceAddress(in_addr_t Addr) {
  if ((ntohl(Addr) >> 24) == 127) return true;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  bool found = false;
  for (ifaddrs* i = list; i != nullptr && !found; i = i->ifa_next) {
    if (i->ifa_addr != nullptr && i->ifa_addr->sa_family == AF_INET) {
      found = reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr == Addr;
    }
  }
  freeifaddrs(list);
  return found;
}

// A configuration index names a file on both servers: it may not leave
// the store's folder.
bool SafeConfigIndex(const std::string& UID) {
  return UID.find('/') == std::string::npos && UID.find('\\') == std::string::npos &&
         UID.find("..") == std::string::npos;
}

}  // namespace

bool TTransferSvcMod::IsThisServer(const std::string& Host) const {
  if (TModuleHost::IsThisHost(Host)) return true;
  const std::string bind = this->Host() != nullptr ? this->Host()->BindAddress() : std::string();
  in_addr bound{};
  const bool boundOne = !bind.empty() && bind != "0.0.0.0" && inet_pton(AF_INET, bind.c_str(), &bound) == 1;
  for (in_addr_t a : Resolve(Host)) {
    if (boundOne ? a == bound.s_addr : IsInterfaceAddress(a)) return true;
  }
  return false;
}

// Sends one request to Host under the links' TCallAbort, so that Abort() on the links reaches it.
// Without a host or links it returns a reply with an error text instead of raising, so callers
// must look at Ok.
kovel::TSubReply TTransferSvcMod::Ask(const std::string& Host, const kovel::TSubRequest& Request) {
  if (this->Host() == nullptr || !FLinks) {
    kovel::TSubReply r;
    r.ErrorText = r.RawErrorText = "service is not running";
    return r;
  }
  return this->Host()->CallOn(Host, Request, FLinks->Port(), &FLinks->Calls());
}

void TTransferSvcMod::TransferDocument(const TRequestView& Request, TReplyWriter& Reply) {
  TransferTarget(Request.Raw("TargetClass"), Request.Raw("TargetUID"), Request.Raw("SyncMode"),
                 Request.Raw("SourceHost"), Request.Raw("DestinationHost"));
  Reply.Success();
}

// Copies or deletes one target by its class and raises on failure. The argument checks run first
// and use texts with "parameter error", which the job loop does not retry, while a failed request
// or file step uses a text without it. Mode matters only to CONFIG, USER and CONVERT; the other
// classes send the same requests whatever it says.
void TTransferSvcMod::TransferTarget(const std::string& Class, const std::string& UID, const std::string& Mode,
                                     const std::string& Source, const std::string& Destination) {
  if (Class.empty()) throw EJobAbort("parameter error, TargetClass is null");
  if (Source.empty()) throw EJobAbort("parameter error, SourceHost is null");
  if (Destination.empty()) throw EJobAbort("parameter error, DestinationHost is null");
  // A destination that is the source, or this server itself, would copy the
  // data onto itself (and a hook there would queue it again).
  if (Destination == Source || IsThisServer(Destination)) {
    throw EJobAbort("parameter error, DestinationHost: " + Destination + " is this server");
  }
  if (!FLinks) throw EJobAbort("TRANSFER is not running");
  TTransferLinks& links = *FLinks;

  // Sends one request; a failure raises Text.
  auto call = [&](const std::string& Host, const kovel::TSubRequest& R, const std::string& Text) {
    // The remote error text is dropped here: the job sees only the fixed text of the step.
    kovel::TSubReply r = Ask(Host, R);
    if (!r.Ok) throw EJobAbort(Text);
    return r;
  };
  auto needUID = [&] {
    if (UID.empty()) throw EJobAbort("parameter error, TargetUID is null");
  };
  // Whether the reply of a search holds a record.
  auto anyRecord = [](const kovel::TSubReply& r) {
    for (pugi::xml_node n : r.Path("List/Records").children()) {
      // Only elements count, so a Records node holding nothing but white space or a comment is
      // empty.
      if (n.type() == pugi::node_element) return true;
    }
    return false;
  };

  if (Class == "COUNTER") {
    // Every row: a copy of the first rows only would be reported as done.
    kovel::TSubReply src = call(Source, kovel::TSubRequest("COUNTER", "SelectRecords").Attr("maxlist", "2147483647"),
                              "SelectRecords failed");
    // BreakList says the source cut its list; raising here keeps a partial set from reaching the
    // destination.
    if (src.Node("BreakList") == "True") {
      Log("TransferDocument:*WARNING* records overflow, too many counter objects.");
      throw EJobAbort("SelectRecords failed, records overflow, too many counter objects");
    }
    kovel::TSubRequest load("COUNTER", "LoadRecords");
    load.Elem("Counter1", std::to_string(TRequestView::ParseInt(src.Node("Counter1"), INT32_MIN, INT32_MAX)));
    load.Elem("Counter2", std::to_string(TRequestView::ParseInt(src.Node("Counter2"), INT32_MIN, INT32_MAX)));
    load.Copy(src.Path("List"));
    call(Destination, load, "LoadRecords failed");
  } else if (Class == "ORACLE") {
    kovel::TSubReply src = call(Source, kovel::TSubRequest("ORACLE", "SelectRecords"), "SelectRecords failed");
    kovel::TSubRequest load("ORACLE", "LoadRecords");
    load.Elem("Counter1", src.Node("Counter1")).Elem("Counter2", src.Node("Counter2"));
    call(Destination, load, "LoadRecords failed");
  } else if (Class == "CONFIG") {
    needUID();
    if (!SafeConfigIndex(UID)) throw EJobAbort("parameter error, TargetUID: " + UID + " is not a config index");
    if (Mode == "UPDATE") {
      TTempFile temp;
      // Each server is asked for its own store folder, since the two may differ: with /a and /b,
      // index X1 is read from /a/X1.xml and written to /b/X1.xml.
      const std::string srcFile =
          call(Source, kovel::TSubRequest("CONFIG", "GetConfigStorePath"), "GetConfigStorePath (source) failed")
              .Node("ConfigStorePath") + "/" + UID + ".xml";
      const std::string dstFile = call(Destination, kovel::TSubRequest("CONFIG", "GetConfigStorePath"),
                                       "GetConfigStorePath (destination) failed")
                                      .Node("ConfigStorePath") + "/" + UID + ".xml";
      // The file goes by way of the local temp file, which the destructor removes even when one of
      // the two steps raises.
      if (links.GetFile(Source, srcFile, temp.Path()) != 0) {
        throw EJobAbort("Get config file failed. file = " + srcFile);
      }
      if (links.PutFile(Destination, dstFile, temp.Path()) != 0) {
        throw EJobAbort("Put config file failed. file = " + dstFile);
      }
    } else if (Mode == "DELETE") {
      kovel::TSubReply all = call(Destination, kovel::TSubRequest("CONFIG", "SelectAllConfig"), "SelectAllConfig failed");
      bool exists = false;
      for (pugi::xml_node n : all.Path("List/Records").children()) {
        if (n.type() == pugi::node_element && UID == n.text().get()) exists = true;
      }
      // An index already absent at the destination sends no delete, so repeating a finished DELETE
      // succeeds.
      if (exists) {
        call(Destination, kovel::TSubRequest("CONFIG", "DeleteConfig").Elem("ConfigIndex", UID), "DeleteConfig failed");
      }
    }
  } else if (Class == "MASTERS") {
    TTempFile temp;
    const std::string srcFile =
        call(Source, kovel::TSubRequest("MASTERS", "GetMasterFileName"), "GetMasterFileName (source) failed")
            .Node("MasterFileName");
    const std::string dstFile =
        call(Destination, kovel::TSubRequest("MASTERS", "GetMasterFileName"), "GetMasterFileName (destination) failed")
            .Node("MasterFileName");
    if (links.GetFile(Source, srcFile, temp.Path()) != 0) {
      throw EJobAbort("Get master file failed. file = " + srcFile);
    }
    if (links.PutFile(Destination, dstFile, temp.Path()) != 0) {
      throw EJobAbort("Put master file failed. file = " + dstFile);
    }
    // Sent only after the file is in place, as an earlier reload could only read the old one.
    call(Destination, kovel::TSubRequest("MASTERS", "ReloadMasters"), "ReloadMasters (destination) failed");
  } else if (Class == "USER") {
    needUID();
    if (Mode == "UPDATE") {
      // The source's USER service writes the user to the destination itself.
      call(Source, kovel::TSubRequest("USER", "DuplicateUser").Elem("UID", UID).Elem("HostName", Destination),
           "DuplicateUser failed");
    } else if (Mode == "DELETE") {
      if (anyRecord(call(Destination, kovel::TSubRequest("USER", "SearchUser").Elem("UID", UID), "SearchUser failed"))) {
        call(Destination, kovel::TSubRequest("USER", "DeleteUser").Elem("UID", UID), "DeleteUser failed");
      }
    }
  } else if (Class == "ALARM") {
    kovel::TSubReply src = call(Source, kovel::TSubRequest("ALARM", "GetAlarmDeviceList").Attr("with_cache", "no"),
                              "GetAlarmDeviceList failed");
    kovel::TSubRequest put("ALARM", "ReplaceAlarmDeviceList");
    put.Attr("delete_cache", "yes");
    put.Copy(src.Path("Document"));
    call(Destination, put, "ReplaceAlarmDeviceList failed");
    // The restart comes last, so a list that was not replaced leaves the running module alone.
    AlarmModuleRestart(Destination);
  } else if (Class == "CONVERT") {
    needUID();
    if (Mode == "UPDATE") {
      kovel::TSubReply src =
          call(Source, kovel::TSubRequest("CONVERT", "GetPostCode").Elem("UID", UID), "GetPostCode failed");
      call(Destination, kovel::TSubRequest("CONVERT", "UpdatePostCode").Copy(src.Path("Document")),
           "UpdatePostCode failed");
    } else if (Mode == "DELETE") {
      if (anyRecord(call(Destination, kovel::TSubRequest("CONVERT", "SearchPostCode").Elem("UID", UID),
                         "SearchPostCode failed"))) {
        call(Destination, kovel::TSubRequest("CONVERT", "DeletePostCode").Elem("UID", UID), "DeletePostCode failed");
      }
    }
  } else {
    throw EJobAbort("parameter error, TargetClass: " + Class + " unknown");
  }
}

// Shuts the ALARM module of Host down, waits for OFFLINE, starts it and waits for ONLINE. FLinks
// must be set, which TransferTarget has checked. One deadline covers both waits: with
// AlarmRestartWaitMs at 60000 and OFFLINE seen after 20000 ms, ONLINE has about 40000 ms left.
void TTransferSvcMod::AlarmModuleRestart(const std::string& Host) {
  TTransferLinks& links = *FLinks;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(AlarmRestartWaitMs);
  auto status = [&] {
    kovel::TSubReply r = Ask(Host, kovel::TSubRequest("BASIC", "GetServerInfo"));
    if (!r.Ok) throw EJobAbort("GetServerInfo failed");
    // A missing ALARM node reads as an empty text, which matches neither state, so polling goes
    // on.
    return std::string(r.Path("Document/Modules/ALARM").text().get());
  };
  // Polls every 500 ms until the module reports State; false at the
  // deadline or when the transfer is being stopped.
  auto waitFor = [&](const char* State) {
    for (;;) {
      if (AbortRequested() || links.Aborted()) throw EJobAbort("transfer aborted");
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      // The state is read before the deadline is tested, so even a wait that starts late polls
      // once.
      if (status() == State) return true;
      if (std::chrono::steady_clock::now() >= deadline) return false;
    }
  };
  // The results of the switches are not checked: the states tell.
  Ask(Host, kovel::TSubRequest("BASIC", "ShutdownModules").Elem("TargetClass", "ALARM"));
  // Reaching the deadline here is no error: the start request still goes out, and the ONLINE wait
  // below decides.
  waitFor("OFFLINE");
  Ask(Host, kovel::TSubRequest("BASIC", "StartupModules").Elem("TargetClass", "ALARM"));
  if (!waitFor("ONLINE")) {
    throw EJobAbort("ALARM restart timeout, host = " + Host);
  }
}

}  // namespace castra
