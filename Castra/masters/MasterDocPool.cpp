#include "Castra/masters/MasterDocPool.h"

#include <algorithm>
#include <utility>

#include "Castra/masters/MasterFile.h"
#include "kovel/EventLog.h"
#include "kovel/FileUtils.h"
#include "kovel/NamedLockGuard.h"

namespace castra {

TXMLMstSessionPool::TXMLMstSessionPool(int SessionCnt, const std::string& Name,
                                       const std::string& FilePath, TLogFn Log)
    : FMstSessionCnt(std::max(SessionCnt, 0)), FFilePath(FilePath), FName(Name), FLog(std::move(Log)) {
  FListMutexHandle = platform::NamedMutex(Name + "NVListMutex");
  if (!FListMutexHandle.IsOpen()) throw EMstCtrlError("could not create mutex, " + Name + "NVListMutex");
  FOrgDocMutexHandle = platform::NamedMutex(Name + "NVOrgDocMutex");
  if (!FOrgDocMutexHandle.IsOpen()) {
    throw EMstCtrlError("could not create mutex, " + Name + "NVOrgDocMutex");
  }
  FListFreeEventHandle = platform::NamedEvent(Name + "NVListFreeEvent");
  if (!FListFreeEventHandle.IsOpen()) {
    throw EMstCtrlError("could not create event, " + Name + "NVListFreeEvent");
  }
}

TXMLMstSessionPool::~TXMLMstSessionPool() = default;

void TXMLMstSessionPool::Log(const std::string& Text) const {
  if (FLog) {
    FLog(Text);
  } else {
    kovel::EventLog(Text, LogName);
  }
}

TPoolSync TXMLMstSessionPool::ListSync() {
  return {FListMutexHandle, FListFreeEventHandle, XMLMST_OP_TIMEOUT, XMLMST_OP_TIMEOUT};
}

void TXMLMstSessionPool::WaitMutex(platform::NamedMutex& M) {
  kovel::EnterNamedLock(M, XMLMST_OP_TIMEOUT);
}

void TXMLMstSessionPool::ReleaseMutex(platform::NamedMutex& M) {
  if (!M.Release()) throw EMstCtrlError("ReleaseMutex() failed");
}

void TXMLMstSessionPool::LoadFile(pugi::xml_document& Doc, std::string* Bytes, kovel::TFileMark* Mark) {
  try {
    std::string bytes = ReadMasterFile(FFilePath, Mark);
    ParseMasterFile(bytes, Doc);
    if (Bytes != nullptr) *Bytes = std::move(bytes);
  } catch (const std::exception& e) {
    FFileFault = e.what();
    throw;
  }
}

bool TXMLMstSessionPool::InitPool() {
  try {
    // One read: every copy is the same file.
    kovel::TFileMark mark;
    std::string bytes = ReadMasterFile(FFilePath, &mark);
    for (int i = 0; i < FMstSessionCnt; i++) {
      auto item = std::make_unique<TMstSessionItem>();
      item->FOriginalFilePath = FFilePath;
      ParseMasterFile(bytes, item->FIDocument);
      FMstSessionList.push_back(std::move(item));
    }
    ParseMasterFile(bytes, FIOrgDocument);
    FFileMark = mark;
    FFileBytes = std::move(bytes);
    FFileFault.clear();
    return true;
  } catch (const std::exception& e) {
    FLastErrorMessage = e.what();
    return false;
  }
}

int TXMLMstSessionPool::SelectFreeMst() {
  // The lowest free instance wins; one that a commit made obsolete is
  // parsed again before the reader gets it.
  bool obsolete = false;
  int chosen = SelectFreeItem<EMstCtrlError>(
      ListSync(),
      [&] {
        for (size_t i = 0; i < FMstSessionList.size(); i++) {
          TMstSessionItem& item = *FMstSessionList[i];
          if (!item.FUsed) {
            item.FUsed = true;
            obsolete = item.FObsolete;
            return static_cast<int>(i);
          }
        }
        return -1;
      },
      [&] { Log("SelectFreeMst: could not find the free index."); });
  if (obsolete) ReloadInstance(chosen);
  return chosen;
}

// Parses the file again into an obsolete instance the caller was given.
// On failure the instance goes back to the pool still obsolete, so the
// next selection tries again, and the error is raised.
void TXMLMstSessionPool::ReloadInstance(int IDX) {
  TMstSessionItem& item = *FMstSessionList[IDX];
  try {
    Log("SelectFreeMst: rebuilding a master instance... idx = " + std::to_string(IDX));
    WaitMutex(FOrgDocMutexHandle);
    try {
      pugi::xml_document fresh;
      LoadFile(fresh);
      item.FIDocument = std::move(fresh);
      item.FOriginalFilePath = FFilePath;
      // Cleared while the primary document's lock is held: no commit can
      // come between the load and this.
      WaitMutex(FListMutexHandle);
      item.FObsolete = false;
      ReleaseMutex(FListMutexHandle);
    } catch (...) {
      FOrgDocMutexHandle.Release();
      throw;
    }
    ReleaseMutex(FOrgDocMutexHandle);
  } catch (...) {
    try {
      ReleaseMst(IDX);
    } catch (const std::exception& e) {
      Log(std::string("SelectFreeMst:*ERROR* could not give the instance back. msg = ") + e.what());
    }
    throw;
  }
}

void TXMLMstSessionPool::ReleaseMst(int IDX) {
  ReleaseItem<EMstCtrlError>(ListSync(), [&] {
    if (IDX < 0 || static_cast<size_t>(IDX) >= FMstSessionList.size()) {
      throw EMstCtrlError("Invalid index value");
    }
    FMstSessionList[IDX]->FUsed = false;
  });
}

void TXMLMstSessionPool::ReserveOrgUpdate() {
  WaitMutex(FOrgDocMutexHandle);
  if (FOrgStale) {
    // A change that was never saved is still in the primary document.
    try {
      RestoreOrgDocument();
    } catch (...) {
      FOrgDocMutexHandle.Release();
      throw;
    }
  }
}

void TXMLMstSessionPool::CommitOrgUpdate() {
  WaitMutex(FListMutexHandle);
  for (auto& item : FMstSessionList) item->FObsolete = true;
  ReleaseMutex(FListMutexHandle);
  ReleaseMutex(FOrgDocMutexHandle);
}

void TXMLMstSessionPool::CancelOrgUpdate() {
  Log("CancelOrgUpdate: start..");
  ReleaseMutex(FOrgDocMutexHandle);
}

template <class E>
void TXMLMstSessionPool::Refuse(const std::string& LogText, const std::string& Reason) {
  if (!FFaultReports || FReportedReason != Reason) {
    FFaultReports.emplace(std::chrono::minutes(1));
    FReportedReason = Reason;
  }
  if (const int count = FFaultReports->Due()) {
    std::string line = "CheckFileLoads:*ERROR* " + LogText + " file = " + FFilePath;
    if (!FFileFault.empty()) line += ", msg = " + FFileFault;
    if (count == 2) line += " (1 more refusal not logged before this one)";
    if (count > 2) line += " (" + std::to_string(count - 1) + " more refusals not logged before this one)";
    Log(line);
  }
  throw E(Reason);
}

void TXMLMstSessionPool::CheckFileLoads() {
  if (FFileFault.empty()) {
    kovel::TFileMark now;
    try {
      now = kovel::XmtFileMark(FFilePath);
    } catch (const std::runtime_error&) {
      // Looked at below, by the read.
    }
    if (now.Exists && now == FFileMark) return;
    // Changed on disk since the pool loaded or saved it (or only touched,
    // or gone): what stands there must load, and be what the pool holds,
    // or nothing may replace it.
    std::string bytes;
    kovel::TFileMark mark;
    bool loads = true;
    try {
      pugi::xml_document onDisk;
      LoadFile(onDisk, &bytes, &mark);
    } catch (const std::exception&) {
      loads = false;  // FFileFault holds the reason now.
    }
    if (loads && bytes == FFileBytes) {
      FFileMark = mark;
      return;
    }
    if (loads) {
      Refuse<EMstFileChanged>(
          "the master file was changed on disk; it is left as it is and changes are refused until ReloadMasters "
          "takes it in.",
          "the master file was changed on disk since it was loaded, changes are refused until it is reloaded "
          "(ReloadMasters), so that nothing written there is lost");
    }
  }
  Refuse<EMstFileFault>("the master file does not load; it is left as it is and every change is refused until it "
                        "is mended and reloaded (ReloadMasters).",
                        "the master file does not load, changes are refused until it is mended and reloaded "
                        "(ReloadMasters): " +
                            FFileFault);
}

void TXMLMstSessionPool::SaveOrgDocument() {
  std::string bytes;
  for (int attempt = 1;; ++attempt) {
    CheckFileLoads();
    try {
      bytes = SaveMasterFile(FFilePath, FIOrgDocument, &FFileMark);
      break;
    } catch (const kovel::EFileChanged&) {
      // Another file stood there in the moment between the check and the
      // save: the check looks at it again (by its bytes), and refuses it
      // unless it is the same file touched.
      if (attempt == 2) throw;
      FFileMark = {};
    }
  }
  FFileBytes = std::move(bytes);
  try {
    FFileMark = kovel::XmtFileMark(FFilePath);
  } catch (const std::runtime_error&) {
    // The next check reads the file and finds the bytes it has.
    FFileMark = {};
  }
}

void TXMLMstSessionPool::ReloadOrgDocument() {
  pugi::xml_document fresh;
  std::string bytes;
  kovel::TFileMark mark;
  LoadFile(fresh, &bytes, &mark);
  FIOrgDocument = std::move(fresh);
  FOrgStale = false;
  FFileMark = mark;
  FFileBytes = std::move(bytes);
  FFileFault.clear();
  FFaultReports.reset();
}

void TXMLMstSessionPool::RestoreOrgDocument() {
  pugi::xml_document fresh;
  ParseMasterFile(FFileBytes, fresh);
  FIOrgDocument = std::move(fresh);
  FOrgStale = false;
}

void TXMLMstSessionPool::DiscardOrgChanges() {
  try {
    RestoreOrgDocument();
  } catch (const std::exception& e) {
    FOrgStale = true;
    Log(std::string("DiscardOrgChanges:*ERROR* could not restore the primary document. msg = ") + e.what());
  }
}

TMstReader::~TMstReader() {
  try {
    FPool.ReleaseMst(FIdx);
  } catch (const std::exception& e) {
    FPool.Log(std::string("ReleaseMst:*ERROR* ") + e.what());
  }
}

void TMstWriter::SaveAndCommit() {
  FPool.SaveOrgDocument();
  Commit();
}

void TMstWriter::Commit() {
  FPool.CommitOrgUpdate();
  FDone = true;
}

TMstWriter::~TMstWriter() {
  if (FDone) return;
  if (FTouched) FPool.DiscardOrgChanges();
  try {
    FPool.CancelOrgUpdate();
  } catch (const std::exception& e) {
    FPool.Log(std::string("CancelOrgUpdate:*ERROR* ") + e.what());
  }
}

}  // namespace castra
