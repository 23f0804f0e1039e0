// flickr.auth.getFrob, flickr.auth.getToken, flickr.auth.checkToken and
// flickr.auth.oauth.checkToken.

#include "flickr-sandbox/api_call.h"

namespace sandbox {
namespace {

std::string AuthElement(const ServiceState& state, const Token& token,
                        const std::string& element = "auth") {
  const User* user = state.FindUser(token.nsid);
  std::string inner = "<" + element + ">\n";
  inner += "\t<token>" + XmlEscape(token.token) + "</token>\n";
  inner += "\t<perms>" + XmlEscape(token.perms) + "</perms>\n";
  inner += "\t<user nsid=\"" + XmlEscape(token.nsid) + "\" username=\"" +
           XmlEscape(user ? user->username : token.nsid) + "\" fullname=\"" +
           XmlEscape(user ? user->fullname : std::string{}) + "\" />\n";
  inner += "</" + element + ">\n";
  return inner;
}

}  // namespace

ApiAnswer GetFrob(ApiContext& call) {
  std::string frob = call.state.NewFrob();
  if (call.autoAuthorize && !call.state.users.empty()) {
    Frob& granted = call.state.frobs[frob];
    granted.granted = true;
    granted.nsid = call.state.users.front().nsid;
    granted.perms = "write";
  }
  return OkAnswer("<frob>" + XmlEscape(frob) + "</frob>\n");
}

ApiAnswer GetToken(ApiContext& call) {
  auto it = call.state.frobs.find(call.Param("frob"));
  // A frob counts only once, and only after the user has granted it.
  if (it == call.state.frobs.end() || !it->second.granted || it->second.used) {
    return FailAnswer(108, "Invalid frob");
  }
  it->second.used = true;
  const std::string token = call.state.TokenFor(it->second.nsid, it->second.perms);
  call.changed = true;
  return OkAnswer(AuthElement(call.state, *call.state.FindToken(token)));
}

ApiAnswer CheckToken(ApiContext& call) {
  ApiAnswer failure;
  const Token* token = RequireToken(call, "read", failure);
  if (!token) return failure;
  return OkAnswer(AuthElement(call.state, *token));
}

ApiAnswer CheckOAuthToken(ApiContext& call) {
  // Only a call signed with the token itself shows what the token may do.
  if (!call.oauthSigned || !call.oauthToken) {
    return FailAnswer(98, "Invalid auth token");
  }
  return OkAnswer(AuthElement(call.state, *call.oauthToken, "oauth"));
}

}  // namespace sandbox
