#pragma once

// What one run of the program knows about the service: the application's credentials with the
// user's grant, the hosts, and the account as its last load found it. The application owns it
// for the whole run; the dialogs show it, and the authorization writes a new grant into it. Any
// thread that talks to the service makes a client of its own from a copy of it.

#include <atomic>
#include <memory>
#include <string>

#include "flickr/account.h"
#include "flickr/session.h"
#include "resources/string_table.h"

namespace ui {

struct RunState {
  flickr::Credentials credentials;
  flickr::ServiceHosts hosts;
  res::StringTable strings;
  // The account as the last load found it; cleared while it is being loaded again.
  flickr::Account account;

  // A client for the calling thread; cancel, when given, calls its requests off.
  std::unique_ptr<flickr::CFlickrSession> Client(const std::atomic<bool>* cancel = nullptr) const {
    return std::make_unique<flickr::CFlickrSession>(credentials, hosts, strings, cancel);
  }
};

}  // namespace ui
