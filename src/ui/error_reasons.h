#pragma once

// The one place that words a failed call for the user: the client records what happened
// (flickr::CallError), and every message that gives a reason takes it from here.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>

#include "flickr/call_error.h"
#include "flickr/session.h"
#include "resources/string_table.h"

namespace ui {

// Message texts are filled in by the string table's one formatter.
using res::FormatText;

// Why the call failed, as a clause that completes "..., because %s.".
std::string ReasonText(const flickr::CallError& error, const res::StringTable& strings);

// The sizes a message about a capture too large for the service names; 0 for one not known.
struct UploadSizes {
  std::uint64_t capture = 0;
  std::uint64_t limit = 0;  // the account's own limit for one photo
};

// The capture's size as it is now, and the limit the account's upload status gave, if any.
UploadSizes UploadSizesOf(const std::string& capturePath, const flickr::UploadStatus& status);

// What one of the service's own upload refusals (codes 2 to 9) means and what to do; nothing for
// any other failure.
std::optional<std::string> UploadRefusalSentence(const flickr::CallError& error,
                                                 const res::StringTable& strings,
                                                 const UploadSizes& sizes = {});

// "Couldn't upload file.": for the service's own upload refusals (codes 2 to 9) what happened and
// what to do, with its code and message; for another refusal of the service its code and
// message; else the reason.
std::string UploadFailureText(const flickr::CallError& error, const res::StringTable& strings,
                              const UploadSizes& sizes = {});

// The program's key or secret was refused: which setting to check, and where it is configured.
std::string KeyRefusedText(const flickr::CallError& error, const res::StringTable& strings,
                           const std::string& configurationFile);

// Why a token check failed when the token itself was not the reason (the program's key was
// refused, the service could not be reached or refused the request itself): no authorization
// cures that, so none is started and the token is kept. Empty when the service did not accept
// the token.
std::string TokenCheckFailureText(const flickr::CallError& error, const res::StringTable& strings,
                                  const std::string& configurationFile);

// "Error <code> - <message>": a service refusal as the program has always shown it.
std::string ServiceErrorText(const flickr::CallError& error, const res::StringTable& strings);

// What the service itself said when it refused an authorization step, as the program shows it
// before saying that the authorization failed: under the old scheme its code and message, under
// OAuth its own sentence. Empty when it said nothing of its own (a transfer that failed, say).
std::string AuthRefusalText(const flickr::CallError& error, bool oauth,
                            const res::StringTable& strings);

}  // namespace ui
