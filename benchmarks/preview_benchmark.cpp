// How long the options dialog takes to repaint with a 3840 x 2160 PNG capture: the preview is
// decoded once per version of the file (off the window's thread, at the drawn size), so a repaint
// should cost a few milliseconds, not a decode. BM_DecodeCapture shows what one decode costs.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDialog>
#include <QImage>
#include <QRandomGenerator>
#include <filesystem>
#include <string>

#include "ui/run_state.h"
#include "ui/skyloft_dialog.h"
#include "ui/thumbnail.h"

namespace {

// A capture with real detail, so the PNG does not compress to nothing.
std::string WriteCapture() {
  static const std::string path =
      (std::filesystem::temp_directory_path() / "klipso-preview-benchmark.png").string();
  if (!std::filesystem::exists(path)) {
    QImage image(3840, 2160, QImage::Format_RGB32);
    QRandomGenerator random(42);
    for (int y = 0; y < image.height(); ++y) {
      auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
      for (int x = 0; x < image.width(); ++x) {
        line[x] = qRgb((x / 8) % 256, (y / 8) % 256, static_cast<int>(random.bounded(64)));
      }
    }
    image.save(QString::fromStdString(path));
  }
  return path;
}

void BM_RepaintOptionsDialog(benchmark::State& state) {
  const std::string capture = WriteCapture();
  // No host: the dialog's calls to the service go nowhere.
  ui::RunState run;
  run.credentials = {.apiKey = "0123456789abcdef0123456789abcdef",
                     .sharedSecret = "0123456789abcdef"};
  const auto folder = std::filesystem::temp_directory_path() / "klipso-preview-benchmark";
  std::filesystem::create_directories(folder);
  ui::SkyloftServices services;
  services.run = &run;
  services.capturePath = capture;
  services.settingsLocation =
      settings::SettingsLocation{folder.string() + "/", folder.string() + "/"};
  ui::CSkyloftDlg dialog(false, services);
  dialog.SetModalHook([&](ui::CDialog& running) {
    if (running.TemplateId() != ui::IDD_SKYLOFT_DIALOG) {
      running.EndDialog(ui::IDCANCEL);  // no service here: the authorization is declined
      return;
    }
    // The offscreen platform exposes no window, so each repaint renders the whole dialog, its
    // controls and the preview, into an image the size of its window, as the backing store would.
    QImage surface(running.Window()->size(), QImage::Format_ARGB32_Premultiplied);
    running.Window()->render(&surface);
    // The decode runs off the window's thread; the repaints measured draw its result.
    while (dialog.Thumbnails().IsDecoding()) QCoreApplication::processEvents();
    for (auto _ : state) running.Window()->render(&surface);
    state.counters["decodes"] = dialog.Thumbnails().DecodeCount();
    running.EndDialog(ui::IDCANCEL);
  });
  dialog.DoModal();
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_RepaintOptionsDialog)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

void BM_DecodeCapture(benchmark::State& state) {
  const std::string capture = WriteCapture();
  for (auto _ : state) benchmark::DoNotOptimize(ui::DecodeThumbnail(capture, QSize(140, 93)));
}
BENCHMARK(BM_DecodeCapture)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
