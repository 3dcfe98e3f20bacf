// Databases made from DDL scripts: the server's databases are not shipped
// as files but created from the scripts kept with the sources
// ("schema/COUNTER.sql" gives "COUNTER.IB"), once, when missing.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/firebird/FbLogin.h"

namespace platform::fb {

class TFbConnection;

// Runs every statement of Script (see SplitScript) on an attached
// connection, each in a transaction of its own, in order. Raises EFbError
// naming the statement that failed.
void RunScript(TFbConnection& Db, std::string_view Script);

// Creates the database Path and runs Script in it. When the script fails
// the half-made database is dropped again, so that a later try starts
// clean; the error is raised.
void CreateDatabaseFromScript(const std::string& Path, std::string_view Script,
                              const TFbLogin& Login = {});

// The outcome for one database of CreateMissingDatabases.
struct TDbInitResult {
  std::string File;   // the database file
  bool Created;       // false: it was there already
};

// For every "<NAME>.sql" of SchemaDir whose database file Folder/<NAME>.IB
// does not exist, creates that database through the server named by
// Prefix ("localhost:"). The folder must be writable by the database
// server's own user. Raises at the first failure.
std::vector<TDbInitResult> CreateMissingDatabases(const std::string& SchemaDir,
                                                  const std::string& Folder,
                                                  const std::string& Prefix = "localhost:",
                                                  const TFbLogin& Login = {});

// As above for one database file: made from SchemaDir/<NAME>.sql, NAME
// being the file's name without its extension, unless it exists.
TDbInitResult CreateMissingDatabase(const std::string& SchemaDir, const std::string& File,
                                    const std::string& Prefix = "localhost:",
                                    const TFbLogin& Login = {});

}  // namespace platform::fb
