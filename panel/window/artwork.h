// The window's pictures, painted in code: background, logo, the round CAL button released
// and pressed, the key legend strip and the program icon.
#pragma once

#include <QIcon>
#include <QPixmap>
#include <QSize>

namespace panel::art {

QPixmap background(QSize size);
QPixmap logo(QSize size);
QPixmap round_button(int diameter, bool pressed);  // "roundbutton" and "roundbuttonpressed"
QPixmap key_legend_strip(QSize size, const int key_centres[5]);
QIcon app_icon();

}  // namespace panel::art
