// Draws the program's icon as PNG files at the sizes the program ships, the same picture as
// klipso2flickr.svg: a capture frame around an upload arrow on a sky-blue tile.
//
//   c++ -std=c++20 -fPIC draw_program_icon.cpp $(pkg-config --cflags --libs Qt6Gui) -o draw_icon
//   QT_QPA_PLATFORM=offscreen ./draw_icon .

#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace {

QImage DrawIcon(int size) {
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.scale(size / 128.0, size / 128.0);

  QLinearGradient sky(0, 4, 0, 124);
  sky.setColorAt(0, QColor("#3a8fd6"));
  sky.setColorAt(1, QColor("#1c4f8c"));
  painter.setPen(Qt::NoPen);
  painter.setBrush(sky);
  painter.drawRoundedRect(QRectF(4, 4, 120, 120), 24, 24);

  QPen frame(Qt::white, 9, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  painter.setPen(frame);
  painter.setBrush(Qt::NoBrush);
  const QPointF corners[4][3] = {{{22, 46}, {22, 22}, {46, 22}},
                                 {{82, 22}, {106, 22}, {106, 46}},
                                 {{106, 82}, {106, 106}, {82, 106}},
                                 {{46, 106}, {22, 106}, {22, 82}}};
  for (const auto& corner : corners) painter.drawPolyline(corner, 3);

  QPainterPath arrow;
  arrow.moveTo(64, 34);
  arrow.lineTo(90, 62);
  arrow.lineTo(74, 62);
  arrow.lineTo(74, 92);
  arrow.lineTo(54, 92);
  arrow.lineTo(54, 62);
  arrow.lineTo(38, 62);
  arrow.closeSubpath();
  painter.setPen(QPen(Qt::white, 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  painter.setBrush(QColor("#ffd23f"));
  painter.drawPath(arrow);
  return image;
}

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
  for (const int size : {16, 32, 48, 128}) {
    if (!DrawIcon(size).save(folder + QStringLiteral("/klipso2flickr-%1.png").arg(size))) return 1;
  }
  return 0;
}
