// Looking a host component up where the plug-in starts and stops. The host's interfaces
// promise nothing about exceptions, and InitPlugin and Release must not hand one back to
// the host: a lookup that raises counts as a component the host does not have.
#pragma once

#include "host/plugin_host.h"

namespace replay {

template <class Interface>
Interface* FindComponent(Zelk::IPluginHost& host, const char* interface_id) noexcept {
  try {
    return dynamic_cast<Interface*>(host.GetComponent(interface_id));
  } catch (...) {
    return nullptr;
  }
}

// Runs one host call of InitPlugin or Release whose failure changes nothing the plug-in
// does next (a registration, a log line); what it raises stays here.
template <class HostCall>
void Tolerate(HostCall&& host_call) noexcept {
  try {
    host_call();
  } catch (...) {
  }
}

}  // namespace replay
