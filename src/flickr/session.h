#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "flickr/call_error.h"
#include "flickr/http.h"
#include "flickr/platform.h"
#include "flickr/request_url.h"
#include "flickr/xml.h"
#include "resources/string_table.h"

namespace flickr {

// One of the user's sets, as flickr.photosets.getList lists it.
struct CPhotoset {
  std::string id;
  std::string primary;
  std::string secret;
  std::string server;
  std::string photos;
  std::string title;
  std::string description;
};

// Title, description, tags and visibility of one upload.
struct PhotoDetails {
  std::string title;
  std::string description;
  std::string tags;
  std::int32_t isFriend = 0;
  std::int32_t isFamily = 0;
  std::int32_t isPublic = 0;
};

class IProgressDialogs;
struct OAuthCredentials;

// How the program proves the user's grant: the service's old frob-and-token scheme, or OAuth
// 1.0a (a token pair, every call signed with HMAC-SHA1).
enum class AuthScheme { Legacy, OAuth };

// What the session reaches outside the Flickr client. The application supplies the real ones;
// tests supply their own. A missing service means "do nothing".
struct SessionServices {
  IMessageBoxes* messageBoxes = nullptr;
  IWebPages* webPages = nullptr;
  IProgressDialogs* progressDialogs = nullptr;
};

// Everything the program knows about its conversation with the service. Every service method
// is an operation on it; its result fields keep their last value until a later call sets them.
class CFlickrSession {
 public:
  CFlickrSession(std::string apiKey, std::string sharedSecret);
  ~CFlickrSession();
  CFlickrSession(const CFlickrSession&) = delete;
  CFlickrSession& operator=(const CFlickrSession&) = delete;

  // Authorization (auth.cpp).
  bool GetFrobAndAuthorize();
  bool OpenAuthorizationPage();
  bool GetToken();
  bool CheckToken();

  // Authorization under OAuth (oauth_session.cpp): a request token for the callback address (or
  // "oob") and the authorization page opened for it; then the access token pair for the
  // verifier the user's grant produced. beforeOpening gets the request token just before the
  // page opens, so whoever receives the browser's return knows what to expect.
  bool RequestOAuthAuthorization(const std::string& callback,
                                 const std::function<void(const std::string&)>& beforeOpening = {});
  bool CompleteOAuthAuthorization(const std::string& verifier);
  // The application's key pair with the stored token pair, for signing calls.
  OAuthCredentials OAuthAccess() const;
  // Path and query of a REST method for the current scheme: the old signed address, or one
  // signed with OAuth (the key travels as oauth_consumer_key, the token as oauth_token). Empty
  // when it cannot be signed.
  std::string MethodUrl(std::span<const RequestParam> params, bool sign) const;
  // The connection uploads go to: the upload host's, else the API host's.
  HttpConnection* UploadConnection() const;

  // Photo upload (upload.cpp).
  bool UploadPhoto(const std::string& path, const PhotoDetails& details, bool silent);
  // The complete multipart body, or nothing when the file cannot be read (or, under OAuth, the
  // fields cannot be signed).
  std::unique_ptr<std::string> BuildUploadBody(const std::string& path,
                                               const PhotoDetails& details) const;

  // Photosets (photosets.cpp).
  bool GetPhotosets();
  std::string CreatePhotoset(const std::string& title, const std::string& description);
  bool AddPhotoToPhotoset(const std::string& photosetId);
  bool PostForm(std::span<const RequestParam> urlParams, std::span<const RequestParam> fields,
                XmlElement& root);

  // Account status and photo links (links.cpp).
  bool GetUploadStatus();
  std::string GetPhotoPageUrl();
  std::string GetPhotoImageUrl();
  std::string GetPhotoHtml();

  // The fields, in the order the program has always kept them.
  std::vector<CPhotoset> m_photosets;
  std::int32_t m_photosetCount = 0;
  std::int32_t m_setLimitReached = 0;
  std::string m_authToken;
  std::string m_userName;
  ui::CDialog* m_ownerDialog = nullptr;  // the options dialog; owner of the progress dialog
  std::string m_errorMessage;
  std::string m_errorCode;
  std::string m_apiKey;
  std::string m_sharedSecret;
  std::string m_frob;
  std::unique_ptr<HttpSession> m_hInternet;
  std::unique_ptr<HttpConnection> m_hConnect;
  std::string m_boundary;
  std::string m_perms;
  std::string m_userNsid;
  std::string m_fullName;
  std::string m_photoId;
  std::string m_pageUrl;
  std::string m_imageUrl;
  std::string m_htmlSnippet;
  // The image the last HTML snippet shows, which the Markdown and BBCode links show too.
  std::string m_snippetImageUrl;
  std::string m_newPhotosetId;
  std::string m_bandwidthUsed;
  std::string m_bandwidthMax;
  std::string m_fileSizeMax;

  // Why the last call failed (kind None after a call that succeeded), and why the last listing of
  // the sets failed (None when it was read, even when it held no set). m_errorCode and
  // m_errorMessage mirror the former for the texts that show them.
  CallError m_lastError;
  CallError m_photosetsError;

  // Beyond the service fields: the texts the session shows and the services it reaches.
  res::StringTable m_strings;
  SessionServices m_services;
  // The last authorization page address handed to the browser, so the authorization dialog can
  // also show it for copying when no browser comes up.
  std::string m_authPageUrl;

  // The OAuth side: the scheme in use, the token's secret (m_authToken holds the token), the
  // request token pair while the user is authorizing, and the connections to the hosts the
  // service keeps apart (authorization steps; uploads). Without them, the API host's serves.
  AuthScheme m_authScheme = AuthScheme::Legacy;
  std::string m_authTokenSecret;
  std::string m_oauthRequestToken;
  std::string m_oauthRequestTokenSecret;
  std::unique_ptr<HttpConnection> m_hAuthConnect;
  std::unique_ptr<HttpConnection> m_hUploadConnect;
  // The browser cannot reach this machine's loopback address (it runs elsewhere): the service
  // shows the user a code instead of sending the browser back.
  bool m_oauthOutOfBand = false;

  // Shows a message box through the message-box service, if there is one.
  void ShowMessage(const std::string& text, const std::string& caption = {},
                   MessageIcon icon = MessageIcon::None, OwnerWindow owner = nullptr) const;
};

}  // namespace flickr
