// The program's icon and the About box's picture, drawn in code: a folded chart with a
// grid of tiles.
#pragma once

#include <QIcon>
#include <QPixmap>

QPixmap DrawAppIcon(int size);
QIcon MakeAppIcon();           // 16, 32 and 48 pixels
QPixmap MakeAboutPicture();    // 60 x 59 pixels
