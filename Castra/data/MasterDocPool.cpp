/*
 * Lends parsed copies of one master file to readers and guards a primary copy for writers. A
 * reader's instance stays marked as used until TMstReader is destroyed; a writer keeps the primary
 * document's lock until it commits or cancels. A commit marks the pooled instances obsolete, and
 * each is parsed again from the file when it is next borrowed. Where both locks are needed, the
 * primary document's lock is taken before the list lock; the reverse order could deadlock.
 */
#include "Castra/data/MasterDocPool.h"

#include <utility>

#include "Castra/core/NVAppService.h"
#include "Castra/data/MasterFile.h"
#include "kovel/NamedLockGuard.h"

namespace castra {

namespace {

void Log(const std::string& Text) { SvcLogMsg("XMLMSRCTRL", Text, 0); }

}  // namespace

TXMLMstSessionPool::TXMLMstSessionPool(int SessionCnt, const std::string& Name,
                                       const std::string& FilePath)
    : FMstSessionCnt(SessionCnt), FFilePath(FilePath), FName(Name) {
  // With no instances SelectFreeMst could only wait and time out, so a count below 1 is refused.
  if (SessionCnt < 1) {
    throw EMstCtrlError("invalid number of master instances: " + std::to_string(SessionCnt));
  }
  // The lock names build on Name: "AppNVMstrs" gives "AppNVMstrsNVListMutex". Pools meant to be
  // independent need different names.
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

void TXMLMstSessionPool::WaitMutex(platform::NamedMutex& M) {
  kovel::EnterNamedLock<EMstCtrlError>(M, XMLMST_OP_TIMEOUT);
}

void TXMLMstSessionPool::ReleaseMutex(platform::NamedMutex& M) {
  if (!M.Release()) throw EMstCtrlError("ReleaseMutex() failed");
}

// Failure is reported by false, with the text kept in FLastErrorMessage. Instances loaded before
// the failure stay in the list, so the caller should drop such a pool, as TMastersMod::Startup
// does.
bool TXMLMstSessionPool::InitPool() {
  try {
    for (int i = 0; i < FMstSessionCnt; i++) {
      auto item = std::make_unique<TMstSessionItem>();
      item->FOriginalFilePath = FFilePath;
      LoadMasterFile(FFilePath, item->FIDocument);
      FMstSessionList.push_back(std::move(item));
    }
    LoadMasterFile(FFilePath, FIOrgDocument);
    return true;
  } catch (const std::exception& e) {
    FLastErrorMessage = e.what();
    return false;
  }
}

int TXMLMstSessionPool::SelectFreeMst() {
  for (;;) {
    WaitMutex(FListMutexHandle);
    int chosen = -1;
    bool obsolete = false;
    for (size_t i = 0; i < FMstSessionList.size(); i++) {
      TMstSessionItem& item = *FMstSessionList[i];
      if (!item.FUsed) {
        item.FUsed = true;
        chosen = static_cast<int>(i);
        obsolete = item.FObsolete;
        break;
      }
    }
    bool resetFailed = false;
    if (chosen < 0) {
      Log("SelectFreeMst: could not find the free index.");
      // The reset happens under the list lock, after the scan found nothing. ReleaseMst frees its
      // instance under that lock and sets the event afterwards, so a release that follows this
      // scan cannot have its signal wiped out here.
      resetFailed = !FListFreeEventHandle.Reset();
    }
    ReleaseMutex(FListMutexHandle);
    if (resetFailed) throw EMstCtrlError("ResetEvent() failed");

    if (chosen >= 0) {
      // The list lock is already released, since ReloadInstance takes the primary document's lock
      // first. FUsed keeps other borrowers off the instance meanwhile.
      if (obsolete) ReloadInstance(chosen);
      return chosen;
    }

    // Every instance is in use: wait for a release, then try again.
    switch (FListFreeEventHandle.Wait(XMLMST_OP_TIMEOUT)) {
      case platform::WaitResult::Signalled:
        continue;
      case platform::WaitResult::TimedOut:
        throw EMstCtrlError("WaitForSingleObject() timeout");
      case platform::WaitResult::Failed:
        throw EMstCtrlError("WaitForSingleObject() failed");
    }
  }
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
      LoadMasterFile(FFilePath, fresh);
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
  WaitMutex(FListMutexHandle);
  if (IDX < 0 || static_cast<size_t>(IDX) >= FMstSessionList.size()) {
    ReleaseMutex(FListMutexHandle);
    throw EMstCtrlError("Invalid index value");
  }
  FMstSessionList[IDX]->FUsed = false;
  ReleaseMutex(FListMutexHandle);
  if (!FListFreeEventHandle.Set()) throw EMstCtrlError("SetEvent() failed");
}

// Returns with the primary document's lock held; CommitOrgUpdate or CancelOrgUpdate must end it.
// If the reload fails, the lock is given up before the error goes on.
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
  // Instances on loan are marked too: their readers finish on the old copy, and the next borrower
  // reloads.
  for (auto& item : FMstSessionList) item->FObsolete = true;
  ReleaseMutex(FListMutexHandle);
  ReleaseMutex(FOrgDocMutexHandle);
}

void TXMLMstSessionPool::CancelOrgUpdate() {
  Log("CancelOrgUpdate: start..");
  ReleaseMutex(FOrgDocMutexHandle);
}

void TXMLMstSessionPool::SaveOrgDocument() { SaveMasterFile(FFilePath, FIOrgDocument); }

void TXMLMstSessionPool::ReloadOrgDocument() {
  // Parsing into a separate document leaves the current one intact if the load throws. The caller
  // has to hold the primary document's lock.
  pugi::xml_document fresh;
  LoadMasterFile(FFilePath, fresh);
  FIOrgDocument = std::move(fresh);
  FOrgStale = false;
}

void TXMLMstSessionPool::DiscardOrgChanges() {
  try {
    ReloadOrgDocument();
  } catch (const std::exception& e) {
    // The error stops here because a destructor makes this call; the flag makes the next
    // ReserveOrgUpdate reload first.
    FOrgStale = true;
    Log(std::string("DiscardOrgChanges:*ERROR* could not reload the primary document. msg = ") +
        e.what());
  }
}

TMstReader::~TMstReader() {
  try {
    FPool.ReleaseMst(FIdx);
  } catch (const std::exception& e) {
    SvcLogMsg("XMLMSRCTRL", std::string("ReleaseMst:*ERROR* ") + e.what(), 0);
  }
}

void TMstWriter::SaveAndCommit() {
  // If saving throws, Commit is not reached, FDone stays false and the destructor drops the
  // changes.
  FPool.SaveOrgDocument();
  Commit();
}

void TMstWriter::Commit() {
  FPool.CommitOrgUpdate();
  FDone = true;
}

TMstWriter::~TMstWriter() {
  if (FDone) return;
  // This comes before CancelOrgUpdate, which releases the lock the reload needs.
  if (FTouched) FPool.DiscardOrgChanges();
  try {
    FPool.CancelOrgUpdate();
  } catch (const std::exception& e) {
    SvcLogMsg("XMLMSRCTRL", std::string("CancelOrgUpdate:*ERROR* ") + e.what(), 0);
  }
}

}  // namespace castra
