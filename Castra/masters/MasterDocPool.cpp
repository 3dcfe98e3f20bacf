#include "Castra/masters/MasterDocPool.h"

#include <algorithm>
#include <utility>

#include "Castra/masters/MasterFile.h"
#include "kovel/EventLog.h"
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

bool TXMLMstSessionPool::TFileMark::operator==(const TFileMark& O) const {
  return Valid && O.Valid && Dev == O.Dev && Ino == O.Ino && Size == O.Size &&
         Modified.tv_sec == O.Modified.tv_sec && Modified.tv_nsec == O.Modified.tv_nsec &&
         Changed.tv_sec == O.Changed.tv_sec && Changed.tv_nsec == O.Changed.tv_nsec;
}

TXMLMstSessionPool::TFileMark TXMLMstSessionPool::MarkOfFile() const {
  TFileMark m;
  struct stat st {};
  if (::stat(FFilePath.c_str(), &st) != 0) return m;
  m.Valid = true;
  m.Dev = st.st_dev;
  m.Ino = st.st_ino;
  m.Size = st.st_size;
  m.Modified = st.st_mtim;
  m.Changed = st.st_ctim;
  return m;
}

void TXMLMstSessionPool::LoadFile(pugi::xml_document& Doc) {
  try {
    LoadMasterFile(FFilePath, Doc);
  } catch (const std::exception& e) {
    FFileFault = e.what();
    throw;
  }
}

bool TXMLMstSessionPool::InitPool() {
  try {
    for (int i = 0; i < FMstSessionCnt; i++) {
      auto item = std::make_unique<TMstSessionItem>();
      item->FOriginalFilePath = FFilePath;
      LoadMasterFile(FFilePath, item->FIDocument);
      FMstSessionList.push_back(std::move(item));
    }
    // Marked before the read: a change made during it is seen as one.
    FFileMark = MarkOfFile();
    LoadMasterFile(FFilePath, FIOrgDocument);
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
      ReloadOrgDocument();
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

void TXMLMstSessionPool::CheckFileLoads() {
  if (FFileFault.empty()) {
    if (FFileMark == MarkOfFile()) return;
    // Changed on disk since the primary document was loaded or saved (or
    // gone): what stands there must load, or nothing may replace it.
    try {
      pugi::xml_document onDisk;
      LoadFile(onDisk);
      return;
    } catch (const std::exception&) {
      // FFileFault holds the reason now.
    }
  }
  if (!FFaultReports) FFaultReports.emplace(std::chrono::minutes(1));
  if (const int count = FFaultReports->Due()) {
    std::string line =
        "CheckFileLoads:*ERROR* the master file does not load; it is left as it is and every change is refused "
        "until it is mended and reloaded (ReloadMasters). file = " +
        FFilePath + ", msg = " + FFileFault;
    if (count == 2) line += " (1 more refusal not logged before this one)";
    if (count > 2) line += " (" + std::to_string(count - 1) + " more refusals not logged before this one)";
    Log(line);
  }
  throw EMstFileFault("the master file does not load, changes are refused until it is mended and reloaded "
                      "(ReloadMasters): " +
                      FFileFault);
}

void TXMLMstSessionPool::SaveOrgDocument() {
  CheckFileLoads();
  SaveMasterFile(FFilePath, FIOrgDocument);
  FFileMark = MarkOfFile();
}

void TXMLMstSessionPool::ReloadOrgDocument() {
  const TFileMark mark = MarkOfFile();
  pugi::xml_document fresh;
  LoadFile(fresh);
  FIOrgDocument = std::move(fresh);
  FOrgStale = false;
  FFileMark = mark;
  FFileFault.clear();
  FFaultReports.reset();
}

void TXMLMstSessionPool::DiscardOrgChanges() {
  try {
    ReloadOrgDocument();
  } catch (const std::exception& e) {
    FOrgStale = true;
    Log(std::string("DiscardOrgChanges:*ERROR* could not reload the primary document. msg = ") +
        e.what());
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
