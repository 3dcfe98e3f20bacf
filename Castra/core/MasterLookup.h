// TMasterLookup: what MASTERS lends the other modules of its server, a look
// at a master's items without a request. MASTERS offers it to its host when
// it joins; others get it from TModuleHost::Masters(). The permission check
// of every service reads the master HostsEquiv through it.
#pragma once

#include <string>

namespace castra {

class TMasterLookup {
 public:
  virtual ~TMasterLookup() = default;
  // Whether MASTERS serves now.
  virtual bool Online() const = 0;
  // True when an item of the master Master has a child Child whose text,
  // as GetMaster serves it, equals Text exactly. Raises when there is no
  // such master or the master file cannot be read.
  virtual bool HasItem(const std::string& Master, const std::string& Child, const std::string& Text) = 0;
};

}  // namespace castra
