// The service's own refusals of an upload, each told as what happened and what to do, with the
// service's code and message kept in view; every other failure keeps the texts it always had.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "flickr/call_error.h"
#include "resources/string_table.h"
#include "ui/error_reasons.h"

namespace ui {
namespace {

using flickr::CallError;
using flickr::ErrorKind;

// Leaves httpStatus at its default: the refusal came in the service's answer, not as an HTTP
// error. That is what sets these cases apart from the OAuth one below, which carries a service
// code and a status of 401.
CallError Refusal(const std::string& code, const std::string& message) {
  return {
      .kind = ErrorKind::Service, .call = "upload", .serviceCode = code, .serviceMessage = message};
}

// The layout expected for an upload code: the general line, the explaining sentence, then the
// service's own code and message, with a blank line between the parts.
std::string Refused(const std::string& sentence, const std::string& code,
                    const std::string& message) {
  return "Couldn't upload file.\r\n\r\n" + sentence + "\r\n\r\nFlickr's answer: error " + code +
         " - " + message;
}

// Starts with a blank because it is appended straight after the sentence that names the sizes.
const std::string kMakeItSmaller =
    " Make it smaller (save it as JPEG, or capture a smaller area) and upload it again.";

TEST(UploadRefusalText, EachUploadCodeSaysWhatHappenedAndWhatToDo) {
  // A web address of its own, so the link is seen to follow the configuration.
  const res::StringTable strings("flickr.example.org");
  struct Case {
    const char* code;
    const char* message;
    // Zero stands for a size that is not known, so {} gives a text without numbers.
    UploadSizes sizes;
    std::string sentence;
  };
  // Code 8 has four rows because its sentence depends on which sizes are known. 25u << 20 is
  // 26214400 bytes and reads as 25.0 MB, so a MB here is 1048576 bytes. 1001 and 1000 bytes both
  // round to 0.0 MB, which would say nothing, hence the byte counts. With the capture's size alone
  // only that is named; with the limit alone no number is given at all.
  const Case cases[] = {
      {"2",
       "No photo specified",
       {},
       "Flickr received the upload without the capture in it. Upload it again; if this keeps "
       "happening, a proxy or security program between this computer and Flickr may be removing "
       "the file from the upload."},
      {"3",
       "General upload failure",
       {},
       "Flickr could not store the capture because of a problem on its side. Wait a few minutes, "
       "then upload it again."},
      {"4",
       "Filesize was zero",
       {},
       "Flickr received the capture as an empty file. Make sure the program that saved it has "
       "finished writing it, then upload it again."},
      {"5",
       "Filetype was not recognised",
       {},
       "Flickr does not accept the capture as an image: its file type is not one Flickr takes. "
       "Save the capture as PNG, JPEG or GIF and upload that file."},
      {"6",
       "User exceeded upload limit",
       {},
       "Your Flickr account has reached its upload limit: all it may upload this month, or all "
       "the photos it may hold. Nothing more can be uploaded until the limit is lifted; your "
       "account's upload options are at https://flickr.example.org/account/upgrade"},
      {"7",
       "Video limit reached",
       {},
       "Flickr took the capture for a video, and your account cannot hold more videos. Save the "
       "capture as a PNG or JPEG image and upload that file."},
      {"8",
       "Filesize was too large",
       {.capture = 25u << 20, .limit = 20u << 20},
       "The capture is 25.0 MB, more than the 20.0 MB your Flickr account takes for one photo." +
           kMakeItSmaller},
      // Sizes that would read alike with one decimal are given to the byte.
      {"8",
       "Filesize was too large",
       {.capture = 1001, .limit = 1000},
       "The capture is 0.0 MB (1001 bytes), more than the 0.0 MB (1000 bytes) your Flickr account "
       "takes for one photo." +
           kMakeItSmaller},
      {"8",
       "Filesize was too large",
       {.capture = 300u << 20},
       "The capture is 300.0 MB, more than Flickr takes for one photo." + kMakeItSmaller},
      {"8",
       "Filesize was too large",
       {.limit = 20u << 20},
       "The capture is larger than Flickr takes for one photo." + kMakeItSmaller},
      {"9",
       "Duplicate photo",
       {},
       "Flickr found the same photo in your account already, so it did not store it again. Look "
       "for it in your photostream on flickr.example.org."},
  };
  for (const Case& c : cases) {
    // The code does not tell the four rows of code 8 apart, so the trace adds the capture's size:
    // 26214400, 1001, 314572800 and 0.
    SCOPED_TRACE(std::string(c.code) + " " + std::to_string(c.sizes.capture));
    EXPECT_EQ(UploadFailureText(Refusal(c.code, c.message), strings, c.sizes),
              Refused(c.sentence, c.code, c.message));
  }
  // The service may leave its message out; the code alone still explains.
  EXPECT_EQ(UploadFailureText(Refusal("5", ""), strings),
            Refused(strings.Load(res::IDS_REFUSED_FILE_TYPE), "5", "no message"));
}

// The explaining sentences belong to exact codes only. "95" and "50" begin with the digits of
// upload codes 9 and 5, so a comparison by first character or by prefix would give them the wrong
// advice.
TEST(UploadRefusalText, AnythingElseKeepsTheTextsItHad) {
  const res::StringTable strings;
  struct Case {
    const char* what;
    CallError error;
    std::string text;
  };
  const Case cases[] = {
      {"a code that is not the upload's", Refusal("1", "Photo not found"),
       "Couldn't upload file. \r\n\r\n 1 - Photo not found"},
      {"a code of two digits", Refusal("95", "SSL is required"),
       "Couldn't upload file. \r\n\r\n 95 - SSL is required"},
      {"a code that only starts like one", Refusal("50", "Odd"),
       "Couldn't upload file. \r\n\r\n 50 - Odd"},
      // An OAuth refusal that came as an HTTP status is no upload code, whatever its text.
      {"an OAuth problem",
       {.kind = ErrorKind::Service,
        .httpStatus = 401,
        .reasonPhrase = "Unauthorized",
        .serviceCode = "5",
        .serviceMessage = "oauth_problem=5"},
       "Couldn't upload file, because Flickr reported error 5: HTTP 401 Unauthorized."},
      {"a transfer that failed",
       {.kind = ErrorKind::HttpStatus, .httpStatus = 502, .reasonPhrase = "Bad Gateway"},
       "Couldn't upload file, because Flickr answered HTTP 502 Bad Gateway."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A capture of 5 bytes against a limit of 4 would matter for code 8; passing both here shows
    // that sizes do not leak into the other texts.
    EXPECT_EQ(UploadFailureText(c.error, strings, {.capture = 5, .limit = 4}), c.text);
  }
}

// The sizes a code 8 names: the capture's as it is on disk, the limit only as the account gave it.
TEST(UploadRefusalText, SizesComeFromTheCaptureAndTheAccountsStatus) {
  // The process id keeps test runs that share the temporary folder out of each other's files.
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("klipso-refusal-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const std::string capture = (folder / "capture.png").string();
  // The unnamed stream is closed at the end of this statement, so the 1234 bytes are on disk
  // before their size is asked for.
  std::ofstream(capture, std::ios::binary) << std::string(1234, 'x');

  // The account's limit arrives as text and has to be turned into a number. The capture is larger
  // than the limit here, yet both values come back as they are: the function only collects, it
  // does not judge.
  UploadSizes sizes = UploadSizesOf(capture, {.fileSizeMax = "1000"});
  EXPECT_EQ(sizes.capture, 1234u);
  EXPECT_EQ(sizes.limit, 1000u);
  sizes = UploadSizesOf(capture, {});
  EXPECT_EQ(sizes.capture, 1234u);
  EXPECT_EQ(sizes.limit, 0u) << "no limit of the account's own";
  // A missing file and a limit that is no number both end as 0, the value for "not known", rather
  // than as an error. The failure text can then still be built, just without sizes.
  sizes = UploadSizesOf((folder / "gone.png").string(), {.fileSizeMax = "not a number"});
  EXPECT_EQ(sizes.capture, 0u);
  EXPECT_EQ(sizes.limit, 0u);
  sizes = UploadSizesOf(folder.string(), {});
  EXPECT_EQ(sizes.capture, 0u) << "a folder has no size to tell";
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace ui
