#pragma once

// The photo's link in the forms people paste into chats, issue trackers, forums and wikis: an
// image that links to the photo's page, written as Markdown or as BBCode.

#include <string>
#include <string_view>

namespace flickr {

// The title that stands for an empty one.
inline constexpr char kDefaultLinkTitle[] = "Klipso Capture";

// "[![title](image URL)](page URL)". In the title, [ ] ( ) and \ are escaped with a backslash
// and each line break becomes a blank, so the title cannot end the link early.
std::string MarkdownImageLink(std::string_view title, std::string_view imageUrl,
                              std::string_view pageUrl);

// "[url=page URL][img]image URL[/img][/url]".
std::string BBCodeImageLink(std::string_view imageUrl, std::string_view pageUrl);

}  // namespace flickr
