/*
 * Writes a request and its reply as two files in a folder named after the sending host. The backup
 * methods turn a document into bytes, and Save works out folder and file name from the request's
 * header, for a reply too. Both calls need the same stamp, or the two files do not pair up.
 * Startup has to come first, as it sets the backup folder.
 */
#include "Castra/core/MsgBackupMod.h"

#include <cctype>
#include <filesystem>
#include <fstream>

#include "Castra/core/AppConfig.h"
#include "kovel/KovelTools.h"
#include "kovel/XmlLines.h"
#include "kovel/StringLists.h"
#include "platform/text/Cp932.h"

namespace castra {

namespace fs = std::filesystem;

namespace {

// A backup's bytes: as the document's declaration names, or in UTF-8 where
// Shift_JIS cannot hold what it holds (a name from a UTF-8 request), so
// that the copy is the document it keeps.
std::string BackupBytes(const pugi::xml_document& Document) {
  try {
    return kovel::SaveBytes(Document);
  } catch (const kovel::EXMLSaveError&) {
    return kovel::SaveBytesAs(Document, "utf-8");
  }
}

}  // namespace

TMsgBackupMod::TMsgBackupMod() : TServiceModule("") { FLogName = "MessageBackup"; }

// ASCII letters, digits, '-', '_', '.' and bytes from 0x80 up stay and the rest become '_', so
// "../x" gives ".._x". A result of dots alone turns into as many underscores, ".." into "__", and
// empty text gives "_".
std::string TMsgBackupMod::SafeFileNamePart(const std::string& Text) {
  constexpr size_t kMax = 100;
  std::string out;
  for (unsigned char c : Text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c >= 0x80) {
      out += static_cast<char>(c);
    } else {
      out += '_';
    }
    // Stopping at 101 bytes, one over the limit, leaves the byte at index 100 to show whether the
    // cut would split a character. With 99 ASCII letters and then a three-byte character, that
    // byte is a continuation byte, so lead steps back to 99 and only the letters remain.
    if (out.size() > kMax) break;
  }
  if (out.size() > kMax) {
    // Cut at kMax bytes, but never inside a UTF-8 character.
    size_t lead = kMax;
    while (lead > 0 && (static_cast<unsigned char>(out[lead]) & 0xC0) == 0x80) --lead;
    out.resize(lead == 0 ? kMax : lead);
  }
  // A name made only of dots would climb or stay in place.
  if (out.find_first_not_of('.') == std::string::npos) out = std::string(out.size() ? out.size() : 1, '_');
  return out;
}

void TMsgBackupMod::StartupFromConfig(TModuleHost& Host) {
  AttachHost(Host);
  Startup(Host.Config().MsgBck_BackupFolder, Host.OwnerName(), false);
}

void TMsgBackupMod::Startup(const std::string& BackupFolder, const std::string& OwnerName,
                            bool AutoBackup) {
  FBackupFolder = BackupFolder;
  FOwnerName = OwnerName;
  SetOnline(true);
  FAutoBackup = AutoBackup;
  Log(AutoBackup ? "MessageBackup startup..(autobackup enable)"
                 : "MessageBackup startup..(autobackup disable)");
}

void TMsgBackupMod::Shutdown() {
  SetOnline(false);
  Log("MessageBackup shutdown.");
}

bool TMsgBackupMod::Save(const char* Op, const pugi::xml_document& Document,
                         const std::string& Stamp, const char* Suffix, const std::string& Bytes) {
  try {
    std::string host = kovel::XmtTrim(kovel::GetPathText(Document, "Header/Sender/HostName"));
    std::string id = kovel::XmtTrim(kovel::GetPathText(Document, "Header/MsgID"));
    if (host.empty() || id.empty()) {
      Log(std::string(Op) + ":*ERROR* invalid request host or id.");
      return false;
    }
    fs::path folder = fs::path(FBackupFolder) / SafeFileNamePart(host);
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) {
      fs::create_directory(folder, ec);
      // Another thread may have made the folder in the meantime, so what counts is whether it
      // exists now, not what create_directory reported. Only one level is made here: FBackupFolder
      // itself must exist already.
      if (!fs::is_directory(folder, ec)) {
        Log(std::string(Op) + ":*ERROR* could not create folder. folder = " + folder.string());
        return false;
      }
    }
    fs::path file = folder / ("M" + Stamp + "_" + SafeFileNamePart(id) + Suffix);
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(Bytes.data(), static_cast<std::streamsize>(Bytes.size()));
    out.close();
    // Checked after close, since a failed open, write or final flush each leaves the stream in a
    // failed state.
    if (!out) throw std::runtime_error("could not write " + file.string());
    return true;
  } catch (const std::exception& e) {
    Log(std::string(Op) + ":*EXCEPTION* " + e.what());
    return false;
  }
}

bool TMsgBackupMod::ReqMsgBackup(const pugi::xml_document& Document,
                                 const std::string& MsgTimeStampStr) {
  std::string bytes;
  try {
    // A login carries its password in the clear: the copy on disk does not.
    pugi::xml_node password = kovel::FindPath(Document, "Request/Password");
    if (password && kovel::XmtUpperCase(kovel::GetPathText(Document, "Request/Class")) == "USER" &&
        kovel::GetPathText(Document, "Request/Command") == "LoginUser") {
      // The mask goes into a copy because the caller's document must keep its password. The class
      // matches in any letter case.
      pugi::xml_document masked;
      masked.reset(Document);
      kovel::SetPathText(masked, "Request/Password", "********");
      bytes = BackupBytes(masked);
    } else {
      bytes = BackupBytes(Document);
    }
  } catch (const std::exception& e) {
    Log(std::string("ReqMsgBackup:*EXCEPTION* ") + e.what());
    return false;
  }
  // Save reads only the host name and message id from Document; what reaches the disk is bytes,
  // with the mask in place.
  return Save("ReqMsgBackup", Document, MsgTimeStampStr, "_REQ.xml", bytes);
}

bool TMsgBackupMod::RplMsgBackup(const pugi::xml_document& Document, const pugi::xml_document& Reply,
                                 const std::string& MsgTimeStampStr) {
  std::string bytes;
  try {
    bytes = BackupBytes(Reply);
  } catch (const std::exception& e) {
    Log(std::string("RplMsgBackup:*EXCEPTION* ") + e.what());
    return false;
  }
  return Save("RplMsgBackup", Document, MsgTimeStampStr, "_RPL.xml", bytes);
}

bool TMsgBackupMod::RplMsgBackup(const pugi::xml_document& Document, const kovel::Lines& ResultXML,
                                 const std::string& MsgTimeStampStr) {
  pugi::xml_document reply;
  try {
    kovel::LoadLines(reply, ResultXML);
  } catch (const std::exception& e) {
    Log(std::string("RplMsgBackup:*EXCEPTION* ") + e.what());
    return false;
  }
  // The file is written from the parsed document, not from the lines as they came, so lines that
  // do not parse leave no copy.
  return RplMsgBackup(Document, reply, MsgTimeStampStr);
}

}  // namespace castra
