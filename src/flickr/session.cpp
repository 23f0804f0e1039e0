#include "flickr/session.h"

#include <utility>

namespace flickr {

CFlickrSession::CFlickrSession(std::string apiKey, std::string sharedSecret)
    : m_apiKey(std::move(apiKey)),
      m_sharedSecret(std::move(sharedSecret)),
      m_boundary("--MULTI-PARTS-FORM-DATA-BOUNDARY") {}

CFlickrSession::~CFlickrSession() {
  m_photosets.clear();
  // The connections go before the HTTP session they were opened on.
  m_hConnect.reset();
  m_hAuthConnect.reset();
  m_hUploadConnect.reset();
  m_hInternet.reset();
}

void CFlickrSession::ShowMessage(const std::string& text, const std::string& caption,
                                 MessageIcon icon, OwnerWindow owner) const {
  if (m_services.messageBoxes) m_services.messageBoxes->ShowMessage(text, caption, icon, owner);
}

}  // namespace flickr
