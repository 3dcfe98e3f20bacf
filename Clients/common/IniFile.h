// A small reader of Windows-style INI files: "[Section]" lines, "Key=Value"
// lines below them, ";" or "#" comment lines. Section and key names compare
// without letter case; names and values are trimmed of blanks. A key that
// appears twice in a section keeps its first value, as the Windows profile
// functions read it. UTF-8 byte-order marks before the first line (as
// some editors save a file, now and then twice over) are skipped, and kept
// by a write.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>

namespace castra::client {

class TIniFile {
 public:
  // The file at Path; nullopt when it cannot be read (missing, a folder, or
  // larger than 1 MiB: no INI file is).
  static std::optional<TIniFile> Load(const std::string& Path);
  // The bytes of the file at Path as Load reads them, for a reader that
  // decodes them itself before Parse; nullopt where Load gives none.
  static std::optional<std::string> ReadBytes(const std::string& Path);
  // The file's text.
  static TIniFile Parse(const std::string& Text);

  // The value, or Default when the key is absent.
  std::string ReadString(const std::string& Section, const std::string& Key, const std::string& Default) const;
  // The value as a whole number (optional sign, then digits; what follows
  // is ignored), or Default when the key is absent or holds no number.
  long ReadInteger(const std::string& Section, const std::string& Key, long Default) const;
  bool HasKey(const std::string& Section, const std::string& Key) const;
  // True when the file has a "[Section]" line (even with no key below it).
  bool HasSection(const std::string& Section) const;

  // Sets Key in Section of the file at Path, keeping every other line as
  // it stands, its line end too: the key's first line in the section is
  // replaced, else the key goes at the section's end, else a new section
  // at the file's end (a missing file is made, mode 0600). A line added
  // ends as the file's lines do (the first line's end; CR LF in a new
  // file). The file is replaced whole, through a temporary file beside it. Raises std::runtime_error with the reason
  // when it cannot be written; a value holding a line break is refused.
  static void WriteString(const std::string& Path, const std::string& Section, const std::string& Key,
                          const std::string& Value);

 private:
  // Keyed by lower-case "section\nkey".
  std::map<std::string, std::string> FValues;
  // The lower-case names of the sections the file has.
  std::set<std::string> FSections;
};

}  // namespace castra::client
