/*
 * Fills a small fixed-size dialog with a picture, a text block and an OK button. The layout is
 * given in dialog units, so it scales with the font.
 */
#include "app/AboutDlg.h"

#include <QLabel>
#include <QPushButton>

#include "app/AppIcon.h"
#include "app/DialogUnits.h"

QString AboutText() {
    return QStringLiteral(
        "Quorvane ZMT2 Converter Tool\n"
        "Version 1.61, build 19.12.2006\n"
        "Copyright (C) Velbrisk.\n"
        "All rights reserved.\n"
        "\n"
        "Questions and bug reports:\n"
        "the Velbrisk zmt2tool project pages");
}

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle("About");
    setFont(DialogTemplateFont());
    // Needs the font set above: DialogUnits measures font(), and the size and the three Place
    // calls follow from it.
    const DialogUnits du(font());
    setFixedSize(du.Size(196, 90));

    auto* picture = new QLabel(this);
    picture->setPixmap(MakeAboutPicture());
    picture->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    du.Place(picture, 7, 7, 40, 36);

    auto* text = new QLabel(AboutText(), this);
    text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    du.Place(text, 63, 7, 124, 58);

    auto* ok = new QPushButton("OK", this);
    ok->setDefault(true);
    du.Place(ok, 73, 69, 50, 14);
    // The slot ends the modal loop with QDialog::Accepted.
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}
