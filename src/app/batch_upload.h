#pragma once

// Several captures uploaded in turn with the same choices, behind one progress window that says
// which of them is on its way ("2 of 5: Uploading..."). Each capture goes through the same steps
// as a single one; a capture that cannot be uploaded is noted and the next one goes on. The links
// go to the clipboard together at the end, one a line, in the captures' order.

#include <optional>
#include <string>
#include <vector>

#include "app/capture_sources.h"
#include "app/upload_workflow.h"
#include "flickr/call_error.h"

namespace app {

// What became of one capture.
struct CaptureOutcome {
  Capture capture;
  std::optional<std::string> photoId;  // set once it was uploaded
  flickr::CallError error;             // why it was not (kind None when it was)
  AfterUpload done;                    // the steps after its upload
};

struct BatchOutcome {
  // The captures the run came to, in order; those after a cancel or a refused key are missing.
  std::vector<CaptureOutcome> captures;
  bool cancelled = false;
  std::string links;  // every link fetched, one a line
  bool placed = false;
};

// Uploads the captures in turn behind one progress dialog at place. choices holds what every
// capture's steps after the upload share (its photo id is each capture's own); a set the first
// photo made takes the others.
BatchOutcome UploadEachBehindProgress(const ProgressPlace& place, const ui::RunState& run,
                                      const std::vector<Capture>& captures,
                                      const flickr::PhotoDetails& details,
                                      const AfterUploadChoices& choices,
                                      desktop::IClipboard* clipboard);

// The progress line of one capture's step: "2 of 5: Uploading...".
std::string BatchStepText(const res::StringTable& strings, std::size_t number, std::size_t count,
                          const std::string& step);

}  // namespace app
