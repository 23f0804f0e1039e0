#pragma once

// Large test captures written row by row, so that neither the test nor the file system cache has
// to hold the image whole.

#include <QColor>
#include <string>

namespace ui::testing {

// A PNG of w x h RGB pixels, 8 or 16 bits a sample, the left half one colour and the right half
// another.
void WriteHalvesPng(const std::string& path, int w, int h, QColor left, QColor right,
                    int bitsPerSample = 8);

}  // namespace ui::testing
