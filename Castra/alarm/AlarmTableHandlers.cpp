// ALARM commands on the device table and the device file.

#include <chrono>

#include "Castra/alarm/AlarmDeviceFile.h"
#include "Castra/alarm/AlarmMod.h"
#include "kovel/FileUtils.h"
#include "kovel/KovelTools.h"
#include "kovel/NamedLockGuard.h"
#include "kovel/XmlLines.h"

namespace castra {

namespace {

using Lock = kovel::NamedLockGuard;

// The child of Item named Name, added last when missing.
pugi::xml_node ChildOrNew(pugi::xml_node Item, const char* Name) {
  pugi::xml_node n = Item.child(Name);
  return n ? n : Item.append_child(Name);
}

// The device file commands answer their failures with the general error
// code, where the other ALARM commands give none.
template <class F>
void WithGeneralCode(F Fn) {
  // The EJobAbort handler must stay first, as the first matching handler is the one taken: an
  // abort is passed on through its own WithDefaultCode, while other standard exceptions are
  // rebuilt from their text.
  try {
    Fn();
  } catch (const EJobAbort& e) {
    throw e.WithDefaultCode(ErrorCode::General);
  } catch (const std::exception& e) {
    throw EJobAbort(e.what(), ErrorCode::General);
  }
}

}  // namespace

void TAlarmMod::GetCachedAlarmList(const TRequestView&, TReplyWriter& Reply) {
  TTable table = Table();
  // The lock covers the whole copy, so an item's lost mark and its two master alarm states belong
  // together. The states are those of the last exchange, not the device's present ones.
  Lock lock(FAlarmMutexHandle, ALARM_OP_TIMEOUT);
  TXmlElement list = Reply.Block("Document").Add("AlarmList");
  for (const auto& d : table->Devices) {
    TXmlElement item = list.Add("Item");
    item.Add("UID", d.UID);
    item.Add("Type", d.DeviceType);
    item.Add("Name", d.Name);
    item.Add("Group", d.Group);
    item.Add("IsSystemAlertDevice", d.IsSystemAlertDevice ? "True" : "False");
    item.Add("HostName", d.HostName);
    item.Add("PortNumber", static_cast<std::int64_t>(d.PortNumber));
    item.Add("LostConnection", d.LostConnectionTimeStamp);
    item.Add("CurrentMasterAlarm", d.CurrentMasterAlarm);
    item.Add("PreviousMasterAlarm", d.PreviousMasterAlarm);
  }
  lock.Leave();
  Reply.Success();
  // Only a list that was made may stand in the reply cache.
  Reply.SetCacheable(true);
}

void TAlarmMod::FindDeviceByName(const TRequestView& Request, TReplyWriter& Reply) {
  const std::string name = Request.Raw("Name");
  if (name.empty()) throw EJobAbort("parameter error");
  pugi::xml_document cached;
  pugi::xml_node list = LoopbackAlarmList(Request, cached);
  std::string uid, type, lost;
  bool found = false;
  for (pugi::xml_node item : list.children("Item")) {
    // Names are compared exactly, letter case included. The loop does not stop at a match, so when
    // several devices share the name, the last one's values are returned.
    if (name != item.child("Name").text().get()) continue;
    found = true;
    uid = item.child("UID").text().get();
    type = item.child("Type").text().get();
    lost = item.child("LostConnection").text().get();
  }
  // A matching item with an empty UID is answered like a missing device, since the caller could
  // not address it.
  if (!found || uid.empty()) throw EJobAbort("device not found");
  Reply.Success();
  Reply.Node("UID", uid);
  Reply.Node("Type", type);
  Reply.Node("LostConnection", lost);
}

void TAlarmMod::FindDeviceNameByHost(const TRequestView& Request, TReplyWriter& Reply) {
  const std::string host = Request.Raw("HostName");
  if (host.empty()) throw EJobAbort("parameter error");
  pugi::xml_document cached;
  pugi::xml_node list = LoopbackAlarmList(Request, cached);
  std::string name;
  bool found = false;
  for (pugi::xml_node item : list.children("Item")) {
    // Devices marked as lost are passed over, so a known host whose device is lost gives "device
    // not found". Among connected devices on the same host, the last one's name is returned.
    if (*item.child("LostConnection").text().get() != '\0') continue;
    if (host != item.child("HostName").text().get()) continue;
    found = true;
    name = item.child("Name").text().get();
  }
  if (!found) throw EJobAbort("device not found");
  Reply.Success();
  Reply.Node("Name", name);
}

void TAlarmMod::GetAlarmDeviceFileName(const TRequestView&, TReplyWriter& Reply) {
  Reply.Success();
  Reply.Node("AlarmDeviceFileName", FAlaemDeviceFile);
}

void TAlarmMod::GetDocument(const TRequestView& Request, TReplyWriter& Reply) {
  WithGeneralCode([&] { DoGetDocument(Request, Reply); });
}

void TAlarmMod::DoGetDocument(const TRequestView& Request, TReplyWriter& Reply) {
  pugi::xml_document doc;
  try {
    // An XML error passes on with its own message, while any other standard exception from the
    // load is answered as a missing data file.
    LoadAlarmDeviceFile(FAlaemDeviceFile, doc);
  } catch (const kovel::EXMLDocError&) {
    throw;
  } catch (const std::exception&) {
    throw EJobAbort("datafile not found. file = " + FAlaemDeviceFile);
  }
  pugi::xml_node list = doc.document_element().child("AlarmDeviceList");
  const std::string lastUpdate = doc.document_element().child("LastUpdate").text().get();
  // The cached values are merged into the copy in memory; the device file is not written.
  if (Request.Option("with_cache")) {
    pugi::xml_document cached;
    pugi::xml_node cachedList = LoopbackAlarmList(Request, cached, "get cached_doc failed");
    std::vector<std::string> met;
    for (pugi::xml_node item : list.children()) {
      if (item.type() != pugi::node_element) continue;
      const std::string name = item.child("Name").text().get();
      // This test comes before the name is recorded, so a disabled entry does not keep a later
      // enabled one of the same name from getting the cached values.
      if (std::string(item.child("Enabled").text().get()) != "True") continue;
      bool seen = false;
      // Of several enabled entries whose names SameAlarmText holds equal, the first gets the
      // cached values and later ones stay as the file has them.
      for (const auto& m : met) seen = seen || SameAlarmText(m, name);
      if (seen) continue;
      met.push_back(name);
      for (pugi::xml_node c : cachedList.children("Item")) {
        if (name != c.child("Name").text().get()) continue;
        for (const char* e : AlarmCacheElements()) {
          // A value already in the file's item is overwritten, so a repeated merge adds no second
          // element. A cached item lacking the element gives an empty text.
          ChildOrNew(item, e).text().set(c.child(e).text().get());
        }
      }
    }
  }
  Reply.Success();
  Reply.Node("LastUpdate", lastUpdate);
  TXmlElement block = Reply.Block("Document");
  // A file without an AlarmDeviceList still gives a success reply, with an empty Document block.
  if (list) block.Copy(list);
}

void TAlarmMod::UpdateDocument(const TRequestView& Request, TReplyWriter& Reply) {
  WithGeneralCode([&] { DoUpdateDocument(Request, Reply); });
}

void TAlarmMod::DoUpdateDocument(const TRequestView& Request, TReplyWriter& Reply) {
  const bool deleteCache = Request.Option("delete_cache");
  const std::string stampAttr = Request.Attr("timestamp");
  const std::string clientStamp = Request.Raw("LastUpdate");
  // The new stamp is fixed before the lock and the loop, so an unreadable timestamp attribute
  // fails before the file is touched, and a repeated attempt writes the same stamp that is
  // returned to the client.
  const std::string newStamp =
      kovel::XmtDateTimeToStr(stampAttr.empty() ? std::chrono::system_clock::now()
                                                : kovel::XmtStrToDateTime(stampAttr));

  // Held from the first read to the save, so two updates through this handler cannot interleave.
  // Changes made by others, outside this lock, are caught by the file mark.
  Lock lock(FDeviceFileMutexHandle, ALARM_OP_TIMEOUT);
  // The list goes into the file as it stands on disk, its stamp checked
  // against it; when someone changes the file between the read and the
  // save, it is read (and checked) again, so that nothing of theirs is
  // written over.
  constexpr int kReads = 3;
  for (int read = 1;; ++read) {
    pugi::xml_document doc;
    kovel::TFileMark mark;
    try {
      // The load fills mark and the save below compares against it. Both are new on each pass, so
      // a retry is judged by the file as it was just read.
      LoadAlarmDeviceFile(FAlaemDeviceFile, doc, &mark);
    } catch (const std::exception&) {
      Log("UpdateDocument:*ERROR* XML parser file-load error, file = " + FAlaemDeviceFile);
      throw EJobAbort("XML parser file-load error, file = " + FAlaemDeviceFile);
    }
    pugi::xml_node root = doc.document_element();
    // The stamp is compared as text, and a request without LastUpdate skips the check. On a retry,
    // a writer who also changed the stamp makes the request end here rather than overwrite that
    // change.
    if (!clientStamp.empty() && clientStamp != root.child("LastUpdate").text().get()) {
      throw EJobAbort("timestamp mismatch error");
    }
    pugi::xml_node old = root.child("AlarmDeviceList");
    // The new list is put in front of the old one before that is removed, so it keeps its place
    // among the root's children. Other root elements stay as they were read from disk.
    pugi::xml_node fresh = old ? root.insert_child_before("AlarmDeviceList", old)
                               : root.append_child("AlarmDeviceList");
    if (old) root.remove_child(old);
    pugi::xml_node given = Request.Node("Document/AlarmDeviceList");
    for (pugi::xml_node c : given.children()) fresh.append_copy(c);
    for (pugi::xml_attribute a : given.attributes()) fresh.append_copy(a);
    if (deleteCache) {
      for (pugi::xml_node item : fresh.children()) {
        // The inner loop removes repeated elements too. It keeps live states, which a client may
        // send back after reading with with_cache, out of the file.
        for (const char* e : AlarmCacheElements()) {
          while (pugi::xml_node n = item.child(e)) item.remove_child(n);
        }
      }
    }
    kovel::SetPathText(doc, "Description", "alarm device file");
    kovel::SetPathText(doc, "LastUpdate", newStamp);
    try {
      SaveAlarmDeviceFile(FAlaemDeviceFile, doc, &mark);
      // A finished save is the sole way out of the loop without an exception.
      break;
    } catch (const kovel::EFileChanged&) {
      // Changes met on the first and second save lead to another read; one met on the third gives
      // up. Other save errors are not retried.
      if (read == kReads) {
        throw EJobAbort("alarm device file kept changing on disk while it was written, it is left as it is. file = " +
                        FAlaemDeviceFile);
      }
    } catch (const std::exception&) {
      throw EJobAbort("XML file save error");
    }
  }
  // The file lock is released before the log line and the reply are written.
  lock.Leave();
  Log("UpdateDocument: alarm device file updated. TimeStamp = " + newStamp);
  Reply.Success();
  Reply.Node("LastUpdate", newStamp);
}

}  // namespace castra
