/*
 * Supplies the shared session pool with database connections, opening new sessions and reopening
 * existing ones with the settings stored at construction.
 */
#include "Castra/oracle/DBExpSessionPool.h"

#include "Castra/data/SessionPoolImpl.h"

namespace castra {

// The header declares this instantiation extern, so the pool's member code must be generated here.
template class TSessionPool<TDBExpSessionOps>;

TDBExpSessionPool::TDBExpSessionPool(int SessionCnt, TOraConnectSettings Settings, std::string Name,
                                     TMainLoop* Loop, TDBExpPoolLog Log)
    : TSessionPool(SessionCnt, Name, Name + "DBExp", Loop, std::move(Log)), FSettings(std::move(Settings)) {
  // An unknown backend is refused here, before any connection is tried.
  TOraDialect::ForBackend(FSettings.Backend);
}

std::unique_ptr<TDBExpSessionItem> TDBExpSessionPool::OpenSession() {
  auto item = std::make_unique<TDBExpSessionItem>(FSettings);
  // If opening throws, the item is destroyed and the pool receives no half-made session.
  item->FDBSession.Open();
  return item;
}

void TDBExpSessionPool::ReopenSession(TDBExpSessionItem& Session) {
  Session.FDBSession.Close();
  Session.FDBSession.Open();
}

}  // namespace castra
