#pragma once

// Where a run's captures come from: files named on the command line, the bytes on standard
// input, or the image on the clipboard. Bytes that arrive without a file are held for the run in
// a private temporary file, so the preview, the checks and the upload read a file as they do for
// a capture tool's.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "resources/string_table.h"

namespace app {

// What the upload history records as the path of a capture that came without a file.
inline constexpr char kStandardInputName[] = "(standard input)";
inline constexpr char kClipboardName[] = "(clipboard)";

// One capture of the run.
struct Capture {
  // The file the preview, the checks and the upload read.
  std::string path;
  // How messages and the upload history name it: the absolute path of a file, or one of the
  // names above.
  std::string name;
};

// A capture held in a temporary file for the run. Its bytes live in a file without a name (mode
// 0600), which the system frees when the program ends, however it ends; it is reached through a
// link in a folder of its own (mode 0700), under a name the upload sends to the service. The
// link and its folder go with the object, and with the program when a signal ends it.
class HeldCapture {
 public:
  // An empty file in the user's runtime folder (else the temporary folder) that the upload will
  // call fileName; nothing, with the reason in *reason, when it cannot be made.
  static std::unique_ptr<HeldCapture> Create(const std::string& fileName, std::string* reason);
  ~HeldCapture();
  HeldCapture(const HeldCapture&) = delete;
  HeldCapture& operator=(const HeldCapture&) = delete;

  // Open for writing the bytes.
  int Descriptor() const { return m_descriptor; }
  // The link's path: the file for the rest of the run.
  const std::string& Path() const { return m_link; }
  // Names the file fileName instead (once its format is known).
  bool Rename(const std::string& fileName);

 private:
  HeldCapture(int descriptor, std::string folder, std::string link);

  int m_descriptor;
  std::string m_folder;
  std::string m_link;
};

// What the command line's captures came to: the captures, in order, and the temporary files
// that hold those that came without a file; or why none could be taken.
struct CaptureSources {
  std::vector<Capture> captures;
  std::vector<std::unique_ptr<HeldCapture>> held;
  std::string failure;  // the message for the user; empty when the captures were taken
};

// Takes the command line's captures. Standard input is read to its end (a terminal is refused
// at once); the clipboard is asked for an image, on Wayland through wl-paste. Either is refused,
// with a message that says why, when it holds no image Flickr takes or one larger than
// limitBytes.
CaptureSources TakeCaptures(const CommandLine& commandLine, std::uint64_t limitBytes,
                            const res::StringTable& strings);

// The capture the options dialog shows: the first that can be uploaded, else the first.
std::string CaptureToShow(const std::vector<Capture>& captures, std::uint64_t limitBytes,
                          const res::StringTable& strings);

// The capture's bytes from the descriptor (standard input's), read to the end into held's file,
// which is then named after their format; empty when they are an image Flickr takes within the
// limit, else the message that says why not.
std::string HoldBytes(int descriptor, HeldCapture& held, std::uint64_t limitBytes,
                      const res::StringTable& strings);

}  // namespace app
